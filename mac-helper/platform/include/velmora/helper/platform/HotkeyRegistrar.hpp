#pragma once

#include <cstdint>
#include <functional>

namespace velmora::helper::platform {

/// Application-wide hot keys in the manner of Carbon: a key code and a modifier mask are registered
/// under a signature, and installed event handlers hear each registered key go down and up.
///
/// Key codes and modifier masks are the Carbon ones (Space = 49; cmdKey 256, shiftKey 512,
/// optionKey 2048, controlKey 4096); each backend maps them onto its own keyboard.
class HotkeyRegistrar {
public:
    using Ref = std::uint64_t;

    enum class EventKind : std::uint32_t { pressed = 5, released = 6 };

    struct HotkeyID {
        std::uint32_t signature = 0;
        std::uint32_t id = 0;
    };

    /// Called on the main thread from the backend's event handling.
    using Handler = std::function<void(EventKind kind, HotkeyID id)>;

    virtual ~HotkeyRegistrar() = default;

    /// 0 when the handler could not be installed.
    virtual Ref installEventHandler(Handler handler) = 0;
    virtual void removeEventHandler(Ref handler) = 0;
    /// 0 when the combination could not be registered (for example because another program holds it).
    virtual Ref registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyID id) = 0;
    virtual void unregisterHotKey(Ref hotKey) = 0;
};

/// Carbon modifier bits.
namespace carbon {
inline constexpr std::uint32_t cmdKey = 1u << 8;
inline constexpr std::uint32_t shiftKey = 1u << 9;
inline constexpr std::uint32_t optionKey = 1u << 11;
inline constexpr std::uint32_t controlKey = 1u << 12;
inline constexpr std::uint32_t spaceKeyCode = 49;
}  // namespace carbon

}  // namespace velmora::helper::platform
