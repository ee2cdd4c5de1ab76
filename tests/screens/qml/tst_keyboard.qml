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
    Component {
        id: faqComponent
        FAQView { anchors.fill: parent; backTitle: "Settings" }
    }
    Component {
        id: keyboardSetupComponent
        KeyboardSetupView { anchors.fill: parent; backTitle: "Settings" }
    }
    Component {
        id: fakeOverlay
        DictationOverlayModel {
            property bool hasActivationError: true
            property string activationError: "Couldn't start microphone. Tap Retry."
            property string pipelineStatus: "ready"
            property string debugLog: {
                const lines = []
                for (let i = 0; i < 60; ++i) lines.push("APP: line " + i)
                return lines.join("\n")
            }
            property bool showCopiedToast: false
            property var calls: []
            function appear() {}
            function close() { calls = calls.concat(["close"]) }
            function retry() { calls = calls.concat(["retry"]) }
            function openSettings() { calls = calls.concat(["openSettings"]) }
            function copyLog() { calls = calls.concat(["copyLog"]) }
            function clearLog() { calls = calls.concat(["clearLog"]) }
        }
    }
    Component {
        id: overlayComponent
        DictationOverlayView { anchors.fill: parent }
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

        // The keys alone scroll a screen, whatever control has the focus on it, down to its last part.
        function test_keysScrollTheScreens_data() {
            return [
                { tag: "keyboard set-up, Page Down", screen: keyboardSetupComponent, key: Qt.Key_PageDown, modifiers: Qt.NoModifier },
                { tag: "keyboard set-up, Down", screen: keyboardSetupComponent, key: Qt.Key_Down, modifiers: Qt.NoModifier },
                { tag: "keyboard set-up, End", screen: keyboardSetupComponent, key: Qt.Key_End, modifiers: Qt.NoModifier },
                { tag: "FAQ, Ctrl+End", screen: faqComponent, key: Qt.Key_End, modifiers: Qt.ControlModifier, openLast: true, height: 300 },
                { tag: "FAQ, Page Down", screen: faqComponent, key: Qt.Key_PageDown, modifiers: Qt.NoModifier, openLast: true, height: 300 },
                { tag: "Settings list, End", screen: settingsComponent, key: Qt.Key_End, modifiers: Qt.NoModifier, focus: "Keyboard Setup" },
                { tag: "Home, Page Down", screen: homeComponent, key: Qt.Key_PageDown, modifiers: Qt.NoModifier, status: true },
                { tag: "overlay, End", screen: overlayComponent, key: Qt.Key_End, modifiers: Qt.NoModifier, overlay: true }
            ]
        }
        function test_keysScrollTheScreens(data) {
            const props = {}
            if (data.status) props.status = createTemporaryObject(fakeStatus, stage)
            if (data.overlay) props.overlay = createTemporaryObject(fakeOverlay, stage)
            const view = createTemporaryObject(data.screen, stage, props)
            if (data.height) {
                view.anchors.fill = undefined
                view.width = stage.width
                view.height = data.height
            }
            waitForRendering(view)
            const chain = tabChain(view)
            verify(chain.length > 0)
            const first = data.focus ? chain.find(item => label(item) === data.focus) : chain[0]
            first.forceActiveFocus(Qt.TabFocusReason)
            if (data.openLast) {
                const last = findChild(view, "faq:5")
                findChild(last, "question").forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Return)
                verify(last.expanded)
            }
            const flickables = []
            const collect = item => {
                if ("originY" in item && "contentHeight" in item && item.visible && item.contentHeight > item.height + 1)
                    flickables.push(item)
                for (let i = 0; i < item.children.length; ++i) collect(item.children[i])
            }
            collect(view)
            verify(flickables.length > 0, "nothing scrolls")
            const flickable = flickables[0]
            const atEnd = () => Math.abs(flickable.contentY - (flickable.originY + flickable.contentHeight - flickable.height)) < 1
            verify(!atEnd())
            for (let i = 0; i < 200 && !atEnd(); ++i) keyClick(data.key, data.modifiers)
            verify(atEnd(), "contentY " + flickable.contentY + " of " + (flickable.contentHeight - flickable.height))
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            compare(flickable.contentY, flickable.originY)
        }

        // Home's log takes the focus from Tab and its keys scroll the log, not the page.
        function test_homeLogScrollsByKeys() {
            const status = createTemporaryObject(fakeStatus, stage)
            const lines = []
            for (let i = 0; i < 80; ++i) lines.push("[Helper] line " + i)
            status.debugLog = lines.join("\n")
            const home = createTemporaryObject(homeComponent, stage, { status: status })
            waitForRendering(home)
            const log = findChild(home, "logText")
            verify(tabChain(home).indexOf(log) >= 0, "the log is not in the Tab chain")
            log.forceActiveFocus(Qt.TabFocusReason)
            const box = log.parent.parent  // the log's own scrolling view
            tryVerify(() => box.contentHeight > box.height)
            compare(box.contentY, 0)
            keyClick(Qt.Key_End)
            compare(box.contentY, box.originY + box.contentHeight - box.height)
            keyClick(Qt.Key_PageUp)
            verify(box.contentY < box.originY + box.contentHeight - box.height)
        }

        // Back from a pushed screen, the focus is on the row that opened it; the pushed screen has it on
        // its back button meanwhile.
        function test_focusReturnsToTheOpeningRow_data() {
            return [
                { tag: "FAQ", row: "Frequently Asked Questions", key: Qt.Key_Escape, modifiers: Qt.NoModifier },
                { tag: "keyboard set-up", row: "Keyboard Setup", key: Qt.Key_Left, modifiers: Qt.AltModifier },
                { tag: "debug log", row: "View Debug Log", key: Qt.Key_Escape, modifiers: Qt.NoModifier }
            ]
        }
        function test_focusReturnsToTheOpeningRow(data) {
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            const row = tabChain(view).find(item => label(item) === data.row)
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(view.stack, "busy", false)
            compare(view.stack.depth, 2)
            const back = findChild(view.stack.currentItem, "backButton")
            verify(back.activeFocus, "the focus is on " + stage.Window.activeFocusItem)
            keyClick(data.key, data.modifiers)
            tryCompare(view.stack, "busy", false)
            compare(view.stack.depth, 1)
            verify(row.activeFocus, "the focus is on " + stage.Window.activeFocusItem)
        }

        // The hotkey sheet opens on the marked option; Up and Down move the mark and the focus; closed,
        // the row has the focus again.
        function test_hotkeySheetByKeys() {
            const view = createTemporaryObject(settingsComponent, stage)
            waitForRendering(view)
            const row = findChild(view, "hotkeyRow")
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            const sheet = view.hotkeyPicker
            tryCompare(sheet, "opened", true)
            const fn = findChild(sheet.contentItem, "hotkeyOption:fn")
            const custom = findChild(sheet.contentItem, "hotkeyOption:custom")
            verify(fn.activeFocus)
            keyClick(Qt.Key_Down)
            verify(custom.activeFocus)
            compare(sheet.selectedMode, "custom")
            keyClick(Qt.Key_Down)
            verify(custom.activeFocus)
            keyClick(Qt.Key_Up)
            verify(fn.activeFocus)
            compare(sheet.selectedMode, "fn")
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            verify(row.activeFocus, "the focus is on " + stage.Window.activeFocusItem)
        }

        // The overlay's buttons take Return and Enter as Space; at the smallest window every control is
        // reached by Tab and brought wholly into view when focused, its focus ring drawn.
        function test_overlayButtonsTakeReturnAndEnter_data() {
            return [
                { tag: "Close, Return", name: "closeButton", key: Qt.Key_Return, call: "close" },
                { tag: "Retry, Enter", name: "retryButton", key: Qt.Key_Enter, call: "retry" },
                { tag: "Open Settings, Return", name: "openSettingsButton", key: Qt.Key_Return, call: "openSettings" },
                { tag: "Copy, Return", name: "copyLogButton", key: Qt.Key_Return, call: "copyLog" },
                { tag: "Copy, Enter", name: "copyLogButton", key: Qt.Key_Enter, call: "copyLog" },
                { tag: "Clear, Return", name: "clearLogButton", key: Qt.Key_Return, call: "clearLog" }
            ]
        }
        function test_overlayButtonsTakeReturnAndEnter(data) {
            const model = createTemporaryObject(fakeOverlay, stage)
            const view = createTemporaryObject(overlayComponent, stage, { overlay: model })
            waitForRendering(view)
            findChild(view, data.name).forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(model.calls, [data.call])
        }
        function test_overlayAtTheSmallestWindow_data() { return [{ tag: "light", dark: false }, { tag: "dark", dark: true }] }
        function test_overlayAtTheSmallestWindow(data) {
            Theme.dark = data.dark
            const model = createTemporaryObject(fakeOverlay, stage)
            const view = createTemporaryObject(overlayComponent, stage, { overlay: model, width: 360, height: 560 })
            view.anchors.fill = undefined
            view.width = 360
            view.height = 560
            waitForRendering(view)
            const page = findChild(view, "overlayPage")
            verify(page.contentHeight > page.height, "the overlay does not scroll at 360×560")
            // Opened with the focus on Close.
            verify(findChild(view, "closeButton").activeFocus)
            const chain = tabChain(view)
            const names = chain.map(item => item.objectName || label(item))
            for (const name of ["closeButton", "openSettingsButton", "retryButton", "copyLogButton", "clearLogButton", "logText"])
                verify(names.indexOf(name) >= 0, name + " not in " + names.join(", "))
            for (const item of chain) {
                item.forceActiveFocus(Qt.TabFocusReason)
                // What shows of it: the log text shows through its box.
                const shown = item.objectName === "logText" ? findChild(view, "logView") : item
                tryVerify(() => {
                    const top = shown.mapToItem(view, 0, 0).y
                    return top >= 0 && top + shown.height <= view.height
                }, 2000, (item.objectName || label(item)) + " is not wholly in view")
            }
            // The last text comes into view by End (from Close: the log's own End moves its caret).
            findChild(view, "closeButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_End)
            compare(page.contentY, page.originY + page.contentHeight - page.height)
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
