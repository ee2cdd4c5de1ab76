#pragma once

#include "velmora/platform/AudioEngine.hpp"

namespace velmora::linux_backend {

/// PulseAudio engines and soxr converters.
class LinuxAudioFactory : public platform::AudioFactory {
public:
    std::unique_ptr<platform::AudioEngine> makeEngine() override;
    std::unique_ptr<platform::AudioConverter> makeConverter(platform::AudioFormat from, platform::AudioFormat to) override;
};

}  // namespace velmora::linux_backend
