import QtQuick

// The launch banner's card: logo (or the waveform symbol), two lines of text, on a diagonal
// gradient with rounded corners.
Item {
    id: banner
    width: 360
    height: 56

    property color primaryGray: "#5f5e60"
    property color tertiaryPurple: "#645978"
    property color accentOrange: "#fda54a"
    // An image URL of the logo, clipped and scaled already; empty for the symbol.
    property string logoSource: ""
    property string symbolSource: ""

    Canvas {
        id: card
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = 14;
            const w = width, h = height;
            ctx.beginPath();
            ctx.moveTo(r, 0);
            ctx.arcTo(w, 0, w, h, r);
            ctx.arcTo(w, h, 0, h, r);
            ctx.arcTo(0, h, 0, 0, r);
            ctx.arcTo(0, 0, w, 0, r);
            ctx.closePath();
            const g = ctx.createLinearGradient(0, 0, w, h);
            g.addColorStop(0, banner.primaryGray);
            g.addColorStop(1, banner.tertiaryPurple);
            ctx.fillStyle = g;
            ctx.fill();
        }
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Image {
            objectName: "logo"
            visible: banner.logoSource !== ""
            source: banner.logoSource
            width: 32
            height: 32
            smooth: true
            anchors.verticalCenter: parent.verticalCenter
        }
        Image {
            objectName: "symbol"
            visible: banner.logoSource === ""
            source: banner.logoSource === "" ? banner.symbolSource : ""
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: "Velmora is running"
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Text {
                text: "Hold Fn to dictate — release to insert"
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: 11
            }
        }
    }
}
