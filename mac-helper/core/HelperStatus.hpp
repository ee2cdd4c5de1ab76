#pragma once

#include <memory>

#include "HelperLog.hpp"
#include "velmora/helper/platform/Application.hpp"
#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Permissions.hpp"

namespace velmora::helper {

/// Writes "helper-status.json": which permissions the helper holds, and that it is alive.
class HelperStatusWriter {
public:
    HelperStatusWriter(std::shared_ptr<HelperFiles> files, platform::AccessibilityTrust& accessibility,
                       velmora::platform::Permissions& permissions, velmora::platform::Clock& clock);

    /// Replaces the status file (0600) in one step (temporary file + rename); a failure goes to the
    /// system log through the files' report. Any thread.
    void writeHelperStatus();

private:
    std::shared_ptr<HelperFiles> files_;
    platform::AccessibilityTrust& accessibility_;
    velmora::platform::Permissions& permissions_;
    velmora::platform::Clock& clock_;
};

}  // namespace velmora::helper
