import QtQuick

// A button without chrome: `clicked` comes from the pointer, Space/Return, or a screen reader's press
// (exactly once each). Put the label inside; `text` names it for accessibility.
FocusScope {
    id: button
    property string text
    /// How far the focus ring lies outside the button (inside when negative).
    property real focusRingOffset: 3
    readonly property bool pressed: mouse.pressed
    default property alias content: holder.data
    signal clicked()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    // Roles such as RadioButton offer "Toggle" first.
    Accessible.onToggleAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
    FocusRing { shown: button.activeFocus; offset: button.focusRingOffset }
}
