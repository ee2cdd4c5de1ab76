/*
 * Maps HotkeyMode to and from the strings kept in the shared defaults and writes the helper's
 * binding. Reads and writes go through bindingSuite, which falls back to the standard defaults
 * when the app-group suite can't be opened. save then posts the hotkey-changed notification so the
 * helper reloads.
 */
#include "App/HotkeyMode.hpp"

#include "Shared/SharedDefaults.hpp"

namespace velmora::hotkey_mode {

namespace {
// Gives null only when the standard store also does; current then reads fn and save skips its
// writes.
std::shared_ptr<platform::Defaults> bindingSuite(platform::DefaultsStore& defaults) {
    if (auto suite = defaults.suite(SharedDefaults::appGroupIdentifier)) return suite;
    return defaults.standard();
}
}  // namespace

std::string_view rawValue(HotkeyMode mode) {
    return mode == HotkeyMode::custom ? SharedDefaults::hotkeyModeCustom : SharedDefaults::hotkeyModeFn;
}

std::string_view description(HotkeyMode mode) { return mode == HotkeyMode::custom ? "⌘⇧Space" : "Fn"; }

HotkeyMode fromStored(std::string_view raw) {
    return raw == SharedDefaults::hotkeyModeCustom ? HotkeyMode::custom : HotkeyMode::fn;
}

HotkeyMode current(platform::DefaultsStore& defaults) {
    auto suite = bindingSuite(defaults);
    if (!suite) return HotkeyMode::fn;
    // A missing key reads as the fn raw value, so it yields fn, as does any stored text other than
    // the custom value.
    return fromStored(suite->stringForKey(SharedDefaults::globalHotkeyModeKey).value_or(SharedDefaults::hotkeyModeFn));
}

void save(HotkeyMode mode, platform::DefaultsStore& defaults, DarwinNotificationCenter& notifications) {
    if (auto suite = bindingSuite(defaults)) {
        suite->setString(SharedDefaults::globalHotkeyModeKey, std::string(rawValue(mode)));
        // Fn mode leaves an earlier key code and modifier mask in place; only the mode and
        // description are rewritten.
        if (mode == HotkeyMode::custom) {
            // Space with ⌘⇧.
            suite->setInteger(SharedDefaults::globalHotkeyKeyCodeKey, SharedDefaults::hotkeySpaceKeyCode);
            suite->setInteger(SharedDefaults::globalHotkeyModifiersKey,
                              SharedDefaults::hotkeyCommandBit | SharedDefaults::hotkeyShiftBit);
        }
        suite->setString(SharedDefaults::globalHotkeyDescriptionKey, std::string(description(mode)));
    }
    // Posted even when no suite could be opened and nothing was written.
    notifications.post(DarwinNotificationCenter::hotkeyChangedNotification);
}

}  // namespace velmora::hotkey_mode
