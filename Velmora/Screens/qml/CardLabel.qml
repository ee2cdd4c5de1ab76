import QtQuick
import Velmora.Core

// A card's heading: a system symbol and a title in the headline font.
Row {
    id: label
    property string symbol
    property string title
    spacing: 6
    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        color: Theme.textPrimary
        size: 18
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.headlineFont
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
