#pragma once

#include <mutex>

#include "velmora/platform/Permissions.hpp"

namespace velmora::linux_backend {

/// Linux asks no permission questions. Recording is granted unless the sound server refuses this
/// program (a missing microphone is the capture's own start failure, not a refusal), answered from
/// what the probe last knew, and speech is authorised once a model has loaded; until
/// the speech backend reports that, speech reads as undetermined, and a request answers with what is
/// known.
class LinuxPermissions : public platform::Permissions {
public:
    /// `captureSourceProbe` answers whether this program may record; it must not wait for a server.
    explicit LinuxPermissions(std::function<bool()> captureSourceProbe = {});

    platform::RecordPermission recordPermission() const override;
    void requestRecordPermission(std::function<void(bool)> answer) override;
    platform::SpeechAuthorization speechAuthorizationStatus() const override;
    void requestSpeechAuthorization(std::function<void(platform::SpeechAuthorization)> answer) override;

    /// For a program without a probe: what the audio backend found.
    void setCaptureSourceAvailable(bool available);
    /// Set by the speech backend when a model has loaded (or failed to).
    void setSpeechModelLoaded(bool loaded);
    /// From now on speech is authorised exactly while `installed` answers true (a program that
    /// recognises speech without loading the model up front).
    void setSpeechModelProbe(std::function<bool()> installed);

private:
    std::function<bool()> probe_;
    std::function<bool()> speechProbe_;
    mutable std::mutex mutex_;
    platform::RecordPermission record_ = platform::RecordPermission::undetermined;
    platform::SpeechAuthorization speech_ = platform::SpeechAuthorization::notDetermined;
};

}  // namespace velmora::linux_backend
