import QtQuick

// Keeps the item with the keyboard focus in view inside `flickable`: when the focus lands on an item
// of its content that lies wholly or partly outside the visible part, the content scrolls just enough
// to show it with `margin` around it.
Item {
    id: scroller
    property Flickable flickable: null
    property real margin: 16

    function reveal(item) {
        const f = flickable
        if (!f || !item || !f.visible) return
        let inside = item
        while (inside && inside !== f.contentItem) inside = inside.parent
        if (!inside) return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = f.contentY
        if (top - margin < y) y = top - margin
        else if (bottom + margin > y + f.height) y = bottom + margin - f.height
        y = Math.max(0, Math.min(y, f.contentHeight - f.height))
        if (y !== f.contentY) f.contentY = y
    }

    Connections {
        target: scroller.Window.window
        function onActiveFocusItemChanged() { scroller.reveal(scroller.Window.activeFocusItem) }
    }
}
