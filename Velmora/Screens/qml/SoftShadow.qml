pragma ComponentBehavior: Bound
import QtQuick

// A soft shadow under a rounded shape, drawn as rings of falling opacity so it looks the same with
// every scene-graph backend (the software one has no shader effects). Fill the shape's parent area
// with it, below the shape.
Item {
    id: shadow
    property color color: "black"
    property real opacity_: 0.1   // the shadow's opacity where it is darkest
    property real blur: 8         // how far it spreads
    property real offsetX: 0
    property real offsetY: 4
    property real radius: 0       // the shape's corner radius

    readonly property int steps: Math.max(1, Math.min(8, Math.round(blur / 2)))

    Repeater {
        model: shadow.steps
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.steps - shadow.blur / 2
            x: shadow.offsetX - spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: Math.max(0, shadow.radius + spread)
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           shadow.opacity_ * 2 / (shadow.steps + 1) * (shadow.steps - index) / shadow.steps)
        }
    }
}
