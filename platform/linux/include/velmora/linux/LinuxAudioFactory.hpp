#pragma once

#include <memory>

#include "velmora/linux/PulseAudioSession.hpp"
#include "velmora/platform/AudioEngine.hpp"

namespace velmora::linux_backend {

/// PulseAudio engines and soxr converters.
class LinuxAudioFactory : public platform::AudioFactory {
public:
    /// Engines record from the source `choice` names (the desktop's default when it names none).
    explicit LinuxAudioFactory(std::shared_ptr<CaptureSourceChoice> choice = {}) : choice_(std::move(choice)) {}
    std::unique_ptr<platform::AudioEngine> makeEngine() override;
    std::unique_ptr<platform::AudioConverter> makeConverter(platform::AudioFormat from, platform::AudioFormat to) override;

private:
    std::shared_ptr<CaptureSourceChoice> choice_;
};

}  // namespace velmora::linux_backend
