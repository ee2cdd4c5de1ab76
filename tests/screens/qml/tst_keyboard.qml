import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

// The screens for a keyboard user: every control the Tab key reaches shows that it has the focus, in
// both themes, and comes into view; Return presses; Escape and Alt+Left leave a pushed screen.
Item {
    id: stage
    width: 440
    height: 520

    Component {
        id: fakeStatus
        HelperStatusModel {
            property bool helperRunning: false
            property bool micGranted: false
            property bool speechGranted: false
            property bool accessibilityGranted: false
            property string debugLog: "one line"
            property string hotkeyLabel: "Fn"
            property string logoSource: ""
            property var calls: []
            function refresh() {}
            function loadLog() {}
            function launchHelper() { calls = calls.concat(["launchHelper"]) }
            function openPrivacyPane(pane) { calls = calls.concat(["openPrivacyPane:" + pane]) }
            function sendTestPaste() { calls = calls.concat(["sendTestPaste"]) }
            function copyHelperLog() { calls = calls.concat(["copyHelperLog"]) }
            function clearHelperLog() { calls = calls.concat(["clearHelperLog"]) }
        }
    }
    Component {
        id: homeComponent
        MacHomeView { anchors.fill: parent }
    }
    Component {
        id: settingsComponent
        SettingsView { anchors.fill: parent }
    }
    // Somewhere for the focus to go that draws nothing.
    Item { id: elsewhere }

    TestCase {
        name: "Keyboard"
        when: windowShown

        function cleanup() { Theme.dark = false }

        function inside(item, root) {
            for (let p = item; p; p = p.parent) if (p === root) return true
            return false
        }
        // What the Tab key reaches inside `root`, in order.
        function tabChain(root) {
            const chain = new Array()
            let item = root.nextItemInFocusChain(true)
            while (item && inside(item, root) && !chain.includes(item) && item.visible) {
                chain.push(item)
                item = item.nextItemInFocusChain(true)
            }
            return chain
        }
        function label(item) {
            return item.Accessible.name || item.text || item.objectName || String(item)
        }
        // The item lies wholly inside the visible part of the scrolling view around it.
        function onScreen(item, flickable) {
            const top = item.mapToItem(flickable, 0, 0).y
            return top >= 0 && top + item.height <= flickable.height
        }
        function scrollerOf(item) {
            for (let p = item.parent; p; p = p.parent)
                if (p instanceof Flickable) return p
            return null
        }

        // Each control, focused from the keyboard, draws differently from the same screen without
        // the focus, and lies on screen.
        function checkChain(view, expected) {
            const chain = tabChain(view)
            const names = chain.map(label)
            for (const name of expected) verify(names.indexOf(name) >= 0, name + " not in " + names.join(", "))
            // grabImage draws the scene as it is at once.
            for (const item of chain) {
                item.forceActiveFocus(Qt.TabFocusReason)
                const flickable = scrollerOf(item)
                if (flickable) tryVerify(() => onScreen(item, flickable), 2000, label(item) + " is off screen")
                const focused = grabImage(view)
                elsewhere.forceActiveFocus()
                verify(!focused.equals(grabImage(view)), label(item) + " shows no focus (dark: " + Theme.dark + ")")
            }
        }

        function test_focusShowsOnHome_data() { return [{ tag: "light", dark: false }, { tag: "dark", dark: true }] }
        function test_focusShowsOnHome(data) {
            Theme.dark = data.dark
            const status = createTemporaryObject(fakeStatus, stage)
            const home = createTemporaryObject(homeComponent, stage, { status: status })
            waitForRendering(home)
            checkChain(home, ["Launch Helper", "Open System Settings", "Test text insertion (opens TextEdit)", "Copy", "Clear"])
        }

        function test_focusShowsOnSettings_data() { return [{ tag: "light", dark: false }, { tag: "dark", dark: true }] }
        function test_focusShowsOnSettings(data) {
            Theme.dark = data.dark
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            checkChain(view, ["Engine", "Clean up grammar with AI", "Dictation Hotkey", "Auto-save to Keyboard",
                              "Keyboard Setup", "Frequently Asked Questions", "View Debug Log", "Clear Debug Log"])
        }

        function test_returnPressesHomeButtons() {
            const status = createTemporaryObject(fakeStatus, stage)
            const home = createTemporaryObject(homeComponent, stage, { status: status })
            waitForRendering(home)
            const chain = tabChain(home)
            for (const name of ["Launch Helper", "Test text insertion (opens TextEdit)"]) {
                const button = chain.find(item => label(item) === name)
                verify(button, name)
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Return)
            }
            compare(status.calls, ["launchHelper", "sendTestPaste"])
        }

        function test_keysLeavePushedScreens_data() {
            return [
                { tag: "FAQ by Escape", row: "Frequently Asked Questions", key: Qt.Key_Escape, modifiers: Qt.NoModifier },
                { tag: "keyboard set-up by Alt+Left", row: "Keyboard Setup", key: Qt.Key_Left, modifiers: Qt.AltModifier },
                { tag: "debug log by Escape", row: "View Debug Log", key: Qt.Key_Escape, modifiers: Qt.NoModifier }
            ]
        }
        function test_keysLeavePushedScreens(data) {
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            const row = tabChain(view).find(item => label(item) === data.row)
            verify(row, data.row)
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(view.stack, "depth", 2)
            tryCompare(view.stack, "busy", false)
            keyClick(data.key, data.modifiers)
            tryCompare(view.stack, "depth", 1)
        }

        function test_keyboardChoosesAnEngine() {
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            const picker = findChild(view, "enginePicker")
            picker.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(picker.popup, "opened", true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            tryCompare(picker.popup, "visible", false)
            compare(view.engine, "Cloud API")
        }

        function test_escapeClosesTheEngineMenu() {
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            const picker = findChild(view, "enginePicker")
            picker.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(picker.popup, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(picker.popup, "visible", false)
            compare(view.stack.depth, 1)
        }
    }
}
