import QtQuick
import Velmora.Core
import Velmora.Screens

// The debug log with the lines of one dictation.
DebugLogView {
    width: 440
    height: 860
    backTitle: "Settings"
    settings: SettingsModel {
        function debugLog() {
            return "[9:14:02 PM] APP: ✅ Session ACTIVE\n"
                 + "[9:14:07 PM] APP: 🎙 startDictation received\n"
                 + "[9:14:07 PM] APP: 🎙 Recording started (input: vmic, 48000 Hz, 1 ch)\n"
                 + "[9:14:09 PM] APP: level 0.42\n"
                 + "[9:14:11 PM] APP: 🛑 stopDictation received\n"
                 + "[9:14:12 PM] APP: 📝 Final transcript (38 chars): Please send me the report by Friday\n"
                 + "[9:14:12 PM] GROQ: cleanup took 0.41 s\n"
                 + "[9:14:12 PM] APP: ✅ Transcript saved and transcriptReady posted\n"
        }
        function clearDebugLog() {}
    }
}
