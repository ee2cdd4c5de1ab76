import QtQuick
import Velmora.Screens

// The History tab with nothing saved yet.
HistoryView {
    width: 440
    height: 860
    models: QtObject {
        property QtObject history: QtObject {
            property ListModel items: ListModel {}
            property bool showCopiedToast: false
            function appear() {}
        }
    }
}
