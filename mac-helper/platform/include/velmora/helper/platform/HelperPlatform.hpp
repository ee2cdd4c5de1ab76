/*
 * Gathers the desktop services that only the helper uses, each owned here by a unique_ptr while
 * callers borrow references to them.
 */
#pragma once

#include <memory>

#include "velmora/helper/platform/Accessibility.hpp"
#include "velmora/helper/platform/Application.hpp"
#include "velmora/helper/platform/FlagsMonitor.hpp"
#include "velmora/helper/platform/HotkeyRegistrar.hpp"
#include "velmora/helper/platform/KeyEvents.hpp"
#include "velmora/helper/platform/Panel.hpp"
#include "velmora/helper/platform/Pasteboard.hpp"
#include "velmora/helper/platform/StatusItem.hpp"
#include "velmora/helper/platform/Workspace.hpp"

namespace velmora::helper::platform {

/// The desktop services that only the helper uses, beside the shared `velmora::platform::Platform`.
struct HelperPlatform {
    std::unique_ptr<HotkeyRegistrar> hotkeys;
    // main casts this to the X11 input monitor to log which key Fn mode listens to; any other
    // monitor skips that line.
    std::unique_ptr<FlagsMonitor> flags;
    std::unique_ptr<StatusBar> statusBar;
    std::unique_ptr<Screens> screens;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Application> application;
    // Holds trust, not element access: TextInserter gets it as `trust`, while element calls go
    // through `elements`.
    std::unique_ptr<AccessibilityTrust> accessibility;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<KeyEvents> keyEvents;
    /// Other applications' user-interface elements.
    std::unique_ptr<Accessibility> elements;
};

}  // namespace velmora::helper::platform
