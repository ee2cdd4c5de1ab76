/*
 * Resamples and remaps interleaved float PCM from one format to another by linear interpolation,
 * and carries state between calls so that consecutive buffers join without a seam. Between calls
 * the converter keeps two things: the last frame of the previous buffer, already in the output
 * channel layout, and a fractional read position. Each convert call puts that saved frame in front
 * of the new frames, samples the result at step-sized intervals, and then rebases the position for
 * the next buffer. A description passed to failNextConversion makes only the next call fail, and
 * every call is counted, including failed ones.
 */
#include "velmora/sim/SimAudioConverter.hpp"

#include <cmath>

namespace velmora::sim {

using platform::AudioError;
using platform::AudioFormat;
using platform::AudioPCMBuffer;

// step_ is the number of input frames consumed per output frame; 48000 to 16000 gives 3. previous_
// starts silent, so the first buffer interpolates up from zero.
SimAudioConverter::SimAudioConverter(AudioFormat from, AudioFormat to)
    : from_(from), to_(to), step_(from.sampleRate / to.sampleRate), previous_(to.channelCount, 0.0f) {}

void SimAudioConverter::failNextConversion(std::string description) { nextFailure_ = std::move(description); }

std::optional<AudioError> SimAudioConverter::convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) {
    ++conversions_;
    // The length is cleared before any check, so every error return leaves the output empty.
    output.frameLength = 0;
    // The injected failure is consumed once and comes before the format checks, so it fires even
    // for mismatched buffers.
    if (nextFailure_) {
        AudioError error{-50, std::move(*nextFailure_)};
        nextFailure_.reset();
        return error;
    }
    if (input.format != from_) return AudioError{-50, "The buffer's format is not the converter's input format."};
    if (output.format != to_) return AudioError{-50, "The output buffer's format is not the converter's output format."};

    const std::uint32_t inCh = from_.channelCount;
    const std::uint32_t outCh = to_.channelCount;
    const std::size_t frames = input.frameLength;

    // Frame 0 is the previous buffer's last frame; the new frames follow. Channels are mapped by
    // averaging into mono, or copied (the last input channel repeated) otherwise.
    scratch_.assign((frames + 1) * outCh, 0.0f);
    for (std::uint32_t c = 0; c < outCh; ++c) scratch_[c] = previous_[c];
    for (std::size_t f = 0; f < frames; ++f) {
        const float* in = input.data() + f * inCh;
        float* out = scratch_.data() + (f + 1) * outCh;
        if (outCh == 1) {
            float sum = 0;
            for (std::uint32_t c = 0; c < inCh; ++c) sum += in[c];
            out[0] = sum / static_cast<float>(inCh);
        } else {
            for (std::uint32_t c = 0; c < outCh; ++c) out[c] = in[std::min(c, inCh - 1)];
        }
    }

    std::uint32_t written = 0;
    // position_ counts scratch frames, where 0 is the carried frame. Example: step 3, position 0
    // and 10 frames write outputs at 0, 3, 6 and 9; position then reaches 12, and the rebase below
    // leaves it at 2 for the next call.
    while (position_ <= static_cast<double>(frames)) {
        // On this error frameLength stays 0, but position_ has already advanced for the frames
        // written.
        if (written == output.frameCapacity) {
            return AudioError{-50, "The output buffer is too small for the converted audio."};
        }
        const auto i = static_cast<std::size_t>(std::floor(position_));
        const auto t = static_cast<float>(position_ - static_cast<double>(i));
        for (std::uint32_t c = 0; c < outCh; ++c) {
            const float a = scratch_[i * outCh + c];
            // At the last scratch frame there is no following frame, so that frame is held.
            const float b = i < frames ? scratch_[(i + 1) * outCh + c] : a;
            output.data()[written * outCh + c] = a + (b - a) * t;
        }
        ++written;
        position_ += step_;
    }
    // Scratch frame `frames` becomes the next call's frame 0, so the position moves back by
    // `frames`.
    position_ -= static_cast<double>(frames);
    for (std::uint32_t c = 0; c < outCh; ++c) previous_[c] = scratch_[frames * outCh + c];
    output.frameLength = written;
    return std::nullopt;
}

}  // namespace velmora::sim
