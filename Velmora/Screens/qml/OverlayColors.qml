pragma Singleton
import QtQuick
import Velmora.Core

// The system colours the activation overlay is drawn with, light and dark.
QtObject {
    readonly property bool dark: Theme.dark
    readonly property color background: Theme.screenBackground
    readonly property color label: Theme.textPrimary
    readonly property color secondaryLabel: Theme.textSecondary
    readonly property color gray4: dark ? "#3A3A3C" : "#D1D1D6"
    readonly property color gray5: dark ? "#2C2C2E" : "#E5E5EA"
    readonly property color gray6: Theme.cardBackground
    readonly property color separator: dark ? Qt.rgba(0.329, 0.329, 0.345, 0.6) : Qt.rgba(0.235, 0.235, 0.263, 0.29)
    // Dark grey; on the dark appearance's panels (#2C2C2E) it would vanish, so there it is the light
    // grey that dark panels draw their glyphs in.
    readonly property color darkGray: dark ? "#98989D" : "#555555"
    // Outlines the black toast capsule where the screen behind it is dark too.
    readonly property color toastEdge: dark ? Qt.rgba(1, 1, 1, 0.45) : "transparent"
    readonly property color blue: dark ? "#0A84FF" : "#007AFF"
    readonly property color green: dark ? "#30D158" : "#34C759"
    readonly property color orange: dark ? "#FF9F0A" : "#FF9500"
}
