import QtQuick
import QtTest
import Velmora.Screens

Item {
    id: stage
    width: 440
    height: 860

    Component {
        id: faqComponent
        FAQView { anchors.fill: parent }
    }

    TestCase {
        name: "FAQ"
        when: windowShown

        function item(screen, i) {
            const found = findChild(screen, "faq:" + i)
            verify(found, "faq:" + i)
            return found
        }

        function test_sixQuestionsAllClosed() {
            const screen = createTemporaryObject(faqComponent, stage)
            for (let i = 0; i < 6; ++i) {
                verify(!item(screen, i).expanded)
                verify(!findChild(item(screen, i), "answer").visible)
            }
            compare(findChild(screen, "faq:6"), null)
            compare(item(screen, 0).question, "Why is there a small mic icon in the bottom-right corner of the keyboard?")
            compare(item(screen, 5).icon, "exclamationmark.bubble")
        }

        function test_eachQuestionOpensAndClosesOnItsOwn() {
            const screen = createTemporaryObject(faqComponent, stage)
            waitForRendering(screen)
            const first = item(screen, 0), second = item(screen, 1)
            mouseClick(findChild(first, "question"))
            verify(first.expanded)
            verify(findChild(first, "answer").visible)
            compare(findChild(first, "chevron").name, "chevron.up")
            mouseClick(findChild(second, "question"))
            verify(second.expanded)
            verify(first.expanded, "opening the second leaves the first open")
            mouseClick(findChild(first, "question"))
            verify(!first.expanded)
            verify(!findChild(first, "answer").visible)
            compare(findChild(first, "chevron").name, "chevron.down")
            verify(second.expanded)
        }

        function test_answersKeepTheirLineBreaks() {
            const screen = createTemporaryObject(faqComponent, stage)
            const answer = item(screen, 5).answer
            verify(answer.startsWith("This is usually not a Velmora issue. Check:\n\n1. Settings → Messages → Enable \"MMS Messaging\"\n2. "))
            compare(findChild(item(screen, 5), "answer").textFormat, Text.PlainText)
            compare(item(screen, 1).answer.split("\n").length, 4)
        }
    }
}
