import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Velmora.Core

// A button drawn as a capsule: an optional symbol and a text, inset `horizontalInset` × `verticalInset`.
// `fill` colours the capsule; `gradientFrom`/`gradientTo`, when set, fill it with a diagonal gradient.
AbstractButton {
    id: button
    property string symbol: ""
    property color textColor: OverlayColors.label
    property color fill: OverlayColors.gray4
    property color gradientFrom: "transparent"
    property color gradientTo: "transparent"
    readonly property bool gradient: gradientFrom.a > 0 || gradientTo.a > 0
    property real horizontalInset: 20
    property real verticalInset: 12
    property int fontSize: 15
    property int fontWeight: Font.Medium

    Accessible.name: text
    Accessible.role: Accessible.Button
    // Screen readers and AT-SPI clients press it through its action.
    Accessible.onPressAction: clicked()
    // Return and Enter press it as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    focusPolicy: Qt.StrongFocus
    leftPadding: horizontalInset
    rightPadding: horizontalInset
    topPadding: verticalInset
    bottomPadding: verticalInset
    opacity: pressed ? 0.7 : 1.0

    contentItem: Row {
        spacing: 4
        Symbol {
            visible: button.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            color: button.textColor
            size: button.fontSize
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.textColor
            font: Theme.systemFont(button.fontSize, button.fontWeight)
            Accessible.ignored: true
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            visible: !button.gradient
            radius: height / 2
            color: button.fill
        }
        // From the top-leading to the bottom-trailing corner.
        Shape {
            anchors.fill: parent
            visible: button.gradient
            ShapePath {
                readonly property real r: button.background.height / 2
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0
                    x2: button.background.width; y2: button.background.height
                    GradientStop { position: 0.0; color: button.gradientFrom }
                    GradientStop { position: 1.0; color: button.gradientTo }
                }
                startX: r; startY: 0
                PathLine { x: button.background.width - button.background.height / 2; y: 0 }
                PathArc {
                    x: button.background.width - button.background.height / 2; y: button.background.height
                    radiusX: button.background.height / 2; radiusY: button.background.height / 2
                }
                PathLine { x: button.background.height / 2; y: button.background.height }
                PathArc {
                    x: button.background.height / 2; y: 0
                    radiusX: button.background.height / 2; radiusY: button.background.height / 2
                }
            }
        }
        // Outside the capsule, so it shows on a blue fill as on a grey one.
        FocusRing { shown: button.visualFocus; cornerRadius: height / 2 }
    }
}
