/*
 * Reads the hotkey binding from the defaults and arms one of two listeners: modifier-flag monitors
 * that watch the Fn key, or a registered key combination with its event handler. Both listeners
 * feed deliver, which hops onto the main queue and runs onPress or onRelease. Nothing listens
 * until reloadBinding runs, and each reload unregisters the previous listeners first. Each
 * callback holds a weak pointer to self_, a shared pointer to this manager, so once self_ is reset
 * the callbacks still queued find nothing and return.
 */
#include "HotkeyManager.hpp"

#include <cmath>
#include <limits>
#include <variant>

namespace velmora::helper {

using velmora::platform::DefaultsValue;

// The binding is registered as it is stored: the stored numbers are the registrar's.
static_assert(SharedDefaults::hotkeySpaceKeyCode == platform::carbon::spaceKeyCode &&
              SharedDefaults::hotkeyCommandBit == platform::carbon::cmdKey &&
              SharedDefaults::hotkeyShiftBit == platform::carbon::shiftKey &&
              SharedDefaults::hotkeyOptionBit == platform::carbon::optionKey &&
              SharedDefaults::hotkeyControlBit == platform::carbon::controlKey);

// self_ points at this object; callbacks only ever get weak copies of it.
HotkeyManager::HotkeyManager(velmora::platform::DefaultsStore& defaults, platform::HotkeyRegistrar& registrar,
                             platform::FlagsMonitor& flags, velmora::platform::Queue& mainQueue)
    : defaults_(defaults), registrar_(registrar), flags_(flags), main_(mainQueue),
      self_(std::make_shared<HotkeyManager*>(this)) {}

// Unregistering comes first, so no new events arrive. Resetting self_ then makes every weak
// pointer already captured in queued hops fail to lock.
HotkeyManager::~HotkeyManager() {
    unregister();
    self_.reset();
}

// Only an exact match with hotkeyModeCustom selects custom. A missing value, an empty string or a
// different spelling or case all fall back to fn.
HotkeyManager::Mode HotkeyManager::modeFromString(const std::optional<std::string>& raw) {
    return raw && *raw == SharedDefaults::hotkeyModeCustom ? Mode::custom : Mode::fn;
}

// For example: int64 -1 or 4294967296 gives nullopt, int64 49 gives 49, double 49.0 gives 49, and
// 49.5, NaN or infinity give nullopt.
std::optional<std::uint32_t> HotkeyManager::exactUInt32(const std::optional<DefaultsValue>& value) {
    if (!value) return std::nullopt;
    // 4294967295 is exactly representable as a double, so comparing against it loses nothing.
    constexpr auto max = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (auto* i = std::get_if<std::int64_t>(&*value)) {
        if (*i < 0 || *i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
        return static_cast<std::uint32_t>(*i);
    }
    double d = 0;
    if (auto* dd = std::get_if<double>(&*value))
        d = *dd;
    else if (auto* f = std::get_if<float>(&*value))
        d = static_cast<double>(*f);
    else
        return std::nullopt;  // strings, booleans, dates and data are no key codes
    // The range check comes before the cast, because converting an out-of-range double to an
    // integer is undefined. The trunc test rejects fractions.
    if (!std::isfinite(d) || d < 0 || d > max || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::uint32_t>(d);
}

// The key code and the modifiers fall back independently. A key code stored as a string keeps the
// default key, while valid stored modifiers are still used. With no suite and no standard
// defaults, the whole default Binding is returned.
HotkeyManager::Binding HotkeyManager::loadHotkeyBinding(velmora::platform::DefaultsStore& defaults) {
    auto suite = defaults.suite(SharedDefaults::appGroupIdentifier);
    if (!suite) suite = defaults.standard();
    Binding binding;
    if (!suite) return binding;
    auto mode = suite->object(SharedDefaults::globalHotkeyModeKey);
    std::optional<std::string> raw;
    if (mode) raw = velmora::platform::defaults_conversion::toString(*mode);
    binding.mode = modeFromString(raw);
    if (auto code = exactUInt32(suite->object(SharedDefaults::globalHotkeyKeyCodeKey))) binding.keyCode = *code;
    if (auto mods = exactUInt32(suite->object(SharedDefaults::globalHotkeyModifiersKey))) binding.modifiers = *mods;
    return binding;
}

// currentMode_ follows the stored binding even if the registrar or monitors hand back zero tokens;
// isArmed reports whether any token is non-zero.
void HotkeyManager::reloadBinding() {
    unregister();
    auto binding = loadHotkeyBinding(defaults_);
    currentMode_ = binding.mode;
    if (binding.mode == Mode::custom)
        registerCarbonHotkey(binding.keyCode, binding.modifiers);
    else
        installFnMonitors();
}

// A zero token means nothing is held. Each token is zeroed after release, so a second call does
// nothing. fnIsDown_ is cleared so that the first Fn event after re-arming counts as a press.
void HotkeyManager::unregister() {
    if (hotKeyRef_) {
        registrar_.unregisterHotKey(hotKeyRef_);
        hotKeyRef_ = 0;
    }
    if (eventHandler_) {
        registrar_.removeEventHandler(eventHandler_);
        eventHandler_ = 0;
    }
    if (fnMonitor_) {
        flags_.removeMonitor(fnMonitor_);
        fnMonitor_ = 0;
    }
    if (fnLocalMonitor_) {
        flags_.removeMonitor(fnLocalMonitor_);
        fnLocalMonitor_ = 0;
    }
    fnIsDown_ = false;
}

void HotkeyManager::installFnMonitors() {
    std::weak_ptr<HotkeyManager*> weak = self_;
    // One handler, and so one fnIsDown_ state, serves both the global and the local monitor.
    auto handler = [weak](const platform::FlagsMonitor::FlagsChangedEvent& event) {
        auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->handleFlagsChanged(event);
    };
    fnMonitor_ = flags_.addGlobalMonitor(platform::modifier_flags::flagsChangedMask, handler);
    fnLocalMonitor_ = flags_.addLocalMonitor(platform::modifier_flags::flagsChangedMask, handler);
}

// Only changes of the Fn bit produce events. For example, the flag sequence Fn, Fn+Shift, Shift,
// none delivers one press, on the first event, and one release, on the third.
void HotkeyManager::handleFlagsChanged(const platform::FlagsMonitor::FlagsChangedEvent& event) {
    bool fnSet = (event.modifierFlags & platform::modifier_flags::function) != 0;
    if (fnSet && !fnIsDown_) {
        fnIsDown_ = true;
        deliver(true);
    } else if (!fnSet && fnIsDown_) {
        fnIsDown_ = false;
        deliver(false);
    }
}

void HotkeyManager::deliver(bool press) {
    std::weak_ptr<HotkeyManager*> weak = self_;
    // Always a separate hop: the handlers never run inside the platform's event callback, and the
    // handler called is the one installed when the hop runs.
    main_.async([weak, press] {
        auto self = weak.lock();
        if (!self || !*self) return;
        // handler refers to the member as it is when the hop runs, not when it was queued.
        auto& handler = press ? (*self)->onPress : (*self)->onRelease;
        if (handler) {
            // The copy keeps the running function alive even if the handler replaces onPress or
            // onRelease during the call.
            auto copy = handler;
            copy();
        }
    });
}

void HotkeyManager::hotKeyEventHandler(const std::weak_ptr<HotkeyManager*>& manager,
                                       platform::HotkeyRegistrar::EventKind kind) {
    auto self = manager.lock();
    if (!self || !*self) return;
    // Event kinds other than pressed and released deliver nothing.
    switch (kind) {
        case platform::HotkeyRegistrar::EventKind::pressed: (*self)->deliver(true); break;
        case platform::HotkeyRegistrar::EventKind::released: (*self)->deliver(false); break;
    }
}

void HotkeyManager::registerCarbonHotkey(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::weak_ptr<HotkeyManager*> weak = self_;
    // The event handler is installed before the key is registered. The callback ignores the hotkey
    // id, because reloadBinding always unregisters before registering, so at most one key is
    // registered.
    eventHandler_ = registrar_.installEventHandler(
        [weak](platform::HotkeyRegistrar::EventKind kind, platform::HotkeyRegistrar::HotkeyID) {
            hotKeyEventHandler(weak, kind);
        });
    hotKeyRef_ = registrar_.registerHotKey(keyCode, modifiers, {signature, 1});
}

}  // namespace velmora::helper
