pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The History tab: every saved transcript, newest first, as a card with its date, style badge, text
// and a Copy button; "Clear All" empties the history. One transcript is deleted by swiping its card
// to the left, by the Delete key on the focused card, or from the card's context menu (right click,
// the Menu key or Shift+F10). `history` is the app's TranscriptHistoryModel (or a stand-in made from
// that type: items, showCopiedToast, appear, copy, remove, clearAll); without it the empty state shows.
Rectangle {
    id: view
    property TranscriptHistoryModel history: null
    readonly property var items: history ? history.items : null
    readonly property int count: items ? items.count : 0
    readonly property color destructive: Theme.dark ? "#FF453A" : "#FF3B30"

    color: Theme.screenBackground

    // Page Down, End and the rest scroll the list (Up and Down move between the cards).
    function scrollByKey(event) { return listScroller.scrollByKey(event) }
    Keys.onPressed: event => event.accepted = listScroller.scrollByKey(event)

    // The stored history is read when the tab first comes into view.
    function appearIfShown() {
        if (visible && history) history.appear()
    }
    onVisibleChanged: appearIfShown()
    onHistoryChanged: appearIfShown()
    // Once the screen is built and placed.
    Timer {
        running: true
        interval: 0
        onTriggered: view.appearIfShown()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The top bar: "Clear All" at the trailing end while there is something to clear.
        Item {
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.maximumContentWidth
            Layout.alignment: Qt.AlignHCenter
            implicitHeight: 44
            AbstractButton {
                id: clearAll
                objectName: "clearAll"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: view.count > 0
                text: qsTr("Clear All")
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                implicitWidth: contentItem.implicitWidth + 8
                implicitHeight: 32
                onClicked: if (view.history) view.history.clearAll()
                Accessible.onPressAction: if (view.history) view.history.clearAll()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                contentItem: Text {
                    text: clearAll.text
                    font: Theme.bodyFont
                    color: SystemColors.redText
                    opacity: clearAll.pressed ? 0.5 : 1
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
                background: Item {
                    FocusRing { shown: clearAll.visualFocus; offset: 0; cornerRadius: 4 }
                }
            }
        }

        Text {
            objectName: "title"
            Layout.fillWidth: true
            Layout.maximumWidth: Theme.maximumContentWidth
            Layout.alignment: Qt.AlignHCenter
            leftPadding: 16
            bottomPadding: 8
            text: qsTr("History")
            font: Theme.systemFont(34, Font.Bold)
            color: Theme.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyStateView {
                objectName: "emptyState"
                anchors.fill: parent
                visible: view.count === 0
                icon: "clock"
                title: qsTr("No History")
                message: qsTr("Your transcripts will appear here after you record them.")
            }

            ListView {
                id: list
                objectName: "historyList"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, Theme.maximumContentWidth)
                visible: view.count > 0
                clip: true
                model: view.items
                activeFocusOnTab: true
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("History")
                ScrollBar.vertical: ScrollBar {}
                FocusScroller { id: listScroller; flickable: list }

                // The list makes a card where it needs one and stacks it last; screen readers and the
                // Tab key go by the stacking, so the cards are put back in the list's order (a new
                // transcript is drawn first and read first).
                Timer {
                    id: restackLater
                    interval: 0
                    onTriggered: list.restackCards()
                }
                function restackCards() {
                    let previous = null
                    for (let i = 0; i < count; ++i) {
                        const card = itemAtIndex(i)
                        if (!card) continue
                        if (previous) ItemOrder.placeAfter(card, previous)
                        previous = card
                    }
                }

                delegate: SwipeDelegate {
                    id: row
                    required property var model
                    required property int index
                    readonly property string itemId: model.itemId

                    objectName: "row:" + itemId
                    width: ListView.view.width
                    text: model.text
                    focusPolicy: Qt.StrongFocus
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: 16
                    rightPadding: 16
                    Accessible.name: text
                    Accessible.description: model.dateText

                    Component.onCompleted: restackLater.restart()
                    onIndexChanged: restackLater.restart()

                    function deleteItem() {
                        if (view.history) view.history.remove(row.itemId)
                    }
                    function showMenu(x, y) {
                        list.currentIndex = row.index
                        row.forceActiveFocus()
                        menu.popup(row, x, y)
                    }

                    onClicked: {
                        list.currentIndex = row.index
                        row.forceActiveFocus()
                    }
                    // Swiped all the way: gone, as the list's swipe-to-delete does.
                    swipe.onCompleted: deleteItem()
                    Keys.onDeletePressed: deleteItem()
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Menu
                                || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                            showMenu(24, row.height / 2)
                            event.accepted = true
                        }
                    }

                    // The delete that a swipe, the Delete key and the menu offer, as an action of the
                    // card itself for screen readers (next to its press).
                    property var accessibleActions: [qsTr("Delete")]
                    signal accessibleActionTriggered(string name)
                    onAccessibleActionTriggered: row.deleteItem()

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (point) => row.showMenu(point.position.x, point.position.y)
                    }

                    background: Item {}
                    contentItem: TranscriptCard {
                        dateText: row.model.dateText
                        text: row.model.text
                        badgeText: row.model.badgeText
                        badgeSymbol: row.model.badgeSymbol
                        onCopyClicked: if (view.history) view.history.copy(row.index)
                    }
                    // The focused card, ringed (above the card, which the control stacks over its children).
                    Item {
                        z: 1
                        anchors.fill: row.contentItem
                        FocusRing { shown: row.activeFocus; offset: 0; cornerRadius: 24 }
                    }

                    swipe.right: Rectangle {
                        width: row.width
                        height: row.height
                        color: "transparent"
                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: 4
                            anchors.bottomMargin: 4
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            radius: 24
                            color: view.destructive
                            Row {
                                anchors.right: parent.right
                                anchors.rightMargin: 24
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                Symbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "trash"
                                    size: 17
                                    color: "white"
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Delete")
                                    font: Theme.headlineFont
                                    color: "white"
                                }
                            }
                        }
                    }

                    Menu {
                        id: menu
                        objectName: "rowMenu"
                        MenuItem {
                            objectName: "menuCopy"
                            id: menuCopy
                            Accessible.selectable: true
                            Accessible.selected: highlighted
                            background: Rectangle {
                                implicitWidth: 200
                                implicitHeight: 40
                                color: menuCopy.highlighted ? SystemColors.separator : "transparent"
                                FocusRing { shown: menuCopy.highlighted; offset: -2 }
                            }
                            text: qsTr("Copy")
                            Accessible.name: text
                            onTriggered: if (view.history) view.history.copy(row.index)
                            Accessible.onPressAction: {
                                menu.close()
                                if (view.history) view.history.copy(row.index)
                            }
                        }
                        MenuItem {
                            objectName: "menuDelete"
                            id: menuDelete
                            Accessible.selectable: true
                            Accessible.selected: highlighted
                            background: Rectangle {
                                implicitWidth: 200
                                implicitHeight: 40
                                color: menuDelete.highlighted ? SystemColors.separator : "transparent"
                                FocusRing { shown: menuDelete.highlighted; offset: -2 }
                            }
                            text: qsTr("Delete")
                            Accessible.name: text
                            onTriggered: row.deleteItem()
                            Accessible.onPressAction: {
                                menu.close()
                                row.deleteItem()
                            }
                        }
                    }
                }
            }
        }
    }

    // "Copied to clipboard", rising from the bottom edge for as long as the model shows it.
    Rectangle {
        id: toast
        objectName: "copiedToast"
        readonly property bool shown: view.history ? view.history.showCopiedToast === true : false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 32 : -height
        width: toastText.implicitWidth + 32
        height: toastText.implicitHeight + 20
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.8)
        // On the dark screen the black capsule is outlined, or it would not show.
        border.width: Theme.dark ? 1.5 : 0
        border.color: Qt.rgba(1, 1, 1, 0.45)
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Accessible.role: Accessible.StaticText
        Accessible.name: toastText.text
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Text {
            id: toastText
            anchors.centerIn: parent
            text: qsTr("Copied to clipboard")
            font: Theme.captionFont
            color: "white"
            Accessible.ignored: true
        }
    }
}
