import QtQuick
import QtQuick.Controls
import Velmora.Core

// The shared debug log, read again every second while the screen is shown. "Clear" empties it.
Rectangle {
    id: screen
    /// The settings model: debugLog() and clearDebugLog(). Without one the log is empty.
    property SettingsModel settings: null
    property string backTitle: ""
    /// The log as last read.
    property string log: ""
    readonly property string emptyText: "No log entries yet.\n\nTap Start Flow on the keyboard, then come back here to see what happened."
    property alias refreshTimer: timer
    signal back()

    color: Theme.screenBackground

    /// Takes the keyboard focus when the screen is pushed: the back button.
    function takeFocus() { bar.takeFocus() }
    Keys.onPressed: event => event.accepted = keyScroller.scrollByKey(event)
    function scrollByKey(event) { return keyScroller.scrollByKey(event) }

    function readLog() {
        return settings && typeof settings.debugLog === "function" ? settings.debugLog() : ""
    }
    /// Reads the log; the text changes only when the log did, so a selection and the scroll position stay.
    function refresh() {
        const text = readLog()
        if (text !== log) log = text
    }
    function clear() {
        if (settings && typeof settings.clearDebugLog === "function") settings.clearDebugLog()
        log = ""
    }

    Component.onCompleted: log = readLog()

    Timer {
        id: timer
        interval: 1000
        repeat: true
        running: screen.visible
        onTriggered: screen.refresh()
    }

    NavigationBar {
        id: bar
        width: parent.width
        title: qsTr("Debug Log")
        backTitle: screen.backTitle
        onBack: screen.back()
        BarButton {
            objectName: "clearLog"
            text: qsTr("Clear")
            onClicked: screen.clear()
        }
        BarButton {
            objectName: "refreshLog"
            text: qsTr("Refresh")
            onClicked: screen.refresh()
        }
    }

    Flickable {
        id: scroller
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: logText.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        FocusScroller { id: keyScroller; flickable: scroller; followsFocus: false }

        TextEdit {
            id: logText
            objectName: "logText"
            width: Math.min(scroller.width, Theme.maximumContentWidth) - 32
            x: Math.round((scroller.width - width) / 2)
            y: 16
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: screen.log.length > 0 ? screen.log : screen.emptyText
            color: screen.log.length > 0 ? Theme.textPrimary : Theme.textSecondary
            selectionColor: Theme.accentOrange
            font: Theme.monospacedFont(11)
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Debug Log")
        }
    }
}
