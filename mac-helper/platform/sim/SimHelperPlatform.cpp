/*
 * Simulated desktop services that record what they are asked and let a caller fire hot keys,
 * modifier flags and menu choices by hand. The constructor of SimHelperPlatform builds one of each
 * service, keeps a raw pointer to it for driving and inspection, and moves ownership into
 * `platform`. Hot-key handlers run from press and release, flag monitors from setFlags, and menu
 * actions from choose.
 */
#include "velmora/helper/sim/SimHelperPlatform.hpp"

namespace velmora::helper::sim {

using platform::HotkeyRegistrar;

// Each handler gets the next ref from the shared counter, so a handler ref and a hot-key ref never
// coincide.
HotkeyRegistrar::Ref SimHotkeyRegistrar::installEventHandler(Handler handler) {
    auto ref = next_++;
    handlers_[ref] = std::move(handler);
    return ref;
}

void SimHotkeyRegistrar::removeEventHandler(Ref handler) { handlers_.erase(handler); }

// Returns 0 for refusal when the combination is held by another program (heldElsewhere) or is
// already registered here. For example, registering key 49 with the same modifiers twice gives a
// ref, then 0.
HotkeyRegistrar::Ref SimHotkeyRegistrar::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyID id) {
    if (heldElsewhere.count({keyCode, modifiers})) return 0;
    for (auto& [ref, hk] : hotKeys_)
        if (hk.keyCode == keyCode && hk.modifiers == modifiers) return 0;
    auto ref = next_++;
    hotKeys_[ref] = {keyCode, modifiers, id};
    return ref;
}

void SimHotkeyRegistrar::unregisterHotKey(Ref hotKey) { hotKeys_.erase(hotKey); }

// Only the first registration matching both key code and modifiers fires, with its id going to
// every handler. True means a registration matched, even when no handler is installed.
bool SimHotkeyRegistrar::send(EventKind kind, std::uint32_t keyCode, std::uint32_t modifiers) {
    for (auto& [ref, hk] : hotKeys_) {
        if (hk.keyCode != keyCode || hk.modifiers != modifiers) continue;
        // Iterating a copy keeps the loop valid when a handler removes or installs handlers.
        auto handlers = handlers_;  // a handler may change the registrations
        for (auto& [h, handler] : handlers) handler(kind, hk.id);
        return true;
    }
    return false;
}

// True when a registered hot key matched.
bool SimHotkeyRegistrar::press(std::uint32_t keyCode, std::uint32_t modifiers) {
    return send(EventKind::pressed, keyCode, modifiers);
}

bool SimHotkeyRegistrar::release(std::uint32_t keyCode, std::uint32_t modifiers) {
    return send(EventKind::released, keyCode, modifiers);
}

platform::FlagsMonitor::Token SimFlagsMonitor::add(bool local, Handler handler) {
    auto token = next_++;
    monitors_[token] = {local, std::move(handler)};
    return token;
}

platform::FlagsMonitor::Token SimFlagsMonitor::addGlobalMonitor(std::uint64_t eventMask, Handler handler) {
    // Refused with 0 when global monitoring is switched off (refuseGlobal) or the mask lacks
    // flags-changed events.
    if (refuseGlobal || !(eventMask & platform::modifier_flags::flagsChangedMask)) return 0;
    return add(false, std::move(handler));
}

platform::FlagsMonitor::Token SimFlagsMonitor::addLocalMonitor(std::uint64_t eventMask, Handler handler) {
    if (!(eventMask & platform::modifier_flags::flagsChangedMask)) return 0;
    return add(true, std::move(handler));
}

void SimFlagsMonitor::removeMonitor(Token token) { monitors_.erase(token); }

// Setting the same flags again notifies nobody. While helperHasFocus only local monitors are
// called, otherwise only global ones.
void SimFlagsMonitor::setFlags(std::uint64_t flags) {
    if (flags == flags_) return;
    flags_ = flags;
    // A copy, so a handler may add or remove monitors during the loop.
    auto monitors = monitors_;
    for (auto& [token, m] : monitors)
        if (m.local == helperHasFocus) m.handler({flags});
}

// Picks the first non-separator item with exactly this title; it counts as chosen even when the
// item has no action.
bool SimStatusItem::choose(const std::string& title) {
    for (auto& item : menu) {
        if (item.isSeparator || item.title != title) continue;
        if (item.action) item.action();
        return true;
    }
    return false;
}

// The caller owns the item; `last` is a raw pointer that stays valid only while the caller keeps
// it.
std::unique_ptr<platform::StatusItem> SimStatusBar::statusItem(double length) {
    auto item = std::make_unique<SimStatusItem>();
    item->button = itemsHaveButtons;
    last = item.get();
    lastLength = length;
    return item;
}

std::shared_ptr<platform::Panel> SimScreens::makeLaunchBannerPanel(const platform::Rect& contentRect,
                                                                   const platform::LaunchBannerContent& content) {
    auto panel = std::make_shared<SimPanel>(contentRect, content);
    panels.push_back(panel);
    contents.push_back(content);
    return panel;
}

std::shared_ptr<platform::OverlayPanel> SimScreens::makeOverlayPanel(const platform::Rect& contentRect,
                                                                     const platform::OverlayCardStyle& style) {
    // With no displays there is no overlay panel, and the caller gets null.
    if (displays.empty()) return nullptr;
    auto panel = std::make_shared<SimOverlayPanel>(contentRect, style);
    overlayPanels.push_back(panel);
    return panel;
}

std::optional<platform::RunningApplication> SimWorkspace::frontmostApplication() const {
    return runningApplication(frontmostPID);
}

std::optional<platform::RunningApplication> SimWorkspace::runningApplication(std::int32_t pid) const {
    auto it = running.find(pid);
    if (it == running.end()) return std::nullopt;
    return it->second;
}

bool SimWorkspace::activate(std::int32_t pid) {
    // Every attempt is recorded, including those for unknown pids; the frontmost only changes for
    // a running one.
    activated.push_back(pid);
    if (!running.count(pid)) return false;
    frontmostPID = pid;
    return true;
}

std::optional<std::filesystem::path> SimWorkspace::urlForApplication(const std::string& bundleIdentifier) const {
    lookedUp.push_back(bundleIdentifier);
    auto it = installed.find(bundleIdentifier);
    if (it == installed.end()) return std::nullopt;
    return it->second;
}

bool SimWorkspace::openApplication(const std::filesystem::path& bundleURL) {
    // Recorded first; opening succeeds only when the path equals the path of some installed
    // application.
    opened.push_back(bundleURL);
    for (auto& [id, url] : installed)
        if (url == bundleURL) return true;
    return false;
}

SimHelperPlatform::SimHelperPlatform() {
    auto h = std::make_unique<SimHotkeyRegistrar>();
    auto f = std::make_unique<SimFlagsMonitor>();
    auto s = std::make_unique<SimStatusBar>();
    auto sc = std::make_unique<SimScreens>();
    auto w = std::make_unique<SimWorkspace>();
    auto a = std::make_unique<SimApplication>();
    auto ax = std::make_unique<SimAccessibilityTrust>();
    auto pb = std::make_unique<SimPasteboard>();
    auto ke = std::make_unique<SimKeyEvents>();
    auto el = std::make_unique<SimAccessibility>();
    // Raw pointers are taken before the moves, since the unique_ptrs are empty afterwards; they
    // stay valid while `platform` holds the objects.
    pasteboard = pb.get();
    keyEvents = ke.get();
    elements = el.get();
    platform.pasteboard = std::move(pb);
    platform.keyEvents = std::move(ke);
    platform.elements = std::move(el);
    hotkeys = h.get();
    flags = f.get();
    statusBar = s.get();
    screens = sc.get();
    workspace = w.get();
    application = a.get();
    accessibility = ax.get();
    platform.hotkeys = std::move(h);
    platform.flags = std::move(f);
    platform.statusBar = std::move(s);
    platform.screens = std::move(sc);
    platform.workspace = std::move(w);
    platform.application = std::move(a);
    platform.accessibility = std::move(ax);
}

}  // namespace velmora::helper::sim
