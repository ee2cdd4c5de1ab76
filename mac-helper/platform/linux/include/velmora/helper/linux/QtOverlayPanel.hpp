#pragma once

#include <memory>

#include "velmora/helper/platform/Panel.hpp"

namespace velmora::helper::linux_backend {

/// The dictation overlay's card as a frameless, always-on-top Qt Quick window that never takes the
/// focus (ui/OverlayCard.qml). Needs a QGuiApplication with a screen.
std::shared_ptr<platform::OverlayPanel> makeQtOverlayPanel(const platform::Rect& contentRect,
                                                           const platform::OverlayCardStyle& style);

}  // namespace velmora::helper::linux_backend
