import QtQuick
import QtQuick.Controls
import Velmora.Core

// The app's one window: the tabs and, above them when asked for, the dictation activation overlay.
ApplicationWindow {
    id: window
    property var models: null
    property var shell: null

    title: "Velmora"
    visible: true
    width: 440
    height: Math.min(860, Screen.desktopAvailableHeight - 60)
    minimumWidth: 360
    minimumHeight: 560
    color: Theme.screenBackground

    MainTabView {
        id: tabs
        anchors.fill: parent
        models: window.models
    }
}
