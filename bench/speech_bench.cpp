// Speech engine measurements: model load time (with and without the pre-warm decode), recognition
// time as a fraction of the audio's duration for short and long utterances, and peak memory.
//   velmora_speech_bench [runs]
// Needs espeak-ng and sox (the utterances are synthesized) and the pocketsphinx-en-us model.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "DictationCoordinator.hpp"
#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using Clock = std::chrono::steady_clock;
using velmora::linux_backend::PocketSphinxSpeechEngineFactory;
using velmora::platform::DecodingOptions;
using velmora::platform::SpeechEngine;
using velmora::platform::SpeechEngineConfiguration;
using velmora::platform::SpeechEngineOutcome;
using velmora::platform::SpeechError;
using velmora::platform::TranscriptionOutcome;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::shared_ptr<SpeechEngine> create(bool prewarm, double* seconds) {
    PocketSphinxSpeechEngineFactory factory("/nonexistent");
    auto config = velmora::helper::DictationCoordinator::engineConfiguration();
    config.prewarm = prewarm;
    std::promise<SpeechEngineOutcome> done;
    const auto start = Clock::now();
    factory.create(config, [&](SpeechEngineOutcome outcome) { done.set_value(std::move(outcome)); });
    auto outcome = done.get_future().get();
    *seconds = secondsSince(start);
    if (auto* error = std::get_if<SpeechError>(&outcome)) {
        std::fprintf(stderr, "engine creation failed: %s\n", error->localizedDescription.c_str());
        return nullptr;
    }
    return std::get<std::shared_ptr<SpeechEngine>>(outcome);
}

// Sentences spoken one after another until `seconds` of audio, cut there.
std::vector<float> utterance(double seconds, const fs::path& folder) {
    std::vector<float> audio;
    const auto& sentences = vt::everydaySentences();
    for (std::size_t i = 0; audio.size() < static_cast<std::size_t>(seconds * 16000); ++i) {
        const auto wav = folder / ("u" + std::to_string(i) + ".wav");
        if (!vt::synthesize(sentences[i % sentences.size()], wav)) return {};
        const auto part = vt::readWav(wav);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    audio.resize(static_cast<std::size_t>(seconds * 16000));
    return audio;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto folder = vt::makeTempFolder("velmora-speech-bench");

    std::vector<double> loads, warmLoads;
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        if (!create(false, &s)) return 1;
        loads.push_back(s);
        if (!create(true, &s)) return 1;
        warmLoads.push_back(s);
    }
    std::printf("model load:               %.3f s (median of 3)\n", median(loads));
    std::printf("model load + pre-warm:    %.3f s (median of 3)\n", median(warmLoads));

    double ignored = 0;
    auto engine = create(true, &ignored);
    if (!engine) return 1;
    // What the helper passes for every transcription.
    const DecodingOptions options = velmora::helper::DictationCoordinator::decodingOptions();
    for (double length : {3.0, 15.0}) {
        const auto audio = utterance(length, folder);
        if (audio.empty()) {
            std::fprintf(stderr, "could not synthesize speech (espeak-ng, sox)\n");
            return 1;
        }
        std::vector<double> ratios;
        std::string text;
        for (int r = 0; r < runs; ++r) {
            std::promise<TranscriptionOutcome> done;
            const auto start = Clock::now();
            engine->transcribe(audio, options, [&](TranscriptionOutcome o) { done.set_value(std::move(o)); });
            auto outcome = done.get_future().get();
            ratios.push_back(secondsSince(start) / length);
            if (auto* results = std::get_if<0>(&outcome); results && !results->empty()) text = results->front().text;
        }
        std::printf("%4.0f s utterance:  recognition %.3f s, real-time factor %.3f (median of %d; min %.3f, max %.3f)\n",
                    length, median(ratios) * length, median(ratios), runs, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("                   heard: \"%s\"\n", text.c_str());
    }
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(vt::peakRssKiB()) / 1024.0);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
