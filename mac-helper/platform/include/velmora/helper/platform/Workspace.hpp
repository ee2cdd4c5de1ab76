#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::helper::platform {

/// The user's applications.
class Workspace {
public:
    virtual ~Workspace() = default;
    /// The bundle of the installed application with this identifier.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const = 0;
    /// Starts the application of that bundle (or brings it forward); false when it cannot be started.
    virtual bool openApplication(const std::filesystem::path& bundleURL) = 0;
};

}  // namespace velmora::helper::platform
