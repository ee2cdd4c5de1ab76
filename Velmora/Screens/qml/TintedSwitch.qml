import QtQuick
import QtQuick.Controls
import Velmora.Core

// An on/off switch in the accent colour, labelled by `text` for accessibility.
Switch {
    id: control
    property color tint: Theme.accentOrange
    Accessible.name: text
    // Return and Enter flip it as Space does.
    Keys.onReturnPressed: toggle()
    Keys.onEnterPressed: toggle()
    padding: 0
    implicitWidth: 51
    implicitHeight: 31
    contentItem: Item {}
    indicator: Rectangle {
        implicitWidth: 51
        implicitHeight: 31
        radius: height / 2
        color: control.checked ? control.tint : (Theme.dark ? "#39393D" : "#E9E9EA")
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            width: 27
            height: 27
            radius: height / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.06)
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
        FocusRing { shown: control.visualFocus; cornerRadius: height / 2 }
    }
}
