import QtQuick
import Velmora.Screens
// Settings with the engine menu open.
SettingsView {
    id: view
    width: 440
    height: 860
    function findIt(item) {
        if (!item) return null
        if (item.objectName === "enginePicker") return item
        for (let i = 0; i < item.children.length; ++i) { const f = findIt(item.children[i]); if (f) return f }
        return null
    }
    Timer { running: true; interval: 0; onTriggered: view.findIt(view.stack.currentItem).popup.open() }
}
