#pragma once

#include <memory>

#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/PulseAudioSession.hpp"
#include "velmora/platform/AudioEngine.hpp"

namespace velmora::linux_backend {

/// PulseAudio engines and soxr converters.
class LinuxAudioFactory : public platform::AudioFactory {
public:
    /// Engines record from the source `choice` names (the desktop's default when it names none).
    /// `notify` receives the engines' audio notices (see PulseAudioEngine).
    explicit LinuxAudioFactory(std::shared_ptr<CaptureSourceChoice> choice = {}, PulseAudioEngine::Notify notify = {})
        : choice_(std::move(choice)), notify_(std::move(notify)) {}
    std::unique_ptr<platform::AudioEngine> makeEngine() override;
    std::unique_ptr<platform::AudioConverter> makeConverter(platform::AudioFormat from, platform::AudioFormat to) override;

private:
    std::shared_ptr<CaptureSourceChoice> choice_;
    PulseAudioEngine::Notify notify_;
};

}  // namespace velmora::linux_backend
