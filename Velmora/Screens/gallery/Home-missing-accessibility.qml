import QtQuick
import Velmora.Core
import Velmora.Screens

// Home with the helper running and only accessibility missing.
HomeView {
    width: 440
    height: 1400
    status: HelperStatusModel {
        property bool helperRunning: true
        property bool micGranted: true
        property bool speechGranted: true
        property bool accessibilityGranted: false
        property string hotkeyLabel: "Fn"
        property string logoSource: ""
        property string debugLog: "[3:41:07 PM] [Helper] applicationDidFinishLaunching START\n[3:41:07 PM] [Helper] AX trusted: false\n[3:41:07 PM] [Helper] Status bar item created\n[3:41:07 PM] [Helper] Hotkey registered — AX trusted = false\n"
        function refresh() {}
        function loadLog() {}
    }
}
