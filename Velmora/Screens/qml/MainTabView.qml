pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The three tabs, Home first. Every tab stays alive while another shows. `models` carries what the
// screens read (see AppModels); a screen given none shows its initial state.
Item {
    id: tabs
    property AppModels models: null
    property alias currentIndex: bar.currentIndex

    /// Gives the keyboard focus to the button of the tab that shows.
    function focusCurrentTab() {
        if (bar.currentItem) bar.currentItem.forceActiveFocus(Qt.TabFocusReason)
    }

    // With the focus on the tab bar, Page Down, End and the rest scroll the tab that shows.
    Keys.onPressed: event => {
        const page = pages.children[pages.currentIndex]
        event.accepted = page && typeof page.scrollByKey === "function" ? page.scrollByKey(event) : false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: bar.currentIndex

            HomeView {
                status: tabs.models ? tabs.models.helperStatus : null
            }
            HistoryView {
                history: tabs.models ? tabs.models.history : null
            }
            SettingsView {
                settings: tabs.models ? tabs.models.settings : null
            }
        }

        TabBar {
            id: bar
            objectName: "tabBar"
            Layout.fillWidth: true
            position: TabBar.Footer
            background: Rectangle {
                color: Theme.cardBackground
                Rectangle { width: parent.width; height: 1; color: Qt.rgba(0, 0, 0, 0.08) }
            }

            Repeater {
                model: [
                    { title: qsTr("Home"), symbol: "mic.fill" },
                    { title: qsTr("History"), symbol: "clock" },
                    { title: qsTr("Settings"), symbol: "gear" }
                ]
                TabButton {
                    id: tab
                    required property var modelData
                    required property int index
                    text: modelData.title
                    objectName: "tab:" + modelData.title
                    readonly property color tint: checked ? Theme.accentText : Theme.secondaryText
                    Accessible.name: modelData.title
                    // The shown tab is the selected one, as a desktop's page tabs report it.
                    Accessible.selectable: true
                    Accessible.selected: checked
                    // Assistive tools press a tab as a pointer would.
                    Accessible.onPressAction: bar.currentIndex = tab.index
                    Keys.onReturnPressed: bar.currentIndex = tab.index
                    Keys.onEnterPressed: bar.currentIndex = tab.index
                    background: Item {
                        FocusRing { shown: tab.visualFocus; offset: -2; cornerRadius: 8 }
                    }
                    contentItem: Column {
                        spacing: 2
                        topPadding: 6
                        bottomPadding: 4
                        Symbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: tab.modelData.symbol
                            color: tab.tint
                            size: 22
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: tab.text
                            color: tab.tint
                            font: Theme.systemFont(11, Font.Medium)
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }
}
