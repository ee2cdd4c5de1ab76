import QtQuick
import QtQuick.Controls
import Velmora.Core

// A small button of the Home screen: "prominent" is filled with the accent colour (white label),
// otherwise it is bordered (accent label on a light tint of the accent).
Button {
    id: button
    property bool prominent: false

    font: Theme.systemFont(13, prominent ? Font.DemiBold : Font.Normal)
    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    hoverEnabled: true
    Accessible.name: text
    // A screen reader's "press" clicks it; Return and Enter as Space does.
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: button.text
        font: button.font
        textFormat: Text.PlainText
        // On the orange fill dark text; on the light tint the accent's text shade.
        color: button.prominent ? Theme.onSurface : Theme.accentText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitHeight: 26
        radius: 7
        color: button.prominent
               ? (button.down ? Qt.darker(Theme.accentOrange, 1.15) : Theme.accentOrange)
               : Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b,
                         button.down ? 0.3 : (button.hovered ? 0.22 : 0.16))
        FocusRing { shown: button.visualFocus; cornerRadius: 7 }
    }
}
