pragma ComponentBehavior: Bound
import QtQuick

// An indeterminate activity indicator: eight bars around a centre, fading round as it turns.
Item {
    id: spinner
    property color color: OverlayColors.secondaryLabel
    property bool running: true
    implicitWidth: 20
    implicitHeight: 20

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                id: bar
                required property int index
                x: (spinner.width - width) / 2
                y: 0
                width: Math.max(2, spinner.width * 0.11)
                height: spinner.height * 0.3
                radius: width / 2
                color: spinner.color
                opacity: 1 - index * 0.1
                transform: Rotation {
                    origin.x: bar.width / 2
                    origin.y: spinner.height / 2
                    angle: -bar.index * 45
                }
            }
        }
        RotationAnimator on rotation {
            running: spinner.running && spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
