import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Core

// The debug log under the overlay: a header with Copy and Clear, and the log itself, selectable, in a
// scrolling view at most 260 high that shares the room left over with the overlay's spacers. The log
// is plain text; a log that only grew gets its new end appended, so a selection and the scroll
// position survive.
ColumnLayout {
    id: panel
    property string log: ""
    signal copyRequested()
    signal clearRequested()
    spacing: 6

    onLogChanged: show(log)
    Component.onCompleted: show(log)

    function show(text) {
        const shown = logText.text
        if (text === shown) return
        if (shown.length > 0 && text.length > shown.length && text.startsWith(shown))
            logText.insert(logText.length, text.slice(shown.length))
        else
            logText.text = text
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.minimumHeight: implicitHeight
        spacing: 8
        Text {
            text: qsTr("Debug Log")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: OverlayColors.secondaryLabel
            font: Theme.systemFont(11, Font.DemiBold)
        }
        Item { Layout.fillWidth: true }
        OverlayCapsuleButton {
            objectName: "copyLogButton"
            text: qsTr("Copy")
            symbol: "doc.on.doc"
            // Black reads on the blue of both appearances.
            textColor: "black"
            fill: OverlayColors.blue
            horizontalInset: 10
            verticalInset: 5
            fontSize: 11
            onClicked: panel.copyRequested()
        }
        OverlayCapsuleButton {
            objectName: "clearLogButton"
            text: qsTr("Clear")
            symbol: "trash"
            textColor: OverlayColors.label
            fill: OverlayColors.gray4
            horizontalInset: 10
            verticalInset: 5
            fontSize: 11
            onClicked: panel.clearRequested()
        }
    }

    Rectangle {
        id: logView
        objectName: "logView"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.fillHeight: true
        Layout.minimumHeight: Math.min(logText.implicitHeight, 60)
        Layout.preferredHeight: Layout.minimumHeight
        Layout.maximumHeight: Math.min(logText.implicitHeight, 260)
        radius: 8
        color: OverlayColors.gray6
        // The log's keys scroll it: Page Down, End and the rest (the arrows move its caret).
        Keys.onPressed: event => event.accepted = logScroller.scrollByKey(event)
        FocusScroller { id: logScroller; flickable: flick; followsFocus: false; lineStep: 14 }
        FocusRing { shown: logText.activeFocus; cornerRadius: 8 }

        Flickable {
            id: flick
            objectName: "logFlickable"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: logText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            TextEdit {
                id: logText
                objectName: "logText"
                width: flick.width
                padding: 8
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                persistentSelection: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                color: OverlayColors.label
                selectionColor: OverlayColors.blue
                selectedTextColor: "white"
                font: Theme.monospacedFont(10)
                activeFocusOnTab: true
                // The caret moved from the keyboard stays in view.
                onCursorRectangleChanged: if (activeFocus) {
                    const r = cursorRectangle
                    if (r.y < flick.contentY) flick.contentY = r.y
                    else if (r.y + r.height > flick.contentY + flick.height)
                        flick.contentY = Math.min(r.y + r.height + padding - flick.height, flick.contentHeight - flick.height)
                }
                // As every log reads: a label named after its panel, the lines in its text.
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Debug Log")
            }
        }
    }
}
