#pragma once

#include <atomic>
#include <thread>

#include "velmora/platform/NotificationCenter.hpp"
#include "velmora/platform/PowerState.hpp"

struct sd_bus;

namespace velmora::linux_backend {

/// Low Power Mode is power-profiles-daemon's active profile "power-saver". The daemon is followed on
/// the system bus (under its current name and its older one); without the bus or the daemon the mode
/// reads off and nothing is posted. Each change is posted on the notification center from this
/// object's own thread.
class PowerProfilesState : public platform::PowerState {
public:
    enum class Bus { system, session };

    PowerProfilesState(platform::NotificationCenter& center, Bus bus = Bus::system);
    ~PowerProfilesState() override;
    PowerProfilesState(const PowerProfilesState&) = delete;
    PowerProfilesState& operator=(const PowerProfilesState&) = delete;

    bool isLowPowerModeEnabled() const override { return on_; }

private:
    void run();
    bool readProfile();

    platform::NotificationCenter& center_;
    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<bool> on_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> dirty_{false};
    std::thread thread_;
};

}  // namespace velmora::linux_backend
