// Recording for the keyboard: the start sequence, the recording tap and its level meter, the live
// recognition, the buffer watchdog, and the stop, finish, save and cancel that end a recording.
#include <cmath>
#include <limits>
#include <utility>

#include "BackgroundDictationService.hpp"
#include "DictationText.hpp"
#include "Cleanup/GroqService.hpp"
#include "Shared/SharedPrefs.hpp"

namespace velmora {

using namespace dictation_text;
using platform::RecordPermission;
using platform::SpeechAuthorization;

namespace {

// The recording tap asks for 1024-frame buffers, a quarter of the idle tap's 4096, so recognition
// and the meter are fed in smaller steps.
constexpr std::uint32_t recordingTapFrames = 1024;
constexpr std::uint32_t idleTapFrames = 4096;
// How often a live recording looks at its capture, and how long a lost capture may stay lost before
// the recording fails without waiting for the stop.
constexpr auto captureWatchInterval = platform::milliseconds(250);
// In seconds of uptime, compared with now - lostAt in watchCapture.
constexpr double longestCaptureGap = 30.0;

namespace notices = platform::audio_notifications;

}  // namespace

// Coalesces level writes: only the newest pending level is kept, and at most one drain is queued
// on levelQueue_ at a time. A level that arrives while a drain runs is picked up by that drain's
// loop rather than by a new task.
void BackgroundDictationService::writeAudioLevel(float level) {
    {
        std::lock_guard lock(levelWriteMutex_);
        pendingLevel_ = level;
        if (levelWriteScheduled_) return;
        levelWriteScheduled_ = true;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    levelQueue_->async([weak] {
        if (auto self = weak.lock()) self->writePendingAudioLevels();
    });
}

// The level's own queue: writes the newest value until none is left.
void BackgroundDictationService::writePendingAudioLevels() {
    // The flag is cleared under the same lock as the empty check. A writer that still finds
    // levelWriteScheduled_ set can therefore rely on the running loop to see its value.
    for (;;) {
        float level;
        {
            std::lock_guard lock(levelWriteMutex_);
            if (!pendingLevel_) {
                levelWriteScheduled_ = false;
                return;
            }
            level = *pendingLevel_;
            pendingLevel_.reset();
        }
        // Written outside the lock, so a slow store never holds up the audio tap's call to
        // writeAudioLevel.
        defaults_.defaults->setFloat(SharedDefaults::audioLevelKey, level);
    }
}

void BackgroundDictationService::notifyRecordingFailed() {
    // isRecording is cleared before the post, so a reader woken by the notification finds it
    // false. The zero level is only queued at that point.
    defaults_.defaults->setBool(SharedDefaults::isRecordingKey, false);
    writeAudioLevel(0.0f);
    darwin_.post(DarwinNotificationCenter::recordingFailedNotification);
}

// ---------------------------------------------------------------------------------------------
// Start

void BackgroundDictationService::failStart(const std::optional<std::string>& error) {
    {
        // Releases the start claim and drops any stop or cancel remembered during the start, since
        // there is no recording for them to end.
        std::lock_guard lock(mutex_);
        starting_ = false;
        pendingEnd_ = PendingEnd::none;
    }
    if (error) {
        // The text is on screen before the keyboard hears of the failure.
        std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
        platform_.dispatch->main().async([weak, text = *error] {
            auto self = weak.lock();
            if (!self) return;
            self->activationError.set(text);
            self->notifyRecordingFailed();
        });
        return;
    }
    notifyRecordingFailed();
}

void BackgroundDictationService::startRecordingAsync() {
    auto& suite = *defaults_.defaults;
    // Read without the lock.
    const bool active = sessionActiveNow_;
    log(std::string("🎙️ startRecordingAsync ENTRY (inMem.sessionActive=") + boolText(active) +
        " inMem.isCurrentlyRecording=" + boolText(recordingNow_) +
        " def.sessionActive=" + boolText(suite.boolForKey(SharedDefaults::sessionActiveKey)) +
        " def.isRecording=" + boolText(suite.boolForKey(SharedDefaults::isRecordingKey)) + ")");
    if (!active) {
        log("❌ BLOCK: isSessionActive=false — session not active (in-memory flag never got set)");
        // Not claimed: nothing of a running start or recording is touched.
        std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
        platform_.dispatch->main().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->activationError.set("Session not active. Open the app and tap Retry.");
            self->notifyRecordingFailed();
        });
        return;
    }
    bool claimed = false;
    {
        // A start still under way counts as a recording: one start, one answer, one tap.
        std::lock_guard lock(mutex_);
        // The claim succeeds only when no start is running and no recording is live. A second call
        // meanwhile gets no answer at all.
        if (!starting_ && !(recording_ && recording_->live)) {
            starting_ = true;
            pendingEnd_ = PendingEnd::none;
            claimed = true;
        }
    }
    if (!claimed) {
        log("⚠️ BLOCK: isCurrentlyRecording=true — already recording, ignoring (no ACK)");
        return;
    }
    const auto mic = platform_.permissions->recordPermission();
    log("  pre-check: mic permission = " + recordPermissionDescription(mic));
    if (mic != RecordPermission::granted) {
        log("❌ BLOCK: mic permission not granted (" + recordPermissionDescription(mic) + ")");
        return failStart(mic == RecordPermission::denied
                             ? "Microphone access was denied. Open Settings → Privacy → Microphone → Velmora and "
                               "enable it."
                             : "Microphone permission is required. Open the app and grant mic access.");
    }
    const auto speech = platform_.permissions->speechAuthorizationStatus();
    log("  pre-check: speech auth = " + speechAuthorizationDescription(speech));
    if (speech != SpeechAuthorization::authorized) {
        log("❌ BLOCK: speech recognition not authorized (" + speechAuthorizationDescription(speech) + ")");
        return failStart(speech == SpeechAuthorization::denied
                             ? "Speech recognition was denied. Open Settings → Privacy → Speech Recognition → "
                               "Velmora and enable it."
                             : "Speech recognition permission is required. Open the app and grant access.");
    }
    log(std::string("  step 1: checking speech recognizer (initial isAvailable=") +
        boolText(speechRecognizer_ && speechRecognizer_->isAvailable()) + ")");
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // 2000 ms is polled in 100 ms steps by waitForSpeechRecognizer.
    waitForSpeechRecognizer(2000, [weak](bool ready) {
        auto self = weak.lock();
        if (!self) return;
        if (!ready) {
            self->log("❌ BLOCK: speech recognizer never became available within 2s — aborting");
            return self->failStart("Speech recognizer unavailable. Try restarting the app.");
        }
        self->log("  ✓ step 1 done: speech recognizer ready");
        // done is called even when the service is gone, so the operation never stays open.
        self->runAudioOperation([weak](OperationQueue::Done done) {
            if (auto s = weak.lock())
                s->startRecordingOnAudioQueue(std::move(done));
            else
                done();
        });
    });
}

// A negative pollsLeft marks the first call, which answers at once if the recogniser is ready.
// Otherwise it sets pollsLeft to timeoutMs / 100, e.g. 20 for 2000 ms, and each later check passes
// one less. The waits at 20 down to 1 make 20 pauses of 100 ms before next(false) at 0.
void BackgroundDictationService::waitForSpeechRecognizer(int timeoutMs, std::function<void(bool)> next,
                                                         int pollsLeft) {
    const bool available = speechRecognizer_ && speechRecognizer_->isAvailable();
    if (pollsLeft < 0) {
        if (available) return next(true);
        log("Speech recognizer not ready — waiting up to " + std::to_string(timeoutMs) + "ms");
        pollsLeft = timeoutMs / 100;
    } else if (available) {
        log("Speech recognizer became ready");
        return next(true);
    }
    if (pollsLeft == 0) return next(false);
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.dispatch->pool().asyncAfter(platform::milliseconds(100), [weak, timeoutMs, next, pollsLeft] {
        if (auto self = weak.lock()) self->waitForSpeechRecognizer(timeoutMs, next, pollsLeft - 1);
    });
}

// Step 2 on: the audio session, then the recording itself, as one audio operation.
void BackgroundDictationService::startRecordingOnAudioQueue(OperationQueue::Done done) {
    std::shared_ptr<platform::AudioEngine> engine;
    bool configured;
    {
        std::lock_guard lock(mutex_);
        engine = audioEngine_;
        configured = audioSessionConfigured_;
    }
    const bool running = engine && engine->isRunning();
    // An engine that still runs and a session set up earlier need no new setup.
    if (running && configured) {
        log("  step 2: audio session already configured from foreground — skipping setCategory/setActive");
        return beginRecording(std::move(done));
    }
    if (running) {
        log("  step 2: setting up audio session for the first time (retry x3)...");
    } else {
        log(std::string("  step 2: idle engine NOT running (audioSessionConfigured=") + boolText(configured) +
            ") — session is stale, re-running setup");
        // An engine that is not running means the earlier session setup cannot be trusted, so it
        // is marked stale and done again.
        markAudioSessionStale();
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // Up to 3 attempts. Every outcome ends in done, either directly or through beginRecording.
    setupAudioSession(3, 200, [weak, done](bool ok) {
        auto self = weak.lock();
        if (!self) return done();
        if (!ok) {
            self->log("❌ BLOCK: audio session not ready after 3 retries (likely another app holds the audio route — "
                      "Messages, call, Bluetooth, etc.)");
            self->failStart("iOS won't release the microphone right now. Open Velmora and tap Retry — bringing the "
                            "app to the foreground usually fixes this.");
            return done();
        }
        self->log("  ✓ step 2 done: audio session ready (fresh setup)");
        self->beginRecording(done);
    });
}

void BackgroundDictationService::beginRecording(OperationQueue::Done done) {
    log("  step 3: cancelling prior recognition task + resetting state");
    // A new Recording with its own id replaces the current one under the lock. The replaced one's
    // task is cancelled outside the lock.
    auto recording = std::make_shared<Recording>();
    recording->startTime = platform_.clock->uptime();
    std::shared_ptr<Recording> previous;
    {
        std::lock_guard lock(mutex_);
        recording->id = ++recordingIds_;
        previous = std::exchange(recording_, recording);
        // Smoothing restarts from silence, so the meter does not carry over the last recording's
        // level.
        previousAudioLevel_ = 0;
    }
    if (previous && previous->task) previous->task->cancel();
    auto& suite = *defaults_.defaults;
    suite.setBool(SharedDefaults::isRecordingKey, true);
    suite.setFloat(SharedDefaults::audioLevelKey, 0.0f);
    onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(true); });

    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    std::weak_ptr<Recording> weakRecording = recording;
    auto request = speechRecognizer_->makeBufferRequest(true);
    // The result handler holds both the service and the Recording weakly, so results for a
    // Recording that has been released are dropped.
    auto task = speechRecognizer_->recognitionTask(
        request, [weak, weakRecording](std::optional<platform::SpeechRecognitionResult> result,
                                       std::optional<platform::SpeechError> error) {
            auto self = weak.lock();
            auto r = weakRecording.lock();
            if (self && r) self->handleRecognitionResult(r, result, error);
        });
    {
        std::lock_guard lock(mutex_);
        recording->request = request;
        recording->task = task;
    }
    auto tap = recordingTap(recording);

    std::shared_ptr<platform::AudioEngine> engine;
    {
        std::lock_guard lock(mutex_);
        engine = audioEngine_;
    }
    if (engine && engine->isRunning()) {
        log("  step 4-7: engine already running — swapping tap from idle to recording");
        // The idle tap on bus 0 is removed before the recording tap is installed on the same bus.
        engine->removeTap(0);
        engine->setInputUse(platform::AudioInputUse::recording);
        const auto format = engine->inputFormat(0);
        {
            std::lock_guard lock(mutex_);
            recording->format = format;
        }
        if (auto refusal = engine->installTap(0, recordingTapFrames, format, tap)) {
            // The input changed under the running engine: the recording can't hear anything.
            log("❌ BLOCK: recording tap refused: code=" + std::to_string(refusal->code) + " " +
                refusal->localizedDescription);
            // The recording is ended first so the tap's buffers are ignored. Then the task is
            // cancelled and the session marked stale before failStart posts the failure.
            endRecording(recording);
            task->cancel();
            markAudioSessionStale();
            onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
            // With no message, failStart only releases the claim and posts the failure.
            failStart(std::nullopt);
            return done();
        }
        log("✅ RECORDING STARTED (tap-swap, no engine restart) — posting recordingStarted ACK");
    } else {
        log("  step 4: no running engine — creating fresh AVAudioEngine (foreground path)");
        std::shared_ptr<platform::AudioEngine> fresh = platform_.audio->makeEngine();
        std::shared_ptr<platform::AudioPlayerNode> oldPlayer;
        {
            std::lock_guard lock(mutex_);
            audioEngine_ = fresh;
            // A player belongs to its engine; the released engine's player goes with it.
            oldPlayer = std::move(silencePlayerNode_);
        }
        if (oldPlayer) oldPlayer->stop();
        const auto format = fresh->inputFormat(0);
        {
            std::lock_guard lock(mutex_);
            recording->format = format;
        }
        // A refused tap skips prepare and start. Either kind of failure takes the same clean-up
        // path below.
        std::optional<platform::AudioError> failure = fresh->installTap(0, recordingTapFrames, format, tap);
        if (!failure) {
            fresh->prepare();
            log("  step 7: engine.start() (slow path)...");
            failure = fresh->start();
        }
        if (failure) {
            log("❌ BLOCK: engine.start() threw: code=" + std::to_string(failure->code) + " " +
                failure->localizedDescription);
            fresh->removeTap(0);
            endRecording(recording);
            suite.setBool(SharedDefaults::isRecordingKey, false);
            onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
            task->cancel();
            {
                std::lock_guard lock(mutex_);
                recording->task.reset();
                recording->request.reset();
                // The engine is released only if no other path has replaced audioEngine_
                // meanwhile.
                if (audioEngine_ == fresh) audioEngine_.reset();
            }
            markAudioSessionStale();
            defaults_.setSessionHeartbeat(std::nullopt);
            failStart(std::nullopt);
            return done();
        }
        log("✅ RECORDING STARTED (new engine) — posting recordingStarted ACK");
    }
    // Posted only after the tap is installed and the engine runs.
    darwin_.post(DarwinNotificationCenter::recordingStartedNotification);
    int count;
    {
        std::lock_guard lock(mutex_);
        count = recording->tapBufferCount;
    }
    // Both paths are watched: a fresh engine that delivers nothing is as dead as a swapped tap.
    platform_.dispatch->pool().asyncAfter(platform::seconds(3), [weak, recording, count] {
        if (auto self = weak.lock()) self->bufferWatchdog(recording, count);
    });
    platform_.dispatch->pool().asyncAfter(captureWatchInterval, [weak, recording] {
        if (auto self = weak.lock()) self->watchCapture(recording);
    });
    // Comes after the post, so a stop remembered during the start acts on a recording that has
    // been announced.
    finishStart(true);
    done();
}

// The tap holds the Recording strongly and the service weakly. Whatever holds the tap therefore
// keeps the Recording alive, but not the service.
platform::AudioTapBlock BackgroundDictationService::recordingTap(const std::shared_ptr<Recording>& recording) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    return [weak, recording](const platform::AudioPCMBuffer& buffer) {
        if (auto self = weak.lock()) self->handleRecordingBuffer(recording, buffer);
    };
}

// The start is over: a stop or cancel that came during it is applied now.
void BackgroundDictationService::finishStart(bool started) {
    PendingEnd pending;
    {
        std::lock_guard lock(mutex_);
        starting_ = false;
        pending = std::exchange(pendingEnd_, PendingEnd::none);
    }
    if (!started || pending == PendingEnd::none) return;
    // Runs on the main thread, where stopRecording and cancelRecording are also reached from
    // outside.
    onMain([pending](BackgroundDictationService& self) {
        if (pending == PendingEnd::stop)
            self.stopRecording();
        else
            self.cancelRecording();
    });
}

// ---------------------------------------------------------------------------------------------
// While recording

BackgroundDictationService::Level BackgroundDictationService::audioLevel(const platform::AudioPCMBuffer& buffer,
                                                                        float previous) {
    // Reads every channels-th sample from index 0, which is the first channel of an interleaved
    // buffer. For example, rms 0.01 gives -40 dB and normalized (-40 + 55) / 40 = 0.375; with
    // previous 0.5, smoothed is 0.5 × 0.4 + 0.6 × 0.375 = 0.425. Silence is floored at 1e-5 (-100
    // dB), which normalizes to 0, and 0 dB clamps to 1. A NaN normalized value becomes 0.
    const std::size_t channels = buffer.format.channelCount;
    const std::size_t frames = buffer.frameLength;
    float sum = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = buffer.samples[i * channels];
        sum += s * s;
    }
    Level level{};
    level.rms = std::sqrt(sum / static_cast<float>(frames));
    level.db = 20.0f * std::log10(std::max(level.rms, 0.00001f));
    float normalized = std::min((level.db + 55.0f) / 40.0f, 1.0f);
    level.normalized = std::isnan(normalized) ? 0.0f : std::max(normalized, 0.0f);
    level.smoothed = previous * (1.0f - 0.6f) + 0.6f * level.normalized;
    return level;
}

void BackgroundDictationService::handleRecordingBuffer(const std::shared_ptr<Recording>& recording,
                                                       const platform::AudioPCMBuffer& buffer) {
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    int count;
    double startTime;
    {
        std::lock_guard lock(mutex_);
        // A recording that ended hears nothing more: no level, no log line.
        if (!recording->live) return;
        request = recording->request;
        // Post-increment, so a count of 0 marks the first buffer.
        count = recording->tapBufferCount++;
        startTime = recording->startTime;
    }
    // Every buffer reaches recognition, including one that the size check below keeps from the
    // meter.
    if (request) request->append(buffer);
    if (count == 0)
        log("  🎤 first audio buffer after " + fixed(platform_.clock->uptime() - startTime, 2) + "s");
    // The meter reads frameLength × channelCount samples, so shorter or empty buffers are skipped
    // here.
    if (buffer.frameLength == 0 || buffer.format.channelCount == 0 ||
        buffer.samples.size() < std::size_t{buffer.frameLength} * buffer.format.channelCount)
        return;

    Level level;
    int logCounter;
    {
        // The lock order is levelMutex, then mutex_, the same as in endRecording and watchCapture.
        // Holding levelMutex across writeAudioLevel means no level can be queued after
        // endRecording's zero.
        std::lock_guard levelLock(recording->levelMutex);
        {
            std::lock_guard lock(mutex_);
            if (!recording->live) return;
            level = audioLevel(buffer, previousAudioLevel_);
            previousAudioLevel_ = level.smoothed;
            logCounter = ++recording->levelLogCounter;
        }
        writeAudioLevel(level.smoothed);
    }
    // One log line for every 10 metered buffers.
    if (logCounter % 10 == 0)
        log("  📊 audioLevel: rms=" + fixed(level.rms, 4) + " db=" + fixed(level.db, 1) +
            " normalized=" + fixed(level.normalized, 2) + " smoothed=" + fixed(level.smoothed, 2));
}

void BackgroundDictationService::handleRecognitionResult(const std::shared_ptr<Recording>& recording,
                                                         const std::optional<platform::SpeechRecognitionResult>& result,
                                                         const std::optional<platform::SpeechError>& error) {
    if (result) {
        bool first;
        std::string text = result->formattedString;
        double startTime;
        {
            // The text and the final flag change together, so a finish never reads one without the other.
            std::lock_guard lock(mutex_);
            recording->transcript = text;
            // Post-increment, so only the first result logs its timing.
            first = recording->partialResultCount++ == 0;
            if (result->isFinal) recording->isFinal = true;
            startTime = recording->startTime;
        }
        if (first)
            log("  🗣️ first partial result after " + fixed(platform_.clock->uptime() - startTime, 2) + "s: '" +
                prefix(text, 40) + "'");
        if (result->isFinal) log("ASR final result: '" + prefix(text, 60) + "'");
    }
    if (error) {
        bool final;
        bool live;
        {
            std::lock_guard lock(mutex_);
            final = recording->isFinal;
            live = recording->live;
        }
        log("Recognition error: " + error->localizedDescription + " (isFinal=" + boolText(final) +
            ", isRecording=" + boolText(live) + ")");
        // endRecording returns true only to the call that ends the recording, so only one path
        // answers with a failure.
        if (!live || !endRecording(recording)) return;
        log("⚠️ Recognition error while recording — resetting state");
        defaults_.defaults->setBool(SharedDefaults::isRecordingKey, false);
        markAudioSessionStale();
        onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
        notifyRecordingFailed();
    }
}

void BackgroundDictationService::bufferWatchdog(const std::shared_ptr<Recording>& recording, int count) {
    {
        std::lock_guard lock(mutex_);
        // Gives up if the recording has ended, has been replaced, or received any buffer since the
        // start.
        if (!recording->live || recording_ != recording || recording->tapBufferCount != count) return;
    }
    if (!endRecording(recording)) return;
    log("⚠️ BUFFER WATCHDOG: zero audio buffers after 3s — audio session is dead, aborting recording");
    markAudioSessionStale();
    defaults_.defaults->setBool(SharedDefaults::isRecordingKey, false);
    onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
    notifyRecordingFailed();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // The rebuild runs on the pool, after the failure has already been posted.
    platform_.dispatch->pool().async([weak] {
        if (auto self = weak.lock()) self->rebuildAudioPipelineFromScratch();
    });
}

// ---------------------------------------------------------------------------------------------
// A capture lost under a live recording (the sound server went away, or ended the input). Nothing
// is answered with the words before the loss alone: the capture resumes on the same recording when
// the server is back, or the recording fails.

void BackgroundDictationService::watchCapture(const std::shared_ptr<Recording>& recording) {
    // Reschedules itself every captureWatchInterval until the recording ends or is replaced; the
    // early return stops the loop. The first check notices a stopped engine, later checks attempt
    // a resume, and after longestCaptureGap the recording is failed.
    std::shared_ptr<platform::AudioEngine> engine;
    bool lost;
    double lostAt;
    {
        std::lock_guard lock(mutex_);
        if (!recording->live || recording_ != recording) return;
        engine = audioEngine_;
        lost = recording->captureLost;
        lostAt = recording->lostAt;
    }
    const double now = platform_.clock->uptime();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // A missing or stopped engine under a live recording counts as a lost capture.
    if (!lost && !(engine && engine->isRunning())) {
        {
            std::lock_guard levelLock(recording->levelMutex);
            std::lock_guard lock(mutex_);
            if (!recording->live) return;
            recording->captureLost = true;
            recording->lostAt = now;
            recording->lastResumeFailure.clear();
            previousAudioLevel_ = 0;
        }
        // The meter shows no sound while none comes in, rather than the last level heard.
        writeAudioLevel(0.0f);
        log("⚠️ Capture lost during the recording: the sound server is unreachable or ended the input — the "
            "recording resumes when it is back (stopping before that answers recordingFailed)");
        // A made-up interruption began notice, with wasSuspended false, so the interruption path
        // handles the loss.
        platform::NotificationUserInfo began;
        began[notices::interruptionTypeKey] = notices::interruptionTypeBegan;
        began[notices::interruptionWasSuspendedKey] = false;
        handleInterruption(began);
    } else if (lost && now - lostAt > longestCaptureGap) {
        // Returns without rescheduling, since failLostRecording ends the recording.
        return failLostRecording(recording, "no audio for " + fixed(now - lostAt, 1) + "s");
    } else if (lost) {
        // Tried again on every tick while the loss lasts. The operation checks the state again
        // when it runs.
        runAudioOperation([weak, recording](OperationQueue::Done done) {
            if (auto self = weak.lock())
                self->resumeCapture(recording, std::move(done));
            else
                done();
        });
    }
    platform_.dispatch->pool().asyncAfter(captureWatchInterval, [weak, recording] {
        if (auto self = weak.lock()) self->watchCapture(recording);
    });
}

// An audio operation: a fresh engine with the recording's tap, in the recording's format.
void BackgroundDictationService::resumeCapture(const std::shared_ptr<Recording>& recording,
                                               OperationQueue::Done done) {
    platform::AudioFormat format;
    {
        std::lock_guard lock(mutex_);
        // Checked again because the queued operation may run after the recording has ended or the
        // capture has come back.
        if (!recording->live || recording_ != recording || !recording->captureLost) return done();
        // The recording's own format, so the recognition request keeps receiving audio in the
        // format it started with.
        format = recording->format;
    }
    std::shared_ptr<platform::AudioEngine> fresh = platform_.audio->makeEngine();
    std::optional<std::string> failure;
    // Only a server that offers a microphone again: a stream on whatever it offers first (the
    // monitor of an output) would record silence under the recording.
    if (!fresh->inputFormat(0).isValid()) {
        const auto why = fresh->inputUnavailableReason();
        failure = why.empty() ? std::string("no input to record from") : why;
    } else if (auto refusal = fresh->installTap(0, recordingTapFrames, format, recordingTap(recording))) {
        failure = refusal->localizedDescription;
    } else {
        fresh->prepare();
        if (auto error = fresh->start()) {
            fresh->removeTap(0);
            failure = error->localizedDescription;
        }
    }
    if (failure) {
        bool news;
        {
            std::lock_guard lock(mutex_);
            // A reason is logged only when it changes, so a retry every 250 ms does not repeat the
            // same line.
            news = recording->lastResumeFailure != *failure;
            recording->lastResumeFailure = *failure;
        }
        if (news) log("  capture not resumed yet: " + *failure);
        return done();
    }
    std::shared_ptr<platform::AudioEngine> old;
    std::shared_ptr<platform::AudioPlayerNode> oldPlayer;
    double gap = 0;
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        // Checked again because the recording may have ended while the fresh engine was starting.
        if (recording->live && recording_ == recording && recording->captureLost) {
            kept = true;
            recording->captureLost = false;
            // Example: lost at 12.0 s of uptime and resumed at 14.5 s gives a gap of 2.5 s.
            gap = platform_.clock->uptime() - recording->lostAt;
            old = std::exchange(audioEngine_, fresh);
            // A player belongs to its engine; the one of the engine that lost its capture goes with it.
            oldPlayer = std::move(silencePlayerNode_);
        }
    }
    if (!kept) {
        // The recording ended while the engine started.
        fresh->removeTap(0);
        fresh->stop();
        return done();
    }
    if (oldPlayer) oldPlayer->stop();
    if (old) {
        old->removeTap(0);
        old->stop();
    }
    log("🔊 Capture resumed on the same recording after a gap of " + fixed(gap, 2) +
        "s (the words said in the gap are not in the transcript)");
    // A matching ended notice, with the option to resume, closes the interruption opened in
    // watchCapture.
    platform::NotificationUserInfo ended;
    ended[notices::interruptionTypeKey] = notices::interruptionTypeEnded;
    ended[notices::interruptionOptionKey] = notices::interruptionOptionShouldResume;
    handleInterruption(ended);
    done();
}

void BackgroundDictationService::failLostRecording(const std::shared_ptr<Recording>& recording,
                                                   const std::string& why) {
    // Only the call that ends the recording goes on. Clearing the transcript means nothing heard
    // before the loss can be saved later.
    if (!endRecording(recording)) return;
    log("❌ Recording failed: its capture was lost (" + why +
        ") and the sound server did not come back in time — answering recordingFailed, not the words before the "
        "loss");
    std::shared_ptr<platform::SpeechRecognitionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(recording->task);
        recording->request.reset();
        recording->transcript.clear();
    }
    if (task) task->cancel();
    markAudioSessionStale();
    onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
    notifyRecordingFailed();
    swapToIdleTapAfter(recording);
}

// Returns true only for the call that switches live off. The meter is zeroed while levelMutex is
// held, so no late level can follow the zero.
bool BackgroundDictationService::endRecording(const std::shared_ptr<Recording>& recording) {
    std::lock_guard levelLock(recording->levelMutex);
    {
        std::lock_guard lock(mutex_);
        if (!recording->live) return false;
        recording->live = false;
        previousAudioLevel_ = 0;
    }
    writeAudioLevel(0.0f);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stop, finish, save

BackgroundDictationService::EndTarget BackgroundDictationService::recordingToEnd(PendingEnd end) {
    // A live recording is the target. During a start the end is remembered (a later request
    // overwrites an earlier one) and reported as such. Otherwise there is nothing to end.
    std::lock_guard lock(mutex_);
    if (recording_ && recording_->live) return {recording_, false};
    if (!starting_) return {nullptr, false};
    pendingEnd_ = end;
    return {nullptr, true};
}

void BackgroundDictationService::stopRecording() {
    auto [recording, remembered] = recordingToEnd(PendingEnd::stop);
    if (remembered) {
        log("⏹ Stop requested while the recording is still starting — it stops as soon as it has started");
        return;
    }
    if (!recording) {
        log("Not recording, nothing to stop");
        return;
    }
    std::string transcript;
    int buffers, partials;
    double startTime;
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    std::shared_ptr<platform::AudioEngine> engine;
    bool lost;
    double lostAt;
    {
        std::lock_guard lock(mutex_);
        transcript = recording->transcript;
        buffers = recording->tapBufferCount;
        partials = recording->partialResultCount;
        startTime = recording->startTime;
        request = recording->request;
        engine = audioEngine_;
        lost = recording->captureLost;
        lostAt = recording->lostAt;
    }
    const double now = platform_.clock->uptime();
    log("⏹ Stopping recording after " + fixed(now - startTime, 2) +
        "s (bufferCount=" + std::to_string(buffers) + " partials=" + std::to_string(partials) +
        " currentTranscript='" + prefix(transcript, 40) + "')");
    // A capture that ended under the recording and did not come back: what was heard before the
    // loss is not what the user said.
    if (lost) return failLostRecording(recording, "stopped " + fixed(now - lostAt, 2) + "s into the loss");
    // An engine that stopped without being marked lost is treated as a loss as well.
    if (!(engine && engine->isRunning()))
        return failLostRecording(recording, "the capture had ended by the stop");
    // endAudio comes before endRecording, so the recogniser can produce its final result from the
    // audio it has. finishRecording then polls for that result.
    if (request) request->endAudio();
    endRecording(recording);
    defaults_.defaults->setBool(SharedDefaults::isRecordingKey, false);
    onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.dispatch->pool().async([weak, recording] {
        if (auto self = weak.lock()) self->finishRecording(recording);
    });
}

void BackgroundDictationService::finishRecording(const std::shared_ptr<Recording>& recording, int waited,
                                                  int preparing) {
    bool final, superseded;
    std::shared_ptr<platform::SpeechRecognizer> recognizer;
    {
        std::lock_guard lock(mutex_);
        final = recording->isFinal;
        // True when a newer recording has taken recording_ since this one.
        superseded = recording_ && recording_ != recording;
        recognizer = speechRecognizer_;
    }
    // A recogniser that let go of its model after a quiet spell loads it again for this recording
    // and decodes the audio that queued up once it has it: on a busy machine that can take longer
    // than the wait for the final result, and the words would be lost. That catching up does not
    // count (unless a newer recording has taken the recogniser over meanwhile).
    if (waited > 0 && !final && !superseded && preparing < 60000 && recognizer && recognizer->isPreparing()) {
        if (preparing == 0) log("  the speech recogniser is still catching up with the recording — waiting for it");
        std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
        platform_.dispatch->pool().asyncAfter(platform::milliseconds(100), [weak, recording, waited, preparing] {
            if (auto self = weak.lock()) self->finishRecording(recording, waited, preparing + 100);
        });
        return;
    }
    // The first look comes after one 100 ms pause; at most 30 pauses in all.
    if (waited == 0 || (!final && waited < 3000)) {
        std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
        platform_.dispatch->pool().asyncAfter(platform::milliseconds(100), [weak, recording, waited, preparing] {
            if (auto self = weak.lock()) self->finishRecording(recording, waited + 100, preparing);
        });
        return;
    }
    std::string text;
    std::shared_ptr<platform::SpeechRecognitionTask> task;
    {
        std::lock_guard lock(mutex_);
        text = recording->transcript;
        final = recording->isFinal;
        // The task is moved out under the lock so only this path cancels it.
        task = std::move(recording->task);
        recording->request.reset();
        recording->transcript.clear();
    }
    log("ASR wait: " + std::to_string(waited) + "ms (isFinal=" + boolText(final) + ", transcript='" +
        prefix(text, 60) + "')");
    if (task) task->cancel();
    // A blank transcript saves nothing and sends no notice; only the idle tap comes back.
    if (isBlank(text)) {
        log("Empty transcript after " + std::to_string(waited) + "ms wait");
        swapToIdleTapAfter(recording);
        return;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // save may be called off the main thread, so it hops to main to store the text and restore the
    // idle tap.
    auto save = [weak, recording](std::string cleaned) {
        auto self = weak.lock();
        if (!self) return;
        self->log("LLM cleaned: '" + prefix(cleaned, 80) + "'");
        self->platform_.dispatch->main().async([weak, recording, cleaned] {
            auto s = weak.lock();
            if (!s) return;
            s->saveTranscript(cleaned);
            s->swapToIdleTapAfter(recording);
        });
    };
    // With cleanup off, the text is cleaned locally by quickClean. Otherwise cleanup_ receives
    // save as its callback.
    if (!cleanupWanted()) return save(quickCleaned(text));
    cleanup_(text, save);
}

bool BackgroundDictationService::cleanupWanted() const {
    // The user turned the hosted cleanup off: the transcript never leaves the machine.
    return cleanup_ && SharedPrefs::read(SharedDefaults::sharedFolderURL(*platform_.containers)).useAICleanup;
}

std::string BackgroundDictationService::quickCleaned(const std::string& text) { return GroqService::quickClean(text); }

void BackgroundDictationService::saveTranscript(const std::string& text, bool inBackground) {
    lastTranscript.set(text);
    // Once this dictation's writes are done, the stores hand back what their journals hold, so a
    // small disk keeps its room for the next one.
    struct CompactAfter {
        BackgroundDictationService& service;
        ~CompactAfter() {
            service.platform_.dispatch->pool().async([suite = service.defaults_.defaults, standard = service.standard_] {
                suite->compact();
                if (standard) standard->compact();
            });
        }
    } compactAfter{*this};
    // The keyboard inserts whatever the suite holds once it hears the transcript is ready: after a
    // write that did not land (a full disk) that would be the previous dictation's text.
    auto failure = defaults_.defaults->setString(SharedDefaults::latestTranscriptKey, text);
    // The timestamp is written only after the text write lands, and a failure of either one is
    // reported as a failure.
    if (!failure) failure = defaults_.setTranscriptTimestamp(platform_.clock->now());
    // The history holds the text in memory either way; one that cannot be stored now is tried again
    // on a timer, by any later save, and at exit.
    platform::WriteFailure historyFailure;
    // The history is tried whatever happened to the suite write.
    if (history_) historyFailure = history_->add(text);
    if (historyFailure) {
        log("❌ Transcript not stored in the history (" + *historyFailure +
            ") — kept in memory and stored as soon as the disk takes it");
        scheduleHistoryRetry();
    }
    if (failure) {
        // Standard output hears it at once; the debug log's own write may fail as well, so the line
        // is logged again after the next save that lands.
        const std::string line = "❌ Transcript not saved to the shared suite (" + *failure +
                                 ") — answered recordingFailed; kept in the history";
        log(line);
        unsavedNotes_.push_back(line);
        notifyRecordingFailed();
        return;
    }
    // Notes from failed saves are logged once, after the first save that lands.
    for (const auto& note : std::exchange(unsavedNotes_, {})) log("Earlier: " + note);
    darwin_.post(DarwinNotificationCenter::transcriptReadyNotification);
    log(inBackground ? "Saved in-progress transcript on background" : "Cleaned transcript saved, notified keyboard");
}

void BackgroundDictationService::scheduleHistoryRetry() {
    // At most one retry is pending at a time.
    if (historyRetryScheduled_ || !history_) return;
    historyRetryScheduled_ = true;
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.dispatch->main().asyncAfter(platform::seconds(historyRetrySeconds), [weak] {
        if (auto self = weak.lock()) self->retryHistory();
    });
}

void BackgroundDictationService::retryHistory() {
    historyRetryScheduled_ = false;
    if (!history_ || !history_->hasUnsavedChanges()) return;
    // A result that tests true means the save failed again, so another retry is scheduled.
    if (history_->retrySave()) {
        scheduleHistoryRetry();
        return;
    }
    log("✅ Transcript history stored after an earlier failure");
}

void BackgroundDictationService::storeHistoryBeforeExit() {
    if (!history_ || !history_->hasUnsavedChanges()) return;
    auto file = history_->saveBeforeExit();
    // Success is judged by whether unsaved changes remain, not by the returned file.
    if (!history_->hasUnsavedChanges())
        log("✅ Transcript history stored before exit");
    else if (file)
        log("❌ Transcript history not stored before exit — unsaved transcripts kept in " + file->string() +
            " for the next start");
    else
        log("❌ Transcript history not stored before exit, and no recovery file could be written");
}

// ---------------------------------------------------------------------------------------------
// Cancel and the idle tap

void BackgroundDictationService::cancelRecording() {
    // Nothing is saved. The idle tap comes back, and then the completion is logged.
    auto [recording, remembered] = recordingToEnd(PendingEnd::cancel);
    if (remembered) {
        log("Cancel requested while the recording is still starting — it is discarded as soon as it has started");
        return;
    }
    if (!recording) return;
    log("Canceling recording (discard)");
    endRecording(recording);
    resetRecognitionState();
    swapToIdleTapAfter(recording, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->log("Cancel complete, swapped back to idle tap");
    });
}

void BackgroundDictationService::resetRecognitionState() {
    std::shared_ptr<platform::SpeechRecognitionTask> task;
    {
        std::lock_guard lock(mutex_);
        if (recording_) {
            task = std::move(recording_->task);
            recording_->request.reset();
            recording_->transcript.clear();
        }
    }
    if (task) task->cancel();
    defaults_.defaults->setBool(SharedDefaults::isRecordingKey, false);
    onMain([](BackgroundDictationService& self) { self.isCurrentlyRecording.set(false); });
}

// Puts the idle tap back once the recording is over, unless a newer recording holds the tap by then.
void BackgroundDictationService::swapToIdleTapAfter(const std::shared_ptr<Recording>& recording,
                                                    std::function<void()> then) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // Whether a newer recording exists is checked inside the operation, since a start queued ahead
    // of it may have replaced recording_. then runs either way.
    runAudioOperation([weak, recording, then = std::move(then)](OperationQueue::Done done) {
        auto self = weak.lock();
        if (!self) return done();
        bool newer;
        {
            std::lock_guard lock(self->mutex_);
            newer = self->recording_ != recording;
        }
        if (!newer) self->swapToIdleTap();
        if (then) then();
        done();
    });
}

void BackgroundDictationService::swapToIdleTap() {
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<platform::AudioPlayerNode> player;
    {
        std::lock_guard lock(mutex_);
        engine = audioEngine_;
        player = silencePlayerNode_;
    }
    // With no running engine, a tap cannot be swapped, so the idle engine is started from scratch.
    if (!engine || !engine->isRunning()) {
        log("swapToIdleTap: engine not running — falling back to startIdleAudioEngine");
        startIdleAudioEngine();
        return;
    }
    engine->removeTap(0);
    // The idle tap discards every buffer.
    if (auto refusal = engine->installTap(0, idleTapFrames, engine->inputFormat(0), [](const auto&) {}))
        log("⚠️ swapToIdleTap: idle tap refused: " + refusal->localizedDescription);
    engine->setInputUse(platform::AudioInputUse::keepAlive);
    // A player that is already playing is kept, so only one player is attached per engine.
    if (player && player->isPlaying()) {
        log("Swapped back to idle tap (engine still running, silence player already active)");
        return;
    }
    auto& factory = *platform_.audio;
    auto format = factory.standardFormat(48000, 1);
    // 48000 frames of 48 kHz mono audio, one second. Its frame length is set to the full capacity
    // so the whole buffer loops.
    auto buffer = format ? factory.makeBuffer(*format, 48000) : std::nullopt;
    if (!format || !buffer) {
        log("❌ Failed to create silence player format/buffer");
        return;
    }
    auto fresh = engine->attachPlayer();
    (void)engine->connectToMainMixer(*fresh, *format);
    // The main mixer runs at 0.01 volume while idle.
    engine->setMainMixerOutputVolume(0.01f);
    buffer->frameLength = buffer->frameCapacity;
    (void)fresh->play();
    fresh->scheduleLooping(std::move(*buffer));
    {
        std::lock_guard lock(mutex_);
        silencePlayerNode_ = fresh;
    }
    log("Swapped back to idle tap + attached silence player (engine still running)");
}

}  // namespace velmora
