import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

Item {
    id: stage
    width: 440
    height: 860

    // A settings model that records what the screen asks of it.
    Component {
        id: fakeModel
        SettingsModel {
            property var engineOptions: ["Apple Speech", "Cloud API"]
            property string engine: "Apple Speech"
            property bool autoSaveToShared: true
            property bool useAICleanup: true
            property string hotkeyMode: "fn"
            property bool micGranted: false
            property bool speechGranted: false
            property bool sessionActive: false
            property bool appAlive: false
            property string heartbeat: "nil"
            property bool prefsWritable: true
            property var calls: []
            function note(what) { calls = calls.concat([what]) }
            function refresh() { note("refresh") }
            function setEngine(value) { note("setEngine " + value); engine = value }
            function setAutoSaveToShared(on) { note("setAutoSaveToShared " + on); autoSaveToShared = on }
            function setUseAICleanup(on) {
                note("setUseAICleanup " + on)
                if (prefsWritable) useAICleanup = on
                else useAICleanupChanged()
                return prefsWritable
            }
            function saveHotkeyMode(mode) { note("saveHotkeyMode " + mode); hotkeyMode = mode }
            function openPermissionSettings() { note("openPermissionSettings") }
            function clearSharedTranscript() { note("clearSharedTranscript") }
            function clearAllHistory() { note("clearAllHistory") }
            function clearDebugLog() { note("clearDebugLog") }
            function openPrivacyPolicy() { note("openPrivacyPolicy") }
            function openTermsOfService() { note("openTermsOfService") }
            function debugLog() { return "" }
        }
    }
    Component {
        id: settingsComponent
        SettingsView { anchors.fill: parent }
    }

    TestCase {
        name: "Settings"
        when: windowShown

        function make(model) {
            const view = createTemporaryObject(settingsComponent, stage, model ? { settings: model } : {})
            verify(view)
            waitForRendering(view)
            return view
        }
        function find(view, name) {
            const item = findChild(view.stack.currentItem, name)
            verify(item, name)
            return item
        }
        function textOf(view, name) { return find(view, name).text }
        function scrollTo(view, item) {
            const list = find(view, "settingsList")
            const y = item.mapToItem(list.contentItem, 0, 0).y
            list.contentY = Math.max(0, Math.min(y - 100, list.contentHeight - list.height))
            waitForRendering(view)
        }
        function click(view, name) {
            const item = find(view, name)
            scrollTo(view, item)
            mouseClick(item)
            return item
        }

        function test_sectionsInOrder() {
            const view = make(null)
            const sections = ["Transcription", "Permissions", "Mac Dictation", "Keyboard Extension", "Help & FAQ",
                              "About", "Data", "Debug"]
            let lastY = -1
            for (const title of sections) {
                const section = find(view, "section:" + title)
                compare(section.header, title)
                verify(section.y > lastY, title)
                lastY = section.y
            }
            compare(find(view, "section:Transcription").footer,
                    "Apple Speech works on-device. Turn off AI cleanup if Velmora swaps or hallucinates words.")
            compare(find(view, "section:Mac Dictation").footer,
                    "Hold this key from any app to dictate. Release to insert the transcript at the cursor.")
            compare(find(view, "section:Keyboard Extension").footer,
                    "When enabled, your latest transcript is automatically available in the Velmora keyboard.")
        }

        function test_initialStateWithoutAModel() {
            const view = make(null)
            compare(find(view, "enginePicker").displayText, "Apple Speech")
            compare(find(view, "enginePicker").count, 2)
            verify(find(view, "aiCleanupSwitch").checked)
            verify(find(view, "autoSaveSwitch").checked)
            compare(find(view, "micBadge").Accessible.name, "Disabled")
            compare(find(view, "speechBadge").Accessible.name, "Disabled")
            verify(find(view, "openSettingsButton").visible)
            compare(textOf(view, "hotkeyValue"), "Fn")
            compare(find(view, "row:Session Active").value, "NO")
            compare(find(view, "row:App Alive").value, "NO")
            compare(find(view, "row:App Alive").valueColor, SystemColors.redText)
            compare(find(view, "row:Heartbeat").value, "nil")
            for (const link of ["link:Keyboard Setup", "link:Frequently Asked Questions", "link:View Debug Log"])
                verify(find(view, link).clickable, link)
            for (const button of ["clearSharedTranscript", "clearAllHistory", "clearDebugLog", "privacyLink",
                                  "termsLink"])
                verify(find(view, button).clickable, button)
        }

        function test_grantsDecideTheBadgesAndTheButton() {
            const cases = [
                { mic: true, speech: true, button: false },
                { mic: true, speech: false, button: true },
                { mic: false, speech: true, button: true },
            ]
            for (const c of cases) {
                const model = createTemporaryObject(fakeModel, stage, { micGranted: c.mic, speechGranted: c.speech })
                const view = make(model)
                compare(find(view, "micBadge").Accessible.name, c.mic ? "Enabled" : "Disabled")
                compare(find(view, "speechBadge").Accessible.name, c.speech ? "Enabled" : "Disabled")
                compare(find(view, "openSettingsButton").visible, c.button, JSON.stringify(c))
            }
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            click(view, "openSettingsButton")
            verify(model.calls.indexOf("openPermissionSettings") >= 0)
        }

        function test_liveRowsShowTheModel() {
            const model = createTemporaryObject(fakeModel, stage, { sessionActive: true, appAlive: true,
                                                heartbeat: "2026-12-14 21:16:06 +0000" })
            const view = make(model)
            compare(find(view, "row:Session Active").value, "YES")
            compare(find(view, "row:Session Active").valueColor, SystemColors.greenText)
            compare(find(view, "row:App Alive").value, "YES")
            compare(find(view, "row:Heartbeat").value, "2026-12-14 21:16:06 +0000")
            verify(model.calls.indexOf("refresh") >= 0, "the rows are read when the list is built")
        }

        function test_hotkeySheetStoresOnlyOnSave() {
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            const sheet = view.hotkeyPicker
            // Choosing a row and closing the sheet without "Save" changes nothing, shown or stored.
            click(view, "hotkeyRow")
            tryCompare(sheet, "opened", true)
            compare(sheet.selectedMode, "fn")
            const custom = findChild(sheet.contentItem, "hotkeyOption:custom")
            verify(custom)
            compare(custom.Accessible.name, "Custom combo")
            compare(custom.Accessible.description, "Hold Control+Shift+Space (or change below) to record.")
            mouseClick(custom)
            compare(sheet.selectedMode, "custom")
            verify(custom.selected)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            compare(textOf(view, "hotkeyValue"), "Fn")
            compare(model.calls.filter(c => c.startsWith("saveHotkeyMode")).length, 0)

            // Opened again, the sheet starts from the stored mode; "Save" stores and closes.
            click(view, "hotkeyRow")
            tryCompare(sheet, "opened", true)
            compare(sheet.selectedMode, "fn")
            mouseClick(findChild(sheet.contentItem, "hotkeyOption:custom"))
            mouseClick(findChild(sheet.contentItem, "hotkeySave"))
            tryCompare(sheet, "visible", false)
            compare(model.calls.filter(c => c.startsWith("saveHotkeyMode")), ["saveHotkeyMode custom"])
            compare(textOf(view, "hotkeyValue"), "⌘⇧Space")

            // "Save" without a change still saves (the helper reloads either way).
            click(view, "hotkeyRow")
            tryCompare(sheet, "opened", true)
            compare(sheet.selectedMode, "custom")
            mouseClick(findChild(sheet.contentItem, "hotkeySave"))
            tryCompare(sheet, "visible", false)
            compare(model.calls.filter(c => c.startsWith("saveHotkeyMode")).length, 2)
        }

        function test_switchesWriteAndAFailedWriteIsPutBack() {
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            const cleanup = click(view, "aiCleanupSwitch")
            compare(model.calls.filter(c => c.startsWith("setUseAICleanup")), ["setUseAICleanup false"])
            verify(!cleanup.checked)
            model.prefsWritable = false
            mouseClick(cleanup)
            compare(model.calls.filter(c => c.startsWith("setUseAICleanup")).pop(), "setUseAICleanup true")
            verify(!cleanup.checked, "the switch shows what the file holds")

            const autoSave = click(view, "autoSaveSwitch")
            verify(!autoSave.checked)
            verify(!model.autoSaveToShared)
        }

        function test_engineStoresTheChoice() {
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            const picker = find(view, "enginePicker")
            picker.activated(1)
            compare(model.engine, "Cloud API")
            compare(picker.displayText, "Cloud API")
        }

        function test_actionsReachTheModel() {
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            for (const [button, call] of [["clearSharedTranscript", "clearSharedTranscript"],
                                          ["clearAllHistory", "clearAllHistory"],
                                          ["clearDebugLog", "clearDebugLog"],
                                          ["privacyLink", "openPrivacyPolicy"],
                                          ["termsLink", "openTermsOfService"]]) {
                click(view, button)
                verify(model.calls.indexOf(call) >= 0, call)
            }
        }

        function test_linksPushTheirScreensAndComeBack() {
            const model = createTemporaryObject(fakeModel, stage)
            const view = make(model)
            for (const [link, title] of [["link:View Debug Log", "Debug Log"], ["link:Frequently Asked Questions", "FAQ"],
                                         ["link:Keyboard Setup", "Keyboard Setup"]]) {
                click(view, link)
                tryCompare(view.stack, "busy", false)
                compare(view.stack.depth, 2, link)
                const back = findChild(view.stack.currentItem, "backButton")
                verify(back && back.visible, link)
                compare(back.Accessible.name, "Settings")
                const refreshes = model.calls.filter(c => c === "refresh").length
                mouseClick(back)
                tryCompare(view.stack, "busy", false)
                compare(view.stack.depth, 1)
                verify(model.calls.filter(c => c === "refresh").length > refreshes, "rows read again on return")
            }
        }
    }
}
