/*
 * Checks the simulated audio stack against a 16 kHz mono target. The converter resamples and
 * downmixes interleaved float buffers, the engine hands buffers to one tap per bus only while
 * running, and the factory tracks the objects it makes. Helpers build sine input, cut it into
 * buffers at any frame and push it through a converter piece by piece. Each scripted failure is
 * checked to hit one call and leave the next working.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "velmora/sim/SimAudioFactory.hpp"

namespace {

using velmora::platform::AudioFormat;
using velmora::platform::AudioPCMBuffer;
using velmora::sim::SimAudioConverter;
using velmora::sim::SimAudioEngine;
using velmora::sim::SimAudioFactory;

// Every conversion here targets this format; as it is mono, an output's first frameLength samples
// are exactly its frames.
const AudioFormat kTarget{16000, 1};

// Capacity is the rate ratio's floor plus 64 spare frames: 4096 frames at 48 kHz gives
// floor(1365.33) + 64 = 1429, and 37 frames at 8 kHz gives 74 + 64 = 138.
std::uint32_t capacityFor(std::uint32_t frames, double inputRate) {
    return static_cast<std::uint32_t>(std::floor(frames * (16000.0 / inputRate))) + 64;
}

// Takes `frames` frames from frame firstFrame on, so stereo from frame 333 starts at sample 666;
// interleaved must hold at least (firstFrame + frames) × channels samples.
AudioPCMBuffer bufferOf(AudioFormat format, const std::vector<float>& interleaved, std::size_t firstFrame,
                        std::uint32_t frames) {
    AudioPCMBuffer buffer(format, frames);
    buffer.frameLength = frames;
    std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(firstFrame * format.channelCount),
                std::size_t{frames} * format.channelCount, buffer.samples.begin());
    return buffer;
}

// Feeds the whole input through one converter in pieces of `piece` frames, the last one shorter
// (96000 frames by 4096 is 23 full pieces and one of 1792), and joins the outputs; a failed piece
// fails the test but the loop goes on.
std::vector<float> convertInPieces(SimAudioConverter& converter, const std::vector<float>& interleaved,
                                   std::uint32_t piece) {
    const AudioFormat in = converter.inputFormat();
    const std::size_t total = interleaved.size() / in.channelCount;
    std::vector<float> out;
    for (std::size_t first = 0; first < total; first += piece) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(piece, total - first));
        AudioPCMBuffer output(kTarget, capacityFor(frames, in.sampleRate));
        EXPECT_FALSE(converter.convert(bufferOf(in, interleaved, first, frames), output).has_value());
        out.insert(out.end(), output.samples.begin(), output.samples.begin() + output.frameLength);
    }
    return out;
}

// A 440 Hz sine with channel 0 at amplitude 0.5 and the other channels at 0.25, so the channels
// differ.
std::vector<float> sine(double rate, std::size_t frames, std::uint32_t channels) {
    std::vector<float> s(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            s[f * channels + c] = static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / rate)) *
                                  (c == 0 ? 0.5f : 0.25f);
        }
    }
    return s;
}

struct RateCase {
    double inputRate;
    std::uint32_t channels;
    std::uint32_t piece;
};

class SimConverterRates : public ::testing::TestWithParam<RateCase> {};

// Whatever the buffer size, the stream yields the same samples as one whole conversion, and the
// count follows the rate ratio (a 4096-frame buffer at 48 kHz gives 1365 or 1366 frames).
TEST_P(SimConverterRates, StreamMatchesWholeConversionAndRatio) {
    // Two seconds of input: one converter takes it as a single buffer, the other in pieces; the
    // two must agree within 1e-5 and give 32000 frames ± 1, two seconds at 16 kHz.
    const auto [rate, channels, piece] = GetParam();
    const AudioFormat in{rate, channels};
    const auto input = sine(rate, static_cast<std::size_t>(rate * 2), channels);

    SimAudioConverter whole(in, kTarget);
    SimAudioConverter pieces(in, kTarget);
    const auto a = convertInPieces(whole, input, static_cast<std::uint32_t>(input.size() / channels));
    const auto b = convertInPieces(pieces, input, piece);

    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << "sample " << i;
    EXPECT_NEAR(static_cast<double>(a.size()), 32000.0, 1.0);
}

// Covers down-sampling, an unchanged rate and up-sampling from 8 kHz, with pieces from 1 to 4096
// frames; the generator yields names such as 48000Hz_2ch_by333.
INSTANTIATE_TEST_SUITE_P(Rates, SimConverterRates,
                         ::testing::Values(RateCase{48000, 1, 4096}, RateCase{48000, 2, 333}, RateCase{44100, 1, 4096},
                                           RateCase{44100, 2, 1}, RateCase{16000, 1, 100}, RateCase{8000, 1, 37}),
                         [](const auto& testCase) {
                             return std::to_string(static_cast<int>(testCase.param.inputRate)) + "Hz_" +
                                    std::to_string(testCase.param.channels) + "ch_by" + std::to_string(testCase.param.piece);
                         });

TEST(SimConverter, DownmixAveragesChannels) {
    // Same rate in and out, so 4 frames come back, each the mean of its pair: (1,0)→0.5,
    // (0.5,0.5)→0.5, (−1,0)→−0.5, (0.2,0.4)→0.3, the last with a tolerance for float rounding; 68
    // is capacityFor(4, 16000).
    SimAudioConverter converter({16000, 2}, kTarget);
    AudioPCMBuffer in({16000, 2}, 4);
    in.frameLength = 4;
    in.samples = {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 0.0f, 0.2f, 0.4f};
    AudioPCMBuffer out(kTarget, 68);
    ASSERT_FALSE(converter.convert(in, out).has_value());
    ASSERT_EQ(out.frameLength, 4u);
    EXPECT_FLOAT_EQ(out.samples[0], 0.5f);
    EXPECT_FLOAT_EQ(out.samples[1], 0.5f);
    EXPECT_FLOAT_EQ(out.samples[2], -0.5f);
    EXPECT_NEAR(out.samples[3], 0.3f, 1e-6f);
}

TEST(SimConverter, ScriptedFailureLosesOneBufferAndTheStreamGoesOn) {
    SimAudioConverter converter({48000, 1}, kTarget);
    const auto input = sine(48000, 4096 * 3, 1);
    AudioPCMBuffer out(kTarget, capacityFor(4096, 48000));

    // Only the second buffer takes the scripted failure: it returns that text and no frames, and
    // the third again gives at least 1365 frames, the floor of 4096 × 16000 / 48000.
    ASSERT_FALSE(converter.convert(bufferOf({48000, 1}, input, 0, 4096), out).has_value());
    converter.failNextConversion("The operation couldn’t be completed.");
    const auto error = converter.convert(bufferOf({48000, 1}, input, 4096, 4096), out);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->localizedDescription, "The operation couldn’t be completed.");
    EXPECT_EQ(out.frameLength, 0u);
    EXPECT_FALSE(converter.convert(bufferOf({48000, 1}, input, 8192, 4096), out).has_value());
    EXPECT_GE(out.frameLength, 1365u);
}

TEST(SimConverter, RefusesWrongFormatsAndTooSmallOutput) {
    SimAudioConverter converter({48000, 1}, kTarget);
    const auto input = sine(48000, 4096, 1);
    // Refused in turn: 100 frames for about 1365, an output at 48 kHz instead of the target, and
    // an input labelled 44.1 kHz for a converter made for 48 kHz.
    AudioPCMBuffer small(kTarget, 100);
    EXPECT_TRUE(converter.convert(bufferOf({48000, 1}, input, 0, 4096), small).has_value());
    AudioPCMBuffer wrongOut({48000, 1}, 2000);
    EXPECT_TRUE(converter.convert(bufferOf({48000, 1}, input, 0, 4096), wrongOut).has_value());
    AudioPCMBuffer out(kTarget, 2000);
    EXPECT_TRUE(converter.convert(bufferOf({44100, 1}, input, 0, 4096), out).has_value());
}

TEST(SimEngine, OneTapPerBusAndASecondInstallIsAnError) {
    SimAudioEngine engine({44100, 2});
    const auto format = engine.inputFormat(0);
    EXPECT_EQ(format, (AudioFormat{44100, 2}));
    ASSERT_FALSE(engine.installTap(0, 4096, format, [](const AudioPCMBuffer&) {}).has_value());

    // The second tap on bus 0 is refused with a description and counted as a duplicate, not as an
    // install.
    const auto second = engine.installTap(0, 4096, format, [](const AudioPCMBuffer&) {});
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->localizedDescription.empty());
    EXPECT_EQ(engine.duplicateTapCount(), 1);
    EXPECT_EQ(engine.tapInstallCount(), 1);

    engine.removeTap(0);
    EXPECT_FALSE(engine.hasTap());
    EXPECT_FALSE(engine.installTap(0, 1024, format, [](const AudioPCMBuffer&) {}).has_value());
    EXPECT_EQ(engine.tapInstallCount(), 2);
    EXPECT_EQ(engine.tapBufferSize(), 1024u);

    // Bus 1 is refused while bus 0 holds a tap, and an empty format is refused on a free bus 0.
    EXPECT_TRUE(engine.installTap(1, 4096, format, [](const AudioPCMBuffer&) {}).has_value());
    engine.removeTap(0);
    EXPECT_TRUE(engine.installTap(0, 4096, AudioFormat{}, [](const AudioPCMBuffer&) {}).has_value());
}

TEST(SimEngine, BuffersReachTheTapOnlyWhileRunning) {
    SimAudioEngine engine({16000, 1});
    std::vector<std::uint32_t> lengths;
    ASSERT_FALSE(engine.installTap(0, 4096, {16000, 1}, [&](const AudioPCMBuffer& b) { lengths.push_back(b.frameLength); })
                     .has_value());
    const std::vector<float> tenThousand(10000, 0.1f);

    EXPECT_EQ(engine.deliverSamples(tenThousand), 0u);  // not started
    ASSERT_FALSE(engine.start().has_value());
    EXPECT_TRUE(engine.isRunning());
    // 10000 samples are cut at the tap's 4096 frames into 4096, 4096 and the remaining 1808; the
    // return counts the buffers delivered.
    EXPECT_EQ(engine.deliverSamples(tenThousand), 3u);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{4096, 4096, 1808}));

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.deliverSamples(tenThousand), 0u);
    EXPECT_EQ(lengths.size(), 3u);
}

TEST(SimEngine, ScriptedStartFailureHappensOnce) {
    SimAudioEngine engine;
    // The scripted text and code come back from the next start only; the start after it runs.
    engine.failNextStart("The device is busy.", 561015905);
    const auto error = engine.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->localizedDescription, "The device is busy.");
    EXPECT_EQ(error->code, 561015905);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.start().has_value());
    EXPECT_TRUE(engine.isRunning());
}

TEST(SimFactory, TracksLiveObjectsAndScriptedConverterFailure) {
    SimAudioFactory factory;
    factory.setInputFormat({44100, 1});
    {
        auto engine = factory.makeEngine();
        EXPECT_EQ(factory.lastEngine(), engine.get());
        EXPECT_EQ(engine->inputFormat(0), (AudioFormat{44100, 1}));
    }
    EXPECT_EQ(factory.lastEngine(), nullptr);
    EXPECT_EQ(factory.enginesMade(), 1);

    // A scripted failure and an empty input format each give null; neither is counted, so
    // convertersMade is 1 after the next success.
    factory.failNextConverterCreation();
    EXPECT_EQ(factory.makeConverter({44100, 1}, kTarget), nullptr);
    EXPECT_EQ(factory.makeConverter(AudioFormat{}, kTarget), nullptr);  // no input device
    auto converter = factory.makeConverter({44100, 1}, kTarget);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(factory.lastConverter(), converter.get());
    EXPECT_EQ(factory.convertersMade(), 1);
}

}  // namespace
