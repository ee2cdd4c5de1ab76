pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora.Core

// Six questions about the keyboard and dictation; each opens and closes its own answer.
Rectangle {
    id: screen
    property string backTitle: ""
    signal back()
    color: SystemColors.groupedBackground

    /// Takes the keyboard focus when the screen is pushed: the back button.
    function takeFocus() { bar.takeFocus() }
    // Page Down, End and the rest scroll, whatever has the focus on the screen.
    Keys.onPressed: event => event.accepted = scroller.scrollByKey(event)
    function scrollByKey(event) { return scroller.scrollByKey(event) }

    readonly property var items: [
        {
            icon: "mic.slash",
            question: "Why is there a small mic icon in the bottom-right corner of the keyboard?",
            answer: "That's iOS's built-in dictation button — Apple added it to all custom keyboards in iOS 18. It's NOT Velmora.\n\nUse the PURPLE waveform button at the top of our keyboard to access Velmora's smart dictation and AI cleanup features.\n\nTo remove Apple's system mic system-wide: Settings → General → Keyboard → turn off \"Enable Dictation\". This disables it in all keyboards (including Apple's)."
        },
        {
            icon: "waveform",
            question: "How do I start dictation with Velmora?",
            answer: "1. Switch to the Velmora keyboard (tap the globe icon on iOS's keyboard)\n2. Tap the PURPLE waveform button at the top of our keyboard\n3. Speak naturally — we'll clean up filler words and add punctuation\n4. Tap the checkmark to insert, or X to cancel"
        },
        {
            icon: "arrow.clockwise",
            question: "Why do I have to click 'Start VL' sometimes?",
            answer: "iOS suspends background apps to save battery. When our app is suspended, the keyboard shows \"Start VL\" to bring it back.\n\nThis should happen rarely — if it happens frequently, check Settings → Velmora → Background App Refresh is ON."
        },
        {
            icon: "photo",
            question: "Can I insert photos from the keyboard?",
            answer: "No — Apple doesn't allow custom keyboards to insert images directly. Use the app's native photo picker (the + button in Messages, etc.) to add photos."
        },
        {
            icon: "text.bubble",
            question: "What do the Formal/Casual/Friendly/Short modes do?",
            answer: "These will rewrite your transcript in different tones. This feature is coming soon — currently the mode selector only affects the Dynamic Island display."
        },
        {
            icon: "exclamationmark.bubble",
            question: "Can't send a photo in Messages?",
            answer: "This is usually not a Velmora issue. Check:\n\n1. Settings → Messages → Enable \"MMS Messaging\"\n2. Ensure you have cellular signal (MMS doesn't work on WiFi-only with most carriers)\n3. Try a JPG photo instead of HEIC (Settings → Camera → Formats → \"Most Compatible\")\n4. Check for iOS updates (Settings → General → Software Update)"
        }
    ]

    NavigationBar {
        id: bar
        width: parent.width
        title: qsTr("FAQ")
        backTitle: screen.backTitle
        onBack: screen.back()
    }

    Flickable {
        id: list
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: card.height + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        FocusScroller { id: scroller; flickable: list }

        Rectangle {
            id: card
            width: Math.min(list.width, Theme.maximumContentWidth) - 32
            x: Math.round((list.width - width) / 2)
            y: 20
            height: questions.height
            radius: 10
            color: SystemColors.groupedRow

            Column {
                id: questions
                width: parent.width
                Repeater {
                    model: screen.items
                    Item {
                        id: cell
                        required property var modelData
                        required property int index
                        width: questions.width
                        height: faq.height + 16
                        Rectangle {
                            visible: cell.index > 0
                            x: 16
                            width: parent.width - 16
                            height: 1 / Screen.devicePixelRatio
                            color: SystemColors.separator
                        }
                        FAQItem {
                            id: faq
                            objectName: "faq:" + cell.index
                            x: 16
                            y: 8
                            width: parent.width - 32
                            icon: cell.modelData.icon
                            question: cell.modelData.question
                            answer: cell.modelData.answer
                        }
                    }
                }
            }
        }
    }
}
