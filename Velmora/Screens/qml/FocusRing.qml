import QtQuick
import Velmora.Core

// The keyboard focus ring: a 2-point outline in the desktop's focus blue, `offset` outside the bounds
// of the item it fills (inside when negative), while `shown`. The same blue reads on white, black and
// the accent orange.
Rectangle {
    objectName: "focusRing"
    property bool shown: false
    property real offset: 3
    property real cornerRadius: 6

    anchors.fill: parent
    anchors.margins: -offset
    radius: cornerRadius + offset
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
    z: 10
}
