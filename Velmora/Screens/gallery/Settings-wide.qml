import QtQuick
import Velmora.Screens

// Settings in a wide window: the grouped list keeps its column, centred.
SettingsView {
    width: 1600
    height: 1000
}
