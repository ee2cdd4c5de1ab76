import QtQuick
import QtQuick.Layouts
import Velmora.Core

// A phone keyboard drawn in its listening state: the input bar, the dictation panel with its
// waveform, and the home bar. Decoration only.
Rectangle {
    id: picture
    radius: 24
    color: OverlayColors.gray6
    implicitHeight: column.implicitHeight + 40
    Accessible.role: Accessible.Graphic
    Accessible.name: "Keyboard listening"

    readonly property var barHeights: [16, 6, 16, 4, 24, 4, 6, 24, 4, 16, 6]

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 16

        // Input bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                radius: 16
                color: OverlayColors.gray5
            }
            Rectangle {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                radius: 14
                color: OverlayColors.blue
                Symbol { anchors.centerIn: parent; name: "arrow.up"; color: "white"; size: 14 }
            }
        }

        // Keyboard panel.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: panel.implicitHeight + 32
            radius: 12
            color: OverlayColors.gray5

            ColumnLayout {
                id: panel
                anchors.fill: parent
                anchors.topMargin: 16
                anchors.bottomMargin: 16
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Item { Layout.fillWidth: true }
                    Rectangle {
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                        radius: 16
                        color: OverlayColors.darkGray
                        Symbol { anchors.centerIn: parent; name: "checkmark"; color: "white"; size: 14 }
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    spacing: 3
                    Repeater {
                        model: picture.barHeights
                        Rectangle {
                            required property var modelData
                            anchors.verticalCenter: parent.verticalCenter
                            width: 3
                            height: modelData
                            radius: 1.5
                            color: OverlayColors.darkGray
                        }
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Listening")
                    color: OverlayColors.label
                    font: Theme.systemFont(14, Font.Medium)
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("iPhone Microphone")
                    color: OverlayColors.secondaryLabel
                    font: Theme.systemFont(12)
                }
            }
        }

        // Home bar.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            Layout.preferredWidth: 120
            Layout.preferredHeight: 5
            radius: 3
            color: OverlayColors.darkGray
        }
    }
}
