import QtQuick
import QtQuick.Controls
import Velmora.Core
import Velmora.Screens

// The Home tab: a navigation stack without a bar whose root is the Home screen.
StackView {
    id: home
    property HelperStatusModel status: null

    initialItem: MacHomeView {
        status: home.status
    }
}
