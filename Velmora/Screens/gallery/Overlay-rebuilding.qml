import QtQuick
import Velmora.Core
import Velmora.Screens

// The activation overlay: the microphone is being reconnected
DictationOverlayView {
    width: 440
    height: 860
    overlay: DictationOverlayModel {
        property bool hasActivationError: false
        property string activationError: ""
        property string pipelineStatus: "rebuilding"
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
