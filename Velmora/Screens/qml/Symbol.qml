import QtQuick
import Velmora.Core

// A system symbol by name, in one colour, `size` pixels square. Its name stays readable to
// accessibility tools as the description.
Image {
    id: symbol
    property string name
    property color color: Theme.textPrimary
    property real size: 17

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    sourceSize.width: Math.ceil(size * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(size * Screen.devicePixelRatio)
    source: name.length > 0 ? "image://symbol/" + name + "?color=" + encodeURIComponent(color.toString()) : ""
    smooth: true

    Accessible.role: Accessible.Graphic
    Accessible.description: name
}
