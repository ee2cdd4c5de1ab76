import QtQuick
import Velmora.Screens

// The window opened wide on a large screen: the Home tab's content keeps its column, centred.
MainTabView {
    width: 1600
    height: 1000
}
