import QtQuick
import Velmora.Core
import Velmora.Screens

// The History tab with transcripts of every style, one too long for its card, and the toast of a copy.
HistoryView {
    width: 440
    height: 860
    history: TranscriptHistoryModel {
        property bool showCopiedToast: true
        function appear() {}
        property ListModel items: ListModel {
            ListElement {
                itemId: "1"; dateText: "Dec 14, 2026, 9:41 PM"; badgeText: ""; badgeSymbol: ""
                text: "Please send me the quarterly report by Friday afternoon."
            }
            ListElement {
                itemId: "2"; dateText: "Dec 14, 2026, 6:02 PM"; badgeText: "Professional"; badgeSymbol: "briefcase"
                text: "I wanted to follow up on our conversation from this morning regarding the budget for the next quarter. Could we schedule a short meeting to go through the numbers together, ideally before the end of the week, so that the team has enough time to prepare the final figures and the slides for the board?"
            }
            ListElement {
                itemId: "3"; dateText: "Dec 13, 2026, 11:15 AM"; badgeText: "Shorten"; badgeSymbol: "scissors"
                text: "Meeting moved to 3 PM."
            }
            ListElement {
                itemId: "4"; dateText: "Dec 12, 2026, 8:30 AM"; badgeText: "Friendly"; badgeSymbol: "face.smiling"
                text: "Hey! Thanks so much for the lovely dinner yesterday <b>— let's do it again soon!</b>"
            }
        }
    }
}
