#pragma once

#include <QIcon>

class QQmlEngine;

namespace velmora::platform {
class Bundle;
}

namespace velmora::screens {

class Theme;

/// Makes the screens' QML reachable from `engine`: the "Velmora.Screens" components, the "Velmora.Core"
/// module with the models' types and the `Theme` singleton (here `theme`, owned by the caller), and
/// system symbols as "image://symbol/<name>?color=<colour>".
void registerScreens(QQmlEngine& engine, Theme& theme);

/// The app's logo at every size the bundle carries (Resources/icons/hicolor/<N>x<N>/apps/velmora.png,
/// else Resources/VLLogo.png alone): the window's icon. A null icon when the bundle has neither.
QIcon appIcon(const platform::Bundle& bundle);

/// The import path under which "Velmora.Screens" lives.
constexpr const char* screensImportPath = "qrc:/velmora/imports";

}  // namespace velmora::screens
