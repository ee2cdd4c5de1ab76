#pragma once

#include <chrono>
#include <memory>

#include "velmora/helper/platform/HelperPlatform.hpp"
#include "velmora/platform/Bundle.hpp"

namespace velmora::helper::linux_backend {

class X11Connection;

/// The helper's desktop services on X11 and Qt; needs a QApplication. `connection` may be null (no
/// X display): hot keys and flags then register nothing.
/// The clipboard through Qt (needs a QGuiApplication).
std::unique_ptr<platform::Pasteboard> makeQtPasteboard();

/// What became of the clipboard that the program owned as it quit.
enum class ClipboardHandOver { nothingOwned, noManager, handedOver, refused, timedOut };

/// On X11 the clipboard lives in the program that owns it, and goes when that program exits. When
/// a clipboard manager runs (it owns the CLIPBOARD_MANAGER selection), this asks it to keep what the
/// program owns on the clipboard: the program converts CLIPBOARD_MANAGER to SAVE_TARGETS, the manager
/// reads every target of the clipboard and takes it over. The event loop runs meanwhile (the manager
/// reads the text from us), for at most `limit`. A manager that has not taken the clipboard by then
/// gets nothing, and the program lets go of the clipboard, so that Qt's own hand-over when the
/// application object goes does not wait for it a second time. Call after the event loop ended,
/// before the QGuiApplication is destroyed.
ClipboardHandOver handOverClipboard(std::chrono::milliseconds limit);
/// Accessibility through AT-SPI: the focused element of an application and its editable text.
std::unique_ptr<platform::Accessibility> makeAtSpiAccessibility();

platform::HelperPlatform makeLinuxHelperPlatform(X11Connection* connection, const velmora::platform::Bundle* bundle);

}  // namespace velmora::helper::linux_backend
