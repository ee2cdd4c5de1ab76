#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/helper/platform/KeyEvents.hpp"
#include "velmora/helper/platform/Workspace.hpp"

class QTimer;

namespace velmora::helper::linux_backend {

class X11Connection;

/// Synthesized keys through XTest. A Unicode scalar is typed by giving its keysym (the Latin-1 code,
/// or 0x1000000 + the code point) to a spare key code (one the keyboard map leaves empty), pressing
/// and releasing that key, and emptying the spare key codes again once the typing is over. Keysyms
/// are mapped in batches ahead of the keystrokes, since the server needs a moment after a map change
/// before a press reads the new keysym. Command is Control, option Alt, control Super.
class X11KeyEvents : public platform::KeyEvents {
public:
    explicit X11KeyEvents(X11Connection& connection);
    ~X11KeyEvents() override;

    void willTypeUnicode(const std::u32string& scalars) override;
    bool postUnicodeKeyPair(const std::u16string& units) override;
    void didTypeUnicode() override;
    void postKeyPair(std::uint16_t virtualKey, std::uint64_t flags) override;

    std::size_t spareKeyCount() const { return spare_.size(); }
    /// The keysym that types `scalar`; 0 for one that no key can type (other control characters).
    static unsigned long keysymForScalar(char32_t scalar);

private:
    /// Maps the next distinct keysyms of the announced text, starting with `first`, onto the spare
    /// key codes (all of them are reused), then waits for the server to take the new map.
    void mapBatch(unsigned long first);
    void emptySpareKeys();
    /// Takes back the key codes a typist that is gone left filled (`map` is the keyboard map).
    void reclaimAbandonedKeys(const unsigned long* map, int minCode, int maxCode);

    X11Connection& x_;
    bool xtest_ = false;
    int keysymsPerKeycode_ = 0;
    std::vector<unsigned int> spare_;
    std::map<unsigned long, unsigned int> mapped_;  // keysym → spare key code
    std::vector<unsigned long> upcoming_;           // keysyms still to type, in order
    std::size_t position_ = 0;
    bool dirty_ = false;       // spare key codes hold keysyms
    unsigned long owner_ = 0;  // our window, named beside the codes we fill
    /// A pause the X server takes before the next key event, in milliseconds (after a key map change).
    unsigned long pendingDelayMs_ = 0;
    std::unique_ptr<QTimer> emptyLater_;
};

/// The running applications through EWMH: the frontmost is the owner (`_NET_WM_PID`) of
/// `_NET_ACTIVE_WINDOW` (or of the focus window where no window manager sets it); its name is the
/// window class, its identifier the application id (`_GTK_APPLICATION_ID`), the desktop-file id
/// (`_KDE_NET_WM_DESKTOP_FILE`) or the window class's instance name. Activation asks the window
/// manager with a `_NET_ACTIVE_WINDOW` message, or sets the focus itself where there is none.
class X11Applications {
public:
    explicit X11Applications(X11Connection& connection) : x_(connection) {}
    std::optional<platform::RunningApplication> frontmostApplication() const;
    std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) const;
    bool activate(std::int32_t pid);

private:
    unsigned long atom(const char* name) const;
    std::vector<unsigned long> cardinals(unsigned long window, const char* property, unsigned long type) const;
    std::optional<std::string> text(unsigned long window, const char* property) const;
    std::int32_t pidOf(unsigned long window) const;
    /// Top-level windows, bottom to top.
    std::vector<unsigned long> clientWindows() const;
    std::optional<unsigned long> windowOf(std::int32_t pid) const;
    platform::RunningApplication describe(unsigned long window, std::int32_t pid) const;

    X11Connection& x_;
};

}  // namespace velmora::helper::linux_backend
