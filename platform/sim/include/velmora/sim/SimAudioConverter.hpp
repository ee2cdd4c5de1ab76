#pragma once

#include <optional>
#include <string>

#include "velmora/platform/AudioConverter.hpp"

namespace velmora::sim {

/// A deterministic streaming converter: channels are averaged to mono when the output is mono, and
/// the rate is changed by linear interpolation whose position runs on from buffer to buffer. Output
/// frame k of the stream sits at input frame k × inRate / outRate.
class SimAudioConverter : public platform::AudioConverter {
public:
    SimAudioConverter(platform::AudioFormat from, platform::AudioFormat to);

    platform::AudioFormat inputFormat() const override { return from_; }
    platform::AudioFormat outputFormat() const override { return to_; }
    std::optional<platform::AudioError> convert(const platform::AudioPCMBuffer& input,
                                                platform::AudioPCMBuffer& output) override;

    /// The next conversion fails with this description; its input is lost, the stream goes on.
    void failNextConversion(std::string description);
    int conversionCount() const { return conversions_; }

private:
    platform::AudioFormat from_;
    platform::AudioFormat to_;
    double step_;            // input frames per output frame
    double position_ = 1.0;  // next output position; index 0 is the previous buffer's last frame
    std::vector<float> previous_;  // last input frame, one value per output channel
    std::vector<float> scratch_;
    std::optional<std::string> nextFailure_;
    int conversions_ = 0;
};

}  // namespace velmora::sim
