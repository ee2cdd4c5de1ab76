// Live recogniser measurements on festival's natural voice, fed in 1024-frame 16 kHz mono buffers at
// real-time pace as a capture tap would: time to the first partial, the decoder thread's CPU time as a
// fraction of the audio while streaming, and the time from the end of the audio to the final result,
// for about 3, 5, 15 and 29 s of speech; then the same audio handed over all at once.
//   velmora_recognizer_bench [runs]
// Needs festival (festvox-us-slt-hts) or espeak-ng, sox and the pocketsphinx-en-us model.

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxRecognizer.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using Clock = std::chrono::steady_clock;
using velmora::linux_backend::PocketSphinxRecognizer;
using velmora::linux_backend::PocketSphinxRecognizerFactory;
using velmora::platform::AudioFormat;
using velmora::platform::AudioPCMBuffer;
using velmora::platform::SpeechError;
using velmora::platform::SpeechRecognitionResult;

// Every sample count in this file becomes seconds through this rate, and each buffer handed to the
// recogniser is declared at it.
constexpr double kRate = 16000;
// At 16 kHz one buffer is 1024 / 16000 = 64 ms of audio, so real-time pacing appends one about
// every 64 ms.
constexpr std::uint32_t kTapFrames = 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the upper middle for an even count (four values give the third smallest); it needs at
// least one value, which main keeps by clamping runs to 1 or more.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The text is the reference that the heard transcript is scored against, word by word.
struct Speech {
    std::vector<float> samples;
    std::string text;
    double duration() const { return static_cast<double>(samples.size()) / kRate; }
};

// Whole sentences one after another, as close to `target` seconds as the sentences allow (trying
// every sentence as the first one).
std::optional<Speech> speech(double target, const fs::path& folder) {
    // Each sentence is synthesized once per process and reused for every target length; after a
    // failed synthesis a later call resumes at the same sentence.
    static std::vector<std::vector<float>> spoken;
    const auto& sentences = vt::everydaySentences();
    while (spoken.size() < sentences.size()) {
        const auto wav = folder / ("s" + std::to_string(spoken.size()) + ".wav");
        if (!vt::synthesizeNatural(sentences[spoken.size()], wav)) return std::nullopt;
        spoken.push_back(vt::readWav(wav));
    }
    auto length = [](std::size_t samples) { return static_cast<double>(samples) / kRate; };
    std::optional<Speech> best;
    // From each starting sentence, sentences are added in order, wrapping round, while the next
    // one brings the length nearer the target; the first is taken even if it overshoots. With a 5
    // s target, 4 s so far and a 2 s sentence next, |6 − 5| = 1 is not below |4 − 5| = 1, so it
    // stops.
    for (std::size_t first = 0; first < sentences.size(); ++first) {
        Speech candidate;
        for (std::size_t i = first;; ++i) {
            const auto& next = spoken[i % spoken.size()];
            const double now = candidate.duration();
            if (!candidate.samples.empty() &&
                std::abs(length(candidate.samples.size() + next.size()) - target) >= std::abs(now - target)) {
                break;
            }
            candidate.samples.insert(candidate.samples.end(), next.begin(), next.end());
            // Uses the same wrapped index as the samples so the reference words follow the audio.
            candidate.text += sentences[i % sentences.size()] + " ";
        }
        // A strict comparison keeps the earliest starting sentence when two candidates are equally
        // close.
        if (!best || std::abs(candidate.duration() - target) < std::abs(best->duration() - target)) best = candidate;
    }
    return best;
}

// CPU time of another thread.
double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The two first-partial fields stay at -1 when no partial arrives.
struct Run {
    double firstPartialWall = -1;  // since the first buffer
    double firstPartialAudio = -1; // audio handed over by then
    double streamingCpu = 0;       // decoder CPU until the end of the audio
    double finalDecode = 0;        // end of the audio → final result
    std::string heard;
    std::string error;
};

class Bench {
public:
    // The constructor waits until the callback has stored cpuClock_, so run never reads an unset
    // clock; the task is kept in a local until then.
    explicit Bench(std::shared_ptr<PocketSphinxRecognizer> recognizer) : sr_(std::move(recognizer)) {
        // An empty recognition, to learn the decoder thread (its CPU clock).
        auto request = sr_->makeBufferRequest(false);
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        auto task = sr_->recognitionTask(request, [&](auto, auto) {
            pthread_getcpuclockid(pthread_self(), &cpuClock_);
            std::lock_guard lock(m);
            finished = true;
            done.notify_all();
        });
        // With no audio appended, ending the audio is what brings the callback that records the
        // clock.
        request->endAudio();
        std::unique_lock lock(m);
        done.wait(lock, [&] { return finished; });
    }

    // `speed` times real time; 0: everything at once.
    Run run(const Speech& speech, double speed) {
        Run result;
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        // Written by the feeding loop without the mutex and read inside the callback, hence
        // atomic.
        std::atomic<double> audioFed{0};
        Clock::time_point start, ended, finalAt;
        auto request = sr_->makeBufferRequest(true);
        // Read before the task starts, so streaming CPU includes the decoder's start-up work for
        // this request.
        const double cpuBefore = threadCpuSeconds(cpuClock_);
        auto task = sr_->recognitionTask(request, [&](std::optional<SpeechRecognitionResult> r,
                                                      std::optional<SpeechError> e) {
            const auto now = Clock::now();
            std::lock_guard lock(m);
            if (e) {
                result.error = e->localizedDescription;
            } else if (r && !r->isFinal && result.firstPartialWall < 0) {
                result.firstPartialWall = seconds(now - start);
                result.firstPartialAudio = audioFed;
            } else if (r && r->isFinal) {
                result.heard = r->formattedString;
                finalAt = now;
            }
            // Partials never end the wait; only an error or the final result does.
            if (e || (r && r->isFinal)) {
                finished = true;
                done.notify_all();
            }
        });
        start = Clock::now();
        // At speed 1 buffer k waits until start + k × 64 ms; at speed 2 until k × 32 ms; at 0
        // nothing waits.
        for (std::size_t at = 0; at < speech.samples.size(); at += kTapFrames) {
            const double position = static_cast<double>(at) / kRate;
            if (speed > 0) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(position / speed)));
            }
            AudioPCMBuffer buffer(AudioFormat{kRate, 1}, kTapFrames);
            // The last buffer may be short: with 50,000 samples it starts at 49,152 and holds 848
            // frames.
            buffer.frameLength = static_cast<std::uint32_t>(std::min<std::size_t>(kTapFrames, speech.samples.size() - at));
            std::copy_n(speech.samples.begin() + static_cast<std::ptrdiff_t>(at), buffer.frameLength, buffer.samples.begin());
            request->append(buffer);
            // Seconds of audio handed over, this buffer included, which the callback reads as
            // firstPartialAudio.
            audioFed = position + buffer.frameLength / kRate;
        }
        // Waits out the last buffer's own length, so the audio ends when a live capture would have
        // ended.
        if (speed > 0) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(speech.duration() / speed)));
        }
        // Read before endAudio, so the final decode's CPU is not counted as streaming.
        result.streamingCpu = threadCpuSeconds(cpuClock_) - cpuBefore;
        ended = Clock::now();
        request->endAudio();
        std::unique_lock lock(m);
        done.wait(lock, [&] { return finished; });
        // finalAt is written under the mutex in the callback, and this read happens after the
        // wait, with the lock held.
        result.finalDecode = seconds(finalAt - ended);
        // Without pacing, the whole run from the first append counts as the time to the final
        // result.
        if (speed == 0) result.finalDecode = seconds(finalAt - start);
        return result;
    }

private:
    std::shared_ptr<PocketSphinxRecognizer> sr_;
    clockid_t cpuClock_{};
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto folder = vt::makeTempFolder("velmora-recognizer-bench");

    const auto loadStart = Clock::now();
    PocketSphinxRecognizerFactory factory("/nonexistent");
    // The cast gives null if the factory returns another recogniser type; the bench needs this
    // type's waitUntilLoaded and loadError.
    auto sr = std::dynamic_pointer_cast<PocketSphinxRecognizer>(factory.make("en-US"));
    if (!sr || !sr->waitUntilLoaded(std::chrono::minutes(2))) {
        std::fprintf(stderr, "the recogniser did not load: %s\n",
                     sr && sr->loadError() ? sr->loadError()->localizedDescription.c_str() : "no recogniser");
        return 1;
    }
    std::printf("model load + pre-warm (own thread): %.3f s\n\n", seconds(Clock::now() - loadStart));
    Bench bench(sr);

    std::printf("streaming at real-time pace, 1024-frame 16 kHz buffers (median of %d runs)\n", runs);
    std::printf("%8s  %13s  %13s  %13s  %13s  %12s  %s\n", "audio", "speech onset", "first partial", "(audio fed)",
                "streaming RTF", "final decode", "WER");
    std::vector<Speech> utterances;
    // All utterances are synthesized before any timing, so synthesis does not share the machine
    // with the measured runs.
    for (double target : {3.0, 5.0, 15.0, 29.0}) {
        auto made = speech(target, folder);
        if (!made) {
            std::fprintf(stderr, "could not synthesize speech (festival or espeak-ng, sox)\n");
            return 1;
        }
        utterances.push_back(std::move(*made));
    }
    for (const auto& utterance : utterances) {
        std::vector<double> first, fed, rtf, final;
        std::string heard;
        for (int r = 0; r < runs; ++r) {
            const auto run = bench.run(utterance, 1.0);
            if (!run.error.empty()) {
                std::fprintf(stderr, "recognition failed: %s\n", run.error.c_str());
                return 1;
            }
            first.push_back(run.firstPartialWall);
            fed.push_back(run.firstPartialAudio);
            // Decoder CPU over audio length: 0.6 s of CPU for 15 s of audio gives 0.04.
            rtf.push_back(run.streamingCpu / utterance.duration());
            final.push_back(run.finalDecode);
            // Only the last run's transcript is kept and scored.
            heard = run.heard;
        }
        const auto errors = vt::countWordErrors(utterance.text, heard);
        // When no sound span is found, the onset column prints 0.
        const auto onset = vt::soundSpan(utterance.samples);
        std::printf("%6.1f s  %11.2f s  %11.2f s  %11.2f s  %13.3f  %10.3f s  %.2f (%zu/%zu)\n", utterance.duration(),
                    onset ? static_cast<double>(onset->begin) / kRate : 0.0, median(first), median(fed), median(rtf), median(final),
                    static_cast<double>(errors.errors) / static_cast<double>(errors.referenceWords), errors.errors,
                    errors.referenceWords);
    }

    std::printf("\nall the audio handed over at once (median of %d runs)\n", runs);
    std::printf("%8s  %12s  %8s\n", "audio", "to final", "RTF");
    for (const auto& utterance : utterances) {
        std::vector<double> total;
        for (int r = 0; r < runs; ++r) total.push_back(bench.run(utterance, 0).finalDecode);
        // Unlike the streaming column, this ratio is wall time to the final result over the
        // audio's length.
        std::printf("%6.1f s  %10.3f s  %8.3f\n", utterance.duration(), median(total), median(total) / utterance.duration());
    }
    std::printf("\npeak RSS: %.1f MiB\n", static_cast<double>(vt::peakRssKiB()) / 1024.0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    fs::remove_all(folder, ec);
    return 0;
}
