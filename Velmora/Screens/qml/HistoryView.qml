import QtQuick
import Velmora.Core

// The History tab.
Rectangle {
    property var models: null
    color: Theme.screenBackground
}
