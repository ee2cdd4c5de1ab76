#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::helper::platform {

/// An application that runs now.
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    /// Its name as the user sees it; nullopt when it has none.
    std::optional<std::string> localizedName;
    /// Its identifier (on Linux the application id, the desktop-file id or the window class);
    /// nullopt when it has none.
    std::optional<std::string> bundleIdentifier;
    /// Every identifier the application publishes, `bundleIdentifier` first (on Linux: the application
    /// id, the desktop-file id, the window class's instance and class names). Empty where there is
    /// only `bundleIdentifier`.
    std::vector<std::string> identifiers;
};

/// The user's applications.
class Workspace {
public:
    virtual ~Workspace() = default;
    /// The bundle of the installed application with this identifier.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const = 0;
    /// Starts the application of that bundle (or brings it forward); false when it cannot be started.
    virtual bool openApplication(const std::filesystem::path& bundleURL) = 0;
    /// Starts the desktop's default text editor (the handler of plain text) with a new document;
    /// false when none can be started.
    virtual bool openTextEditor() = 0;

    /// The application whose window is active (receives keyboard input); nullopt when none is.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    /// The running application with this process identifier; nullopt when there is none.
    virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) const = 0;
    /// Asks for the application's window to become active; false when it has no window to activate.
    virtual bool activate(std::int32_t pid) = 0;
};

}  // namespace velmora::helper::platform
