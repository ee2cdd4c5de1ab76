import QtQuick
import QtQuick.Layouts

// A row of a grouped list. The content is laid out left to right (an `Item { Layout.fillWidth: true }`
// is a flexible space). A row with `clickable` set acts as a button named by `text` (mouse, keyboard
// and accessibility press). Rows after the first draw the separator above them.
FocusScope {
    id: row
    property bool clickable: false
    property string text
    readonly property bool pressed: mouse.pressed
    default property alias content: contentRow.data
    property real minimumHeight: 44
    signal clicked()

    width: parent ? parent.width : 0
    height: Math.max(minimumHeight, contentRow.implicitHeight + 22)
    activeFocusOnTab: clickable

    Accessible.role: clickable ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.focusable: clickable
    Accessible.ignored: !clickable && text.length === 0
    Accessible.onPressAction: if (row.clickable) row.clicked()
    Keys.onSpacePressed: if (row.clickable) row.clicked()
    Keys.onReturnPressed: if (row.clickable) row.clicked()
    Keys.onEnterPressed: if (row.clickable) row.clicked()

    Rectangle {
        anchors.fill: parent
        color: row.clickable && (mouse.pressed || row.activeFocus) ? SystemColors.separator : "transparent"
    }
    // Inside the row: the section's card clips what lies outside it.
    FocusRing { shown: row.clickable && row.activeFocus; offset: -2; cornerRadius: 8 }
    Rectangle {
        visible: row.Positioner.index > 0
        x: 16
        width: row.width - 16
        height: 1 / Screen.devicePixelRatio
        color: SystemColors.separator
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: row.clickable
        onClicked: row.clicked()
    }

    RowLayout {
        id: contentRow
        x: 16
        width: row.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
