import QtQuick
import Velmora.Core
import Velmora.Screens

// Settings with both grants, the combination saved and a live session, scrolled to its end.
SettingsView {
    id: view
    width: 440
    height: 860
    settings: SettingsModel {
        property var engineOptions: ["Apple Speech", "Cloud API"]
        property string engine: "Cloud API"
        property bool autoSaveToShared: false
        property bool useAICleanup: true
        property string hotkeyMode: "custom"
        property bool micGranted: true
        property bool speechGranted: true
        property bool sessionActive: true
        property bool appAlive: true
        property string heartbeat: "2026-12-14 21:16:06 +0000"
    }
    function findList(item) {
        if (!item) return null
        if (item.objectName === "settingsList") return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findList(item.children[i])
            if (found) return found
        }
        return null
    }
    Timer {
        running: true
        interval: 0
        onTriggered: {
            const list = view.findList(view.stack.currentItem)
            if (list) list.contentY = 760
        }
    }
}
