/*
 * Drives the dictation activation overlay. Each appearance bumps identity_ and activates the
 * session on the service the provider returns, and close deactivates it. Copy shows a toast that a
 * delayed main-queue task hides; the task holds only a weak reference to self_, so it does nothing
 * once the overlay is gone.
 */
#include "DictationOverlay.hpp"

namespace velmora {

DictationOverlay::DictationOverlay(ServiceProvider service, SharedDefaults& defaults, platform::Queue& main,
                                   Actions actions)
    : service_(std::move(service)), defaults_(defaults), main_(main), actions_(std::move(actions)) {}

void DictationOverlay::appear() {
    // Bumping first means a hide still pending from an earlier appearance sees a different
    // identity and leaves this one's toast alone.
    ++identity_;
    if (showCopiedToast.get()) showCopiedToast.set(false);
    service().activateSession();
}

void DictationOverlay::close(const std::function<void()>& onClose) {
    service().deactivateSession();
    if (onClose) onClose();
}

void DictationOverlay::retry() { service().retryActivation(); }

void DictationOverlay::openSettings() {
    if (actions_.openAppSettings) actions_.openAppSettings();
}

void DictationOverlay::copyLog() {
    if (actions_.setClipboardText) actions_.setClipboardText(service().debugLog.get());
    showCopiedToast.set(true);
    // Each Copy schedules its own hide; a later Copy neither cancels nor moves an earlier one.
    std::weak_ptr<DictationOverlay*> weak = self_;
    main_.asyncAfter(platform::seconds(copiedToastSeconds), [weak, identity = identity_] {
        auto self = weak.lock();
        if (!self) return;
        auto& overlay = **self;
        // Example: a Copy at identity 3, then a reappearance (identity 4) and a second Copy; the
        // first hide fires, sees 4 ≠ 3, and skips.
        if (overlay.identity_ == identity && overlay.showCopiedToast.get()) overlay.showCopiedToast.set(false);
    });
}

void DictationOverlay::clearLog() {
    // The stored key is emptied as well as the service's published copy, so both read empty
    // afterwards.
    defaults_.defaults->setString(SharedDefaults::debugLogKey, "");
    service().debugLog.set("");
}

}  // namespace velmora
