import QtQuick
import Velmora.Core
import Velmora.Screens

// The History tab with nothing saved yet.
HistoryView {
    width: 440
    height: 860
    history: TranscriptHistoryModel {
        property ListModel items: ListModel {}
        property bool showCopiedToast: false
        function appear() {}
    }
}
