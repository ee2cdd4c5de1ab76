import QtQuick
import Velmora.Core

// The label of a button row: plain text in the accent colour (destructive rows pass red).
Text {
    textFormat: Text.PlainText
    color: Theme.accentText
    font: Theme.systemFont(17)
    Accessible.ignored: true
}
