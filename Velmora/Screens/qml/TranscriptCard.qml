import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// One transcript in the card look: its date and rewrite-style badge, the text (at most four lines)
// and, when `copyable`, a "Copy" button that raises copyClicked.
Card {
    id: card
    property string dateText
    property string text
    property string badgeText     // empty: no badge
    property string badgeSymbol
    property bool copyable: true
    // The desktop's link blue, as the badge and the Copy button use it (its text shade where it is text).
    readonly property color tint: Theme.dark ? "#0A84FF" : "#007AFF"
    readonly property color tintText: SystemColors.blueText
    signal copyClicked()

    Column {
        width: parent.width
        spacing: 10

        RowLayout {
            width: parent.width
            Text {
                objectName: "date"
                text: card.dateText
                font: Theme.captionFont
                color: Theme.textSecondary
                textFormat: Text.PlainText
                // The badge keeps its place at the trailing end; a long date gives way.
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "badge"
                visible: card.badgeText.length > 0
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 8
                radius: height / 2
                color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.1)
                Accessible.role: Accessible.StaticText
                Accessible.name: card.badgeText
                Accessible.description: card.badgeSymbol
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: card.badgeSymbol
                        size: 11
                        color: card.tintText
                        Accessible.ignored: true
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.badgeText
                        font: Theme.systemFont(11, Font.Medium)
                        color: card.tintText
                        Accessible.ignored: true
                    }
                }
            }
        }

        Text {
            objectName: "transcript"
            width: parent.width
            text: card.text
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.textPrimary
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }

        RowLayout {
            width: parent.width
            visible: card.copyable
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: copyButton
                objectName: "copyButton"
                text: qsTr("Copy")
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                implicitWidth: copyRow.implicitWidth
                implicitHeight: copyRow.implicitHeight
                opacity: pressed ? 0.5 : 1
                onClicked: card.copyClicked()
                // Screen readers and other assistive tools press it too.
                Accessible.onPressAction: card.copyClicked()
                Keys.onReturnPressed: card.copyClicked()
                Keys.onEnterPressed: card.copyClicked()
                contentItem: Item {}
                Row {
                    id: copyRow
                    spacing: 4
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "doc.on.doc"
                        size: 13
                        color: card.tintText
                        Accessible.ignored: true
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: copyButton.text
                        font: Theme.captionFont
                        color: card.tintText
                        Accessible.ignored: true
                    }
                }
                FocusRing { shown: copyButton.visualFocus; cornerRadius: 4 }
            }
        }
    }
}
