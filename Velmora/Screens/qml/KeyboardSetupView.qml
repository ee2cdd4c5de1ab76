pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// How to turn the Velmora keyboard on: five steps, why the app can't open those settings, what to
// expect, a privacy note and how to use it. Nothing on it changes.
Rectangle {
    id: screen
    property string backTitle: ""
    signal back()
    color: Theme.screenBackground

    /// Takes the keyboard focus when the screen is pushed: the back button.
    function takeFocus() { bar.takeFocus() }
    // The cards hold no control: Page Down, Down, End and the rest bring them into view.
    Keys.onPressed: event => event.accepted = keyScroller.scrollByKey(event)
    function scrollByKey(event) { return keyScroller.scrollByKey(event) }

    readonly property var steps: [
        { title: "Open Settings App", detail: "Open the Settings app on your iPhone (the gear icon on your home screen)", symbol: "gear" },
        { title: "Go to General", detail: "Scroll down and tap General", symbol: "slider.horizontal.3" },
        { title: "Open Keyboard Settings", detail: "Tap Keyboard, then tap Keyboards at the top", symbol: "keyboard" },
        { title: "Add New Keyboard", detail: "Tap Add New Keyboard\u2026 and find \"Velmora\" in the third-party keyboards list", symbol: "plus.circle" },
        { title: "Allow Full Access", detail: "Go back to Keyboards, tap Velmora, then toggle Allow Full Access on. This lets the keyboard read your transcripts and use rewrite features.", symbol: "lock.open" }
    ]
    readonly property var bullets: [
        "Password and other secure fields will always show the system keyboard. Apple blocks all third-party keyboards there \u2014 there's nothing any app can change.",
        "After switching apps, iOS sometimes defaults back to English. Tap the globe \u{1F310} once on your keyboard to return to Velmora."
    ]
    readonly property var usage: [
        { symbol: "1.circle.fill", text: "Record a transcript in the Velmora app" },
        { symbol: "2.circle.fill", text: "Switch to Messages, Mail, Notes, or any app" },
        { symbol: "3.circle.fill", text: "Tap the globe icon \u{1F310} to switch to Velmora keyboard" },
        { symbol: "4.circle.fill", text: "Tap \"Insert Latest\" to paste your transcript" }
    ]

    function tinted(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    NavigationBar {
        id: bar
        width: parent.width
        title: qsTr("Keyboard Setup")
        backTitle: screen.backTitle
        onBack: screen.back()
    }

    Flickable {
        id: scroller
        objectName: "keyboardSetupScroller"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        FocusScroller { id: keyScroller; flickable: scroller }

        ColumnLayout {
            id: column
            width: Math.min(scroller.width, Theme.maximumContentWidth) - 32
            x: Math.round((scroller.width - width) / 2)
            y: 16
            spacing: 24

            // Header
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                spacing: 12
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "keyboard.badge.ellipsis"
                    color: SystemColors.purple
                    size: 56
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Set Up Your Keyboard"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    font: Theme.titleFont
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Follow these steps to enable the Velmora keyboard on your iPhone."
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font: Theme.bodyFont
                }
            }

            // Steps
            Rectangle {
                objectName: "stepsCard"
                Layout.fillWidth: true
                implicitHeight: stepsColumn.implicitHeight
                radius: 24
                color: Theme.cardBackground
                Column {
                    id: stepsColumn
                    width: parent.width
                    Repeater {
                        model: screen.steps
                        Column {
                            id: step
                            required property var modelData
                            required property int index
                            width: stepsColumn.width
                            Rectangle {
                                visible: step.index > 0
                                x: 52
                                width: parent.width - 52
                                height: 1 / Screen.devicePixelRatio
                                color: SystemColors.separator
                            }
                            RowLayout {
                                x: 16
                                width: parent.width - 32
                                spacing: 12
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 16
                                    implicitWidth: 28
                                    implicitHeight: 28
                                    radius: 14
                                    color: SystemColors.blue
                                    Text {
                                        anchors.centerIn: parent
                                        text: String(step.index + 1)
                                        Accessible.ignored: true
                                        textFormat: Text.PlainText
                                        // Black reads on the blue of both appearances.
                                        color: "black"
                                        font: Theme.systemFont(14, Font.Bold)
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 16
                                    Layout.bottomMargin: 16
                                    spacing: 4
                                    Text {
                                        Layout.fillWidth: true
                                        wrapMode: Text.Wrap
                                        text: step.modelData.title
                                        Accessible.role: Accessible.Heading
                                        Accessible.name: qsTr("Step %1: %2").arg(step.index + 1).arg(text)
                                        textFormat: Text.PlainText
                                        color: Theme.textPrimary
                                        font: Theme.headlineFont
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        wrapMode: Text.Wrap
                                        text: step.modelData.detail
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                        textFormat: Text.PlainText
                                        color: Theme.textSecondary
                                        font: Theme.captionFont
                                    }
                                }
                                Symbol {
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 16
                                    name: step.modelData.symbol
                                    color: screen.tinted(SystemColors.blue, 0.6)
                                    size: 20
                                }
                            }
                        }
                    }
                }
            }

            // Why
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: whyColumn.implicitHeight + 32
                radius: 24
                color: screen.tinted(SystemColors.orange, 0.08)
                ColumnLayout {
                    id: whyColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    CardLabel {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "info.circle"
                        title: "Why can't we open it for you?"
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "iOS does not allow apps to open the system keyboard settings directly. You'll need to navigate to Settings \u2192 General \u2192 Keyboard \u2192 Keyboards manually."
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.captionFont
                    }
                }
            }

            // What to expect
            Rectangle {
                objectName: "expectationsCard"
                Layout.fillWidth: true
                implicitHeight: expectColumn.implicitHeight + 32
                radius: 24
                color: screen.tinted(SystemColors.yellow, 0.08)
                ColumnLayout {
                    id: expectColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10
                    CardLabel {
                        symbol: "exclamationmark.bubble"
                        title: "What to expect"
                    }
                    Repeater {
                        model: screen.bullets
                        RowLayout {
                            id: bullet
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Symbol {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 7
                                name: "circle.fill"
                                color: Theme.textSecondary
                                size: 5
                            }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: bullet.modelData
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                textFormat: Text.PlainText
                                color: Theme.textSecondary
                                font: Theme.captionFont
                            }
                        }
                    }
                }
            }

            // Privacy
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: privacyColumn.implicitHeight + 32
                radius: 24
                color: screen.tinted(SystemColors.blue, 0.06)
                ColumnLayout {
                    id: privacyColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    CardLabel {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "lock.shield"
                        title: "Your Privacy Matters"
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Velmora does not log your keystrokes or read what you type in other apps. Full Access is only used to read your latest transcript from shared storage and to connect to rewrite services."
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.captionFont
                    }
                }
            }

            // How to use
            Card {
                objectName: "usageCard"
                Layout.fillWidth: true
                implicitHeight: usageColumn.implicitHeight + 2 * padding
                Column {
                    id: usageColumn
                    width: parent.width
                    spacing: 12
                    Text {
                        text: "How to Use"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                        textFormat: Text.PlainText
                        color: Theme.textPrimary
                        font: Theme.headlineFont
                    }
                    Repeater {
                        model: screen.usage
                        Row {
                            id: usageRow
                            required property var modelData
                            width: usageColumn.width
                            spacing: 10
                            Symbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: usageRow.modelData.symbol
                                color: SystemColors.blue
                                size: 24
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: usageRow.width - 24 - usageRow.spacing
                                wrapMode: Text.Wrap
                                text: usageRow.modelData.text
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                textFormat: Text.PlainText
                                color: Theme.textPrimary
                                font: Theme.bodyFont
                            }
                        }
                    }
                }
            }
        }
    }
}
