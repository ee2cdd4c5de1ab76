import QtQuick

// Keeps the item with the keyboard focus in view inside `flickable`: when the focus lands on an item
// of its content that lies wholly or partly outside the visible part, the content scrolls just enough
// to show it with `margin` around it (an item taller than the view shows its top).
//
// It also scrolls `flickable` from the keyboard, for the screen that hands it the keys its controls
// leave unused (`Keys.onPressed: event => event.accepted = scroller.scrollByKey(event)`): Up and Down
// by a line, Page Up and Page Down by a page less a line, Home and End (with or without Control) to
// the top and the bottom. Content that holds no control is reached that way too.
Item {
    id: scroller
    property Flickable flickable: null
    property real margin: 16
    /// Off for a view inside another scrolling view that only scrolls by its keys (a log box).
    property bool followsFocus: true
    property real lineStep: 40

    function clampedY(y) {
        const f = flickable
        return Math.max(f.originY, Math.min(y, f.originY + f.contentHeight - f.height))
    }

    function reveal(item) {
        const f = flickable
        if (!followsFocus || !f || !item || !f.visible) return
        // An item inside a scrolling view of its own (a log box) shows that view.
        let inside = item
        while (inside && inside !== f.contentItem) {
            if (inside instanceof Flickable && inside !== item) item = inside
            inside = inside.parent
        }
        if (!inside) return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = f.contentY
        if (top - margin < y || bottom - top + 2 * margin > f.height) y = top - margin
        else if (bottom + margin > y + f.height) y = bottom + margin - f.height
        y = clampedY(y)
        if (y !== f.contentY) f.contentY = y
    }

    /// Scrolls for a navigation key; true when the key was one (even at the end already).
    function scrollByKey(event) {
        const f = flickable
        if (!f || !f.visible) return false
        const others = event.modifiers & ~(Qt.ControlModifier | Qt.KeypadModifier)
        if (others !== 0) return false
        const page = Math.max(f.height - lineStep, lineStep)
        let y = f.contentY
        switch (event.key) {
        case Qt.Key_Down: y += lineStep; break
        case Qt.Key_Up: y -= lineStep; break
        case Qt.Key_PageDown: y += page; break
        case Qt.Key_PageUp: y -= page; break
        case Qt.Key_End: y = f.originY + f.contentHeight; break
        case Qt.Key_Home: y = f.originY; break
        default: return false
        }
        if (f.contentHeight > f.height) {
            y = clampedY(y)
            if (y !== f.contentY) f.contentY = y
        }
        return true
    }

    Connections {
        target: scroller.Window.window
        function onActiveFocusItemChanged() { scroller.reveal(scroller.Window.activeFocusItem) }
    }
}
