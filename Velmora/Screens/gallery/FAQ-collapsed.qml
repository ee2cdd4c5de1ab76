import QtQuick
import Velmora.Screens

// The questions, all closed.
FAQView {
    width: 440
    height: 860
    backTitle: "Settings"
}
