#pragma once

#include <cstdint>
#include <string>

namespace velmora::helper::platform {

/// Synthesized keyboard input, delivered to whichever window has the keyboard focus. Main thread only.
///
/// Virtual keys are the Mac's (V = 9); flags are AppKit's modifier flags (command = 0x100000), which a
/// backend maps onto its own keyboard (on X11 command is Control).
class KeyEvents {
public:
    static constexpr std::uint16_t virtualKeyV = 9;
    static constexpr std::uint64_t commandFlag = 0x100000;
    static constexpr std::uint64_t shiftFlag = 0x20000;

    virtual ~KeyEvents() = default;
    /// These scalars are about to be typed, one pair at a time; a backend may get ready for them
    /// (X11 maps their keysyms ahead, so the typing keeps its pace).
    virtual void willTypeUnicode(const std::u32string& scalars) = 0;
    /// Posts a key-down and then a key-up carrying these UTF-16 code units (one Unicode scalar).
    /// False when the pair could not be made; nothing is posted then.
    virtual bool postUnicodeKeyPair(const std::u16string& units) = 0;
    /// The scalars announced by `willTypeUnicode` have been typed.
    virtual void didTypeUnicode() = 0;
    /// Posts a key-down and then a key-up of `virtualKey` with `flags` held, without a pause.
    virtual void postKeyPair(std::uint16_t virtualKey, std::uint64_t flags) = 0;
};

}  // namespace velmora::helper::platform
