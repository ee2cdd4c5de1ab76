/*
 * Converts interleaved float PCM between sample rates with soxr, mixing all channels down to mono
 * first where asked. make checks both formats and builds a resampler for the output channel count.
 * convert mixes, feeds the whole input through soxr, appends all output to pending_ and hands out
 * what the output buffer holds. Output not yet handed out, and samples soxr keeps buffered, carry
 * over to the next call, so calls must follow stream order.
 */
#include "velmora/linux/SoxrAudioConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace velmora::linux_backend {

using platform::AudioError;
using platform::AudioFormat;
using platform::AudioPCMBuffer;

std::unique_ptr<SoxrAudioConverter> SoxrAudioConverter::make(AudioFormat from, AudioFormat to, std::string* error) {
    if (!from.isValid() || !to.isValid()) {
        if (error) *error = "The input or output format is invalid.";
        return nullptr;
    }
    // Downmixing happens in convert before resampling, so soxr only ever sees to.channelCount
    // channels.
    if (to.channelCount != from.channelCount && to.channelCount != 1) {
        if (error) *error = "Only same-count or down-to-mono channel conversions are supported.";
        return nullptr;
    }
    soxr_error_t failure = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t resampler = soxr_create(from.sampleRate, to.sampleRate, to.channelCount, &failure, &io, &quality, nullptr);
    if (!resampler || failure) {
        if (error) *error = std::string("The resampler could not be created: ") + (failure ? failure : "unknown");
        if (resampler) soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<SoxrAudioConverter>(new SoxrAudioConverter(from, to, resampler));
}

SoxrAudioConverter::SoxrAudioConverter(AudioFormat from, AudioFormat to, soxr* resampler)
    : from_(from), to_(to), soxr_(resampler) {}

SoxrAudioConverter::~SoxrAudioConverter() { soxr_delete(soxr_); }

std::optional<AudioError> SoxrAudioConverter::convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) {
    // Cleared first so that every error return leaves an empty output.
    output.frameLength = 0;
    if (input.format != from_) return AudioError{-50, "The buffer's format is not the converter's input format."};
    if (output.format != to_) return AudioError{-50, "The output buffer's format is not the converter's output format."};
    const std::size_t inCh = from_.channelCount;
    const std::size_t outCh = to_.channelCount;
    // A frameLength beyond the samples actually present is clamped to the whole frames in the
    // buffer.
    const std::size_t frames = std::min<std::size_t>(input.frameLength, input.samples.size() / inCh);

    const float* source = input.data();
    if (outCh != inCh) {
        mixed_.resize(frames);
        // Averages the channels: a stereo frame of 0.5 and -0.1 becomes 0.2.
        const float scale = 1.0f / static_cast<float>(inCh);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < inCh; ++c) sum += source[f * inCh + c];
            mixed_[f] = sum * scale;
        }
        source = mixed_.data();
    }

    // Feed the whole buffer. soxr may take less input than offered when its output fills up, so go
    // round until the input is used and nothing more comes out. A null input would mean "end of
    // stream", which a recording never says, so an empty buffer still passes a real pointer.
    const std::size_t scratchFrames =
        static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to_.sampleRate / from_.sampleRate)) + 256;
    // Room for every frame the rate ratio can yield, plus slack: 480 frames from 48000 to 16000 Hz
    // gives 160 + 256 = 416 frames.
    scratch_.resize(scratchFrames * outCh);
    static const float kNothing = 0.0f;
    std::size_t consumed = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        std::size_t used = 0;
        std::size_t made = 0;
        // The stride is outCh because source now holds frames of output channels, whether they
        // were mixed or not.
        const float* in = frames > consumed ? source + consumed * outCh : &kNothing;
        if (soxr_error_t failure = soxr_process(soxr_, in, frames - consumed, &used, scratch_.data(), scratchFrames, &made)) {
            return AudioError{-50, std::string("Resampling failed: ") + failure};
        }
        consumed += used;
        pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(made * outCh));
        // A full scratch buffer means more output may be waiting, so only a partly filled one ends
        // the loop once all input is used.
        if (consumed >= frames && made < scratchFrames) break;
        if (used == 0 && made == 0) break;
    }

    // At most frameCapacity frames are handed out; the rest waits in pending_ for the next call.
    const std::size_t give = std::min<std::size_t>(pending_.size() / outCh, output.frameCapacity);
    std::copy_n(pending_.begin(), give * outCh, output.samples.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(give * outCh));
    output.frameLength = static_cast<std::uint32_t>(give);
    return std::nullopt;
}

}  // namespace velmora::linux_backend
