#include "velmora/linux/LinuxAudioFactory.hpp"

#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/SoxrAudioConverter.hpp"

namespace velmora::linux_backend {

std::unique_ptr<platform::AudioEngine> LinuxAudioFactory::makeEngine() { return std::make_unique<PulseAudioEngine>(); }

std::unique_ptr<platform::AudioConverter> LinuxAudioFactory::makeConverter(platform::AudioFormat from,
                                                                           platform::AudioFormat to) {
    return SoxrAudioConverter::make(from, to);
}

}  // namespace velmora::linux_backend
