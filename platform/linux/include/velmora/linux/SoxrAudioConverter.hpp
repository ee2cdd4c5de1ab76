#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/platform/AudioConverter.hpp"

struct soxr;

namespace velmora::linux_backend {

/// Streaming rate conversion with libsoxr (high quality). Several input channels going to one output
/// channel are averaged first. The resampler is never flushed: it holds back its filter's delay and
/// hands it out with the following buffers, so the stream runs on seamlessly from buffer to buffer.
/// Output that does not fit the caller's buffer waits for the next call.
class SoxrAudioConverter : public platform::AudioConverter {
public:
    /// nullptr (and `error` set) when the formats are unusable or soxr refuses them. Supported
    /// channel mappings: same count in and out, or any count down to mono.
    static std::unique_ptr<SoxrAudioConverter> make(platform::AudioFormat from, platform::AudioFormat to,
                                                    std::string* error = nullptr);
    ~SoxrAudioConverter() override;
    SoxrAudioConverter(const SoxrAudioConverter&) = delete;
    SoxrAudioConverter& operator=(const SoxrAudioConverter&) = delete;

    platform::AudioFormat inputFormat() const override { return from_; }
    platform::AudioFormat outputFormat() const override { return to_; }
    std::optional<platform::AudioError> convert(const platform::AudioPCMBuffer& input,
                                                platform::AudioPCMBuffer& output) override;

private:
    SoxrAudioConverter(platform::AudioFormat from, platform::AudioFormat to, soxr* resampler);

    platform::AudioFormat from_;
    platform::AudioFormat to_;
    soxr* soxr_;
    std::vector<float> mixed_;    // the input after channel mapping
    std::vector<float> scratch_;  // soxr's output before it is handed out
    std::vector<float> pending_;  // converted frames that did not fit the last output buffer
};

}  // namespace velmora::linux_backend
