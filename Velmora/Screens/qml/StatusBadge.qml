import QtQuick
import Velmora.Core

// "Enabled" in green or "Disabled" in red, on a capsule of the same colour at 0.1.
Rectangle {
    id: badge
    property bool granted: false
    readonly property color tone: granted ? SystemColors.green : SystemColors.red
    readonly property color textTone: granted ? SystemColors.greenText : SystemColors.redText
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.granted ? qsTr("Enabled") : qsTr("Disabled")
        textFormat: Text.PlainText
        color: badge.textTone
        font: Theme.systemFont(13, Font.Medium)
        Accessible.ignored: true
    }
}
