import QtQuick
import Velmora.Screens

// The window as it opens: the Home tab with its initial state.
MainTabView {
    width: 440
    height: 860
}
