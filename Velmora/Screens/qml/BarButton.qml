import QtQuick
import QtQuick.Controls
import Velmora.Core

// A text button of a navigation bar, in the tint colour.
AbstractButton {
    id: button
    property color tint: Theme.accentOrange
    height: 44
    Accessible.name: text
    Accessible.role: Accessible.Button
    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        color: button.pressed ? Qt.darker(button.tint, 1.3) : button.tint
        font: Theme.systemFont(17)
    }
}
