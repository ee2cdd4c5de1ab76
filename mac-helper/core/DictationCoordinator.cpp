#include "DictationCoordinator.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace velmora::helper {

namespace vp = velmora::platform;

namespace {

/// A rate as "48000.0": a fraction is always written, and never more digits than the value needs.
std::string rateText(double rate) {
    char text[64];
    if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 1e15) {
        std::snprintf(text, sizeof text, "%.1f", rate);
        return text;
    }
    auto [end, ec] = std::to_chars(text, text + sizeof text, rate);
    return ec == std::errc{} ? std::string(text, end) : std::string("nan");
}

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Length in bytes of the white space or line break that `text` begins with at `at`, or 0. Covers
/// what the platform counts as white space and newlines: ASCII's, NEL, NBSP and the Unicode spaces
/// and separators.
std::size_t spaceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t left = text.size() - at;
    const unsigned char c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (left >= 2 && c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
    if (left >= 3) {
        const unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
    }
    return 0;
}

/// Length in bytes of the white space that `text` ends with just before `end`, or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    for (std::size_t width = 1; width <= 3 && width <= end; ++width) {
        const std::size_t at = end - width;
        if (spaceAt(text, at) == width) return width;
    }
    return 0;
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const auto n = spaceAt(text.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const auto n = spaceBefore(text.substr(0, end), end);
        if (n == 0) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

// Everything lives here, so the tap and the queued continuations can hold it weakly: work that
// arrives after the coordinator is gone finds nothing and does nothing.
struct DictationCoordinator::State : std::enable_shared_from_this<State> {
    using EngineWaiter = std::function<void(std::shared_ptr<vp::SpeechEngine>)>;

    State(DictationServices s, vp::Queue& audioQueue)
        : services(std::move(s)), audio(audioQueue), engine(services.audio.makeEngine()) {}

    DictationServices services;
    // Every call into the engine (start, stop, the capture's watch) runs on this serial queue: the
    // engine may wait for the sound server there, never on the main thread.
    vp::Queue& audio;
    std::unique_ptr<vp::AudioEngine> engine;
    // Written on the audio queue only while no tap is installed; the tap reads it on the audio thread.
    std::unique_ptr<vp::AudioConverter> converter;
    // The press the engine should be recording for (0: none). Written on the main thread, read on
    // the audio queue, which stops or leaves alone what a later press or release no longer wants.
    std::atomic<std::uint64_t> wanted{0};
    // Audio queue only.
    std::string lastResumeFailure;

    // Main thread only.
    std::shared_ptr<vp::SpeechEngine> speechEngine;
    struct {
        bool finished = false;
        std::shared_ptr<vp::SpeechEngine> result;
        std::vector<EngineWaiter> waiters;
    } speechEngineInitTask;
    TextHandler partialHandler, finalHandler, errorHandler;
    bool sessionDidStart = false;
    // A start whose task has not reached the engine yet, or whose engine is starting on the audio
    // queue; a release cancels it.
    bool startPending = false;
    bool engineStarting = false;
    std::uint64_t startGeneration = 0;

    // Shared with the audio thread, under samplesLock.
    mutable std::mutex samplesLock;
    std::vector<float> collectedSamples;
    bool didCaptureAnyAudio = false;
    // The press whose tap may append (0: none, once released).
    std::uint64_t collecting = 0;
    // The capture ended under the recording at this time (uptime) and has not resumed since.
    std::optional<double> captureLostAt;
    int gaps = 0;  // losses bridged by a resume, and the audio they cost
    double gapSeconds = 0;
    // The speech engine's look-ahead on the recording: it gets every sample collected, in order, so
    // that the transcription at the release finds most of its work done.
    std::shared_ptr<vp::SpeechLookahead> lookahead;

    void log(const std::string& message) const { services.log->log(message); }
    vp::Queue& mainQueue() const { return services.dispatch.main(); }

    static void call(const TextHandler& handler, const std::string& text) {
        // A copy: the handler may start a new dictation, which replaces the stored one.
        if (!handler) return;
        auto copy = handler;
        copy(text);
    }
    void reportError(const std::string& text) const { call(errorHandler, text); }

    // --- speech engine creation, on the task pool ---
    void createSpeechEngine() {
        std::weak_ptr<State> weak = weak_from_this();
        auto log = services.log;
        auto& factory = services.speech;
        auto& main = mainQueue();
        services.dispatch.pool().async([weak, log, &factory, &main] {
            log->log("🧠 Initializing speech engine (large-v3-turbo)…");
            factory.create(engineConfiguration(), [weak, log, &main](vp::SpeechEngineOutcome outcome) {
                // A creation that ends while the helper shuts down has no one to tell.
                if (weak.expired()) return;
                std::shared_ptr<vp::SpeechEngine> created;
                if (auto* error = std::get_if<vp::SpeechError>(&outcome)) {
                    log->log("🔴 Speech engine initialization failed: " + error->localizedDescription);
                } else {
                    created = std::get<std::shared_ptr<vp::SpeechEngine>>(std::move(outcome));
                    log->log("✅ Speech engine ready");
                }
                main.async([weak, created] {
                    if (auto self = weak.lock()) self->speechEngineCreated(created);
                });
            });
        });
    }

    void speechEngineCreated(std::shared_ptr<vp::SpeechEngine> created) {
        auto& task = speechEngineInitTask;
        task.finished = true;
        task.result = std::move(created);
        if (services.onSpeechEngineCreated) services.onSpeechEngineCreated(task.result != nullptr);
        auto waiters = std::move(task.waiters);
        task.waiters.clear();
        for (auto& waiter : waiters) waiter(task.result);
    }

    void awaitSpeechEngine(EngineWaiter waiter) {
        if (speechEngineInitTask.finished) {
            waiter(speechEngineInitTask.result);
        } else {
            speechEngineInitTask.waiters.push_back(std::move(waiter));
        }
    }

    // --- start ---
    void start(TextHandler onPartial, TextHandler onFinal, TextHandler onError) {
        partialHandler = std::move(onPartial);
        finalHandler = std::move(onFinal);
        errorHandler = std::move(onError);
        sessionDidStart = false;
        engineStarting = false;
        startPending = true;
        const auto generation = ++startGeneration;
        wanted = generation;
        {
            std::lock_guard lock(samplesLock);
            didCaptureAnyAudio = false;
            collectedSamples.clear();  // keeps the capacity for the next recording
            lookahead.reset();
            collecting = generation;  // an earlier recording's tap appends nothing more
            captureLostAt.reset();
            gaps = 0;
            gapSeconds = 0;
        }
        std::weak_ptr<State> weak = weak_from_this();
        mainQueue().async([weak, generation] {
            auto self = weak.lock();
            if (!self || !self->isCurrentStart(generation)) return;
            self->ensureMicPermission([weak, generation](bool granted) {
                auto me = weak.lock();
                if (!me || !me->isCurrentStart(generation)) return;
                me->startPending = false;
                if (granted) {
                    me->startEngine(generation);
                } else {
                    // No recording: an earlier one's engine, if still running, stops.
                    me->wanted = 0;
                    me->stopEngineOnAudioQueue();
                }
            });
        });
    }

    bool isCurrentStart(std::uint64_t generation) const { return startPending && generation == startGeneration; }

    /// Answers on the main thread: at once when the permission is decided, after the prompt otherwise.
    void ensureMicPermission(std::function<void(bool)> answer) {
        const auto permission = services.permissions.recordPermission();
        if (permission == vp::RecordPermission::undetermined) {
            log("🎙 Requesting mic permission");
            std::weak_ptr<State> weak = weak_from_this();
            auto& main = mainQueue();
            services.permissions.requestRecordPermission([weak, &main, answer = std::move(answer)](bool granted) {
                main.async([weak, granted, answer] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!granted) self->reportError(promptRefusedText);
                    answer(granted);
                });
            });
            return;
        }
        if (services.permissions.recordPermission() == vp::RecordPermission::denied) {
            log("🔴 Mic permission denied");
            reportError(micDeniedText);
            answer(false);
            return;
        }
        answer(true);
    }

    // Main thread: the engine's work goes to the audio queue, so that a sound server that is slow
    // to answer never holds the overlay, the tray or the hotkey; the outcome comes back here.
    void startEngine(std::uint64_t generation) {
        engineStarting = true;
        // Only once the engine exists; the recording's samples are collected whole all the same.
        auto ahead = speechEngineInitTask.result ? speechEngineInitTask.result->beginLookahead() : nullptr;
        std::weak_ptr<State> weak = weak_from_this();
        audio.async([weak, generation, ahead] {
            if (auto self = weak.lock()) self->startEngineOnAudioQueue(generation, ahead);
        });
    }

    enum class StartFailure { none, targetFormat, converter, engine };

    // Audio queue.
    void startEngineOnAudioQueue(std::uint64_t generation, std::shared_ptr<vp::SpeechLookahead> ahead) {
        // A release or a newer press came first: nothing to start.
        if (wanted != generation) return;
        if (engine->isRunning()) engine->stop();
        engine->removeTap(0);

        const auto input = engine->inputFormat(0);
        log("🎙 Input: " + rateText(input.sampleRate) + "Hz, " + std::to_string(input.channelCount) + "ch");

        const auto target = vp::AudioFormat::make(services.targetSampleRate, 1);
        if (!target) return started(generation, StartFailure::targetFormat, {});
        // No capture device reports a rate or channel count of zero: say why (no sound server, no
        // input) rather than fail to build a converter for it.
        if (!input.isValid()) {
            converter.reset();
            const auto why = engine->inputUnavailableReason();
            return started(generation, StartFailure::engine, why.empty() ? std::string(noInputDeviceText) : why);
        }
        converter = services.audio.makeConverter(input, *target);
        if (!converter) return started(generation, StartFailure::converter, {});
        {
            std::lock_guard lock(samplesLock);
            if (collecting == generation) lookahead = std::move(ahead);
        }
        std::weak_ptr<State> weak = weak_from_this();
        auto tapError = engine->installTap(0, tapBufferSize, input,
                                           [weak, generation, target = *target](const vp::AudioPCMBuffer& buffer) {
                                               if (auto self = weak.lock()) self->handleTapBuffer(generation, buffer, target);
                                           });
        if (tapError) return started(generation, StartFailure::engine, tapError->localizedDescription);
        engine->prepare();
        if (auto error = engine->start()) {
            // Nothing records: let go of the tap at once rather than at the next start.
            engine->removeTap(0);
            return started(generation, StartFailure::engine, error->localizedDescription);
        }
        if (wanted != generation) {
            // Released while the engine started: no microphone stays open with no release to close it.
            engine->stop();
            engine->removeTap(0);
            return;
        }
        log("🎙 Audio engine started");
        watchCapture(generation);
        started(generation, StartFailure::none, {});
    }

    // Audio queue: hands the start's outcome to the main thread.
    void started(std::uint64_t generation, StartFailure failure, std::string description) {
        if (failure == StartFailure::engine) log("🔴 Engine start failed: " + description);
        std::weak_ptr<State> weak = weak_from_this();
        mainQueue().async([weak, generation, failure, description] {
            auto self = weak.lock();
            if (!self || !self->engineStarting || generation != self->startGeneration) return;
            self->engineStarting = false;
            switch (failure) {
            case StartFailure::none:
                self->sessionDidStart = true;
                call(self->partialHandler, listeningText);
                break;
            case StartFailure::targetFormat: self->reportError(targetFormatText); break;
            case StartFailure::converter: self->reportError(converterText); break;
            case StartFailure::engine: self->reportError(startFailedPrefix + description); break;
            }
        });
    }

    // Audio queue, every quarter second while the recording runs: a capture that the sound server
    // ended (it went away) is started again as soon as it is back, on the same recording, while the
    // key is held.
    void watchCapture(std::uint64_t generation) {
        if (wanted != generation) return;
        if (!engine->isRunning()) {
            const double now = services.clock.uptime();
            bool first = false;
            {
                std::lock_guard lock(samplesLock);
                if (!captureLostAt) {
                    captureLostAt = now;
                    first = true;
                }
            }
            if (first) {
                lastResumeFailure.clear();
                log("🔇 Capture lost while the key is held — the sound server went away or ended the input; "
                    "the recording resumes when it is back");
            }
            if (auto error = engine->start()) {
                if (error->localizedDescription != lastResumeFailure)
                    log("  capture not resumed yet: " + error->localizedDescription);
                lastResumeFailure = error->localizedDescription;
            } else if (wanted == generation) {
                double gap = 0;
                {
                    std::lock_guard lock(samplesLock);
                    gap = now - captureLostAt.value_or(now);
                    captureLostAt.reset();
                    ++gaps;
                    gapSeconds += gap;
                }
                log("🎙 Capture resumed after a gap of " + twoDecimals(gap) + "s");
            }
        }
        std::weak_ptr<State> weak = weak_from_this();
        audio.asyncAfter(vp::milliseconds(250), [weak, generation] {
            if (auto self = weak.lock()) self->watchCapture(generation);
        });
    }

    // --- audio thread ---
    void handleTapBuffer(std::uint64_t generation, const vp::AudioPCMBuffer& buffer, vp::AudioFormat target) {
        // The flag is set with the append, in one step under the lock; the conversion runs outside it.
        auto converted = resample(buffer, target);
        std::shared_ptr<vp::SpeechLookahead> ahead;
        {
            std::lock_guard lock(samplesLock);
            // A recording that was released (or replaced) takes nothing more.
            if (collecting != generation) return;
            didCaptureAnyAudio = true;
            if (!converted) return;
            collectedSamples.insert(collectedSamples.end(), converted->begin(), converted->end());
            ahead = lookahead;
        }
        // Outside the lock: only this thread appends, so the look-ahead still gets the samples in order.
        if (ahead && !converted->empty()) ahead->append(converted->data(), converted->size());
    }

    std::optional<std::vector<float>> resample(const vp::AudioPCMBuffer& buffer, vp::AudioFormat target) {
        if (!converter) return std::nullopt;
        const auto capacity = outputCapacity(buffer.frameLength, buffer.format.sampleRate, target.sampleRate);
        if (!capacity) {
            log("🔴 Resample error: the buffer's sample rate is " + rateText(buffer.format.sampleRate) + " Hz");
            return std::nullopt;
        }
        vp::AudioPCMBuffer output(target, *capacity);
        if (auto error = converter->convert(buffer, output)) {
            log("🔴 Resample error: " + (error->localizedDescription.empty() ? std::string("unknown")
                                                                            : error->localizedDescription));
            return std::nullopt;
        }
        const auto frames = std::min(output.frameLength, output.frameCapacity);
        return std::vector<float>(output.samples.begin(),
                                  output.samples.begin() + static_cast<std::ptrdiff_t>(frames * target.channelCount));
    }

    // --- stop ---
    void stop() {
        if (!sessionDidStart) {
            if (startPending || engineStarting) {
                // A release before the engine started: it is never started (or stopped at once), so
                // no microphone stays open with no release left to close it.
                startPending = false;
                engineStarting = false;
                wanted = 0;
                {
                    std::lock_guard lock(samplesLock);
                    collecting = 0;
                }
                stopEngineOnAudioQueue();
                log("🎙 Stop before the audio engine started — start cancelled");
                reportError(releasedEarlyText);
                return;
            }
            log("🎙 Stop ignored — session never started (see prior error)");
            return;
        }
        // The recording ends here: what the tap delivers from now on is not part of it.
        wanted = 0;
        std::size_t count = 0;
        std::optional<double> lostAt;
        int gapCount = 0;
        double gapTotal = 0;
        std::optional<std::vector<float>> copy;
        {
            std::lock_guard lock(samplesLock);
            collecting = 0;
            count = collectedSamples.size();
            lostAt = captureLostAt;
            gapCount = gaps;
            gapTotal = gapSeconds;
            if (didCaptureAnyAudio && !collectedSamples.empty()) copy = collectedSamples;
            lookahead.reset();  // the engine keeps what it did until the transcription comes
        }
        log("🎙 Stop (captured " + std::to_string(count) + " samples ~" +
            twoDecimals(static_cast<double>(count) / services.targetSampleRate) + "s)");
        stopEngineOnAudioQueue();
        // One release ends one recording: a repeated stop must not transcribe (and insert) it again.
        sessionDidStart = false;

        if (lostAt) {
            // The words said since the loss were never heard: typing the rest would put a sentence
            // cut short into the user's text as if it were whole.
            log("⚠️ Capture lost " + twoDecimals(services.clock.uptime() - *lostAt) +
                "s before the release and not resumed — nothing inserted");
            reportError(speechLostText);
            return;
        }
        if (gapCount > 0)
            log("  the recording resumed after " + std::to_string(gapCount) + " loss(es) of the capture (" +
                twoDecimals(gapTotal) + "s of audio missing)");
        if (!copy) {
            log("⚠️ No audio captured — mic muted or routed elsewhere?");
            reportError(noAudioText);
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        mainQueue().async([weak, samples = std::move(*copy)]() mutable {
            if (auto self = weak.lock()) self->transcribe(std::move(samples));
        });
    }

    // Stops the engine behind whatever engine work is queued, unless a newer press wants it by then.
    void stopEngineOnAudioQueue() {
        std::weak_ptr<State> weak = weak_from_this();
        audio.async([weak] {
            auto self = weak.lock();
            if (!self || self->wanted != 0) return;
            if (self->engine->isRunning()) self->engine->stop();
            self->engine->removeTap(0);
        });
    }

    // --- transcription, main thread ---
    void transcribe(std::vector<float> samples) {
        if (speechEngine) {
            transcribeWithEngine(std::move(samples));
            return;
        }
        log("⏳ Waiting for speech engine initialization…");
        std::weak_ptr<State> weak = weak_from_this();
        auto shared = std::make_shared<std::vector<float>>(std::move(samples));
        awaitSpeechEngine([weak, shared](std::shared_ptr<vp::SpeechEngine> result) {
            auto self = weak.lock();
            if (!self) return;
            self->speechEngine = std::move(result);
            self->transcribeWithEngine(std::move(*shared));
        });
    }

    void transcribeWithEngine(std::vector<float> samples) {
        if (!speechEngine) {
            reportError(engineNotReadyText);
            return;
        }
        log("🧠 Transcribing " + std::to_string(samples.size()) + " samples…");
        const double startedAt = services.clock.uptime();
        std::weak_ptr<State> weak = weak_from_this();
        auto& main = mainQueue();
        speechEngine->transcribe(std::move(samples), decodingOptions(),
                                 [weak, &main, startedAt](vp::TranscriptionOutcome outcome) {
                                     auto shared = std::make_shared<vp::TranscriptionOutcome>(std::move(outcome));
                                     main.async([weak, startedAt, shared] {
                                         if (auto self = weak.lock()) self->transcribed(startedAt, *shared);
                                     });
                                 });
    }

    void transcribed(double startedAt, const vp::TranscriptionOutcome& outcome) {
        if (auto* error = std::get_if<vp::SpeechError>(&outcome)) {
            log("🔴 Transcription failed: " + error->localizedDescription);
            reportError(transcriptionFailedPrefix + error->localizedDescription);
            return;
        }
        const double elapsed = services.clock.uptime() - startedAt;
        const auto text = joinedText(std::get<std::vector<vp::TranscriptionResult>>(outcome));
        log("🧠 Whisper result (" + twoDecimals(elapsed) + "s): \"" + text + "\"");
        if (text.empty()) {
            // Ends the dictation visibly: the overlay shows why nothing was typed, then hides itself.
            log("⚠️ Empty transcript — nothing to insert");
            reportError(noSpeechText);
            return;
        }
        call(finalHandler, text);
    }
};

DictationCoordinator::DictationCoordinator(DictationServices services)
    : audioQueue_(services.dispatch.makeSerialQueue("velmora.helper.audio")),
      state_(std::make_shared<State>(std::move(services), *audioQueue_)) {
    state_->createSpeechEngine();
}

DictationCoordinator::~DictationCoordinator() {
    // Once the tap is gone no audio thread holds the state. Work still queued on the audio queue
    // holds the state weakly and finds it gone; the queue itself goes last.
    state_->wanted = 0;
    if (state_->engine->isRunning()) state_->engine->stop();
    state_->engine->removeTap(0);
    state_.reset();
}

void DictationCoordinator::start(TextHandler onPartial, TextHandler onFinal, TextHandler onError) {
    state_->start(std::move(onPartial), std::move(onFinal), std::move(onError));
}

void DictationCoordinator::stop() { state_->stop(); }

bool DictationCoordinator::isEngineRunning() const { return state_->engine->isRunning(); }

void DictationCoordinator::stopEngineAndRemoveTap() {
    state_->wanted = 0;
    state_->engine->stop();
    state_->engine->removeTap(0);
}

void DictationCoordinator::clearCollectedSamples() {
    std::lock_guard lock(state_->samplesLock);
    state_->collectedSamples.clear();
    state_->lookahead.reset();
}

std::vector<float> DictationCoordinator::collectedSamples() const {
    std::lock_guard lock(state_->samplesLock);
    return state_->collectedSamples;
}

vp::SpeechEngineConfiguration DictationCoordinator::engineConfiguration() {
    vp::SpeechEngineConfiguration config;
    config.model = modelVariant;
    config.verbose = false;
    config.logLevel = vp::SpeechLogLevel::errors;
    config.prewarm = true;
    config.load = true;
    config.download = true;
    config.useBackgroundDownloadSession = false;
    return config;
}

vp::DecodingOptions DictationCoordinator::decodingOptions() {
    // Every value is set here: the struct's defaults are the engine's, not ours.
    vp::DecodingOptions o;
    o.verbose = false;
    o.task = vp::DecodingTask::transcribe;
    o.language = "en";
    o.detectLanguage = false;
    o.temperature = 0.0f;
    o.temperatureIncrementOnFallback = 0.2f;
    o.temperatureFallbackCount = 2;
    o.sampleLength = 224;
    o.topK = 5;
    o.usePrefillPrompt = true;
    o.usePrefillCache = true;
    o.skipSpecialTokens = true;
    o.withoutTimestamps = true;
    o.wordTimestamps = false;
    o.maxInitialTimestamp.reset();
    o.maxWindowSeek.reset();
    o.clipTimestamps.clear();
    o.windowClipTime = 1.0f;
    o.promptTokens.reset();
    o.prefixTokens.reset();
    o.suppressBlank = true;
    o.suppressTokens.clear();
    o.compressionRatioThreshold = 2.4f;
    o.logProbThreshold = -1.0f;
    o.firstTokenLogProbThreshold = -1.5f;
    o.noSpeechThreshold = 0.6f;
    o.concurrentWorkerCount.reset();
    o.chunkingStrategy.reset();
    return o;
}

std::string DictationCoordinator::joinedText(const std::vector<vp::TranscriptionResult>& results) {
    std::string joined;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += results[i].text;
    }
    return trimmed(joined);
}

std::optional<std::uint32_t> DictationCoordinator::outputCapacity(std::uint32_t frames, double fromRate, double toRate) {
    if (!(fromRate > 0) || !(toRate > 0) || !std::isfinite(fromRate) || !std::isfinite(toRate)) return std::nullopt;
    const double converted = std::floor(static_cast<double>(frames) * (toRate / fromRate));
    // A buffer of more than ten minutes at the target rate is no buffer this engine delivers.
    if (!std::isfinite(converted) || converted > toRate * 600.0) return std::nullopt;
    return static_cast<std::uint32_t>(converted) + extraOutputFrames;
}

}  // namespace velmora::helper
