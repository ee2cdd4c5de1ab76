#pragma once

class QQmlEngine;

namespace velmora::screens {

class Theme;

/// Makes the screens' QML reachable from `engine`: the "Velmora.Screens" components, the "Velmora.Core"
/// module with the `Theme` singleton (owned by the caller), and system symbols as
/// "image://symbol/<name>?color=<colour>".
void registerScreens(QQmlEngine& engine, Theme& theme);

/// The import path under which "Velmora.Screens" lives.
constexpr const char* screensImportPath = "qrc:/velmora/imports";

}  // namespace velmora::screens
