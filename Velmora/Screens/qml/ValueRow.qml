import QtQuick
import QtQuick.Layouts
import Velmora.Core

// A row with a title on the left and a value on the right; the value reads as the row's description.
ListRow {
    id: row
    property string title
    property string value
    property color valueColor: Theme.textSecondary
    property font valueFont: Theme.systemFont(17)
    text: title
    Accessible.name: title
    Accessible.description: value

    Text {
        Accessible.ignored: true
        text: row.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.systemFont(17)
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "value"
        Accessible.ignored: true
        text: row.value
        textFormat: Text.PlainText
        color: row.valueColor
        font: row.valueFont
    }
}
