import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Screens

// One check of the Home screen on a white card: a green or red badge, the title, what it means, and
// while the check fails, the button that fixes it.
Card {
    id: row
    property string title
    property bool ok: false
    property string detailOk
    property string detailMissing
    property string buttonText
    signal fix()

    objectName: "check:" + title
    padding: 16
    background: Theme.dark ? Theme.cardBackground : Theme.surfaceWhite
    radius: 24
    shadowOpacity: 0.06
    shadowRadius: 16
    shadowOffsetY: 6
    implicitHeight: content.implicitHeight + 2 * padding
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    RowLayout {
        id: content
        width: parent.width
        spacing: 16

        Rectangle {
            objectName: "badge"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 36
            implicitHeight: 36
            radius: 18
            color: row.ok ? Qt.rgba(Theme.successGreen.r, Theme.successGreen.g, Theme.successGreen.b, 0.18)
                          : Qt.rgba(Theme.errorRed.r, Theme.errorRed.g, Theme.errorRed.b, 0.12)
            Symbol {
                anchors.centerIn: parent
                name: row.ok ? "checkmark" : "exclamationmark"
                color: row.ok ? Theme.successGreen : Theme.errorRed
                size: 16
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 6

            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font: Theme.headlineFont
                color: Theme.dark ? Theme.textPrimary : Theme.onSurface
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: row.ok ? row.detailOk : row.detailMissing
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font: Theme.systemFont(13)
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            HomeButton {
                objectName: "fix"
                Layout.topMargin: 4
                visible: !row.ok
                prominent: true
                text: row.buttonText
                onClicked: row.fix()
            }
        }
    }
}
