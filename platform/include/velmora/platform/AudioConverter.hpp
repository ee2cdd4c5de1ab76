#pragma once

#include <cstdint>
#include <optional>

#include "velmora/platform/AudioFormat.hpp"

namespace velmora::platform {

/// Converts one stream of audio from an input format to an output format (rate and channel count),
/// one buffer at a time. The stream never ends: whatever the resampler holds back from one buffer
/// comes out with the next, so a recording converted buffer by buffer matches it converted whole.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;

    virtual AudioFormat inputFormat() const = 0;
    virtual AudioFormat outputFormat() const = 0;

    /// Consumes all of `input` (in inputFormat) and writes what the stream yields now into `output`
    /// (in outputFormat), up to its frameCapacity; output.frameLength tells how many frames that is.
    /// nullopt on success. A capacity of floor(frames × outRate / inRate) + 64 is always enough.
    virtual std::optional<AudioError> convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) = 0;
};

}  // namespace velmora::platform
