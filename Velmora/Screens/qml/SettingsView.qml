pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The Settings tab: one grouped list in a navigation stack of its own (the debug log, the questions
// and the keyboard set-up are pushed over it), and the hotkey sheet. Every control writes through
// `settings`; without a model the screen shows its initial state and keeps changes to itself.
Rectangle {
    id: view
    property SettingsModel settings: null
    readonly property SettingsModel model: settings
    property alias stack: stack
    property alias hotkeyPicker: picker

    // The values shown when there is no model.
    property string localEngine: "Apple Speech"
    property bool localAutoSave: true
    property bool localAICleanup: true
    property string localHotkeyMode: "fn"

    readonly property var engineOptions: model ? model.engineOptions : ["Apple Speech", "Cloud API"]
    readonly property string engine: model ? model.engine : localEngine
    readonly property bool autoSaveToShared: model ? model.autoSaveToShared : localAutoSave
    readonly property bool useAICleanup: model ? model.useAICleanup : localAICleanup
    /// The mode stored for the helper; the row shows it, the sheet starts from it.
    readonly property string hotkeyMode: model ? model.hotkeyMode : localHotkeyMode
    readonly property bool micGranted: model ? model.micGranted : false
    readonly property bool speechGranted: model ? model.speechGranted : false
    readonly property bool sessionActive: model ? model.sessionActive : false
    readonly property bool appAlive: model ? model.appAlive : false
    readonly property string heartbeat: model ? model.heartbeat : "nil"

    color: SystemColors.groupedBackground

    /// Reads the grants and the session's values again, as the list is shown anew.
    function refresh() {
        if (model && typeof model.refresh === "function") model.refresh()
    }
    function act(name) {
        if (model && typeof model[name] === "function") model[name]()
        refresh()
    }
    /// The control that had the keyboard focus when a screen or the sheet was opened over the list: it
    /// takes the focus again when they close.
    property Item opener: null
    function rememberOpener(row) {
        opener = row || null
    }
    function focusOpener() {
        if (opener && opener.visible) opener.forceActiveFocus(Qt.OtherFocusReason)
        opener = null
    }
    function openHotkeyPicker(row) {
        rememberOpener(row)
        picker.selectedMode = view.hotkeyMode
        picker.open()
    }
    /// Pushes a screen over the list and moves the keyboard focus into it.
    function push(page, row) {
        rememberOpener(row)
        const item = stack.push(page)
        if (item) item.takeFocus()
    }
    function pop() {
        if (stack.depth < 2) return
        stack.pop()
        focusOpener()
    }
    /// Scrolls the shown screen for a navigation key its controls left unused.
    // The screen shown, as each screen of the stack offers scrollByKey.
    readonly property var shownScreen: stack.currentItem
    function scrollByKey(event) {
        return shownScreen && typeof shownScreen.scrollByKey === "function" ? shownScreen.scrollByKey(event) : false
    }

    onVisibleChanged: if (visible) refresh()

    StackView {
        id: stack
        objectName: "settingsStack"
        anchors.fill: parent
        initialItem: listPage
        onDepthChanged: if (depth === 1) view.refresh()
    }

    // Back from a pushed screen without the pointer: Escape, Alt+Left or the Back key.
    Shortcut {
        sequences: ["Escape", "Alt+Left", "Back"]
        enabled: view.visible && stack.depth > 1 && !picker.opened
        onActivated: view.pop()
    }

    HotkeyPicker {
        id: picker
        onSaved: mode => {
            if (view.model && typeof view.model.saveHotkeyMode === "function")
                view.model.saveHotkeyMode(mode)
            else
                view.localHotkeyMode = mode
            close()
        }
        onClosed: view.focusOpener()
    }

    Component {
        id: debugLogPage
        DebugLogView {
            settings: view.model
            backTitle: qsTr("Settings")
            onBack: view.pop()
        }
    }
    Component {
        id: faqPage
        FAQView {
            backTitle: qsTr("Settings")
            onBack: view.pop()
        }
    }
    Component {
        id: keyboardSetupPage
        KeyboardSetupView {
            backTitle: qsTr("Settings")
            onBack: view.pop()
        }
    }

    Component {
        id: listPage

        Item {
            function scrollByKey(event) { return listScroller.scrollByKey(event) }
            // Down, Page Down, End and the rest scroll the list wherever the focus is in it.
            Keys.onPressed: event => event.accepted = listScroller.scrollByKey(event)

            NavigationBar {
                id: bar
                width: Math.min(parent.width, Theme.maximumContentWidth)
                x: Math.round((parent.width - width) / 2)
                title: qsTr("Settings")
                large: true
            }

            Flickable {
                id: list
                objectName: "settingsList"
                anchors.top: bar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                contentHeight: sections.height + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                FocusScroller { id: listScroller; flickable: list }

                Column {
                    id: sections
                    width: Math.min(list.width, Theme.maximumContentWidth)
                    x: Math.round((list.width - width) / 2)

                    ListSection {
                        objectName: "section:Transcription"
                        header: qsTr("Transcription")
                        footer: qsTr("Apple Speech works on-device. Turn off AI cleanup if Velmora swaps or hallucinates words.")

                        ListRow {
                            Text {
                                text: qsTr("Engine")
                                Accessible.ignored: true
                                textFormat: Text.PlainText
                                color: Theme.textPrimary
                                font: Theme.systemFont(17)
                            }
                            Item { Layout.fillWidth: true }
                            ComboBox {
                                id: enginePicker
                                objectName: "enginePicker"
                                model: view.engineOptions
                                currentIndex: view.engineOptions.indexOf(view.engine)
                                // The chosen engine is the combo box's description; its press action
                                // (offered once a handler is there) opens the menu.
                                Accessible.name: qsTr("Engine")
                                Accessible.description: displayText
                                Accessible.onPressAction: popup.open()
                                // Return opens the menu as Space does (its release, which would close
                                // the menu again, is kept from the picker); in the open menu it chooses.
                                property bool openedByReturn: false
                                function isReturn(event) { return event.key === Qt.Key_Return || event.key === Qt.Key_Enter }
                                Keys.onPressed: event => {
                                    if (!isReturn(event) || popup.visible) return
                                    popup.open()
                                    openedByReturn = true
                                    event.accepted = true
                                }
                                Keys.onReleased: event => {
                                    if (!isReturn(event) || !openedByReturn) return
                                    openedByReturn = false
                                    event.accepted = true
                                }
                                flat: true
                                implicitWidth: contentItem.implicitWidth + 32
                                onActivated: index => {
                                    const chosen = view.engineOptions[index]
                                    if (view.model && typeof view.model.setEngine === "function")
                                        view.model.setEngine(chosen)
                                    else
                                        view.localEngine = chosen
                                    currentIndex = Qt.binding(() => view.engineOptions.indexOf(view.engine))
                                }
                                background: Item {
                                    FocusRing { shown: enginePicker.visualFocus }
                                }
                                contentItem: Text {
                                    text: enginePicker.displayText
                                    textFormat: Text.PlainText
                                    color: Theme.textSecondary
                                    font: Theme.systemFont(17)
                                    verticalAlignment: Text.AlignVCenter
                                }
                                indicator: Symbol {
                                    x: enginePicker.width - width
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "chevron.up.chevron.down"
                                    color: Theme.textSecondary
                                    size: 14
                                }
                                // The menu of choices: a card under the value, the current one checked.
                                delegate: ItemDelegate {
                                    id: choice
                                    required property string modelData
                                    required property int index
                                    width: 220
                                    text: modelData
                                    Accessible.name: modelData
                                    Accessible.checkable: true
                                    Accessible.checked: enginePicker.currentIndex === index
                                    // A screen reader's press chooses it, as a click does. Closing the
                                    // menu destroys this item, so that comes last.
                                    Accessible.onPressAction: {
                                        const picker = enginePicker
                                        picker.activated(choice.index)
                                        picker.popup.close()
                                    }
                                    highlighted: enginePicker.highlightedIndex === index
                                    // The item the keys move over is the selected one for a screen reader,
                                    // and ringed on screen.
                                    Accessible.selectable: true
                                    Accessible.selected: highlighted
                                    background: Rectangle {
                                        color: choice.highlighted ? SystemColors.separator : "transparent"
                                        radius: 6
                                        FocusRing { shown: choice.highlighted && enginePicker.popup.visible; offset: -1 }
                                    }
                                    contentItem: Row {
                                        spacing: 8
                                        Item {
                                            width: 18
                                            height: 18
                                            anchors.verticalCenter: parent.verticalCenter
                                            Symbol {
                                                anchors.centerIn: parent
                                                visible: enginePicker.currentIndex === choice.index
                                                name: "checkmark"
                                                color: Theme.textPrimary
                                                size: 16
                                            }
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: choice.modelData
                                            textFormat: Text.PlainText
                                            color: Theme.textPrimary
                                            font: Theme.systemFont(17)
                                        }
                                    }
                                }
                                popup: Popup {
                                    // Its frame is what a screen reader enters first: named as the list.
                                    onAboutToShow: AccessibleNames.setName(contentItem.parent, qsTr("Engine"), enginePicker)
                                    x: enginePicker.width - width
                                    y: enginePicker.height + 4
                                    width: 220
                                    padding: 6
                                    implicitHeight: contentItem.implicitHeight + 2 * padding
                                    contentItem: ListView {
                                        Accessible.role: Accessible.List
                                        Accessible.name: qsTr("Engine")
                                        implicitHeight: contentHeight
                                        clip: true
                                        model: enginePicker.popup.visible ? enginePicker.delegateModel : null
                                        currentIndex: enginePicker.highlightedIndex
                                    }
                                    background: Rectangle {
                                        radius: 12
                                        color: SystemColors.groupedRow
                                        border.color: SystemColors.separator
                                    }
                                }
                            }
                        }
                        ListRow {
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Clean up grammar with AI")
                                textFormat: Text.PlainText
                                color: Theme.textPrimary
                                font: Theme.systemFont(17)
                                wrapMode: Text.Wrap
                                Accessible.ignored: true
                            }
                            TintedSwitch {
                                id: cleanupSwitch
                                objectName: "aiCleanupSwitch"
                                text: qsTr("Clean up grammar with AI")
                                checked: view.useAICleanup
                                // Whatever moved it (pointer, keyboard, a screen reader): store the new
                                // position, then show what was stored, so a file that could not be
                                // written puts the switch back.
                                onCheckedChanged: {
                                    if (checked === view.useAICleanup) return
                                    if (view.model && typeof view.model.setUseAICleanup === "function")
                                        view.model.setUseAICleanup(checked)
                                    else
                                        view.localAICleanup = checked
                                    checked = Qt.binding(() => view.useAICleanup)
                                }
                            }
                        }
                    }

                    ListSection {
                        objectName: "section:Permissions"
                        header: qsTr("Permissions")

                        ListRow {
                            RowLabel { symbol: "mic.fill"; title: "Microphone" }
                            Item { Layout.fillWidth: true }
                            StatusBadge { objectName: "micBadge"; granted: view.micGranted }
                        }
                        ListRow {
                            RowLabel { symbol: "waveform"; title: "Speech Recognition" }
                            Item { Layout.fillWidth: true }
                            StatusBadge { objectName: "speechBadge"; granted: view.speechGranted }
                        }
                        ListRow {
                            objectName: "openSettingsButton"
                            visible: !(view.micGranted && view.speechGranted)
                            clickable: true
                            text: qsTr("Open Settings")
                            onClicked: view.act("openPermissionSettings")
                            ButtonText { text: qsTr("Open Settings") }
                        }
                    }

                    ListSection {
                        objectName: "section:Mac Dictation"
                        header: qsTr("Mac Dictation")
                        footer: qsTr("Hold this key from any app to dictate. Release to insert the transcript at the cursor.")

                        ListRow {
                            id: hotkeyRow
                            objectName: "hotkeyRow"
                            clickable: true
                            text: "Dictation Hotkey"
                            // Said as the desktop names the keys.
                            Accessible.description: view.hotkeyMode === "custom" ? "Control+Shift+Space" : "Fn"
                            onClicked: view.openHotkeyPicker(hotkeyRow)
                            RowLabel { symbol: "keyboard"; title: "Dictation Hotkey"; readable: false }
                            Item { Layout.fillWidth: true }
                            Text {
                                id: hotkeyValue
                                objectName: "hotkeyValue"
                                Accessible.ignored: true
                                text: view.hotkeyMode === "custom" ? "⌘⇧Space" : "Fn"
                                textFormat: Text.PlainText
                                color: Theme.textSecondary
                                font: Theme.systemFont(17)
                            }
                            Symbol { name: "chevron.right"; color: SystemColors.tertiaryText; size: 12 }
                        }
                    }

                    ListSection {
                        objectName: "section:Keyboard Extension"
                        header: qsTr("Keyboard Extension")
                        footer: qsTr("When enabled, your latest transcript is automatically available in the Velmora keyboard.")

                        ListRow {
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Auto-save to Keyboard")
                                textFormat: Text.PlainText
                                color: Theme.textPrimary
                                font: Theme.systemFont(17)
                                Accessible.ignored: true
                            }
                            TintedSwitch {
                                objectName: "autoSaveSwitch"
                                text: qsTr("Auto-save to Keyboard")
                                checked: view.autoSaveToShared
                                onCheckedChanged: {
                                    if (checked === view.autoSaveToShared) return
                                    if (view.model && typeof view.model.setAutoSaveToShared === "function")
                                        view.model.setAutoSaveToShared(checked)
                                    else
                                        view.localAutoSave = checked
                                    checked = Qt.binding(() => view.autoSaveToShared)
                                }
                            }
                        }
                        NavigationLinkRow {
                            id: keyboardSetupLink
                            objectName: "link:Keyboard Setup"
                            text: "Keyboard Setup"
                            symbol: "keyboard"
                            onClicked: view.push(keyboardSetupPage, keyboardSetupLink)
                        }
                    }

                    ListSection {
                        objectName: "section:Help & FAQ"
                        header: qsTr("Help & FAQ")

                        NavigationLinkRow {
                            id: faqLink
                            objectName: "link:Frequently Asked Questions"
                            text: "Frequently Asked Questions"
                            symbol: "questionmark.circle"
                            onClicked: view.push(faqPage, faqLink)
                        }
                    }

                    ListSection {
                        objectName: "section:About"
                        header: qsTr("About")

                        ValueRow {
                            objectName: "row:Version"
                            title: qsTr("Version")
                            value: "1.0.0"
                        }
                        ListRow {
                            objectName: "privacyLink"
                            clickable: true
                            text: qsTr("Privacy Policy")
                            onClicked: view.act("openPrivacyPolicy")
                            ButtonText { text: qsTr("Privacy Policy") }
                        }
                        ListRow {
                            objectName: "termsLink"
                            clickable: true
                            text: qsTr("Terms of Service")
                            onClicked: view.act("openTermsOfService")
                            ButtonText { text: qsTr("Terms of Service") }
                        }
                    }

                    ListSection {
                        objectName: "section:Data"
                        header: qsTr("Data")

                        ListRow {
                            objectName: "clearSharedTranscript"
                            clickable: true
                            text: qsTr("Clear Shared Transcript")
                            onClicked: view.act("clearSharedTranscript")
                            ButtonText { text: qsTr("Clear Shared Transcript") }
                        }
                        ListRow {
                            objectName: "clearAllHistory"
                            clickable: true
                            text: qsTr("Clear All History")
                            onClicked: view.act("clearAllHistory")
                            ButtonText { text: qsTr("Clear All History"); color: SystemColors.redText }
                        }
                    }

                    ListSection {
                        objectName: "section:Debug"
                        header: qsTr("Debug")

                        NavigationLinkRow {
                            id: debugLogLink
                            objectName: "link:View Debug Log"
                            text: qsTr("View Debug Log")
                            onClicked: view.push(debugLogPage, debugLogLink)
                        }
                        ListRow {
                            objectName: "clearDebugLog"
                            clickable: true
                            text: qsTr("Clear Debug Log")
                            onClicked: view.act("clearDebugLog")
                            ButtonText { text: qsTr("Clear Debug Log") }
                        }
                        ValueRow {
                            objectName: "row:Session Active"
                            title: qsTr("Session Active")
                            value: view.sessionActive ? qsTr("YES") : qsTr("NO")
                            valueColor: view.sessionActive ? SystemColors.greenText : SystemColors.redText
                        }
                        ValueRow {
                            objectName: "row:App Alive"
                            title: qsTr("App Alive")
                            value: view.appAlive ? qsTr("YES") : qsTr("NO")
                            valueColor: view.appAlive ? SystemColors.greenText : SystemColors.redText
                        }
                        ValueRow {
                            objectName: "row:Heartbeat"
                            title: qsTr("Heartbeat")
                            value: view.heartbeat
                            valueColor: Theme.textSecondary
                            valueFont: Theme.systemFont(11)
                        }
                    }
                }
            }
        }
    }
}
