#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BackgroundDictationService.hpp"
#include "Shared/Observable.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora {

/// What the dictation activation overlay does: it activates the session each time it comes on
/// screen, deactivates it from its close button, and offers Retry, Open Settings, and Copy and Clear
/// of the service's debug log. Its only state of its own is the "copied" toast. Main thread.
class DictationOverlay {
public:
    using ServiceProvider = std::function<BackgroundDictationService&()>;

    struct Actions {
        /// Puts a text on the clipboard, replacing what was there.
        std::function<void(const std::string&)> setClipboardText;
        /// Opens the app's page in the system settings.
        std::function<void()> openAppSettings;
    };

    /// How long the "copied" toast stays after a Copy.
    static constexpr double copiedToastSeconds = 1.5;

    /// `service` is asked for the dictation service when the overlay first needs it.
    DictationOverlay(ServiceProvider service, SharedDefaults& defaults, platform::Queue& main, Actions actions);
    DictationOverlay(const DictationOverlay&) = delete;
    DictationOverlay& operator=(const DictationOverlay&) = delete;

    /// The "✓ Copied to clipboard" toast is on screen.
    Published<bool> showCopiedToast{false};

    BackgroundDictationService& service() { return service_(); }

    /// A fresh overlay came on screen: its toast starts hidden and the session is activated.
    void appear();
    /// The close button: the session is deactivated, then `onClose` runs.
    void close(const std::function<void()>& onClose);
    void retry();
    void openSettings();
    /// Puts the log as it is now on the clipboard and shows the toast for copiedToastSeconds.
    void copyLog();
    /// Empties the stored log (the key stays, with the empty text) and the service's copy of it.
    void clearLog();

private:
    ServiceProvider service_;
    SharedDefaults& defaults_;
    platform::Queue& main_;
    Actions actions_;
    /// Which overlay is on screen; a toast's hide belongs to the overlay that showed it.
    std::uint64_t identity_ = 0;
    std::shared_ptr<DictationOverlay*> self_ = std::make_shared<DictationOverlay*>(this);
};

}  // namespace velmora
