import QtQuick
import Velmora.Core

// A placeholder for a screen with nothing to list: a large symbol, a title and a message, centred
// in the space it is given.
Item {
    id: empty
    property string icon
    property string title
    property string message

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 16

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.icon
            size: 48
            color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b,
                           Theme.textSecondary.a * 0.5)
        }
        Text {
            objectName: "emptyTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: empty.title
            font: Theme.titleFont
            color: Theme.textPrimary
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "emptyMessage"
            width: parent.width
            leftPadding: 24
            rightPadding: 24
            horizontalAlignment: Text.AlignHCenter
            text: empty.message
            font: Theme.bodyFont
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
