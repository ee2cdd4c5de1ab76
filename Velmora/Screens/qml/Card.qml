import QtQuick
import Velmora.Core

// The card look: padding, a background, rounded corners and a soft shadow of the on-surface colour.
// The defaults are those of transcript cards (16 padding, the card background, radius 24, shadow at
// 0.06 with radius 8 and 4 down); the screens' own cards set theirs. Put the content inside; the card
// sizes itself around it unless given a width.
Item {
    id: card
    default property alias content: inner.data
    property real padding: 16
    property color background: Theme.cardBackground
    property real radius: 24
    property real shadowOpacity: 0.06
    property real shadowRadius: 8
    property real shadowOffsetY: 4

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding

    SoftShadow {
        anchors.fill: parent
        visible: card.shadowOpacity > 0
        color: Theme.onSurface
        opacity_: card.shadowOpacity
        blur: card.shadowRadius
        offsetY: card.shadowOffsetY
        radius: card.radius
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: card.background
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
