import QtQuick
import Velmora.Core
import Velmora.Screens

// The activation overlay: the activation failed
DictationOverlayView {
    width: 440
    height: 860
    overlay: DictationOverlayModel {
        property bool hasActivationError: true
        property string activationError: "Couldn't start microphone. Tap Retry."
        property string pipelineStatus: "idle"
        property string debugLog: ""
        property bool showCopiedToast: false
        function appear() {}
        function close() {}
        function retry() {}
        function openSettings() {}
        function copyLog() {}
        function clearLog() {}
    }
}
