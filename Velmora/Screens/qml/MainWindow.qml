import QtQuick
import QtQuick.Controls
import Velmora.Core

// The app's one window: the tabs and, above them when asked for, the dictation activation overlay.
ApplicationWindow {
    id: window
    property AppModels models: null
    property ShellModel shell: models ? models.shell : null

    title: "Velmora"
    visible: true
    width: 440
    height: Math.min(860, Screen.desktopAvailableHeight - 60)
    minimumWidth: 360
    minimumHeight: 560
    color: Theme.screenBackground

    // The control of the tabs that had the keyboard focus last: it takes it again when the overlay
    // closes (else the shown tab's button does).
    property Item tabsFocusItem: null
    onActiveFocusItemChanged: {
        for (let item = activeFocusItem; item; item = item.parent)
            if (item === tabs) { tabsFocusItem = activeFocusItem; return }
    }
    Timer {
        id: focusTabsLater
        interval: 0
        onTriggered: window.focusTabs()
    }
    function focusTabs() {
        if (overlayLoader.wanted) return
        if (tabsFocusItem && tabsFocusItem.visible && tabsFocusItem.enabled)
            tabsFocusItem.forceActiveFocus(Qt.OtherFocusReason)
        else
            tabs.focusCurrentTab()
    }

    MainTabView {
        id: tabs
        anchors.fill: parent
        models: window.models
        // Under the overlay the tabs take neither the keyboard focus nor accessibility actions, and
        // are not shown at all once it covers them: a screen reader does not walk into them.
        enabled: !overlayLoader.wanted
        visible: !(overlayLoader.wanted && overlayLoader.status === Loader.Ready)
    }

    // The overlay shows at once; a new refresh token replaces it by a fresh one (which activates the
    // session again); closing fades it out.
    Loader {
        id: overlayLoader
        objectName: "overlayLoader"
        z: 100
        anchors.fill: parent
        readonly property bool wanted: window.shell ? window.shell.showDictationActivation : false
        readonly property string token: window.shell ? window.shell.overlayRefreshToken : ""
        active: false
        enabled: wanted
        sourceComponent: overlayComponent

        function reload() {
            fadeOut.stop()
            opacity = 1
            active = false
            active = true
        }
        onWantedChanged: {
            if (wanted) reload()
            else {
                if (active) fadeOut.restart()
                // Once the tabs take the focus again.
                focusTabsLater.restart()
            }
        }
        onTokenChanged: if (wanted) reload()
        Component.onCompleted: if (wanted && !active) reload()

        NumberAnimation {
            id: fadeOut
            target: overlayLoader
            property: "opacity"
            to: 0
            duration: 250
            easing.type: Easing.InOutQuad
            onFinished: overlayLoader.active = false
        }
    }

    Component {
        id: overlayComponent
        DictationOverlayView {
            // The loader's component reads the window's shell: Qt 6.4's Loader refuses a bound
            // component ("pragma ComponentBehavior: Bound"), the form qmllint accepts for this.
            overlay: window.shell ? window.shell.overlay : null // qmllint disable unqualified
        }
    }
}
