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
            const expected = [["Home", "mic.fill"], ["History", "clock"], ["Settings", "gear"]]
            for (let i = 0; i < expected.length; ++i) {
                const tab = findChild(tabs, "tab:" + expected[i][0])
                verify(tab, expected[i][0])
                compare(tab.Accessible.description, expected[i][1])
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
