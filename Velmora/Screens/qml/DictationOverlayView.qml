import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The dictation activation overlay: laid over the tabs while the app holds a dictation session for
// the keyboard. It activates the session when it comes on screen (each fresh overlay once) and
// deactivates it from its close button. It shows the service's activation error with Open Settings
// and Retry, the state of the audio pipeline, the instructions with a drawn keyboard, and the debug
// log with Copy and Clear.
//
// `overlay` is the DictationOverlayModel (or a stand-in with the same properties and functions);
// without one the overlay shows its initial state and its buttons do nothing.
Rectangle {
    id: view
    property DictationOverlayModel overlay: null

    readonly property bool hasError: overlay ? overlay.hasActivationError : false
    readonly property string errorText: overlay ? overlay.activationError : ""
    readonly property string pipelineStatus: overlay ? overlay.pipelineStatus : "idle"
    readonly property string debugLog: overlay ? overlay.debugLog : ""
    readonly property bool showCopiedToast: overlay ? overlay.showCopiedToast : false

    color: OverlayColors.background
    Accessible.role: Accessible.Pane
    Accessible.name: "Dictation activation"

    Component.onCompleted: {
        if (overlay) overlay.appear()
        // The first control takes the keyboard focus, so Tab, Return and the scrolling keys work at once.
        closeButton.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Down, Page Down, End and the rest scroll the overlay when it is taller than the window.
    Keys.onPressed: event => event.accepted = pageScroller.scrollByKey(event)

    // Nothing under the overlay takes the pointer while it shows.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }

    Flickable {
        id: page
        objectName: "overlayPage"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        clip: true
        ScrollBar.vertical: ScrollBar { policy: page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        FocusScroller { id: pageScroller; flickable: page }

        ColumnLayout {
            id: column
            objectName: "overlayColumn"
            width: page.width
            // The page scrolls only when the window is shorter than the overlay with its log at its
            // smallest.
            height: Math.max(page.height, implicitHeight)
            spacing: 0

            // Close row.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 12
                Layout.minimumHeight: 44
                Item { Layout.fillWidth: true }
                AbstractButton {
                    id: closeButton
                    objectName: "closeButton"
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    Accessible.name: qsTr("Close")
                    Accessible.role: Accessible.Button
                    // Screen readers and AT-SPI clients press it through its action.
                    Accessible.onPressAction: clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    focusPolicy: Qt.StrongFocus
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: "xmark"
                            color: OverlayColors.label
                            size: 20
                            opacity: closeButton.pressed ? 0.5 : 1
                        }
                    }
                    background: Item {
                        FocusRing { shown: closeButton.visualFocus; offset: 0; cornerRadius: 22 }
                    }
                    onClicked: if (view.overlay) view.overlay.close()
                }
            }

            // Activation error.
            Rectangle {
                id: errorCard
                objectName: "errorCard"
                visible: view.hasError
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 8
                Layout.preferredHeight: errorColumn.implicitHeight + 40
                Layout.minimumHeight: Layout.preferredHeight
                radius: 16
                color: OverlayColors.gray6
                // An alert: a screen reader says it as it comes.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: qsTr("Activation Failed")
                Accessible.description: view.errorText

                ColumnLayout {
                    id: errorColumn
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 14

                    Symbol {
                        Layout.alignment: Qt.AlignHCenter
                        name: "exclamationmark.triangle.fill"
                        color: OverlayColors.orange
                        size: 36
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Activation Failed")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        color: OverlayColors.label
                        font: Theme.systemFont(20, Font.DemiBold)
                    }
                    Text {
                        objectName: "errorText"
                        Layout.fillWidth: true
                        text: view.errorText
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: OverlayColors.secondaryLabel
                        font: Theme.systemFont(14)
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 4
                        spacing: 12
                        OverlayCapsuleButton {
                            objectName: "openSettingsButton"
                            text: qsTr("Open Settings")
                            textColor: OverlayColors.label
                            fill: OverlayColors.gray4
                            horizontalInset: 20
                            fontWeight: Font.Medium
                            onClicked: if (view.overlay) view.overlay.openSettings()
                        }
                        OverlayCapsuleButton {
                            objectName: "retryButton"
                            text: qsTr("Retry")
                            textColor: "black"
                            gradientFrom: Qt.rgba(0.65, 0.55, 0.98, 1.0)
                            gradientTo: Qt.rgba(0.49, 0.23, 0.93, 1.0)
                            horizontalInset: 28
                            fontWeight: Font.DemiBold
                            onClicked: if (view.overlay) view.overlay.retry()
                        }
                    }
                }
            }

            // The audio pipeline's state: nothing while idle.
            Rectangle {
                id: statusRow
                objectName: "statusRow"
                readonly property bool shown: view.pipelineStatus === "rebuilding" || view.pipelineStatus === "ready"
                // The row fades out with what it showed last.
                property string status: "rebuilding"
                visible: opacity > 0
                opacity: shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                // As wide as its text, at most the window less 16 on each side: a narrow window wraps
                // the text rather than laying the whole overlay out wider than itself.
                readonly property real markWidth: (status === "rebuilding" ? 20 : 16) + 10
                Layout.preferredWidth: Math.min(statusText.implicitWidth + markWidth + 32, page.width - 32)
                Layout.preferredHeight: statusContent.implicitHeight + 20
                Layout.minimumHeight: Layout.preferredHeight
                radius: height / 2
                color: status === "ready" ? Qt.rgba(OverlayColors.green.r, OverlayColors.green.g, OverlayColors.green.b, 0.12)
                                          : OverlayColors.gray6
                Accessible.role: Accessible.StaticText
                Accessible.name: statusText.text

                Binding {
                    target: statusRow
                    property: "status"
                    when: statusRow.shown
                    value: view.pipelineStatus
                    restoreMode: Binding.RestoreNone
                }

                Row {
                    id: statusContent
                    anchors.centerIn: parent
                    spacing: 10
                    OverlaySpinner {
                        visible: statusRow.status === "rebuilding"
                        anchors.verticalCenter: parent.verticalCenter
                        scale: 0.9
                    }
                    Symbol {
                        visible: statusRow.status === "ready"
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark.circle.fill"
                        color: OverlayColors.green
                        size: 16
                    }
                    Text {
                        id: statusText
                        objectName: "statusText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, statusRow.width - statusRow.markWidth - 32)
                        wrapMode: Text.Wrap
                        text: statusRow.status === "ready" ? qsTr("Microphone ready — swipe back to your keyboard")
                                                           : qsTr("Reconnecting microphone…")
                        color: statusRow.status === "ready" ? OverlayColors.label : OverlayColors.secondaryLabel
                        font: Theme.systemFont(14, Font.Medium)
                        Accessible.ignored: true
                    }
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }

            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.minimumHeight: implicitHeight
                text: qsTr("Swipe right to speak")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: OverlayColors.label
                font.family: Theme.serifFamily
                font.pixelSize: 32
                font.weight: Font.Bold
            }

            OverlayKeyboard {
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
                Layout.preferredHeight: implicitHeight
                Layout.minimumHeight: implicitHeight
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.bottomMargin: 24
                Layout.minimumHeight: implicitHeight
                text: qsTr("We wish you didn't have to switch apps to use Velmora, but Apple now requires this to activate the microphone.")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: OverlayColors.secondaryLabel
                font: Theme.systemFont(16)
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 60
                Layout.rightMargin: 60
                Layout.preferredHeight: 1
                Layout.minimumHeight: 1
                color: OverlayColors.separator
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                Layout.bottomMargin: 20
                Layout.minimumHeight: implicitHeight
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Swipe right at the bottom")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: OverlayColors.label
                    font: Theme.systemFont(17, Font.DemiBold)
                }
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "hand.draw"
                    color: OverlayColors.secondaryLabel
                    size: 20
                }
            }

            OverlayLogPanel {
                id: logPanel
                objectName: "logPanel"
                visible: view.debugLog.length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                log: view.debugLog
                onCopyRequested: if (view.overlay) view.overlay.copyLog()
                onClearRequested: if (view.overlay) view.overlay.clearLog()
            }

            Item { Layout.preferredHeight: 20; Layout.minimumHeight: 20 }
        }
    }

    // The copy confirmation, at the bottom centre above everything, lifted off the log under it by
    // its shadow.
    SoftShadow {
        z: 199
        anchors.fill: toast
        visible: toast.visible
        opacity: toast.opacity
        color: "black"
        opacity_: 0.75
        blur: 18
        offsetY: 4
        radius: toast.radius
    }
    Rectangle {
        id: toast
        objectName: "copiedToast"
        z: 200
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: toastText.implicitWidth + 32
        height: toastText.implicitHeight + 20
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.85)
        border.width: OverlayColors.dark ? 1.5 : 0
        border.color: OverlayColors.toastEdge
        visible: opacity > 0
        opacity: view.showCopiedToast ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Accessible.role: Accessible.StaticText
        Accessible.name: toastText.text

        Text {
            id: toastText
            anchors.centerIn: parent
            text: qsTr("✓ Copied to clipboard")
            color: "white"
            font: Theme.systemFont(13, Font.Medium)
            Accessible.ignored: true
        }
    }
}
