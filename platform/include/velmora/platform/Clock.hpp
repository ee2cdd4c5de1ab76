#pragma once

#include "velmora/platform/Date.hpp"

namespace velmora::platform {

class Clock {
public:
    virtual ~Clock() = default;
    /// Seconds since the machine started (monotonic).
    virtual double uptime() const = 0;
    /// The current wall-clock time.
    virtual Date now() const = 0;
};

}  // namespace velmora::platform
