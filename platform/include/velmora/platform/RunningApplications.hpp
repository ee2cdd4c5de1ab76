#pragma once

#include <string>

namespace velmora::platform {

/// Which of our programs run, by identifier.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    /// Whether a program with this identifier runs. False when it can't be told.
    virtual bool isRunning(const std::string& identifier) = 0;
};

}  // namespace velmora::platform
