import QtQuick
import QtTest
import Velmora.Screens

Item {
    id: stage
    width: 400
    height: 560

    Component {
        id: tabsComponent
        MainTabView { anchors.fill: parent }
    }

    TestCase {
        name: "Shell"
        when: windowShown

        function test_threeTabsHomeFirst() {
            const tabs = createTemporaryObject(tabsComponent, stage)
            verify(tabs)
            compare(tabs.currentIndex, 0)
            // Named by their titles alone (a symbol's name is no description), the shown one selected.
            const expected = ["Home", "History", "Settings"]
            for (let i = 0; i < expected.length; ++i) {
                const tab = findChild(tabs, "tab:" + expected[i])
                verify(tab, expected[i])
                compare(tab.Accessible.name, expected[i])
                compare(tab.Accessible.description, "")
                compare(tab.Accessible.selected, i === 0)
            }
        }

        function test_tabsStayAlive() {
            const tabs = createTemporaryObject(tabsComponent, stage)
            waitForRendering(tabs)
            mouseClick(findChild(tabs, "tab:Settings"))
            compare(tabs.currentIndex, 2)
            mouseClick(findChild(tabs, "tab:Home"))
            compare(tabs.currentIndex, 0)
        }
    }
}
