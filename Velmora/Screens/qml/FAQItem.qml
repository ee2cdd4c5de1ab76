import QtQuick
import QtQuick.Layouts
import Velmora.Core

// One question: tapping the row opens or closes its answer, independently of the other questions.
Column {
    id: item
    property string question
    property string answer
    property string icon
    property bool expanded: false

    spacing: 8
    topPadding: 4
    bottomPadding: 4

    PlainButton {
        id: toggle
        objectName: "question"
        width: item.width
        implicitHeight: questionRow.implicitHeight
        text: item.question
        // Read as an expander, expanded while its answer is open (see ExpanderAccessible).
        property bool accessibleExpanded: item.expanded
        onClicked: {
            item.expanded = !item.expanded
            if (item.expanded) reveal.restart()
        }

        RowLayout {
            id: questionRow
            width: toggle.width
            spacing: 12
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 24
                implicitHeight: 20
                Symbol {
                    anchors.centerIn: parent
                    name: item.icon
                    color: SystemColors.purple
                    size: 18
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                wrapMode: Text.Wrap
                text: item.question
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font: Theme.systemFont(15, Font.DemiBold)
                Accessible.ignored: true
            }
            Symbol {
                Layout.alignment: Qt.AlignTop
                objectName: "chevron"
                name: item.expanded ? "chevron.up" : "chevron.down"
                color: Theme.textSecondary
                size: 13
            }
        }
    }

    Text {
        id: answerText
        objectName: "answer"
        visible: item.expanded
        leftPadding: 36
        topPadding: 4
        width: item.width
        wrapMode: Text.Wrap
        text: item.answer
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.systemFont(14)
        // Read while open; a closed answer is not there for a screen reader either.
        Accessible.role: Accessible.StaticText
        Accessible.name: item.expanded ? text : ""
        Accessible.ignored: !item.expanded
    }

    NumberAnimation {
        id: reveal
        target: answerText
        property: "opacity"
        from: 0
        to: 1
        duration: 200
        easing.type: Easing.InOutQuad
    }
}
