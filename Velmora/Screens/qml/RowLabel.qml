import QtQuick
import Velmora.Core

// A row's icon and title: the symbol in the accent colour centred in a 22-point frame, 10 points,
// then the title as plain text.
Row {
    id: label
    property string symbol
    property string title
    /// Whether the title reads on its own (false inside a row that is a button named by it).
    property bool readable: true
    spacing: 10

    Item {
        width: 22
        height: 22
        anchors.verticalCenter: parent.verticalCenter
        Symbol {
            anchors.centerIn: parent
            name: label.symbol
            color: Theme.accentOrange
            size: 18
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.systemFont(17)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !label.readable
    }
}
