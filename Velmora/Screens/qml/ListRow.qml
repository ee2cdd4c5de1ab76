import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// A row of a grouped list. The content is laid out left to right (an `Item { Layout.fillWidth: true }`
// is a flexible space); a row with `clickable` set is a button (its accessible name is `text`). Rows
// after the first draw the separator above them.
AbstractButton {
    id: row
    property bool clickable: false
    default property alias content: contentRow.data
    property real minimumHeight: 44

    width: parent ? parent.width : 0
    height: Math.max(minimumHeight, contentRow.implicitHeight + 22)
    enabled: true
    focusPolicy: clickable ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: clickable ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !clickable && text.length === 0

    background: Rectangle {
        color: row.clickable && row.pressed ? SystemColors.separator : "transparent"
        Rectangle {
            visible: row.Positioner.index > 0
            x: 16
            width: row.width - 16
            height: 1 / Screen.devicePixelRatio
            color: SystemColors.separator
        }
    }

    contentItem: Item {}

    RowLayout {
        id: contentRow
        x: 16
        width: row.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
