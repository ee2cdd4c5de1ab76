import QtQuick
import QtTest
import Velmora.Core
import Velmora.Screens

Item {
    id: stage
    width: 420
    height: 760

    // A stand-in for the History tab's model: it records the actions and changes its list as the
    // real one does.
    Component {
        id: fakeHistory
        TranscriptHistoryModel {
            property bool showCopiedToast: false
            property int appeared: 0
            property var copied: []
            property var removed: []
            property ListModel items: ListModel {}
            function appear() { appeared += 1 }
            function copy(index) {
                copied = copied.concat([index])
                showCopiedToast = true
                return true
            }
            function remove(itemId) {
                removed = removed.concat([itemId])
                for (let i = 0; i < items.count; ++i) {
                    if (items.get(i).itemId === itemId) {
                        items.remove(i)
                        return true
                    }
                }
                return false
            }
            function clearAll() { items.clear() }
        }
    }
    Component {
        id: viewComponent
        HistoryView { anchors.fill: parent }
    }

    TestCase {
        name: "History"
        when: windowShown

        readonly property var samples: [
            { itemId: "A", text: "Newest transcript <b>not bold</b>", dateText: "Dec 14, 2026, 9:41 PM",
              badgeText: "", badgeSymbol: "" },
            { itemId: "B", text: "Second one", dateText: "Dec 13, 2026, 8:00 AM",
              badgeText: "Professional", badgeSymbol: "briefcase" },
            { itemId: "C", text: "Third one", dateText: "Dec 12, 2026, 7:00 AM",
              badgeText: "Shorten", badgeSymbol: "scissors" }
        ]

        function makeView(itemsList) {
            const history = createTemporaryObject(fakeHistory, stage)
            for (const item of itemsList) history.items.append(item)
            const view = createTemporaryObject(viewComponent, stage, { history: history })
            waitForRendering(view)
            return { view: view, history: history }
        }
        function row(view, itemId) {
            return findChild(view, "row:" + itemId)
        }
        function rowIds(view) {
            const list = findChild(view, "historyList")
            const ids = []
            for (let i = 0; i < list.count; ++i) {
                list.currentIndex = i
                ids.push(list.currentItem.itemId)
            }
            return ids
        }

        function test_emptyState_data() {
            return [{ tag: "no model", withModel: false }, { tag: "empty history", withModel: true }]
        }
        function test_emptyState(data) {
            let view
            if (data.withModel) {
                view = makeView([]).view
            } else {
                view = createTemporaryObject(viewComponent, stage)
                waitForRendering(view)
            }
            const empty = findChild(view, "emptyState")
            verify(empty.visible)
            compare(findChild(empty, "emptyTitle").text, "No History")
            compare(findChild(empty, "emptyMessage").text, "Your transcripts will appear here after you record them.")
            compare(empty.icon, "clock")
            verify(!findChild(view, "historyList").visible)
            verify(!findChild(view, "clearAll").visible)
            compare(findChild(view, "title").text, "History")
        }

        function test_appearsOnShow() {
            const made = makeView([])
            tryVerify(() => made.history.appeared >= 1)
            const before = made.history.appeared
            made.view.visible = false
            compare(made.history.appeared, before)
            made.view.visible = true
            compare(made.history.appeared, before + 1)
        }

        function test_cardsInOrderWithTheirTexts() {
            const made = makeView(samples)
            const view = made.view
            verify(!findChild(view, "emptyState").visible)
            verify(findChild(view, "clearAll").visible)
            let lastY = -1
            for (const sample of samples) {
                const r = row(view, sample.itemId)
                verify(r, sample.itemId)
                verify(r.y > lastY, "cards run newest first, top down")
                lastY = r.y
                compare(r.Accessible.name, sample.text)
                const transcript = findChild(r, "transcript")
                compare(transcript.text, sample.text)
                compare(transcript.textFormat, Text.PlainText)
                compare(transcript.maximumLineCount, 4)
                compare(findChild(r, "date").text, sample.dateText)
                const badge = findChild(r, "badge")
                compare(badge.visible, sample.badgeText.length > 0)
                compare(badge.Accessible.name, sample.badgeText)
                verify(findChild(r, "copyButton").visible)
            }
        }

        function test_longTextIsCutAtFourLines() {
            const longText = "word ".repeat(400)
            const made = makeView([{ itemId: "L", text: longText, dateText: "d", badgeText: "", badgeSymbol: "" }])
            const transcript = findChild(row(made.view, "L"), "transcript")
            compare(transcript.lineCount, 4)
            verify(transcript.truncated)
        }

        function test_deleteKeyRemovesTheFocusedCardOnly() {
            const made = makeView(samples)
            const r = row(made.view, "B")
            mouseClick(r, 40, 20)
            verify(r.activeFocus)
            keyClick(Qt.Key_Delete)
            compare(made.history.removed, ["B"])
            compare(rowIds(made.view), ["A", "C"])
        }

        function test_keyboardReachesEveryCard() {
            const made = makeView(samples)
            mouseClick(row(made.view, "A"), 40, 20)
            keyClick(Qt.Key_Down)
            verify(row(made.view, "B").activeFocus)
            verify(findChild(row(made.view, "B"), "focusRing").visible)
            verify(!findChild(row(made.view, "A"), "focusRing").visible)
            keyClick(Qt.Key_Down)
            verify(row(made.view, "C").activeFocus)
            keyClick(Qt.Key_Delete)
            compare(made.history.removed, ["C"])
            // The focus stays on the list, on a card that is left, so the next Delete goes on.
            tryVerify(() => row(made.view, "B").activeFocus)
            keyClick(Qt.Key_Delete)
            compare(made.history.removed, ["C", "B"])
            compare(rowIds(made.view), ["A"])
        }

        function test_contextMenuDeletesThatCardOnly_data() {
            return [{ tag: "right click", key: 0 }, { tag: "Menu key", key: Qt.Key_Menu },
                    { tag: "Shift+F10", key: Qt.Key_F10 }]
        }
        function test_contextMenuDeletesThatCardOnly(data) {
            const made = makeView(samples)
            const r = row(made.view, "C")
            if (data.key === 0) {
                mouseClick(r, 60, 30, Qt.RightButton)
            } else {
                mouseClick(r, 40, 20)
                keyClick(data.key, data.key === Qt.Key_F10 ? Qt.ShiftModifier : Qt.NoModifier)
            }
            const menu = findChild(r, "rowMenu")
            tryCompare(menu, "opened", true)
            const item = findChild(menu, "menuDelete")
            compare(item.text, "Delete")
            mouseClick(item)
            compare(made.history.removed, ["C"])
            compare(rowIds(made.view), ["A", "B"])
        }

        function test_menuCopy() {
            const made = makeView(samples)
            const r = row(made.view, "B")
            mouseClick(r, 60, 30, Qt.RightButton)
            const menu = findChild(r, "rowMenu")
            tryCompare(menu, "opened", true)
            mouseClick(findChild(menu, "menuCopy"))
            compare(made.history.copied, [1])
            compare(made.history.removed, [])
        }

        function test_swipeDeletes() {
            const made = makeView(samples)
            const r = row(made.view, "A")
            const y = r.height / 2
            mousePress(r, r.width - 30, y)
            for (let x = r.width - 30; x > 0; x -= 20) mouseMove(r, x, y, 10)
            mouseMove(r, -r.width, y, 10)
            mouseRelease(r, -r.width, y)
            tryCompare(made.history, "removed", ["A"])
            compare(rowIds(made.view), ["B", "C"])
        }

        function test_copyShowsTheToast() {
            const made = makeView(samples)
            const toast = findChild(made.view, "copiedToast")
            verify(!toast.visible)
            mouseClick(findChild(row(made.view, "B"), "copyButton"))
            compare(made.history.copied, [1])
            tryCompare(toast, "opacity", 1)
            verify(toast.visible)
            compare(toast.Accessible.name, "Copied to clipboard")
            made.history.showCopiedToast = false
            tryCompare(toast, "visible", false)
        }

        function test_clearAllShowsTheEmptyState() {
            const made = makeView(samples)
            mouseClick(findChild(made.view, "clearAll"))
            verify(findChild(made.view, "emptyState").visible)
            verify(!findChild(made.view, "clearAll").visible)
        }

        function test_aTranscriptAddedShowsOnTop() {
            const made = makeView(samples)
            made.history.items.insert(0, { itemId: "N", text: "Just said", dateText: "now", badgeText: "",
                                           badgeSymbol: "" })
            waitForRendering(made.view)
            const top = row(made.view, "N")
            verify(top)
            verify(top.y < row(made.view, "A").y)
            // Read and tabbed to first, as it is drawn: the cards stack in the list's order.
            const cards = () => {
                const names = []
                for (let i = 0; i < top.parent.children.length; ++i) {
                    const name = String(top.parent.children[i].objectName)
                    if (name.startsWith("row:")) names.push(name)
                }
                return names
            }
            tryVerify(() => cards()[0] === "row:N", 2000, "cards stacked as " + cards().join(", "))
            compare(cards().slice(0, 2), ["row:N", "row:A"])
            top.forceActiveFocus(Qt.TabFocusReason)
            compare(top.nextItemInFocusChain(true).objectName, "copyButton")
            verify(top.nextItemInFocusChain(true).nextItemInFocusChain(true) === row(made.view, "A"))
        }

        function test_cardsOfferTheirDeleteAsAnAction() {
            const made = makeView(samples)
            const card = row(made.view, "B")
            // What the card declares for screen readers (the app presents it as an action of the card).
            compare(card.accessibleActions.length, 1)
            compare(card.accessibleActions[0], "Delete")
            card.accessibleActionTriggered("Delete")
            compare(rowIds(made.view).indexOf("B"), -1)
            verify(rowIds(made.view).indexOf("A") >= 0)
        }
    }
}
