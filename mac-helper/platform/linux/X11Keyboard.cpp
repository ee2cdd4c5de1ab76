/*
 * Three parts share one X display. X11Connection owns the Display, dispatches every event read
 * from its socket to registered listeners, and runs requests synchronously so that their X error
 * can be read back. X11HotkeyRegistrar turns Carbon key codes and modifiers into X key codes and
 * masks, grabs them on the root window under each lock-key variant, and reports press and release
 * of a grabbed combination to its handlers. XInputFlagsMonitor watches XInput2 raw key events to
 * track which modifier keys are held, and reports each change of the combined flags to global or
 * local monitors. Both register listeners on the connection, which must outlive them.
 */
#include "velmora/helper/linux/X11Keyboard.hpp"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <utility>

// After Qt: Xlib defines macros (None, Bool, Status) that Qt headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace velmora::helper::linux_backend {

namespace {

// Xlib reports errors through one process-wide handler; ours records the code for the request that
// `checked` is waiting on and otherwise ignores it (a grab another client holds gives BadAccess,
// which must not end the program as Xlib's default handler would).
int lastError = 0;
// Returning 0 makes Xlib carry on; the code stays in lastError until checked reads and clears it.
int onXError(Display*, XErrorEvent* error) {
    lastError = error->error_code;
    return 0;
}

}  // namespace

// This yields null when no display can be opened; the constructor stays private behind this
// factory.
std::unique_ptr<X11Connection> X11Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

// The handler is installed process-wide, so X errors on other connections in the process also land
// in lastError. The socket notifier calls drain whenever the connection's file descriptor becomes
// readable.
X11Connection::X11Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    XSetErrorHandler(onXError);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
}

// The notifier goes first so it never watches a descriptor that XCloseDisplay has closed.
X11Connection::~X11Connection() {
    notifier_.reset();
    XCloseDisplay(display_);
}

// The first XSync settles earlier requests so their errors are not charged to this one. The second
// waits until the server has answered the request. The result is the last error code seen, or 0 on
// success; a key grab held by another client, for example, returns BadAccess.
int X11Connection::checked(const std::function<void()>& request) {
    XSync(display_, False);
    lastError = 0;
    request();
    XSync(display_, False);
    int error = lastError;
    lastError = 0;
    // XSync may have read events into Xlib's queue, where the socket notifier does not see them.
    QTimer::singleShot(0, notifier_.get(), [this] { drain(); });
    return error;
}

// Listeners run on a copy, so a listener added or removed during dispatch only affects later
// events.
void X11Connection::drain() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        auto listeners = listeners_;
        for (auto& listener : listeners) listener(event);
    }
}

// Codes not in the table, such as 0x0A or any code above 0x7E, return 0, which callers treat as no
// keysym. For example, 0x24 gives Return and 0x31 gives space.
unsigned long keysymForCarbonKeyCode(std::uint32_t keyCode) {
    static const std::map<std::uint32_t, unsigned long> table = {
        {0x00, XK_a},          {0x01, XK_s},         {0x02, XK_d},          {0x03, XK_f},
        {0x04, XK_h},          {0x05, XK_g},         {0x06, XK_z},          {0x07, XK_x},
        {0x08, XK_c},          {0x09, XK_v},         {0x0B, XK_b},          {0x0C, XK_q},
        {0x0D, XK_w},          {0x0E, XK_e},         {0x0F, XK_r},          {0x10, XK_y},
        {0x11, XK_t},          {0x12, XK_1},         {0x13, XK_2},          {0x14, XK_3},
        {0x15, XK_4},          {0x16, XK_6},         {0x17, XK_5},          {0x18, XK_equal},
        {0x19, XK_9},          {0x1A, XK_7},         {0x1B, XK_minus},      {0x1C, XK_8},
        {0x1D, XK_0},          {0x1E, XK_bracketright}, {0x1F, XK_o},       {0x20, XK_u},
        {0x21, XK_bracketleft}, {0x22, XK_i},        {0x23, XK_p},          {0x24, XK_Return},
        {0x25, XK_l},          {0x26, XK_j},         {0x27, XK_apostrophe}, {0x28, XK_k},
        {0x29, XK_semicolon},  {0x2A, XK_backslash}, {0x2B, XK_comma},      {0x2C, XK_slash},
        {0x2D, XK_n},          {0x2E, XK_m},         {0x2F, XK_period},     {0x30, XK_Tab},
        {0x31, XK_space},      {0x32, XK_grave},     {0x33, XK_BackSpace},  {0x35, XK_Escape},
        {0x60, XK_F5},         {0x61, XK_F6},        {0x62, XK_F7},         {0x63, XK_F3},
        {0x64, XK_F8},         {0x65, XK_F9},        {0x67, XK_F11},        {0x69, XK_F13},
        {0x6B, XK_F14},        {0x6D, XK_F10},       {0x6F, XK_F12},        {0x71, XK_F15},
        {0x76, XK_F4},         {0x78, XK_F2},        {0x7A, XK_F1},         {0x7B, XK_Left},
        {0x7C, XK_Right},      {0x7D, XK_Down},      {0x7E, XK_Up},
    };
    auto it = table.find(keyCode);
    return it == table.end() ? 0 : it->second;
}

// Command maps to Control and Control maps to Mod4, so Command+Shift becomes
// ControlMask|ShiftMask. Other bits are dropped.
unsigned int xModifiersForCarbon(std::uint32_t modifiers) {
    unsigned int x = 0;
    if (modifiers & platform::carbon::cmdKey) x |= ControlMask;
    if (modifiers & platform::carbon::shiftKey) x |= ShiftMask;
    if (modifiers & platform::carbon::optionKey) x |= Mod1Mask;
    if (modifiers & platform::carbon::controlKey) x |= Mod4Mask;
    return x;
}

// With detectable auto-repeat, a held key sends repeated KeyPress events without the synthetic
// releases in between, which handle() relies on. Whether the server supports it is not checked.
X11HotkeyRegistrar::X11HotkeyRegistrar(X11Connection& connection) : x_(connection) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x_.display(), True, &supported);
    x_.addListener([this](XEvent& event) { handle(event); });
}

// Nothing follows the ungrabs, so they are flushed rather than synced.
X11HotkeyRegistrar::~X11HotkeyRegistrar() {
    for (auto& [ref, grab] : grabs_) ungrab(grab);
    XFlush(x_.display());
}

// If Num Lock is not bound to any modifier, Mod2 is assumed; the result always includes Caps
// Lock's LockMask.
unsigned int X11HotkeyRegistrar::lockMask() const {
    unsigned int numLock = XkbKeysymToModifiers(x_.display(), XK_Num_Lock);
    return LockMask | (numLock ? numLock : Mod2Mask);
}

// Handler refs and hotkey refs come from the same counter, so the two never collide.
platform::HotkeyRegistrar::Ref X11HotkeyRegistrar::installEventHandler(Handler handler) {
    auto ref = next_++;
    handlers_[ref] = std::move(handler);
    return ref;
}

void X11HotkeyRegistrar::removeEventHandler(Ref handler) { handlers_.erase(handler); }

// This returns 0 when the code has no keysym, the keysym has no key code on this keyboard, or the
// grab fails.
platform::HotkeyRegistrar::Ref X11HotkeyRegistrar::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyID id) {
    auto keysym = keysymForCarbonKeyCode(keyCode);
    if (!keysym) return 0;
    unsigned int keycode = XKeysymToKeycode(x_.display(), keysym);
    if (!keycode) return 0;
    Grab grab{keycode, xModifiersForCarbon(modifiers), id};
    unsigned int locks = lockMask();
    unsigned int numLock = locks & ~static_cast<unsigned int>(LockMask);
    // The grab is made four times, with no lock, Caps Lock, Num Lock and both, because X matches
    // modifiers exactly. Command+Shift+Space thus becomes four grabs of Space with Control|Shift
    // plus each lock mask.
    int error = x_.checked([&] {
        for (unsigned int variant : {0u, static_cast<unsigned int>(LockMask), numLock, locks})
            XGrabKey(x_.display(), static_cast<int>(keycode), grab.modifiers | variant, x_.root(), True, GrabModeAsync,
                     GrabModeAsync);
    });
    if (error) {
        // Another client holds the combination (BadAccess): release whatever part we got.
        x_.checked([&] { ungrab(grab); });
        return 0;
    }
    auto ref = next_++;
    grabs_[ref] = grab;
    return ref;
}

// The lock mask is read again here rather than stored with the grab.
void X11HotkeyRegistrar::ungrab(const Grab& grab) {
    unsigned int locks = lockMask();
    unsigned int numLock = locks & ~static_cast<unsigned int>(LockMask);
    for (unsigned int variant : {0u, static_cast<unsigned int>(LockMask), numLock, locks})
        XUngrabKey(x_.display(), static_cast<int>(grab.keycode), grab.modifiers | variant, x_.root());
}

// Unknown refs are ignored; the ungrab runs checked so a failure raises no error.
void X11HotkeyRegistrar::unregisterHotKey(Ref hotKey) {
    auto it = grabs_.find(hotKey);
    if (it == grabs_.end()) return;
    x_.checked([&] { ungrab(it->second); });
    grabs_.erase(it);
}

// Handlers run on a copy, so one may remove itself, or others, while being called.
void X11HotkeyRegistrar::send(EventKind kind, HotkeyID id) {
    auto handlers = handlers_;
    for (auto& [ref, handler] : handlers) handler(kind, id);
}

// Lock and mouse-button bits are masked out before comparing. For example, with Caps Lock on and
// Control+Shift held, the state reduces to Control|Shift and matches that grab.
void X11HotkeyRegistrar::handle(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    unsigned int relevant = ~(lockMask() | Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    for (auto& [ref, grab] : grabs_) {
        if (event.xkey.keycode != grab.keycode) continue;
        if (event.type == KeyPress) {
            // Auto-repeat arrives as further presses (detectable auto-repeat): the key is already down.
            if (grab.down || (event.xkey.state & relevant) != grab.modifiers) continue;
            grab.down = true;
            send(EventKind::pressed, grab.id);
        } else if (grab.down) {
            // The release ends the grab whatever modifiers are still held.
            grab.down = false;
            send(EventKind::released, grab.id);
        }
        // Reaching this point ends the search: either a press fired this grab, or a release met
        // the first grab on this key code, whether or not it was down.
        return;
    }
}

// The order is: VELMORA_FN_KEY if it names a known keysym, then XF86Fn if the server maps it to a
// key code, else Right Control. Each result carries its name and the reason it was chosen.
XInputFlagsMonitor::FnKey XInputFlagsMonitor::chooseFnKey(Display* display, const char* override) {
    if (override && *override) {
        KeySym sym = XStringToKeysym(override);
        if (sym != NoSymbol) return {sym, override, "chosen by VELMORA_FN_KEY"};
    }
    KeySym fn = XStringToKeysym("XF86Fn");
    if (fn != NoSymbol && display && XKeysymToKeycode(display, fn) != 0)
        return {fn, "XF86Fn", "the keyboard's Fn key"};
    // X key codes end at 255 and the kernel's Fn key lies above, so most servers never carry it. Right
    // Control stands in: every full keyboard has it, and people rarely hold it in a chord (unlike
    // AltGr, which types characters on many layouts).
    return {XK_Control_R, "Control_R", "the server has no XF86Fn key"};
}

// If XInput is missing, older than 2.2, or refuses the selection, the constructor returns early
// with opcode_ unset and no listener added.
XInputFlagsMonitor::XInputFlagsMonitor(X11Connection& connection)
    : x_(connection), fnKey_(chooseFnKey(connection.display(), std::getenv("VELMORA_FN_KEY"))) {
    int event = 0, error = 0, opcode = 0;
    if (!XQueryExtension(x_.display(), "XInputExtension", &opcode, &event, &error)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(x_.display(), &major, &minor) != Success) return;
    // Raw events from all master devices, selected on the root window, arrive whatever window has
    // the focus and whatever grabs are active.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    if (x_.checked([&] { XISelectEvents(x_.display(), x_.root(), &mask, 1); })) return;
    opcode_ = opcode;
    x_.addListener([this](XEvent& e) { handle(e); });
}

// The token is 0 when monitoring is unavailable or the mask lacks flagsChanged; such a handler is
// never stored.
platform::FlagsMonitor::Token XInputFlagsMonitor::add(bool local, std::uint64_t eventMask, Handler handler) {
    if (!isAvailable() || !(eventMask & platform::modifier_flags::flagsChangedMask)) return 0;
    auto token = next_++;
    monitors_[token] = {local, std::move(handler)};
    return token;
}

platform::FlagsMonitor::Token XInputFlagsMonitor::addGlobalMonitor(std::uint64_t eventMask, Handler handler) {
    return add(false, eventMask, std::move(handler));
}

platform::FlagsMonitor::Token XInputFlagsMonitor::addLocalMonitor(std::uint64_t eventMask, Handler handler) {
    return add(true, eventMask, std::move(handler));
}

void XInputFlagsMonitor::removeMonitor(Token token) { monitors_.erase(token); }

void XInputFlagsMonitor::handle(XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    if (event.xcookie.evtype != XI_RawKeyPress && event.xcookie.evtype != XI_RawKeyRelease) return;
    // The event's payload must be fetched before it can be read and is freed at once; only the key
    // code and direction are kept.
    if (!XGetEventData(x_.display(), &event.xcookie)) return;
    auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
    auto keycode = static_cast<unsigned int>(raw->detail);
    bool press = event.xcookie.evtype == XI_RawKeyPress;
    XFreeEventData(x_.display(), &event.xcookie);

    namespace mf = platform::modifier_flags;
    if (press) {
        // Group 0, level 0 gives each key's base keysym, so a held Shift does not change how the
        // key is classified.
        KeySym sym = XkbKeycodeToKeysym(x_.display(), static_cast<KeyCode>(keycode), 0, 0);
        std::uint64_t flag = 0;
        // Fn is tested first, so when Right Control stands in for Fn it reports function and never
        // command.
        if (sym == fnKey_.keysym) flag = mf::function;
        else if (sym == XK_Shift_L || sym == XK_Shift_R) flag = mf::shift;
        else if (sym == XK_Control_L || sym == XK_Control_R) flag = mf::command;
        else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) flag = mf::option;
        else if (sym == XK_Super_L || sym == XK_Super_R) flag = mf::control;
        // Presses of keys that are not modifiers are ignored, as are releases of keys that were
        // never recorded.
        if (!flag) return;
        held_[keycode] = flag;
    } else if (!held_.erase(keycode)) {
        return;
    }
    // Flags are the union over all held keys: with both Shift keys down, releasing one leaves
    // shift set, so the check below reports nothing.
    std::uint64_t flags = 0;
    for (auto& [code, flag] : held_) flags |= flag;
    if (flags == flags_) return;
    flags_ = flags;
    // Events while one of the helper's own windows has the focus go to the local monitors.
    bool local = QGuiApplication::focusWindow() != nullptr;
    auto monitors = monitors_;
    for (auto& [token, monitor] : monitors)
        if (monitor.local == local) monitor.handler({flags});
}

}  // namespace velmora::helper::linux_backend
