#pragma once

#include <mutex>

#include "velmora/platform/Permissions.hpp"

namespace velmora::linux_backend {

/// Linux asks no permission questions. Recording is granted once a capture source exists and speech
/// is authorised once a model loads; until the audio and speech backends report those facts, both
/// read as undetermined, and a request answers with what is known.
class LinuxPermissions : public platform::Permissions {
public:
    platform::RecordPermission recordPermission() const override;
    void requestRecordPermission(std::function<void(bool)> answer) override;
    platform::SpeechAuthorization speechAuthorizationStatus() const override;
    void requestSpeechAuthorization(std::function<void(platform::SpeechAuthorization)> answer) override;

    /// Set by the audio backend when it finds (or loses) a capture source.
    void setCaptureSourceAvailable(bool available);
    /// Set by the speech backend when a model has loaded (or failed to).
    void setSpeechModelLoaded(bool loaded);

private:
    mutable std::mutex mutex_;
    platform::RecordPermission record_ = platform::RecordPermission::undetermined;
    platform::SpeechAuthorization speech_ = platform::SpeechAuthorization::notDetermined;
};

}  // namespace velmora::linux_backend
