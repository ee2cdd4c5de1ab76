import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

Item {
    id: stage
    width: 440
    height: 1600

    // A made-up status model (the type the screen takes, with values of its own); it counts the calls
    // it gets.
    Component {
        id: fakeStatus
        HelperStatusModel {
            property bool helperRunning: false
            property bool micGranted: false
            property bool speechGranted: false
            property bool accessibilityGranted: false
            property string debugLog: ""
            property string hotkeyLabel: "Fn"
            property string logoSource: ""
            property var calls: []
            function refresh() { calls = calls.concat(["refresh"]) }
            function loadLog() { calls = calls.concat(["loadLog"]) }
            function launchHelper() { calls = calls.concat(["launchHelper"]) }
            function openPrivacyPane(pane) { calls = calls.concat(["openPrivacyPane:" + pane]) }
            function sendTestPaste() { calls = calls.concat(["sendTestPaste"]) }
            function copyHelperLog() { calls = calls.concat(["copyHelperLog"]) }
            function clearHelperLog() { calls = calls.concat(["clearHelperLog"]) }
        }
    }
    Component {
        id: homeComponent
        HomeView { anchors.fill: parent }
    }

    TestCase {
        name: "Home"
        when: windowShown

        readonly property var titles: ["Helper agent", "Microphone", "Speech Recognition", "Accessibility"]
        readonly property string accessibilityText: "If you just toggled it on but this still says Not granted, the helper was re-signed and macOS needs a fresh trust entry. Click below, REMOVE any old 'VelmoraMacHelper' or 'Velmora' entry with the (\u2212) button, then click (+) and add: /Applications/Velmora.app \u2192 Contents \u2192 Library \u2192 LoginItems \u2192 Velmora.app"

        function makeHome(values) {
            let status = null
            if (values !== undefined) {
                status = createTemporaryObject(fakeStatus, stage)
                for (const key in values) status[key] = values[key]
            }
            const home = createTemporaryObject(homeComponent, stage, { status: status })
            verify(home)
            waitForRendering(home)
            return home
        }

        function row(home, title) {
            const found = findChild(home, "check:" + title)
            verify(found, title)
            return found
        }

        // Each row: [title, green, detail, button text or "" when none shows].
        function checkRows(home, expected) {
            for (const e of expected) {
                const r = row(home, e[0])
                const badge = findChild(r, "badge")
                compare(badge.children[0].name, e[1] ? "checkmark" : "exclamationmark", e[0])
                compare(findChild(r, "detail").text, e[2], e[0])
                const fix = findChild(r, "fix")
                compare(fix.visible, e[3] !== "", e[0])
                if (e[3] !== "") compare(fix.text, e[3], e[0])
            }
        }

        function test_beforeFirstRefresh_data() {
            return [{ tag: "no model", values: undefined }, { tag: "fresh model", values: {} }]
        }
        function test_beforeFirstRefresh(data) {
            const home = makeHome(data.values)
            checkRows(home, [
                ["Helper agent", false, "Not running. Launch it to enable system-wide dictation.", "Launch Helper"],
                ["Microphone", false, "Not granted. Click below, then toggle Velmora Helper on.", "Open System Settings"],
                ["Speech Recognition", false, "Not granted. Velmora needs this to transcribe what you say.", "Open System Settings"],
                ["Accessibility", false, accessibilityText, "Open System Settings"]])
            compare(findChild(home, "subtitle").text, "Three quick checks and you're ready to dictate anywhere.")
            compare(findChild(home, "readyCard").visible, false)
            compare(findChild(home, "logText").text, "No log events yet. Try pressing Fn to capture helper activity.")
            verify(findChild(home, "testInsertion").visible)
        }

        function test_comingIntoViewRefreshesThenLoadsTheLog() {
            const home = makeHome({})
            const status = home.status
            compare(status.calls.slice(0, 2), ["refresh", "loadLog"])
            const timer = findChild(home, "pollTimer")
            compare(timer.interval, 1000)
            verify(timer.repeat && timer.running)
            const before = status.calls.length
            home.visible = false
            home.visible = true
            compare(status.calls.slice(before), ["refresh", "loadLog"])
        }

        function test_helperNotRunning() {
            const home = makeHome({ micGranted: true, speechGranted: true, accessibilityGranted: true })
            checkRows(home, [
                ["Helper agent", false, "Not running. Launch it to enable system-wide dictation.", "Launch Helper"],
                ["Microphone", true, "Granted.", ""],
                ["Speech Recognition", true, "Granted.", ""],
                ["Accessibility", true, "Granted — text insertion will work everywhere.", ""]])
            compare(findChild(home, "subtitle").text, "Three quick checks and you're ready to dictate anywhere.")
            compare(findChild(home, "readyCard").visible, false)
            mouseClick(findChild(row(home, "Helper agent"), "fix"))
            compare(home.status.calls[home.status.calls.length - 1], "launchHelper")
        }

        function test_oneGrantMissingOpensItsPane_data() {
            return [{ tag: "microphone", missing: "micGranted", title: "Microphone", pane: "microphone" },
                    { tag: "speech", missing: "speechGranted", title: "Speech Recognition", pane: "speechRecognition" },
                    { tag: "accessibility", missing: "accessibilityGranted", title: "Accessibility", pane: "accessibility" }]
        }
        function test_oneGrantMissingOpensItsPane(data) {
            const values = { helperRunning: true, micGranted: true, speechGranted: true, accessibilityGranted: true }
            values[data.missing] = false
            const home = makeHome(values)
            for (const title of titles) {
                const fix = findChild(row(home, title), "fix")
                compare(fix.visible, title === data.title, title)
            }
            if (data.title === "Accessibility")
                compare(findChild(row(home, "Accessibility"), "detail").text, accessibilityText)
            compare(findChild(home, "readyCard").visible, false)
            const fix = findChild(row(home, data.title), "fix")
            compare(fix.text, "Open System Settings")
            mouseClick(fix)
            compare(home.status.calls[home.status.calls.length - 1], "openPrivacyPane:" + data.pane)
        }

        function test_allGrantedShowsTheReadyCard_data() {
            return [{ tag: "fn", hotkey: "Fn" }, { tag: "combination", hotkey: "⌘⇧Space" }]
        }
        function test_allGrantedShowsTheReadyCard(data) {
            const home = makeHome({ helperRunning: true, micGranted: true, speechGranted: true,
                                    accessibilityGranted: true, hotkeyLabel: data.hotkey })
            checkRows(home, [
                ["Helper agent", true, "Running — look for the menu-bar icon (top-right of screen).", ""],
                ["Microphone", true, "Granted.", ""],
                ["Speech Recognition", true, "Granted.", ""],
                ["Accessibility", true, "Granted — text insertion will work everywhere.", ""]])
            compare(findChild(home, "subtitle").text, "You're set up. Hold " + data.hotkey + " from any app to dictate.")
            const card = findChild(home, "readyCard")
            verify(card.visible)
            // Between the checks and the test button.
            const checks = row(home, "Accessibility")
            const test = findChild(home, "testInsertion")
            verify(card.mapToItem(null, 0, 0).y > checks.mapToItem(null, 0, 0).y)
            verify(card.mapToItem(null, 0, 0).y < test.mapToItem(null, 0, 0).y)
        }

        function test_actionsOfTheTestButtonAndTheLogPanel() {
            const home = makeHome({})
            for (const pair of [["testInsertion", "sendTestPaste"], ["copyLog", "copyHelperLog"],
                                ["clearLog", "clearHelperLog"]]) {
                const button = findChild(home, pair[0])
                verify(button.visible, pair[0])
                mouseClick(button)
                compare(home.status.calls[home.status.calls.length - 1], pair[1])
            }
            compare(findChild(home, "copyLog").text, "Copy")
            compare(findChild(home, "clearLog").text, "Clear")
        }

        function test_logIsShownAsPlainTextInABoxOfAtMost260() {
            let lines = []
            for (let i = 0; i < 39; ++i) lines.push("<b>line " + i + "</b> & more")
            const log = lines.join("\n") + "\n"
            const home = makeHome({ debugLog: log })
            const text = findChild(home, "logText")
            compare(text.text, log)
            compare(text.textFormat, TextEdit.PlainText)
            verify(text.readOnly && text.selectByMouse)
            const box = findChild(home, "logBox")
            tryCompare(box, "height", 260)
            home.status.debugLog = "one line\n"
            compare(text.text, "one line\n")
            tryCompare(box, "height", 200)
        }
    }
}
