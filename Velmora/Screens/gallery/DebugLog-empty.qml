import QtQuick
import Velmora.Screens

// The debug log with nothing in it.
DebugLogView {
    width: 440
    height: 860
    backTitle: "Settings"
}
