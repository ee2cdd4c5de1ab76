import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

Item {
    id: stage
    width: 440
    height: 860

    Component {
        id: fakeSettings
        SettingsModel {
            property string stored: ""
            property int cleared: 0
            function debugLog() { return stored }
            function clearDebugLog() { cleared += 1; stored = "" }
        }
    }
    Component {
        id: logComponent
        DebugLogView { anchors.fill: parent }
    }

    TestCase {
        name: "DebugLog"
        when: windowShown

        readonly property string emptyText: "No log entries yet.\n\nTap Start Flow on the keyboard, then come back here to see what happened."

        function test_emptyOrMissingLogShowsTheEmptyText() {
            for (const settings of [null, createTemporaryObject(fakeSettings, stage)]) {
                const screen = createTemporaryObject(logComponent, stage, { settings: settings })
                const text = findChild(screen, "logText")
                compare(text.text, emptyText)
                compare(text.color, Theme.textSecondary)
                compare(text.textFormat, TextEdit.PlainText)
            }
        }

        function test_ticksRefreshAndClearEmpties() {
            const settings = createTemporaryObject(fakeSettings, stage, { stored: "[1:00:00 PM] APP: one\n" })
            const screen = createTemporaryObject(logComponent, stage, { settings: settings })
            const text = findChild(screen, "logText")
            compare(text.text, "[1:00:00 PM] APP: one\n")
            compare(text.color, Theme.textPrimary)
            compare(screen.refreshTimer.interval, 1000)
            verify(screen.refreshTimer.running && screen.refreshTimer.repeat)

            // A tick with the same log leaves the text (and so a selection) alone.
            text.select(1, 5)
            screen.refreshTimer.triggered()
            compare(text.selectedText, "1:00")
            settings.stored += "[1:00:01 PM] APP: <b>two</b>\n"
            screen.refreshTimer.triggered()
            compare(text.text, "[1:00:00 PM] APP: one\n[1:00:01 PM] APP: <b>two</b>\n")

            mouseClick(findChild(screen, "clearLog"))
            compare(settings.cleared, 1)
            compare(text.text, emptyText)
            settings.stored = "[1:00:02 PM] APP: three\n"
            mouseClick(findChild(screen, "refreshLog"))
            compare(text.text, "[1:00:02 PM] APP: three\n")
        }
    }
}
