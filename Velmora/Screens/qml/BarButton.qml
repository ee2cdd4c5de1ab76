import QtQuick
import Velmora.Core

// A text button of a navigation bar, in the tint colour.
PlainButton {
    id: button
    property color tint: Theme.accentText
    height: 44
    implicitWidth: label.implicitWidth

    Text {
        id: label
        height: button.height
        text: button.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        color: button.pressed ? Qt.darker(button.tint, 1.3) : button.tint
        font: Theme.systemFont(17)
        Accessible.ignored: true
    }
}
