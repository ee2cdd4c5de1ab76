import QtQuick
import Velmora.Core
import Velmora.Screens

// The activation overlay in the smallest window (360×560): an error, a ready pipeline and a log; the
// overlay scrolls
DictationOverlayView {
    width: 360
    height: 560
    overlay: DictationOverlayModel {
        property bool hasActivationError: true
        property string activationError: "iOS refused the microphone even from the foreground. Close another audio app (Music, call) and tap Retry."
        property string pipelineStatus: "ready"
        property string debugLog: "[21:14:02.118] APP: 🟢 activateSession() called — inMemory.isSessionActive=false defaults.sessionActive=false defaults.isRecording=false\n[21:14:02.119] APP:   starting fresh activation...\n[21:14:02.140] APP: Speech auth result: 3\n[21:14:02.231] APP:     audio setup attempt 1: ✓ playAndRecord+mixWithOthers\n[21:14:02.240] APP:   idle engine skipped\n[21:14:02.241] APP: ✅ Session ACTIVE\n[21:14:03.005] APP: 🌅 handleForeground called (inMem.sessionActive=true def.sessionActive=true)\n[21:14:03.006] APP:   → rebuildAudioPipelineFromScratch (audioSessionConfigured=true, idleEngineRunning=false, heartbeatAge=0.9s, sessionConfigAge=1s)\n[21:14:03.300] APP:   🔨 rebuildAudioPipelineFromScratch: COMPLETE"
        property bool showCopiedToast: false
        function appear() {}
        function close() {}
        function retry() {}
        function openSettings() {}
        function copyLog() {}
        function clearLog() {}
    }
}
