import QtQuick
import Velmora.Core
import Velmora.Screens

// Home with everything in place and the combination hotkey stored: four green checks, the ready card,
// and a log longer than its box.
HomeView {
    width: 440
    height: 1400
    status: HelperStatusModel {
        property bool helperRunning: true
        property bool micGranted: true
        property bool speechGranted: true
        property bool accessibilityGranted: true
        property string hotkeyLabel: "⌘⇧Space"
        property string logoSource: ""
        property string debugLog: {
            let lines = []
            for (let i = 1; i <= 39; ++i)
                lines.push("[3:41:" + (i < 10 ? "0" + i : i) + " PM] [Helper] Hotkey " + (i % 2 ? "PRESS" : "RELEASE"))
            return lines.join("\n") + "\n"
        }
        function refresh() {}
        function loadLog() {}
    }
}
