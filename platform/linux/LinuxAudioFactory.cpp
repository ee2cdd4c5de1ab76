#include "velmora/linux/LinuxAudioFactory.hpp"

#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/SoxrAudioConverter.hpp"

namespace velmora::linux_backend {

// Builds PulseAudio engines that read the shared capture-source choice when they need it, and
// soxr-based converters.
std::unique_ptr<platform::AudioEngine> LinuxAudioFactory::makeEngine() {
    if (!choice_) return std::make_unique<PulseAudioEngine>(std::function<std::string()>{}, notify_);
    // The lambda holds its own copy of the shared choice, so engines keep it alive and see each
    // later change.
    return std::make_unique<PulseAudioEngine>([choice = choice_] { return choice->get(); }, notify_);
}

std::unique_ptr<platform::AudioConverter> LinuxAudioFactory::makeConverter(platform::AudioFormat from,
                                                                           platform::AudioFormat to) {
    return SoxrAudioConverter::make(from, to);
}

}  // namespace velmora::linux_backend
