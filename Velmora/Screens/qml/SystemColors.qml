pragma Singleton
import QtQuick
import Velmora.Core

// The desktop counterparts of the standard named colours (green, red, blue, purple, orange,
// yellow), light or dark with the theme.
QtObject {
    readonly property color green: Theme.dark ? "#30D158" : "#34C759"
    readonly property color red: Theme.dark ? "#FF453A" : "#FF3B30"
    readonly property color blue: Theme.dark ? "#0A84FF" : "#007AFF"
    readonly property color purple: Theme.dark ? "#BF5AF2" : "#AF52DE"
    readonly property color orange: Theme.dark ? "#FF9F0A" : "#FF9500"
    readonly property color yellow: Theme.dark ? "#FFD60A" : "#FFCC00"
    // Where red, green and blue are text: on the light appearance the nearest darker shade of the
    // same hue that reads at 4.5:1 on white, the grouped grey and their own light tints.
    readonly property color redText: Theme.dark ? red : "#DB0C00"
    readonly property color greenText: Theme.dark ? green : "#217F39"
    readonly property color blueText: Theme.dark ? "#1C8CFF" : "#0062CE"
    // The third level of text: chevrons and other hints.
    readonly property color tertiaryText: Theme.dark ? Qt.rgba(0.92, 0.92, 0.96, 0.3) : Qt.rgba(0.24, 0.24, 0.26, 0.3)
    readonly property color separator: Theme.dark ? Qt.rgba(0.33, 0.33, 0.35, 0.6) : Qt.rgba(0.24, 0.24, 0.26, 0.18)
    // The grouped list's rows lie on this, a shade off the screen background.
    readonly property color groupedBackground: Theme.dark ? "#000000" : "#F2F2F7"
    readonly property color groupedRow: Theme.dark ? "#1C1C1E" : "#FFFFFF"
}
