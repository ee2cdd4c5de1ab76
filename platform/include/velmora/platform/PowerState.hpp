#pragma once

namespace velmora::platform {

/// The machine's power-saving state. When it changes, the backend posts
/// `powerStateDidChangeNotification` on the program's notification center, on its own thread.
class PowerState {
public:
    static constexpr const char* powerStateDidChangeNotification = "NSProcessInfoPowerStateDidChangeNotification";

    virtual ~PowerState() = default;
    virtual bool isLowPowerModeEnabled() const = 0;
};

}  // namespace velmora::platform
