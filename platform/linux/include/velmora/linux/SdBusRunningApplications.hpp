#pragma once

#include <mutex>
#include <string>

#include "velmora/platform/RunningApplications.hpp"

struct sd_bus;

namespace velmora::linux_backend {

/// Each of our programs owns its identifier as a name on the session bus while it runs, so "is it
/// running" is "does the name have an owner". One connection, opened on first use and again after
/// it broke; each question waits at most half a second for the bus.
class SdBusRunningApplications : public platform::RunningApplications {
public:
    SdBusRunningApplications() = default;
    ~SdBusRunningApplications() override;
    SdBusRunningApplications(const SdBusRunningApplications&) = delete;
    SdBusRunningApplications& operator=(const SdBusRunningApplications&) = delete;

    bool isRunning(const std::string& identifier) override;

private:
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
};

}  // namespace velmora::linux_backend
