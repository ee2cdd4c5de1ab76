#pragma once

#include <cstdint>
#include <string>

#include "velmora/platform/Defaults.hpp"

namespace velmora {

/// The dictation hotkey as the app stored it for the helper in the shared suite (the app's standard
/// defaults when the suite can't be opened): the Fn key, or a key combination.
struct StoredHotkey {
    static constexpr const char* modeKey = "globalHotkeyMode";
    static constexpr const char* keyCodeKey = "globalHotkeyKeyCode";
    static constexpr const char* modifiersKey = "globalHotkeyModifiers";

    // Key codes and modifier bits as stored (the Mac's virtual key codes and modifier mask).
    static constexpr std::uint32_t spaceKeyCode = 49;
    static constexpr std::uint32_t commandBit = 1u << 8;
    static constexpr std::uint32_t shiftBit = 1u << 9;
    static constexpr std::uint32_t optionBit = 1u << 11;
    static constexpr std::uint32_t controlBit = 1u << 12;

    bool custom = false;
    std::uint32_t keyCode = spaceKeyCode;
    std::uint32_t modifiers = commandBit | shiftBit;

    /// Reads it the way the helper does: a mode other than exactly "custom" is the Fn key; a key
    /// code or modifier mask that is no unsigned 32-bit number is Space with ⌘⇧.
    static StoredHotkey load(platform::DefaultsStore& defaults);

    /// How the screens name it: "Fn", or the combination in the Mac's symbols ("⌘⇧Space"; ⌘ is the
    /// Control key on Linux).
    std::string label() const;
};

}  // namespace velmora
