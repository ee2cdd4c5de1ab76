import QtQuick
import Velmora.Screens

// The first and third questions open.
FAQView {
    id: faq
    width: 440
    height: 860
    backTitle: "Settings"
    function findItem(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findItem(item.children[i], name)
            if (found) return found
        }
        return null
    }
    Component.onCompleted: {
        findItem(faq, "faq:0").expanded = true
        findItem(faq, "faq:2").expanded = true
    }
}
