import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Velmora.Core
import Velmora.Screens

// The Home screen: whether the helper runs and holds its three permissions, a fix for each that is
// missing, the ready card, the test insertion and the newest lines of the helper's log. `status` is
// the helper status model (HelperStatusModel); without one the screen shows its initial state.
Rectangle {
    id: home
    property HelperStatusModel status: null

    readonly property bool helperRunning: status ? status.helperRunning : false
    readonly property bool micGranted: status ? status.micGranted : false
    readonly property bool speechGranted: status ? status.speechGranted : false
    readonly property bool accessibilityGranted: status ? status.accessibilityGranted : false
    readonly property bool allGranted: helperRunning && micGranted && speechGranted && accessibilityGranted
    readonly property string debugLog: status ? status.debugLog : ""
    readonly property string hotkey: status && status.hotkeyLabel ? status.hotkeyLabel : "Fn"
    /// A text as a screen reader says it: the hotkey's symbols spelled out as the desktop names keys.
    function spoken(text) { return text.replace("⌘⇧Space", "Control+Shift+Space") }
    readonly property string logoSource: status && status.logoSource ? status.logoSource : ""
    readonly property string emptyLogText: "No log events yet. Try pressing Fn to capture helper activity."

    color: Theme.screenBackground

    // Polling: on coming into view, and every second for as long as the screen exists.
    function poll() {
        if (!status) return
        status.refresh()
        status.loadLog()
    }
    onVisibleChanged: if (visible) poll()
    Component.onCompleted: if (visible) poll()
    Timer {
        objectName: "pollTimer"
        interval: 1000
        repeat: true
        running: true
        onTriggered: home.poll()
    }

    // The ScrollView's content item is its Flickable.
    FocusScroller { id: pageScroller; flickable: scroll.contentItem as Flickable }
    function scrollByKey(event) { return pageScroller.scrollByKey(event) }
    Keys.onPressed: event => event.accepted = pageScroller.scrollByKey(event)

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: page
            width: Math.min(scroll.availableWidth, Theme.maximumContentWidth)
            x: Math.round((scroll.availableWidth - width) / 2)
            spacing: 24

            Item { Layout.preferredHeight: 0 }  // with the spacing: 24 above the header

            // Header
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 12

                Item {
                    objectName: "logo"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 72
                    implicitHeight: 72
                    readonly property bool hasImage: logoImage.status === Image.Ready

                    SoftShadow {
                        visible: parent.hasImage
                        anchors.fill: parent
                        color: Theme.onSurface
                        opacity_: 0.15
                        blur: 12
                        offsetY: 6
                        radius: 18
                    }
                    Image {
                        id: logoImage
                        anchors.fill: parent
                        source: home.logoSource
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                        sourceSize.width: 144
                        sourceSize.height: 144
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "VLLogo"
                    }
                    // Without the bundle's logo: the waveform symbol, its round shape shadowed.
                    SoftShadow {
                        visible: !parent.hasImage
                        anchors.centerIn: parent
                        width: 56
                        height: 56
                        color: Theme.onSurface
                        opacity_: 0.15
                        blur: 12
                        offsetY: 6
                        radius: 28
                    }
                    Symbol {
                        visible: !parent.hasImage
                        anchors.centerIn: parent
                        name: "waveform.circle.fill"
                        color: Theme.accentOrange
                        size: 56
                    }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Velmora for Mac"
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font: Theme.displayFont
                    // The on-surface ink, except on a dark screen where it would not show.
                    color: Theme.dark ? Theme.textPrimary : Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "subtitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: home.allGranted ? "You're set up. Hold " + home.hotkey + " from any app to dictate."
                                          : "Three quick checks and you're ready to dictate anywhere."
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: home.spoken(text)
                    font: Theme.calloutFont
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            // The four checks
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 16

                HomeCheckRow {
                    Layout.fillWidth: true
                    title: "Helper agent"
                    ok: home.helperRunning
                    detailOk: "Running — look for the menu-bar icon (top-right of screen)."
                    detailMissing: "Not running. Launch it to enable system-wide dictation."
                    buttonText: "Launch Helper"
                    onFix: if (home.status) home.status.launchHelper()
                }
                HomeCheckRow {
                    Layout.fillWidth: true
                    title: "Microphone"
                    ok: home.micGranted
                    detailOk: "Granted."
                    detailMissing: "Not granted. Click below, then toggle Velmora Helper on."
                    buttonText: "Open System Settings"
                    onFix: if (home.status) home.status.openPrivacyPane("microphone")
                }
                HomeCheckRow {
                    Layout.fillWidth: true
                    title: "Speech Recognition"
                    ok: home.speechGranted
                    detailOk: "Granted."
                    detailMissing: "Not granted. Velmora needs this to transcribe what you say."
                    buttonText: "Open System Settings"
                    onFix: if (home.status) home.status.openPrivacyPane("speechRecognition")
                }
                HomeCheckRow {
                    Layout.fillWidth: true
                    title: "Accessibility"
                    ok: home.accessibilityGranted
                    detailOk: "Granted — text insertion will work everywhere."
                    detailMissing: "If you just toggled it on but this still says Not granted, the helper was re-signed and macOS needs a fresh trust entry. Click below, REMOVE any old 'VelmoraMacHelper' or 'Velmora' entry with the (\u2212) button, then click (+) and add: /Applications/Velmora.app \u2192 Contents \u2192 Library \u2192 LoginItems \u2192 Velmora.app"
                    buttonText: "Open System Settings"
                    onFix: if (home.status) home.status.openPrivacyPane("accessibility")
                }
            }

            // Ready card
            Rectangle {
                objectName: "readyCard"
                visible: home.allGranted
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: ready.implicitHeight + 48
                radius: 24
                color: Qt.rgba(Theme.successGreen.r, Theme.successGreen.g, Theme.successGreen.b, 0.08)
                Accessible.role: Accessible.Grouping
                Accessible.name: "Ready to dictate"

                ColumnLayout {
                    id: ready
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 12
                    Symbol {
                        Layout.alignment: Qt.AlignHCenter
                        name: "checkmark.seal.fill"
                        color: Theme.successGreen
                        size: 40
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Ready to dictate"
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font: Theme.titleFont
                        color: Theme.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        horizontalAlignment: Text.AlignHCenter
                        text: "Open any app with a text field. Hold " + home.hotkey + ", speak, release. Your words land at the cursor."
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: home.spoken(text)
                        font: Theme.bodyFont
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }

            // Test insertion
            Button {
                id: testButton
                objectName: "testInsertion"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: "Test text insertion (opens TextEdit)"
                Accessible.name: text
                Accessible.onPressAction: clicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                topPadding: 16
                bottomPadding: 16
                onClicked: if (home.status) home.status.sendTestPaste()

                contentItem: Item {
                    implicitHeight: children[0].implicitHeight  // the row
                    implicitWidth: children[0].implicitWidth
                    Row {
                        anchors.centerIn: parent
                        spacing: 10
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "text.insert"
                            color: "white"
                            size: 16
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: testButton.text
                            textFormat: Text.PlainText
                            font: Theme.sectionTitleFont
                            color: "white"
                            Accessible.ignored: true
                        }
                    }
                }
                background: Item {
                    SoftShadow {
                        anchors.fill: parent
                        color: Theme.onSurface
                        opacity_: 0.18
                        blur: 12
                        offsetY: 6
                        radius: 16
                    }
                    Shape {
                        anchors.fill: parent
                        ShapePath {
                            strokeWidth: -1
                            fillGradient: LinearGradient {
                                x1: 0; y1: 0
                                x2: testButton.background.width; y2: testButton.background.height
                                GradientStop { position: 0; color: Qt.rgba(95 / 255, 94 / 255, 96 / 255, 1) }
                                GradientStop { position: 1; color: Qt.rgba(100 / 255, 89 / 255, 120 / 255, 1) }
                            }
                            PathSvg {
                                path: {
                                    const w = testButton.background.width, h = testButton.background.height, r = 16
                                    return "M " + r + " 0 H " + (w - r) + " A " + r + " " + r + " 0 0 1 " + w + " " + r
                                         + " V " + (h - r) + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
                                         + " H " + r + " A " + r + " " + r + " 0 0 1 0 " + (h - r)
                                         + " V " + r + " A " + r + " " + r + " 0 0 1 " + r + " 0 Z"
                                }
                            }
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: "white"
                        opacity: testButton.down ? 0.12 : 0
                    }
                    FocusRing { shown: testButton.visualFocus; cornerRadius: 16 }
                }
            }

            // Debug log
            Card {
                objectName: "logPanel"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                padding: 16
                background: Theme.dark ? Theme.cardBackground : Theme.surfaceWhite
                radius: 24
                shadowOpacity: 0.06
                shadowRadius: 16
                shadowOffsetY: 6
                implicitHeight: logColumn.implicitHeight + 32

                ColumnLayout {
                    id: logColumn
                    width: parent.width
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Symbol {
                            name: "ladybug.fill"
                            color: Theme.secondaryText
                            size: 17
                        }
                        Text {
                            text: "Debug log"
                            textFormat: Text.PlainText
                            // The panel's heading; the log itself is the label of that name.
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            font: Theme.headlineFont
                            color: Theme.dark ? Theme.textPrimary : Theme.onSurface
                        }
                        Item { Layout.fillWidth: true }
                        HomeButton {
                            objectName: "copyLog"
                            text: "Copy"
                            onClicked: if (home.status) home.status.copyHelperLog()
                        }
                        HomeButton {
                            objectName: "clearLog"
                            text: "Clear"
                            onClicked: if (home.status) home.status.clearHelperLog()
                        }
                    }

                    Rectangle {
                        id: logBox
                        objectName: "logBox"
                        Layout.fillWidth: true
                        implicitHeight: Math.max(200, Math.min(260, logText.implicitHeight + 16))
                        radius: 16
                        color: Theme.dark ? "#2C2C2E" : Theme.surfaceLavender
                        // The log takes the focus from Tab; its keys scroll it (then the page, at its ends
                        // too: the page is not scrolled by a key the log used).
                        Keys.onPressed: event => event.accepted = logScroller.scrollByKey(event)
                        FocusScroller {
                            id: logScroller
                            flickable: logScroll.contentItem as Flickable
                            followsFocus: false
                            lineStep: 16
                        }
                        FocusRing { shown: logText.activeFocus; cornerRadius: 16 }

                        ScrollView {
                            id: logScroll
                            anchors.fill: parent
                            anchors.margins: 8
                            clip: true
                            contentWidth: availableWidth
                            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                            TextEdit {
                                id: logText
                                objectName: "logText"
                                width: logScroll.availableWidth
                                readOnly: true
                                selectByMouse: true
                                activeFocusOnTab: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                font: Theme.monospacedFont(11)
                                color: Theme.dark ? Theme.textPrimary : Theme.onSurface
                                selectionColor: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.45)
                                selectedTextColor: Theme.dark ? Theme.textPrimary : Theme.onSurface
                                // Bound to a property that changes only with the log, so a selection and
                                // the scroll position survive the polls in between.
                                text: home.debugLog.length > 0 ? home.debugLog : home.emptyLogText
                                // As every log reads: a label named after its panel, the lines in its text.
                                Accessible.role: Accessible.StaticText
                                Accessible.name: qsTr("Debug log")
                            }
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 0 }  // with the spacing: 24 below the log panel
        }
    }
}
