#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "velmora/helper/platform/FlagsMonitor.hpp"
#include "velmora/helper/platform/HotkeyRegistrar.hpp"

typedef struct _XDisplay Display;
union _XEvent;
class QSocketNotifier;

namespace velmora::helper::linux_backend {

/// The helper's own Xlib connection, beside Qt's: hot-key grabs and raw key events arrive here and
/// are handled from the Qt event loop.
class X11Connection {
public:
    /// nullptr when no X display can be opened.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();

    Display* display() const { return display_; }
    unsigned long root() const { return root_; }
    using Listener = std::function<void(_XEvent& event)>;
    void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

    /// Runs `request`, waits for the server's answer, and returns the X error it caused (0 = none).
    int checked(const std::function<void()>& request);
    /// Handles every event that has arrived.
    void drain();

private:
    explicit X11Connection(Display* display);
    Display* display_;
    unsigned long root_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Listener> listeners_;
};

/// Carbon key code → X keysym (0 when the key has none here).
unsigned long keysymForCarbonKeyCode(std::uint32_t keyCode);
/// Carbon modifier mask → X modifier mask. Command is Control (the Linux shortcut modifier), shift is
/// Shift, option is Alt (Mod1), control is Super (Mod4).
unsigned int xModifiersForCarbon(std::uint32_t modifiers);

/// Hot keys as passive grabs on the root window, one for each combination of the lock modifiers
/// (Caps Lock, Num Lock), with detectable auto-repeat so that one hold is one press and one release.
class X11HotkeyRegistrar : public platform::HotkeyRegistrar {
public:
    explicit X11HotkeyRegistrar(X11Connection& connection);
    ~X11HotkeyRegistrar() override;

    Ref installEventHandler(Handler handler) override;
    void removeEventHandler(Ref handler) override;
    Ref registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyID id) override;
    void unregisterHotKey(Ref hotKey) override;

private:
    struct Grab {
        unsigned int keycode;
        unsigned int modifiers;
        HotkeyID id;
        bool down = false;
    };
    void handle(_XEvent& event);
    void ungrab(const Grab& grab);
    unsigned int lockMask() const;
    void send(EventKind kind, HotkeyID id);

    X11Connection& x_;
    Ref next_ = 1;
    std::map<Ref, Handler> handlers_;
    std::map<Ref, Grab> grabs_;
};

/// Modifier flags from XInput2 raw key events, which arrive whoever has the focus or a grab. The
/// function flag follows the keysym named by the environment variable VELMORA_FN_KEY, else the key
/// that the server reports as XF86Fn, else Right Control (most servers have no key for XF86Fn).
class XInputFlagsMonitor : public platform::FlagsMonitor {
public:
    explicit XInputFlagsMonitor(X11Connection& connection);

    Token addGlobalMonitor(std::uint64_t eventMask, Handler handler) override;
    Token addLocalMonitor(std::uint64_t eventMask, Handler handler) override;
    void removeMonitor(Token token) override;

    bool isAvailable() const { return opcode_ >= 0; }
    /// The key that stands for Fn, and why it was chosen.
    struct FnKey {
        unsigned long keysym;
        std::string name;
        std::string reason;
    };
    /// `override` is the keysym name the user chose (VELMORA_FN_KEY), null or empty for none.
    static FnKey chooseFnKey(_XDisplay* display, const char* override);
    const FnKey& fnKey() const { return fnKey_; }

private:
    struct Monitor {
        bool local;
        Handler handler;
    };
    void handle(_XEvent& event);
    Token add(bool local, std::uint64_t eventMask, Handler handler);

    X11Connection& x_;
    int opcode_ = -1;
    FnKey fnKey_;
    std::map<unsigned int, std::uint64_t> held_;  // key code → flag it sets
    std::uint64_t flags_ = 0;
    Token next_ = 1;
    std::map<Token, Monitor> monitors_;
};

}  // namespace velmora::helper::linux_backend
