/*
 * Tests the soxr-backed converter that turns PCM at any rate and channel count into 16 kHz mono.
 * The convert helper cuts a synthetic two-tone signal into tap-sized buffers and feeds each one to
 * a single converter, whose resampler state carries over between calls. It then joins the frames
 * each call reports. The tests check per-buffer output lengths at 48 kHz, check that piecewise and
 * whole conversions agree and have the expected loudness, and check that unusable formats and
 * buffers of another format are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "velmora/linux/SoxrAudioConverter.hpp"

namespace {

using velmora::linux_backend::SoxrAudioConverter;
using velmora::platform::AudioFormat;
using velmora::platform::AudioPCMBuffer;

const AudioFormat kTarget{16000, 1};

// Output capacity is the frame count the rate ratio yields, rounded down, plus 64 frames of
// headroom for soxr releasing more in one call than the ratio gives; for example, 4096 frames at
// 48 kHz gives floor(1365.33) + 64 = 1429, the ceiling the first test checks.
std::uint32_t capacityFor(std::uint32_t frames, double inputRate) {
    return static_cast<std::uint32_t>(std::floor(frames * (16000.0 / inputRate))) + 64;
}

// Interleaved samples: every channel gets a 0.4-amplitude 440 Hz sine plus a 0.1-amplitude sine at
// 1000 Hz + 700 Hz per channel index, so channels differ only in the smaller part and no sample
// exceeds 0.5 in magnitude.
std::vector<float> tone(double rate, std::size_t frames, std::uint32_t channels) {
    std::vector<float> s(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto t = static_cast<double>(f) / rate;
        for (std::uint32_t c = 0; c < channels; ++c) {
            s[f * channels + c] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                                     0.1 * std::sin(2 * std::numbers::pi * (1000.0 + 700.0 * c) * t));
        }
    }
    return s;
}

// Converts `input` in pieces of `piece` frames, the way a tap feeds the converter.
std::vector<float> convert(SoxrAudioConverter& converter, const std::vector<float>& input, std::uint32_t piece,
                           std::vector<std::uint32_t>* lengths = nullptr) {
    const AudioFormat in = converter.inputFormat();
    const std::size_t total = input.size() / in.channelCount;
    std::vector<float> out;
    // The last piece may be short; for example, 72000 frames cut by 256 ends with a piece of 72000
    // - 71936 = 64 frames.
    for (std::size_t first = 0; first < total; first += piece) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(piece, total - first));
        AudioPCMBuffer buffer(in, frames);
        buffer.frameLength = frames;
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(first * in.channelCount),
                    std::size_t{frames} * in.channelCount, buffer.samples.begin());
        // A fresh output buffer on each call; only its first frameLength samples are appended
        // below, so the unused capacity never reaches the result.
        AudioPCMBuffer output(kTarget, capacityFor(frames, in.sampleRate));
        const auto error = converter.convert(buffer, output);
        // The streamed message is evaluated only when the expectation fails, that is, only when
        // the error holds a value.
        EXPECT_FALSE(error.has_value()) << error->localizedDescription;
        if (lengths) lengths->push_back(output.frameLength);
        out.insert(out.end(), output.samples.begin(), output.samples.begin() + output.frameLength);
    }
    return out;
}

TEST(SoxrConverter, TapSizedBuffersAt48kGiveAThirdOfTheirFrames) {
    auto converter = SoxrAudioConverter::make({48000, 1}, kTarget);
    ASSERT_NE(converter, nullptr);
    std::vector<std::uint32_t> lengths;
    // Thirty buffers of 4096 frames, which is 2.56 s of input at 48 kHz.
    convert(*converter, tone(48000, 4096 * 30, 1), 4096, &lengths);
    // soxr works in blocks of its own, so single buffers give somewhat more or less than 1365 frames
    // (never more than the 1429 that fit); what has come out in total keeps within one buffer's worth
    // of 1365.33 per buffer, the filter's delay held back inside.
    std::size_t total = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_LE(lengths[i], 1429u) << "buffer " << i;
        total += lengths[i];
        // Ideal running total after buffer i; for example, after the third buffer (i = 2) it is 3
        // × 4096 / 3 = 4096 frames.
        const double expected = static_cast<double>(i + 1) * 4096.0 / 3.0;
        EXPECT_LE(static_cast<double>(total), expected + 1) << "after buffer " << i;
        // The lower bound starts at the second buffer, because the first one can lose most of its
        // frames to the filter's delay.
        if (i >= 1) {
            EXPECT_GE(static_cast<double>(total), expected - 1429) << "after buffer " << i;
        }
    }
    // The average over buffers 2 to 30 leaves out the first buffer, which alone bears the start-up
    // delay.
    const double steady = static_cast<double>(total - lengths[0]) / static_cast<double>(lengths.size() - 1);
    EXPECT_NEAR(steady, 1365.33, 40.0);
}

// One parameter set: input sample rate, channel count, and the frames fed per convert call.
struct StreamCase {
    double rate;
    std::uint32_t channels;
    std::uint32_t piece;
};

class SoxrStreams : public ::testing::TestWithParam<StreamCase> {};

// The resampler's state runs on across buffers: small pieces give what one whole buffer gives.
TEST_P(SoxrStreams, ManySmallBuffersMatchOneWholeConversion) {
    const auto [rate, channels, piece] = GetParam();
    // 1.5 s of tone at the case's rate, which should yield about 24000 frames at 16 kHz; the
    // assertion at 97 needs more than 22400 of them.
    const auto input = tone(rate, static_cast<std::size_t>(rate * 1.5), channels);
    auto whole = SoxrAudioConverter::make({rate, channels}, kTarget);
    auto pieces = SoxrAudioConverter::make({rate, channels}, kTarget);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(pieces, nullptr);
    // The whole input goes through in one piece, as the reference for the piecewise run.
    const auto a = convert(*whole, input, static_cast<std::uint32_t>(input.size() / channels));
    const auto b = convert(*pieces, input, piece);

    // Pieces may come out a little later; what both have must agree sample for sample.
    const std::size_t common = std::min(a.size(), b.size());
    ASSERT_GT(common, static_cast<std::size_t>(16000 * 1.4));
    double worst = 0;
    for (std::size_t i = 0; i < common; ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_LT(worst, 1e-4);

    // And it is the tone, downmixed: past the filter's start-up, the 440 Hz part dominates.
    double energy = 0;
    // The first 4000 output samples (0.25 s) are skipped so that the filter's start-up does not
    // lower the measured level.
    for (std::size_t i = 4000; i < common; ++i) energy += static_cast<double>(b[i]) * b[i];
    const double rms = std::sqrt(energy / static_cast<double>(common - 4000));
    // The target is the RMS of a 0.4 sine and a 0.1 sine summed: sqrt(0.08 + 0.005) ≈ 0.292.
    EXPECT_NEAR(rms, std::sqrt(0.4 * 0.4 / 2 + 0.1 * 0.1 / 2), 0.02);
}

// Cases range from 17-frame pieces to whole tap buffers, and include a 16 kHz input whose rate
// equals the target's. Each test is named like 48000Hz_1ch_by256.
INSTANTIATE_TEST_SUITE_P(Formats, SoxrStreams,
                         ::testing::Values(StreamCase{48000, 1, 256}, StreamCase{48000, 2, 4096},
                                           StreamCase{44100, 1, 1000}, StreamCase{44100, 2, 17},
                                           StreamCase{16000, 1, 333}, StreamCase{22050, 1, 4096}),
                         [](const auto& testCase) {
                             // The rate is cast to int so the generated name carries no decimal
                             // point.
                             return std::to_string(static_cast<int>(testCase.param.rate)) + "Hz_" +
                                    std::to_string(testCase.param.channels) + "ch_by" + std::to_string(testCase.param.piece);
                         });

TEST(SoxrConverter, CreationFailsForUnusableFormats) {
    EXPECT_EQ(SoxrAudioConverter::make(AudioFormat{}, kTarget), nullptr);  // no input device
    // An input that is usable on its own is still refused when the target asks for three channels.
    EXPECT_EQ(SoxrAudioConverter::make({48000, 2}, {16000, 3}), nullptr);
    std::string why;
    // With a zero sample rate, the converter also writes a reason through the optional string
    // pointer.
    EXPECT_EQ(SoxrAudioConverter::make({0, 1}, kTarget, &why), nullptr);
    EXPECT_FALSE(why.empty());
}

// The converter is set up for 48 kHz, and the buffer arrives at 44.1 kHz.
TEST(SoxrConverter, RefusesABufferOfAnotherFormat) {
    auto converter = SoxrAudioConverter::make({48000, 1}, kTarget);
    AudioPCMBuffer wrong({44100, 1}, 4096);
    wrong.frameLength = 4096;
    AudioPCMBuffer out(kTarget, 2000);
    const auto error = converter->convert(wrong, out);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->localizedDescription.empty());
    // A refused conversion leaves the output with no frames, so callers that append frameLength
    // samples append nothing.
    EXPECT_EQ(out.frameLength, 0u);
}

}  // namespace
