/*
 * Reads the custom hotkey from the shared suite, or the standard defaults when it can't be opened,
 * into a StoredHotkey. The struct's member defaults stand for any value that is missing or
 * unusable. label turns the result into the text the screens show.
 */
#include "StoredHotkey.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

namespace velmora {

namespace {

// Accepts an integer from 0 to 4294967295, or a float or double that is finite, whole and in that
// range. Example: 49.0 gives 49, while 49.5, -1 or a string give nothing.
std::optional<std::uint32_t> exactUInt32(const std::optional<platform::DefaultsValue>& value) {
    if (!value) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (const auto* i = std::get_if<std::int64_t>(&*value)) {
        if (*i < 0 || *i > static_cast<std::int64_t>(max)) return std::nullopt;
        return static_cast<std::uint32_t>(*i);
    }
    double d = 0;
    if (const auto* dd = std::get_if<double>(&*value))
        d = *dd;
    else if (const auto* f = std::get_if<float>(&*value))
        d = static_cast<double>(*f);
    else
        return std::nullopt;
    // NaN compares false against every bound, so isfinite has to reject it explicitly.
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(max) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::uint32_t>(d);
}

}  // namespace

StoredHotkey StoredHotkey::load(platform::DefaultsStore& defaults) {
    auto suite = defaults.suite(SharedDefaults::appGroupIdentifier);
    if (!suite) suite = defaults.standard();
    StoredHotkey hotkey;
    if (!suite) return hotkey;
    if (auto mode = suite->object(SharedDefaults::globalHotkeyModeKey)) {
        const auto raw = platform::defaults_conversion::toString(*mode);
        // A mode that converts to no string leaves custom false, the same as a missing key.
        hotkey.custom = raw && *raw == SharedDefaults::hotkeyModeCustom;
    }
    if (auto code = exactUInt32(suite->object(SharedDefaults::globalHotkeyKeyCodeKey))) hotkey.keyCode = *code;
    if (auto mask = exactUInt32(suite->object(SharedDefaults::globalHotkeyModifiersKey))) hotkey.modifiers = *mask;
    return hotkey;
}

std::string StoredHotkey::label() const {
    if (!custom) return "Fn";
    std::string text;
    if (modifiers & SharedDefaults::hotkeyCommandBit) text += "⌘";
    if (modifiers & SharedDefaults::hotkeyShiftBit) text += "⇧";
    if (modifiers & SharedDefaults::hotkeyOptionBit) text += "⌥";
    if (modifiers & SharedDefaults::hotkeyControlBit) text += "⌃";
    // The symbols always come in the order ⌘⇧⌥⌃, whatever bits are set; any key code but Space is
    // shown by number, such as "key 12".
    text += keyCode == SharedDefaults::hotkeySpaceKeyCode ? std::string("Space") : "key " + std::to_string(keyCode);
    return text;
}

}  // namespace velmora
