#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shared/Observable.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/Uuid.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The scheme and host of a URL as its text spells them (letter case and escapes kept);
/// nullopt when the text has no scheme. `host` is nullopt when there is no "//" authority.
struct UrlSchemeAndHost {
    std::string scheme;
    std::optional<std::string> host;
};
std::optional<UrlSchemeAndHost> parseSchemeAndHost(const std::string& text);

/// The phase of the app's window as the dictation service follows it.
enum class ScenePhase { background, inactive, active };

/// The app's start-up, its answer to opened URLs, and the shell's view state: whether the dictation
/// activation overlay shows above the tabs and which overlay that is. Main thread.
class VelmoraApp {
public:
    static constexpr const char* helperBundleIdentifier = "com.vostrand.VelmoraMacHelper";
    static constexpr const char* helperAppPath = "Contents/Library/LoginItems/Velmora.app";

    /// What the shell asks of the dictation service as the window's phase changes.
    struct DictationService {
        /// Makes the service when it does not exist yet.
        std::function<void()> obtain;
        std::function<void()> handleForeground;
        std::function<void()> handleBackground;
        /// The one-time cold-start warm-up; runs on the task pool.
        std::function<void()> warmUp;
    };

    VelmoraApp(platform::Platform& platform, SharedDefaults& defaults, DictationService service);

    /// The overlay shows above the tabs.
    Published<bool> showDictationActivation{false};
    /// The shown overlay's identity: a new value replaces it by a fresh overlay.
    Published<Uuid> overlayRefreshToken{Uuid::random()};
    /// The warm-up has been started in this process.
    bool didWarmUp() const { return didWarmUp_; }

    /// The start-up steps after the suite was opened: a recording flag left set by an earlier run is
    /// reset, so is a session flag (a new process has no session, whatever a crashed one left), and
    /// the helper carried in the bundle is launched.
    void start();
    /// A "velmora" URL with the host "activate" or "dictate" shows the overlay, or replaces the shown
    /// one by a fresh overlay; anything else does nothing.
    void handleOpenURL(const std::string& url);
    /// Every change of the window's phase after it was first shown (never its initial phase).
    void handleScenePhaseChange(ScenePhase phase);
    /// The overlay's close action: hides it, after the overlay deactivated the session.
    void closeOverlay();

    /// Queues the launch of the bundled helper on the main queue, or logs that it is missing.
    static void launchHelperAtStartup(platform::Platform& platform);
    /// Opens the bundled helper now (the Home screen's button); a missing bundle and a failed open
    /// are logged.
    static void launchHelper(platform::Platform& platform);

private:
    platform::Platform& platform_;
    SharedDefaults& defaults_;
    DictationService service_;
    bool didWarmUp_ = false;
};

}  // namespace velmora
