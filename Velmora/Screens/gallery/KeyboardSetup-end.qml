import QtQuick
import Velmora.Screens

// The keyboard set-up instructions scrolled to the end.
KeyboardSetupView {
    id: screen
    width: 440
    height: 860
    backTitle: "Settings"
    Timer {
        running: true
        interval: 0
        onTriggered: {
            for (let i = 0; i < screen.children.length; ++i) {
                const child = screen.children[i]
                if (child.objectName === "keyboardSetupScroller") child.contentY = 640
            }
        }
    }
}
