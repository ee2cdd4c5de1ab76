import QtQuick
import Velmora.Screens

// The hotkey sheet over Settings, the combination chosen but not yet saved.
SettingsView {
    id: view
    width: 440
    height: 860
    Timer {
        running: true
        interval: 0
        onTriggered: {
            view.openHotkeyPicker()
            view.hotkeyPicker.selectedMode = "custom"
        }
    }
}
