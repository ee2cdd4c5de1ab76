import QtQuick
import QtQuick.Layouts
import Velmora.Core

// A row that leads to another screen: the row label (or plain text without a symbol), then a chevron.
ListRow {
    id: link
    property string symbol: ""
    clickable: true

    RowLabel {
        visible: link.symbol.length > 0
        symbol: link.symbol
        title: link.text
        readable: false
    }
    Text {
        visible: link.symbol.length === 0
        text: link.text
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.systemFont(17)
    }
    Item { Layout.fillWidth: true }
    Symbol { name: "chevron.right"; color: SystemColors.tertiaryText; size: 12 }
}
