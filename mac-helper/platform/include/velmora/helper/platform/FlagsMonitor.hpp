#pragma once

#include <cstdint>
#include <functional>

namespace velmora::helper::platform {

/// Modifier-flag words as AppKit lays them out.
namespace modifier_flags {
inline constexpr std::uint64_t capsLock = 1ull << 16;
inline constexpr std::uint64_t shift = 1ull << 17;
inline constexpr std::uint64_t control = 1ull << 18;
inline constexpr std::uint64_t option = 1ull << 19;
inline constexpr std::uint64_t command = 1ull << 20;
inline constexpr std::uint64_t function = 1ull << 23;
/// Event mask of flags-changed events.
inline constexpr std::uint64_t flagsChangedMask = 1ull << 12;
}  // namespace modifier_flags

/// Watches the keyboard's modifier flags. A global monitor hears the changes that happen while
/// another program has the keyboard focus, a local monitor those while this program has it; each
/// change reaches exactly one of the two. Handlers run on the main thread.
class FlagsMonitor {
public:
    using Token = std::uint64_t;
    struct FlagsChangedEvent {
        std::uint64_t modifierFlags = 0;
    };
    using Handler = std::function<void(const FlagsChangedEvent& event)>;

    virtual ~FlagsMonitor() = default;
    /// 0 when the system refuses the monitor.
    virtual Token addGlobalMonitor(std::uint64_t eventMask, Handler handler) = 0;
    virtual Token addLocalMonitor(std::uint64_t eventMask, Handler handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

}  // namespace velmora::helper::platform
