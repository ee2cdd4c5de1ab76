pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The sheet in which the helper's dictation hotkey is chosen: the Fn key or ⌘⇧Space. Choosing a row
// only moves the mark; "Save" hands the chosen mode to `saved`, and the presenter stores it. A
// dialog named by its title (its title is drawn inside, not in a header); the marked row takes the
// focus when it opens, Up and Down move the mark and the focus between the rows as in a radio group.
Dialog {
    id: sheet
    objectName: "hotkeyPicker"
    /// "fn" or "custom": the mark. The presenter sets it to the stored mode when it opens the sheet.
    property string selectedMode: "fn"
    signal saved(string mode)

    title: qsTr("Dictation hotkey")
    header: null
    footer: null

    readonly property var options: [
        { mode: "fn", title: qsTr("Fn key"), detail: qsTr("Hold Fn (or 🌐) to record. Release to insert.") },
        { mode: "custom", title: qsTr("Custom combo"), detail: qsTr("Hold ⌘⇧Space (or change below) to record.") }
    ]

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width, 420) : 420
    implicitHeight: Math.max(320, content.implicitHeight + 2 * padding)
    contentItem: content
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    padding: 16

    onOpened: focusOption(selectedMode === "custom" ? 1 : 0)
    /// Marks the option at `index` and gives it the keyboard focus.
    function focusOption(index) {
        const option = optionRepeater.itemAt(Math.max(0, Math.min(index, options.length - 1)))
        if (!option) return
        selectedMode = option.modelData.mode
        option.forceActiveFocus(Qt.TabFocusReason)
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        radius: 14
        color: Theme.screenBackground
        border.color: SystemColors.separator
    }

    // Built as a property of its own, not inside the deferred `contentItem`: its parts have ids.
    readonly property ColumnLayout content: ColumnLayout {
        spacing: 16

        Text {
            text: qsTr("Dictation hotkey")
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.headlineFont
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Repeater {
            id: optionRepeater
            model: sheet.options
            PlainButton {
                id: option
                required property var modelData
                required property int index
                readonly property bool selected: sheet.selectedMode === modelData.mode
                objectName: "hotkeyOption:" + modelData.mode
                Layout.fillWidth: true
                implicitWidth: optionRow.implicitWidth + 32
                implicitHeight: optionRow.implicitHeight + 32
                text: modelData.title
                // Said as the desktop names the keys.
                Accessible.description: modelData.detail.replace("⌘⇧Space", "Control+Shift+Space")
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: sheet.selectedMode = modelData.mode
                Keys.onUpPressed: sheet.focusOption(index - 1)
                Keys.onDownPressed: sheet.focusOption(index + 1)
                Keys.onLeftPressed: sheet.focusOption(index - 1)
                Keys.onRightPressed: sheet.focusOption(index + 1)

                Rectangle {
                    width: option.width
                    height: option.height
                    radius: 16
                    // The card colour of the appearance, the tint over it.
                    color: Theme.dark ? Theme.cardBackground : Theme.surfaceWhite
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        visible: option.selected
                        color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.08)
                    }
                    RowLayout {
                        id: optionRow
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 12
                        Symbol {
                            Layout.alignment: Qt.AlignTop
                            name: option.selected ? "largecircle.fill.circle" : "circle"
                            color: option.selected ? Theme.accentOrange : Theme.secondaryGray
                            size: 22
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 4
                            Text {
                                text: option.modelData.title
                                textFormat: Text.PlainText
                                color: Theme.dark ? Theme.textPrimary : Theme.onSurface
                                font: Theme.systemFont(15, Font.DemiBold)
                                Accessible.ignored: true
                            }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: option.modelData.detail
                                textFormat: Text.PlainText
                                color: Theme.secondaryText
                                font: Theme.systemFont(13)
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Item { Layout.fillWidth: true }
            PlainButton {
                id: saveButton
                objectName: "hotkeySave"
                text: qsTr("Save")
                implicitWidth: saveLabel.implicitWidth + 28
                implicitHeight: saveLabel.implicitHeight + 14
                onClicked: sheet.saved(sheet.selectedMode)
                Rectangle {
                    width: saveButton.width
                    height: saveButton.height
                    radius: 8
                    color: saveButton.pressed ? Qt.darker(Theme.accentOrange, 1.2) : Theme.accentOrange
                    Text {
                        id: saveLabel
                        anchors.centerIn: parent
                        text: saveButton.text
                        textFormat: Text.PlainText
                        color: Theme.onSurface
                        font: Theme.systemFont(15, Font.DemiBold)
                        Accessible.ignored: true
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
