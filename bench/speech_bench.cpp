// Speech engine measurements: model load time (with and without the pre-warm decode), recognition
// time as a fraction of the audio's duration for short and long utterances, the time left after the
// end of a recording that the engine looked at while it was made (fed in real time, as the helper's
// tap does), and peak memory.
//   velmora_speech_bench [runs] [--lookahead-only]
// Needs espeak-ng and sox (the utterances are synthesized) and the pocketsphinx-en-us model.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DictationCoordinator.hpp"
#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxSpeechEngine.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using Clock = std::chrono::steady_clock;
using velmora::linux_backend::PocketSphinxSpeechEngine;
using velmora::linux_backend::PocketSphinxSpeechEngineFactory;
using velmora::platform::DecodingOptions;
using velmora::platform::SpeechEngine;
using velmora::platform::SpeechEngineConfiguration;
using velmora::platform::SpeechEngineOutcome;
using velmora::platform::SpeechError;
using velmora::platform::TranscriptionOutcome;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts a copy and takes the element at index size/2, so for an even count it is the upper of the
// two middle values (four times → index 2).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds an engine through the factory and blocks until its callback delivers the outcome. The
// measured time covers loading and, when `prewarm` is set, the warm-up decode. On a SpeechError it
// prints the description and returns nullptr, but `*seconds` is still written.
std::shared_ptr<SpeechEngine> create(bool prewarm, double* seconds) {
    PocketSphinxSpeechEngineFactory factory("/nonexistent");
    auto config = velmora::helper::DictationCoordinator::engineConfiguration();
    config.prewarm = prewarm;
    std::promise<SpeechEngineOutcome> done;
    const auto start = Clock::now();
    // The lambda captures `done` by reference, so the callback must run before this function
    // returns; the get() below waits for it.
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
    // At 16000 samples a second, 3 s needs 48000 samples. Sentences repeat through `i % size`
    // until there are enough.
    for (std::size_t i = 0; audio.size() < static_cast<std::size_t>(seconds * 16000); ++i) {
        const auto wav = folder / ("u" + std::to_string(i) + ".wav");
        // Any failed synthesis returns an empty vector, which main reports as missing espeak-ng or
        // sox.
        if (!vt::synthesize(sentences[i % sentences.size()], wav)) return {};
        const auto part = vt::readWav(wav);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    // Cuts the last sentence mid-way so the audio is exactly `seconds` long.
    audio.resize(static_cast<std::size_t>(seconds * 16000));
    return audio;
}

}  // namespace

// 3 s recordings of three dozen sentences fed to a look-ahead in 4096-sample buffers at the pace of
// speech; the time from the end of the recording to the text, against a whole decode of the same
// audio, and both word error rates.
bool lookaheadBench(const fs::path& folder, bool natural) {
    double ignored = 0;
    auto made = create(true, &ignored);
    // beginLookahead and counts belong to the concrete PocketSphinx engine, so any other engine
    // type ends the bench with false.
    auto engine = std::dynamic_pointer_cast<PocketSphinxSpeechEngine>(made);
    if (!engine) return false;
    const DecodingOptions options = velmora::helper::DictationCoordinator::decodingOptions();
    // Waits for one transcription and returns the first result's text, or an empty string when the
    // outcome holds no results.
    auto run = [&](const std::vector<float>& audio) {
        std::promise<TranscriptionOutcome> done;
        engine->transcribe(audio, options, [&](TranscriptionOutcome o) { done.set_value(std::move(o)); });
        auto outcome = done.get_future().get();
        auto* results = std::get_if<0>(&outcome);
        return results && !results->empty() ? results->front().text : std::string();
    };
    std::vector<double> wholeTimes, aheadTimes;
    vt::WordErrors wholeErrors, aheadErrors;
    auto sentences = vt::everydaySentences();
    sentences.insert(sentences.end(), vt::moreSentences().begin(), vt::moreSentences().end());
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto wav = folder / ("l" + std::to_string(i) + ".wav");
        if (!(natural ? vt::synthesizeNatural(sentences[i], wav) : vt::synthesize(sentences[i], wav))) return false;
        auto audio = vt::readWav(wav);
        // Pads with silence or cuts to exactly 48000 samples (3 s).
        audio.resize(16000 * 3, 0.0f);
        auto start = Clock::now();
        // The whole decode runs before any look-ahead of this audio begins, as the baseline.
        const auto wholeText = run(audio);
        wholeTimes.push_back(secondsSince(start));
        auto ahead = engine->beginLookahead();
        const auto began = Clock::now();
        // Chunk `at` is sent once at/16000 s have passed since `began`; e.g. at=4096 waits 256000
        // µs. Twelve chunks are sent, and the last holds 48000 − 45056 = 2944 samples.
        for (std::size_t at = 0; at < audio.size(); at += 4096) {
            std::this_thread::sleep_until(began + std::chrono::microseconds(at * 1000000 / 16000));
            ahead->append(audio.data() + at, std::min<std::size_t>(4096, audio.size() - at));
        }
        // The clock starts right after the last chunk, so this decode measures the end of the
        // recording → text after the look-ahead saw the same audio.
        start = Clock::now();
        const auto aheadText = run(audio);
        aheadTimes.push_back(secondsSince(start));
        // Both texts are scored against the same reference sentence, and each total gets its own
        // errors and word count.
        for (auto [text, sum] : {std::pair{wholeText, &wholeErrors}, std::pair{aheadText, &aheadErrors}}) {
            const auto e = vt::countWordErrors(sentences[i], text);
            sum->errors += e.errors;
            sum->referenceWords += e.referenceWords;
        }
    }
    // The counts cover every sentence of this call, because each call creates its own engine.
    const auto counts = engine->counts();
    std::printf("%-9s 3 s recordings: end → text %.3f s looked ahead (used %d of %zu, %d restarts), %.3f s whole "
                "(medians); word errors %zu vs %zu of %zu\n",
                natural ? "festival" : "espeak-ng", median(aheadTimes), counts.lookaheadUsed, sentences.size(),
                counts.lookaheadRestarts, median(wholeTimes), aheadErrors.errors, wholeErrors.errors,
                wholeErrors.referenceWords);
    return true;
}

int main(int argc, char** argv) {
    // A non-numeric or zero argument gives atoi 0, which is raised to 1. The default is 5 runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The flag is read only as the second argument, so a run count must come before it.
    const bool lookaheadOnly = argc > 2 && std::string(argv[2]) == "--lookahead-only";
    const auto folder = vt::makeTempFolder("velmora-speech-bench");
    if (lookaheadOnly) {
        // The natural voice runs first, and a failure there skips the espeak-ng pass.
        const bool ok = lookaheadBench(folder, true) && lookaheadBench(folder, false);
        fs::remove_all(folder);
        return ok ? 0 : 1;
    }

    std::vector<double> loads, warmLoads;
    // Cold and pre-warmed creation alternate, three of each.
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
            // Real-time factor: e.g. 0.6 s for the 3 s clip gives 0.2.
            ratios.push_back(secondsSince(start) / length);
            // Keeps the text of the last run that returned a non-empty result list.
            if (auto* results = std::get_if<0>(&outcome); results && !results->empty()) text = results->front().text;
        }
        // The length is fixed within the loop, so median ratio × length equals the median
        // recognition time.
        std::printf("%4.0f s utterance:  recognition %.3f s, real-time factor %.3f (median of %d; min %.3f, max %.3f)\n",
                    length, median(ratios) * length, median(ratios), runs, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("                   heard: \"%s\"\n", text.c_str());
    }
    if (!lookaheadBench(folder, true) || !lookaheadBench(folder, false)) return 1;
    // peakRssKiB is in KiB; dividing by 1024 gives MiB.
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(vt::peakRssKiB()) / 1024.0);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(folder, ec);
    return 0;
}
