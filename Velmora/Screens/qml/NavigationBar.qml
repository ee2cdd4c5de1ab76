import QtQuick
import Velmora.Core

// The bar at the top of a screen in a navigation stack: a large title on the stack's first screen,
// an inline one (with a back button) on the screens pushed over it, and buttons at the trailing end.
Item {
    id: bar
    property string title
    property bool large: false
    /// The title of the screen below; empty for none (no back button).
    property string backTitle: ""
    property color tint: Theme.accentText
    default property alias trailing: trailingRow.data
    signal back()

    /// Gives the keyboard focus to the back button.
    function takeFocus() { backButton.forceActiveFocus(Qt.OtherFocusReason) }

    implicitHeight: large ? 52 + 44 : 44

    PlainButton {
        id: backButton
        objectName: "backButton"
        visible: bar.backTitle.length > 0
        anchors.left: parent.left
        anchors.leftMargin: 4
        y: 0
        height: 44
        width: backRow.implicitWidth + 8
        text: bar.backTitle
        // Within the bar: below it the screen's content scrolls.
        focusRingOffset: 0
        onClicked: bar.back()
        Row {
            id: backRow
            x: 4
            height: 44
            spacing: 4
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.left"
                color: bar.tint
                size: 20
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: bar.backTitle
                textFormat: Text.PlainText
                color: backButton.pressed ? Qt.darker(bar.tint, 1.3) : bar.tint
                font: Theme.systemFont(17)
                Accessible.ignored: true
            }
        }
    }

    Text {
        visible: !bar.large
        anchors.horizontalCenter: parent.horizontalCenter
        y: 0
        height: 44
        width: Math.min(implicitWidth, parent.width - 2 * Math.max(backButton.width, trailingRow.width) - 32)
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: bar.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.systemFont(17, Font.DemiBold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
        Accessible.ignored: bar.large
    }

    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 0
        height: 44
        spacing: 20
    }

    Text {
        visible: bar.large
        x: 16
        y: 44
        height: 52
        verticalAlignment: Text.AlignVCenter
        text: bar.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.systemFont(34, Font.Bold)
        Accessible.role: Accessible.Heading
        Accessible.name: text
        Accessible.ignored: !bar.large
    }
}
