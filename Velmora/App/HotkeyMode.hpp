#pragma once

#include <array>
#include <string_view>

#include "Shared/DarwinNotificationCenter.hpp"
#include "velmora/platform/Defaults.hpp"

namespace velmora {

/// Which hotkey starts a dictation in the helper: the Fn key, or the fixed combination ⌘⇧Space.
enum class HotkeyMode { fn, custom };

namespace hotkey_mode {

inline constexpr std::array<HotkeyMode, 2> allCases{HotkeyMode::fn, HotkeyMode::custom};

/// "fn" or "custom": what is stored.
std::string_view rawValue(HotkeyMode mode);
/// "Fn" or "⌘⇧Space".
std::string_view description(HotkeyMode mode);
/// Exactly "custom" is custom; anything else (or nothing) is fn.
HotkeyMode fromStored(std::string_view raw);

/// The mode stored in the shared suite (the standard defaults when the suite can't be opened).
HotkeyMode current(platform::DefaultsStore& defaults);
/// Stores the mode (custom also stores Space with ⌘⇧) and tells the helper to reload its binding.
/// Every call writes and posts, whether or not the mode changed.
void save(HotkeyMode mode, platform::DefaultsStore& defaults, DarwinNotificationCenter& notifications);

}  // namespace hotkey_mode
}  // namespace velmora
