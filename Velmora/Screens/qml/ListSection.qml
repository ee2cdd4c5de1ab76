import QtQuick
import Velmora.Core

// One section of a grouped list: an optional header, its rows on a rounded card, an optional footer.
Column {
    id: section
    property string header: ""
    property string footer: ""
    default property alias rows: rowsColumn.data

    width: parent ? parent.width : 0
    spacing: 6
    topPadding: 18

    Text {
        visible: section.header.length > 0
        x: 32
        width: section.width - 64
        text: section.header.toUpperCase()
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.systemFont(13)
        Accessible.role: Accessible.Heading
        Accessible.name: section.header
    }

    Rectangle {
        x: 16
        width: section.width - 32
        height: rowsColumn.height
        radius: 10
        color: SystemColors.groupedRow
        clip: true

        Column {
            id: rowsColumn
            width: parent.width
        }
    }

    Text {
        visible: section.footer.length > 0
        x: 32
        width: section.width - 64
        wrapMode: Text.Wrap
        text: section.footer
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.systemFont(13)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
    }
}
