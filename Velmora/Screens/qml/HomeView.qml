import QtQuick
import QtQuick.Controls
import Velmora.Core
import Velmora.Screens

// The Home tab: a navigation stack without a bar whose root is the Home screen.
StackView {
    id: home
    property HelperStatusModel status: null

    // The screen shown, as each screen of the stack offers scrollByKey.
    readonly property var shownScreen: currentItem
    function scrollByKey(event) {
        return shownScreen && typeof shownScreen.scrollByKey === "function" ? shownScreen.scrollByKey(event) : false
    }

    initialItem: MacHomeView {
        status: home.status
    }
}
