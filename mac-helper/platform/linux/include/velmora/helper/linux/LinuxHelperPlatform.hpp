#pragma once

#include <memory>

#include "velmora/helper/platform/HelperPlatform.hpp"
#include "velmora/platform/Bundle.hpp"

namespace velmora::helper::linux_backend {

class X11Connection;

/// The helper's desktop services on X11 and Qt; needs a QApplication. `connection` may be null (no
/// X display): hot keys and flags then register nothing.
/// The clipboard through Qt (needs a QGuiApplication).
std::unique_ptr<platform::Pasteboard> makeQtPasteboard();
/// Accessibility through AT-SPI: the focused element of an application and its editable text.
std::unique_ptr<platform::Accessibility> makeAtSpiAccessibility();

platform::HelperPlatform makeLinuxHelperPlatform(X11Connection* connection, const velmora::platform::Bundle* bundle);

}  // namespace velmora::helper::linux_backend
