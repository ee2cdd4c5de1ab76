import QtQuick
import Velmora.Screens

// Home before its first refresh: four red checks with their buttons, no ready card, the empty log.
HomeView {
    width: 440
    height: 1400
}
