#pragma once

#include <cstdint>
#include <string>

#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/Defaults.hpp"

namespace velmora {

/// The dictation hotkey as the app stored it for the helper in the shared suite (the app's standard
/// defaults when the suite can't be opened): the Fn key, or a key combination.
struct StoredHotkey {
    bool custom = false;
    std::uint32_t keyCode = SharedDefaults::hotkeySpaceKeyCode;
    std::uint32_t modifiers = SharedDefaults::hotkeyCommandBit | SharedDefaults::hotkeyShiftBit;

    /// Reads it the way the helper does: a mode other than exactly "custom" is the Fn key; a key
    /// code or modifier mask that is no unsigned 32-bit number is Space with ⌘⇧.
    static StoredHotkey load(platform::DefaultsStore& defaults);

    /// How the screens name it: "Fn", or the combination in the Mac's symbols ("⌘⇧Space"; ⌘ is the
    /// Control key on Linux).
    std::string label() const;
};

}  // namespace velmora
