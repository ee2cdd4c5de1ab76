import QtQuick
import Velmora.Core

// The Settings tab.
Rectangle {
    property var models: null
    color: Theme.screenBackground
}
