#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

/// Linear PCM, 32-bit float samples. Buffers carry their channels interleaved; a mono buffer is
/// simply one sample per frame.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    /// A format that can carry audio; nullopt for a rate or channel count of zero (or absurd values),
    /// which is what an input with no device reports.
    static std::optional<AudioFormat> make(double sampleRate, std::uint32_t channelCount) {
        if (!(sampleRate > 0) || sampleRate > 1'000'000 || channelCount == 0 || channelCount > 32) return std::nullopt;
        return AudioFormat{sampleRate, channelCount};
    }
    bool isValid() const { return make(sampleRate, channelCount).has_value(); }
    bool operator==(const AudioFormat&) const = default;
};

/// A block of PCM frames with room for `frameCapacity` and `frameLength` of them in use.
struct AudioPCMBuffer {
    AudioFormat format;
    std::uint32_t frameCapacity = 0;
    std::uint32_t frameLength = 0;
    /// frameCapacity × channelCount samples, interleaved.
    std::vector<float> samples;

    AudioPCMBuffer() = default;
    AudioPCMBuffer(AudioFormat fmt, std::uint32_t capacity)
        : format(fmt), frameCapacity(capacity), samples(std::size_t{capacity} * fmt.channelCount, 0.0f) {}

    const float* data() const { return samples.data(); }
    float* data() { return samples.data(); }
};

/// A failure of the audio layer, with a sentence for logs and people.
struct AudioError {
    int code = 0;
    std::string localizedDescription;
};

}  // namespace velmora::platform
