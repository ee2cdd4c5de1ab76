/*
 * Answers record and speech permission queries from probes where they are set, else from stored
 * flags. A record probe given at construction overrides setCaptureSourceAvailable. A speech probe
 * installed by setSpeechModelProbe overrides setSpeechModelLoaded. Both requests answer at once on
 * the caller's thread.
 */
#include "velmora/linux/LinuxPermissions.hpp"

namespace velmora::linux_backend {

using platform::RecordPermission;
using platform::SpeechAuthorization;

LinuxPermissions::LinuxPermissions(std::function<bool()> captureSourceProbe) : probe_(std::move(captureSourceProbe)) {}

RecordPermission LinuxPermissions::recordPermission() const {
    // The probe is set only at construction and runs again on every query, so the answer follows
    // the current state.
    if (probe_) return probe_() ? RecordPermission::granted : RecordPermission::denied;
    std::lock_guard lock(mutex_);
    return record_;
}

void LinuxPermissions::requestRecordPermission(std::function<void(bool)> answer) {
    // There is no prompt; the answer is the current status.
    answer(recordPermission() == RecordPermission::granted);
}

SpeechAuthorization LinuxPermissions::speechAuthorizationStatus() const {
    std::function<bool()> probe;
    {
        std::lock_guard lock(mutex_);
        if (!speechProbe_) return speech_;
        // The probe is copied and run outside the lock, so a slow probe does not block setters,
        // and a probe that calls back into this object does not deadlock.
        probe = speechProbe_;
    }
    return probe() ? SpeechAuthorization::authorized : SpeechAuthorization::denied;
}

void LinuxPermissions::setSpeechModelProbe(std::function<bool()> installed) {
    std::lock_guard lock(mutex_);
    speechProbe_ = std::move(installed);
}

void LinuxPermissions::requestSpeechAuthorization(std::function<void(SpeechAuthorization)> answer) {
    answer(speechAuthorizationStatus());
}

void LinuxPermissions::setCaptureSourceAvailable(bool available) {
    std::lock_guard lock(mutex_);
    // Consulted only when no probe was given.
    record_ = available ? RecordPermission::granted : RecordPermission::denied;
}

void LinuxPermissions::setSpeechModelLoaded(bool loaded) {
    std::lock_guard lock(mutex_);
    // Consulted only when no speech probe is installed.
    speech_ = loaded ? SpeechAuthorization::authorized : SpeechAuthorization::denied;
}

}  // namespace velmora::linux_backend
