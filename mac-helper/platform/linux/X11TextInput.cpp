#include "velmora/helper/linux/X11TextInput.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

#include "velmora/helper/linux/X11Keyboard.hpp"

// After Qt: Xlib defines macros (None, Bool, Status) that Qt headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

namespace velmora::helper::linux_backend {

namespace {
// Measured on Xvfb: a press right after XChangeKeyboardMapping may still read the old keysym.
constexpr unsigned long mapSettleMs = 20;
// Before a spare key code takes another keysym, the client must have read the events of the old one:
// with XKB, Xlib applies a new key map as soon as it reads the notice, even to key events it read in
// the same go and has not handled yet. A busy client needs more than a few milliseconds for that.
constexpr unsigned long reuseSettleMs = 150;
// Both pauses are the X server's, not ours: an XTest event with a delay makes the server hold back
// this connection's later requests (key events and key map changes alike) until the delay has
// passed, so their order and spacing are kept while the main thread goes on.
// The spare key codes are emptied again this long after the last key: a client the machine holds
// back (a busy desktop) reads the keys late, and a key whose code has lost its keysym by then
// reads as nothing. Codes with no key on the keyboard behind them harm nobody meanwhile.
constexpr int emptyAfterMs = 3000;

// On the root window while spare key codes hold keysyms: the filling typist's window, then the codes.
constexpr const char* claimProperty = "_VELMORA_TYPING_KEYS";

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

char32_t scalarOf(const std::u16string& units) {
    if (units.size() == 1) return units[0];
    if (units.size() == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 && units[1] < 0xE000)
        return 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
    return 0;
}
}  // namespace

X11KeyEvents::X11KeyEvents(X11Connection& connection) : x_(connection), emptyLater_(std::make_unique<QTimer>()) {
    Display* d = x_.display();
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(d, &event, &error, &major, &minor);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &keysymsPerKeycode_);
    if (map) {
        for (int code = minCode; code <= maxCode; ++code) {
            bool empty = true;
            for (int i = 0; i < keysymsPerKeycode_; ++i)
                if (map[(code - minCode) * keysymsPerKeycode_ + i] != NoSymbol) empty = false;
            if (empty) spare_.push_back(unsigned(code));
        }
        reclaimAbandonedKeys(map, minCode, maxCode);
        XFree(map);
    }
    // A window of ours, so that a later typist can tell whether the one who last filled the spare
    // key codes is still there: the server destroys it with our connection.
    XSetWindowAttributes attributes{};
    owner_ = XCreateWindow(d, x_.root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    emptyLater_->setSingleShot(true);
    QObject::connect(emptyLater_.get(), &QTimer::timeout, [this] { emptySpareKeys(); });
}

X11KeyEvents::~X11KeyEvents() {
    emptyLater_.reset();
    emptySpareKeys();
    if (owner_) XDestroyWindow(x_.display(), owner_);
    XSync(x_.display(), False);
}

// A typist that ended without emptying its key codes (killed, or crashed within the few seconds
// the codes stay filled) leaves them to the server for as long as it runs, and every later typist
// would have that many fewer. The root window names the codes and their owner's window while they
// are filled; codes whose owner is gone and that still hold a typed keysym are emptied and ours.
void X11KeyEvents::reclaimAbandonedKeys(const unsigned long* map, int minCode, int maxCode) {
    Display* d = x_.display();
    auto claim = atom(d, claimProperty);
    std::vector<unsigned long> listed;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, x_.root(), claim, 0, 512, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
            listed.assign(values, values + count);
        }
        XFree(data);
    }
    if (listed.empty()) return;
    XWindowAttributes attributesOfOwner;
    if (x_.checked([&] { XGetWindowAttributes(d, Window(listed[0]), &attributesOfOwner); }) == 0) return;  // alive
    std::vector<KeySym> empty(std::size_t(keysymsPerKeycode_), NoSymbol);
    for (std::size_t i = 1; i < listed.size(); ++i) {
        auto code = long(listed[i]);
        if (code < minCode || code > maxCode) continue;
        if (std::find(spare_.begin(), spare_.end(), unsigned(code)) != spare_.end()) continue;
        // Only a row as we fill it: one keysym, wherever the server repeats it, and nothing else.
        const unsigned long* row = map + (code - minCode) * keysymsPerKeycode_;
        bool ours = keysymsPerKeycode_ > 0 && row[0] != NoSymbol;
        for (int column = 1; ours && column < keysymsPerKeycode_; ++column)
            if (row[column] != NoSymbol && row[column] != row[0]) ours = false;
        if (!ours) continue;
        XChangeKeyboardMapping(d, int(code), keysymsPerKeycode_, empty.data(), 1);
        spare_.push_back(unsigned(code));
    }
    std::sort(spare_.begin(), spare_.end());
    XDeleteProperty(d, x_.root(), claim);
    XSync(d, False);
}

unsigned long X11KeyEvents::keysymForScalar(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return 0;
    if (c < 0x100) return c;  // Latin-1 keysyms are the code points
    return 0x1000000 + c;
}

void X11KeyEvents::willTypeUnicode(const std::u32string& scalars) {
    emptyLater_->stop();
    upcoming_.clear();
    for (char32_t c : scalars) upcoming_.push_back(keysymForScalar(c));
    position_ = 0;
    mapped_.clear();
    for (auto k : upcoming_)
        if (k) {
            mapBatch(k);
            break;
        }
}

void X11KeyEvents::mapBatch(unsigned long first) {
    Display* d = x_.display();
    if (spare_.empty() || keysymsPerKeycode_ <= 0) return;
    if (dirty_ && xtest_) {
        // The spare key codes are about to change meaning: let the last presses be read first. A
        // pointer move by nothing carries the pause.
        XTestFakeRelativeMotionEvent(d, 0, 0, reuseSettleMs);
    }
    std::vector<unsigned long> batch{first};
    for (std::size_t i = position_; i < upcoming_.size() && batch.size() < spare_.size(); ++i) {
        auto k = upcoming_[i];
        if (k && std::find(batch.begin(), batch.end(), k) == batch.end()) batch.push_back(k);
    }
    mapped_.clear();
    if (!dirty_ && owner_) {
        std::vector<unsigned long> claim{owner_};
        claim.insert(claim.end(), spare_.begin(), spare_.end());
        XChangeProperty(d, x_.root(), atom(d, claimProperty), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(claim.data()), int(claim.size()));
    }
    std::vector<KeySym> row(std::size_t(keysymsPerKeycode_), NoSymbol);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // The same keysym on both levels, so a held Shift can't change it.
        row[0] = batch[i];
        if (keysymsPerKeycode_ > 1) row[1] = batch[i];
        XChangeKeyboardMapping(d, int(spare_[i]), keysymsPerKeycode_, row.data(), 1);
        mapped_[batch[i]] = spare_[i];
    }
    dirty_ = true;
    XFlush(d);
    pendingDelayMs_ = mapSettleMs;  // carried by the next key event
}

bool X11KeyEvents::postUnicodeKeyPair(const std::u16string& units) {
    if (!xtest_) return false;
    auto keysym = keysymForScalar(scalarOf(units));
    if (position_ < upcoming_.size() && upcoming_[position_] == keysym) ++position_;
    if (!keysym) return false;
    auto it = mapped_.find(keysym);
    if (it == mapped_.end()) {
        mapBatch(keysym);
        it = mapped_.find(keysym);
        if (it == mapped_.end()) return false;  // no spare key code at all
    }
    Display* d = x_.display();
    XTestFakeKeyEvent(d, it->second, True, pendingDelayMs_);
    pendingDelayMs_ = 0;
    XTestFakeKeyEvent(d, it->second, False, CurrentTime);
    XFlush(d);
    return true;
}

void X11KeyEvents::didTypeUnicode() {
    upcoming_.clear();
    position_ = 0;
    // Later, so the target reads the last keys with their keysyms still in place.
    emptyLater_->start(emptyAfterMs);
}

void X11KeyEvents::emptySpareKeys() {
    if (!dirty_) return;
    Display* d = x_.display();
    std::vector<KeySym> row(std::size_t(keysymsPerKeycode_), NoSymbol);
    for (auto code : spare_) XChangeKeyboardMapping(d, int(code), keysymsPerKeycode_, row.data(), 1);
    XDeleteProperty(d, x_.root(), atom(d, claimProperty));
    XSync(d, False);
    mapped_.clear();
    dirty_ = false;
}

void X11KeyEvents::postKeyPair(std::uint16_t virtualKey, std::uint64_t flags) {
    if (!xtest_) return;
    Display* d = x_.display();
    auto keysym = keysymForCarbonKeyCode(virtualKey);
    KeyCode key = keysym ? XKeysymToKeycode(d, keysym) : 0;
    if (!key) return;
    std::vector<KeyCode> modifiers;
    auto add = [&](std::uint64_t flag, KeySym sym) {
        if (!(flags & flag)) return;
        if (KeyCode code = XKeysymToKeycode(d, sym)) modifiers.push_back(code);
    };
    add(commandFlag, XK_Control_L);
    add(shiftFlag, XK_Shift_L);
    add(1ull << 19, XK_Alt_L);
    add(1ull << 18, XK_Super_L);
    for (auto m : modifiers) XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) XTestFakeKeyEvent(d, *m, False, CurrentTime);
    XFlush(d);
}

// ---------------------------------------------------------------------------------------------

unsigned long X11Applications::atom(const char* name) const { return XInternAtom(x_.display(), name, False); }

std::vector<unsigned long> X11Applications::cardinals(unsigned long window, const char* property,
                                                      unsigned long type) const {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_.display(), window, atom(property), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
            out.assign(values, values + count);
        }
        XFree(data);
    }
    return out;
}

std::optional<std::string> X11Applications::text(unsigned long window, const char* property) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(x_.display(), window, atom(property), 0, 1024, False, AnyPropertyType, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (format == 8 && count > 0) out = std::string(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (out && out->empty()) out.reset();
    return out;
}

std::int32_t X11Applications::pidOf(unsigned long window) const {
    auto values = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    return values.empty() ? 0 : std::int32_t(values[0]);
}

std::vector<unsigned long> X11Applications::clientWindows() const {
    auto stacking = cardinals(x_.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!stacking.empty()) return stacking;
    // No window manager: the root's children are the top-level windows.
    std::vector<unsigned long> out;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(x_.display(), x_.root(), &rootReturn, &parent, &children, &n) && children) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(x_.display(), children[i], &attributes) && attributes.map_state == IsViewable &&
                !attributes.override_redirect)
                out.push_back(children[i]);
        }
        XFree(children);
    }
    return out;
}

std::optional<unsigned long> X11Applications::windowOf(std::int32_t pid) const {
    auto windows = clientWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (pidOf(*it) == pid) return *it;
    return std::nullopt;
}

platform::RunningApplication X11Applications::describe(unsigned long window, std::int32_t pid) const {
    platform::RunningApplication app;
    app.processIdentifier = pid;
    std::optional<std::string> instance, klass;
    if (auto wmClass = text(window, "WM_CLASS")) {
        auto nul = wmClass->find('\0');
        instance = wmClass->substr(0, nul);
        if (nul != std::string::npos) {
            auto rest = wmClass->substr(nul + 1);
            klass = rest.substr(0, rest.find('\0'));
        }
        if (instance && instance->empty()) instance.reset();
        if (klass && klass->empty()) klass.reset();
    }
    app.localizedName = klass ? klass : instance;
    if (!app.localizedName) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) app.localizedName = name;
    }
    auto desktop = text(window, "_KDE_NET_WM_DESKTOP_FILE");
    if (desktop && desktop->size() > 8 && desktop->ends_with(".desktop")) desktop->resize(desktop->size() - 8);
    auto applicationId = text(window, "_GTK_APPLICATION_ID");
    app.bundleIdentifier = applicationId ? applicationId : desktop ? desktop : instance;
    // The application lists also match the others (a browser's instance name is often "Navigator").
    for (const auto& id : {applicationId, desktop, instance, klass})
        if (id && std::find(app.identifiers.begin(), app.identifiers.end(), *id) == app.identifiers.end())
            app.identifiers.push_back(*id);
    return app;
}

std::optional<platform::RunningApplication> X11Applications::frontmostApplication() const {
    unsigned long window = 0;
    auto active = cardinals(x_.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty()) window = active[0];
    if (!window) {
        // No window manager: the focus window, or the top-level window that holds it.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x_.display(), &focus, &revert);
        window = focus;
        while (window > PointerRoot && window != x_.root() && !pidOf(window)) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(x_.display(), window, &rootReturn, &parent, &children, &n)) break;
            if (children) XFree(children);
            window = parent;
        }
    }
    if (window <= PointerRoot || window == x_.root()) return std::nullopt;
    auto pid = pidOf(window);
    if (pid <= 0) return std::nullopt;
    return describe(window, pid);
}

std::optional<platform::RunningApplication> X11Applications::runningApplication(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    if (auto window = windowOf(pid)) return describe(*window, pid);
    return std::nullopt;  // no window of its own: not an application the user can return to
}

bool X11Applications::activate(std::int32_t pid) {
    auto window = windowOf(pid);
    if (!window) return false;
    Display* d = x_.display();
    if (!cardinals(x_.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager-like tool: window managers honour it at once
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(d, *window);
        XSetInputFocus(d, *window, RevertToParent, CurrentTime);
    }
    XFlush(d);
    return true;
}

}  // namespace velmora::helper::linux_backend
