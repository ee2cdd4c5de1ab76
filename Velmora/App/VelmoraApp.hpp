#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The scheme and host of a URL as its text spells them (letter case and escapes kept);
/// nullopt when the text has no scheme. `host` is nullopt when there is no "//" authority.
struct UrlSchemeAndHost {
    std::string scheme;
    std::optional<std::string> host;
};
std::optional<UrlSchemeAndHost> parseSchemeAndHost(const std::string& text);

/// The app's start-up and its answer to opened URLs.
class VelmoraApp {
public:
    static constexpr const char* helperBundleIdentifier = "com.vostrand.VelmoraMacHelper";
    static constexpr const char* helperAppPath = "Contents/Library/LoginItems/Velmora.app";

    /// What a "velmora" URL with the host "activate" or "dictate" does.
    using ShowActivation = std::function<void()>;

    VelmoraApp(platform::Platform& platform, SharedDefaults& defaults, ShowActivation showActivation);

    /// The start-up steps after the suite was opened: a recording flag left set by an earlier run is
    /// reset, so is a session flag (a new process has no session, whatever a crashed one left), and
    /// the helper carried in the bundle is launched.
    void start();
    /// Main thread.
    void handleOpenURL(const std::string& url);

    /// Queues the launch of the bundled helper on the main queue, or logs that it is missing.
    static void launchHelperAtStartup(platform::Platform& platform);
    /// Opens the bundled helper now (the Home screen's button); a missing bundle and a failed open
    /// are logged.
    static void launchHelper(platform::Platform& platform);

private:
    platform::Platform& platform_;
    SharedDefaults& defaults_;
    ShowActivation showActivation_;
};

}  // namespace velmora
