import QtQuick
import Velmora.Screens

// Settings as it first shows with nothing stored: grants unknown, Fn, no session.
SettingsView {
    width: 440
    height: 860
}
