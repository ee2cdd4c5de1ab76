import QtQuick
import Velmora.Helper

// The dictation overlay's card: logo, a pulsing "Listening" row and one message line (hint, live
// text or error), with a close button. Text and opacity come from `card`, the panel's state object
// (its transcript, error, alpha, fade and shown values and its close action), given at creation.
Item {
    id: root
    width: 380
    height: 110

    property color primaryGray: "#5f5e60"
    property color tertiaryPurple: "#645978"
    property color accentOrange: "#fda54a"
    property color onSurface: "#1b1b22"
    // An image URL of the logo, clipped and scaled already; empty for the symbol.
    property string logoSource: ""
    property string symbolSource: ""
    required property OverlayCardState card

    opacity: root.card.alpha
    Behavior on opacity {
        enabled: root.card.fadeMilliseconds > 0
        NumberAnimation { duration: root.card.fadeMilliseconds; easing.type: Easing.InOutQuad }
    }

    Canvas {
        id: background
        objectName: "background"
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = 24;
            const w = width, h = height;
            ctx.beginPath();
            ctx.moveTo(r, 0);
            ctx.arcTo(w, 0, w, h, r);
            ctx.arcTo(w, h, 0, h, r);
            ctx.arcTo(0, h, 0, 0, r);
            ctx.arcTo(0, 0, w, 0, r);
            ctx.closePath();
            const g = ctx.createLinearGradient(0, 0, w, h);
            g.addColorStop(0, root.primaryGray);
            g.addColorStop(1, root.tertiaryPurple);
            ctx.fillStyle = g;
            ctx.fill();
        }
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Item {
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            Image {
                objectName: "logo"
                anchors.fill: parent
                visible: root.logoSource !== ""
                source: root.logoSource
                smooth: true
                mipmap: true
            }
            Image {
                objectName: "symbol"
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: root.logoSource === ""
                source: root.logoSource === "" ? root.symbolSource : ""
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 40 - parent.spacing
            spacing: 6

            Row {
                spacing: 8
                Rectangle {
                    id: dot
                    objectName: "pulse"
                    width: 9
                    height: 9
                    radius: 4.5
                    color: root.accentOrange
                    anchors.verticalCenter: parent.verticalCenter
                    scale: 0.85
                    // Only while the card is on screen: a hidden window would still animate.
                    SequentialAnimation {
                        running: root.card.shown
                        loops: Animation.Infinite
                        NumberAnimation {
                            target: dot; property: "scale"
                            from: 0.85; to: 1.25; duration: 700; easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: dot; property: "scale"
                            from: 1.25; to: 0.85; duration: 700; easing.type: Easing.InOutQuad
                        }
                    }
                }
                Text {
                    text: qsTr("Listening")
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Text {
                objectName: "message"
                width: parent.width
                text: root.card.hasError ? root.card.error : (root.card.transcript === "" ? "Hold to dictate, release to insert" : root.card.transcript)
                color: root.card.hasError ? root.accentOrange : "white"
                font.pixelSize: root.card.hasError ? 13 : 14
                font.weight: Font.Medium
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    // The close button, top-trailing: a white circle at 0.55 with the cross cut out.
    Item {
        id: closeButton
        objectName: "close"
        width: 16
        height: 16
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.rightMargin: 10
        opacity: 0.55
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.fillStyle = "white";
                ctx.beginPath();
                ctx.arc(8, 8, 8, 0, Math.PI * 2);
                ctx.fill();
                ctx.globalCompositeOperation = "destination-out";
                ctx.lineWidth = 1.8;
                ctx.lineCap = "round";
                ctx.beginPath();
                ctx.moveTo(5, 5); ctx.lineTo(11, 11);
                ctx.moveTo(11, 5); ctx.lineTo(5, 11);
                ctx.stroke();
            }
        }
        MouseArea {
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.card.close()
        }
    }
}
