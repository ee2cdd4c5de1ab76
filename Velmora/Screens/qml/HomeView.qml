import QtQuick
import Velmora.Core

// The Home tab.
Rectangle {
    id: home
    property var status: null
    color: Theme.screenBackground
    Text {
        anchors.centerIn: parent
        text: "Velmora for Mac"
        font: Theme.displayFont
        color: Theme.onSurface
    }
}
