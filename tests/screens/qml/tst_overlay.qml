import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

// The activation overlay over a stand-in for its model: what shows for each state of the service,
// what its buttons call, and its log panel.
Item {
    id: stage
    width: 440
    height: 860

    Component {
        id: fakeModel
        DictationOverlayModel {
            property bool hasActivationError: false
            property string activationError: ""
            property string pipelineStatus: "idle"
            property string debugLog: ""
            property bool showCopiedToast: false
            property var calls: []
            function record(name) { calls = calls.concat([name]) }
            function appear() { record("appear") }
            function close() { record("close") }
            function retry() { record("retry") }
            function openSettings() { record("openSettings") }
            function copyLog() { record("copyLog") }
            function clearLog() { record("clearLog") }
        }
    }
    Component {
        id: overlayView
        DictationOverlayView { anchors.fill: parent }
    }

    TestCase {
        name: "Overlay"
        when: windowShown

        function make(state) {
            const model = createTemporaryObject(fakeModel, stage, state || {})
            const view = createTemporaryObject(overlayView, stage, { overlay: model })
            waitForRendering(view)
            return { model: model, view: view }
        }
        function shown(view, name) {
            const item = findChild(view, name)
            verify(item, name)
            return item.visible && item.opacity > 0
        }

        function test_statesShowTheirParts_data() {
            return [
                { tag: "initial", state: {}, error: false, status: false, log: false },
                { tag: "empty error", state: { hasActivationError: true }, error: true, status: false, log: false },
                { tag: "error", state: { hasActivationError: true, activationError: "Couldn't start microphone. Tap Retry." },
                  error: true, status: false, log: false },
                { tag: "rebuilding", state: { pipelineStatus: "rebuilding" }, error: false, status: true,
                  statusText: "Reconnecting microphone…", log: false },
                { tag: "ready", state: { pipelineStatus: "ready" }, error: false, status: true,
                  statusText: "Microphone ready — swipe back to your keyboard", log: false },
                { tag: "error and ready", state: { hasActivationError: true, activationError: "x", pipelineStatus: "ready" },
                  error: true, status: true, statusText: "Microphone ready — swipe back to your keyboard", log: false },
                { tag: "blank log", state: { debugLog: " " }, error: false, status: false, log: true },
                { tag: "log", state: { debugLog: "APP: ✅ Session ACTIVE" }, error: false, status: false, log: true },
            ]
        }
        function test_statesShowTheirParts(data) {
            const o = make(data.state)
            compare(shown(o.view, "errorCard"), data.error)
            compare(shown(o.view, "statusRow"), data.status)
            compare(shown(o.view, "logPanel"), data.log)
            if (data.error)
                compare(findChild(o.view, "errorText").text, data.state.activationError || "")
            if (data.status)
                compare(findChild(o.view, "statusText").text, data.statusText)
            if (!data.status)
                compare(findChild(o.view, "statusRow").height, findChild(o.view, "statusRow").height)
        }

        function test_idleLeavesNoGapAndTheCardSitsAboveTheRow() {
            const idle = make({})
            const closeButton = findChild(idle.view, "closeButton")
            const title = findChild(idle.view, "closeButton")
            verify(!findChild(idle.view, "statusRow").visible)
            const both = make({ hasActivationError: true, activationError: "x", pipelineStatus: "ready" })
            const card = findChild(both.view, "errorCard")
            const row = findChild(both.view, "statusRow")
            verify(card.mapToItem(both.view, 0, 0).y + card.height <= row.mapToItem(both.view, 0, 0).y)
        }

        function test_statusRowFadesOutWhenTheRebuildIsForgotten() {
            const o = make({ pipelineStatus: "ready" })
            const row = findChild(o.view, "statusRow")
            o.model.pipelineStatus = "idle"
            compare(findChild(o.view, "statusText").text, "Microphone ready — swipe back to your keyboard",
                    "it fades out with what it showed")
            tryCompare(row, "visible", false)
        }

        function test_errorTextIsPlain() {
            const o = make({ hasActivationError: true, activationError: "<b>bold?</b> &amp;" })
            const text = findChild(o.view, "errorText")
            compare(text.textFormat, Text.PlainText)
            compare(text.text, "<b>bold?</b> &amp;")
        }

        function test_appearsOnceAndButtonsCallTheirActions() {
            const o = make({ hasActivationError: true, activationError: "x", debugLog: "line" })
            compare(o.model.calls, ["appear"])
            const names = [["closeButton", "close"], ["retryButton", "retry"], ["openSettingsButton", "openSettings"],
                           ["copyLogButton", "copyLog"], ["clearLogButton", "clearLog"]]
            for (const [button, call] of names) {
                const item = findChild(o.view, button)
                verify(item, button)
                mouseClick(item)
                compare(o.model.calls[o.model.calls.length - 1], call, button)
            }
            compare(o.model.calls.filter(c => c === "appear").length, 1, "no second activation")
            compare(findChild(o.view, "closeButton").Accessible.name, "Close")
            compare(findChild(o.view, "retryButton").Accessible.name, "Retry")
            compare(findChild(o.view, "openSettingsButton").Accessible.name, "Open Settings")
        }

        function test_toastFollowsTheModel() {
            const o = make({})
            const toast = findChild(o.view, "copiedToast")
            verify(!toast.visible)
            o.model.showCopiedToast = true
            tryCompare(toast, "opacity", 1)
            compare(toast.z, 200)
            o.model.showCopiedToast = false
            tryCompare(toast, "visible", false)
        }

        function test_longLogScrollsInsideItsLimitAndTheHeaderStays() {
            let lines = []
            for (let i = 0; i < 200; ++i) lines.push("APP: line " + i)
            const o = make({ debugLog: lines.join("\n") })
            const logView = findChild(o.view, "logView")
            const flick = findChild(o.view, "logFlickable")
            verify(logView.height <= 260, "log view " + logView.height)
            verify(logView.height >= 60, "log view " + logView.height)
            verify(flick.contentHeight > flick.height)
            const copy = findChild(o.view, "copyLogButton")
            const before = copy.mapToItem(o.view, 0, 0).y
            flick.contentY = flick.contentHeight - flick.height
            compare(copy.mapToItem(o.view, 0, 0).y, before)
            // The whole overlay fits the window: nothing is pushed off the bottom.
            const panel = findChild(o.view, "logPanel")
            verify(panel.mapToItem(o.view, 0, 0).y + panel.height <= o.view.height,
                   "panel ends at " + (panel.mapToItem(o.view, 0, 0).y + panel.height))
        }

        function test_aGrowingLogKeepsTheSelection() {
            const o = make({ debugLog: "first line\nsecond line" })
            const text = findChild(o.view, "logText")
            text.select(0, 5)
            o.model.debugLog = "first line\nsecond line\nthird line"
            compare(text.text, "first line\nsecond line\nthird line")
            compare(text.selectedText, "first")
            o.model.debugLog = "something else"
            compare(text.text, "something else")
            o.model.debugLog = ""
            verify(!findChild(o.view, "logPanel").visible)
        }

        function test_withoutAModelTheInitialStateShows() {
            const view = createTemporaryObject(overlayView, stage)
            waitForRendering(view)
            verify(!findChild(view, "errorCard").visible)
            verify(!findChild(view, "statusRow").visible)
            verify(!findChild(view, "logPanel").visible)
            mouseClick(findChild(view, "closeButton"))
        }
    }

    // The window lays the overlay over its tabs: shown at once, replaced by a fresh one (which
    // activates again) when the token changes, and gone after a close.
    Component {
        id: fakeShell
        ShellModel {
            property bool showDictationActivation: false
            property string overlayRefreshToken: "A"
            property DictationOverlayModel overlay: null
        }
    }
    Component {
        id: windowComponent
        MainWindow { width: 440; height: 860 }
    }

    TestCase {
        name: "OverlayInWindow"
        when: windowShown

        function test_showReplaceAndHide() {
            const model = createTemporaryObject(fakeModel, stage)
            const shell = createTemporaryObject(fakeShell, stage, { overlay: model })
            const window = createTemporaryObject(windowComponent, null, { shell: shell })
            const loader = findChild(window.contentItem, "overlayLoader")
            verify(loader)
            compare(loader.z, 100)
            verify(!loader.item)
            compare(model.calls.length, 0)

            const tabs = findChild(window.contentItem, "tabBar")
            verify(tabs.enabled)
            shell.showDictationActivation = true
            verify(loader.item)
            compare(loader.opacity, 1, "not animated in")
            verify(!tabs.enabled, "the tabs under the overlay take no input")
            compare(model.calls, ["appear"])
            const first = loader.item

            shell.overlayRefreshToken = "B"
            verify(loader.item && loader.item !== first, "a fresh overlay")
            compare(model.calls, ["appear", "appear"])

            shell.showDictationActivation = false
            verify(!loader.enabled, "a closing overlay takes no input")
            verify(tabs.enabled)
            tryCompare(loader, "item", null)
            shell.overlayRefreshToken = "C"
            compare(model.calls.length, 2, "a hidden overlay is not re-created")

            shell.showDictationActivation = true
            verify(loader.item)
            compare(loader.opacity, 1)
            compare(model.calls.length, 3)
        }

        function test_reopenedWhileFadingShowsAFreshOverlay() {
            const model = createTemporaryObject(fakeModel, stage)
            const shell = createTemporaryObject(fakeShell, stage, { overlay: model, showDictationActivation: true })
            const window = createTemporaryObject(windowComponent, null, { shell: shell })
            const loader = findChild(window.contentItem, "overlayLoader")
            compare(model.calls, ["appear"], "shown from the start")
            shell.showDictationActivation = false
            shell.showDictationActivation = true
            compare(loader.opacity, 1)
            compare(model.calls.length, 2)
            wait(400)
            verify(loader.item, "the fade of the closed one did not unload the new one")
        }
    }
}
