import QtQuick
import Velmora.Screens

// The keyboard set-up instructions as they open.
KeyboardSetupView {
    width: 440
    height: 860
    backTitle: "Settings"
}
