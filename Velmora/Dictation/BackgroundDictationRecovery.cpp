// Bringing the audio pipeline back: the light, debounced reactivation and the full rebuild.
#include "BackgroundDictationService.hpp"
#include "DictationText.hpp"

namespace velmora {

using namespace dictation_text;
namespace notices = platform::audio_notifications;

// ---------------------------------------------------------------------------------------------
// Scene phases

void BackgroundDictationService::handleForeground() {
    log(std::string("🌅 handleForeground called (inMem.sessionActive=") + boolText(isSessionActive.get()) +
        " def.sessionActive=" + boolText(defaults_.defaults->boolForKey(SharedDefaults::sessionActiveKey)) + ")");
    // Only the in-memory flag decides here; the shared-defaults value is logged for comparison and
    // never read again.
    if (!isSessionActive.get()) {
        log("  → skipping (session not active in memory)");
        return;
    }
    // The generation is read under the lock and passed to any rebuild this call starts. If the
    // session ends before that rebuild reaches the audio queue, rebuildOnAudioQueue sees a
    // different generation and skips the rebuild.
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        if (activationFailed_) {
            log("  → skipping (the session's activation failed)");
            return;
        }
    }
    const auto now = platform_.clock->now();
    const auto stored = defaults_.sessionHeartbeat();
    // With no stored heartbeat the age is infinity, which always exceeds the 30 s limit below and
    // forces a full rebuild.
    const double heartbeatAge =
        stored ? now.timeIntervalSince(*stored) : std::numeric_limits<double>::infinity();
    // The heartbeat is refreshed only after its old age has been measured, so heartbeatAge still
    // reflects the gap before this call.
    defaults_.setSessionHeartbeat(now);
    {
        std::lock_guard lock(mutex_);
        // The timer is created once and reused by later foregrounds. A zero start delay makes the
        // first tick immediate, and capturing a weak pointer keeps the timer from holding the
        // service alive.
        if (!heartbeatTimer_) {
            std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
            heartbeatTimer_ = std::make_unique<platform::TimerSource>(
                *heartbeatQueue_, platform::seconds(warmHeartbeatInterval), [weak] {
                    if (auto self = weak.lock()) self->defaults_.setSessionHeartbeat(self->platform_.clock->now());
                });
            heartbeatTimer_->start(platform::Duration{0});
        }
    }
    auto engine = audioEngine();
    const bool engineRunning = engine && engine->isRunning();
    const bool configured = audioSessionConfigured();
    // Both terms are uptime seconds. For example, a session configured at uptime 1000 s and
    // checked at 1400 s gives a configAge of 400 s, which triggers a rebuild.
    const double configAge = platform_.clock->uptime() - audioSessionConfiguredAt();
    // Any one reason is enough for a rebuild. With the engine running, the session configured, a
    // 12 s heartbeat and a 120 s configAge, only the debounced refresh runs. A 45 s heartbeat
    // instead would rebuild.
    if (!configured || !engineRunning || heartbeatAge > 30.0 || configAge > 300.0) {
        log(std::string("  → rebuildAudioPipelineFromScratch (audioSessionConfigured=") + boolText(configured) +
            ", idleEngineRunning=" + boolText(engineRunning) + ", heartbeatAge=" + fixed(heartbeatAge, 1) +
            "s, sessionConfigAge=" + fixed(configAge, 0) + "s)");
        std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
        // The rebuild runs on the pool rather than the calling thread, and it carries the
        // generation captured above.
        platform_.dispatch->pool().async([weak, generation] {
            if (auto self = weak.lock()) self->rebuildAudioPipelineFromScratch(generation);
        });
        return;
    }
    log("  → pipeline looks healthy (heartbeat " + fixed(heartbeatAge, 1) + "s old), debounced refresh only");
    // reactivateAudioPipeline applies its own guards, so this refresh can still be skipped or
    // debounced.
    reactivateAudioPipeline();
}

void BackgroundDictationService::handleBackground() {
    if (!isSessionActive.get()) return;
    log("App entering background — session stays active");
    std::shared_ptr<Recording> recording;
    {
        std::lock_guard lock(mutex_);
        // Only a live recording is cleaned up; a recording_ that is no longer live is left alone.
        if (recording_ && recording_->live) recording = recording_;
    }
    if (!recording) return;
    log("Was recording when backgrounded — cleaning up, swapping to idle tap");
    // The idle tap is swapped in before the request's audio ends and the recording is closed. The
    // request and transcript are then read under the lock.
    swapToIdleTapAfter(recording);
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        request = recording->request;
        text = recording->transcript;
    }
    if (request) request->endAudio();
    endRecording(recording);
    resetRecognitionState();
    // A transcript of blanks is as empty as none: nothing is saved and the keyboard hears nothing.
    if (isBlank(text)) return;
    // A strong reference is captured here, unlike the weak ones elsewhere, so the service outlives
    // the background save of this transcript.
    auto self = shared_from_this();
    platform_.dispatch->pool().async([self, text] { self->saveTranscriptInBackground(text); });
}

void BackgroundDictationService::saveTranscriptInBackground(std::string text) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // If the service is gone by the time cleaned text arrives, the text is dropped. Otherwise it
    // is saved on the main queue with the second argument true.
    auto save = [weak](std::string cleaned) {
        auto self = weak.lock();
        if (!self) return;
        self->platform_.dispatch->main().async([self, cleaned] { self->saveTranscript(cleaned, true); });
    };
    // Without cleanup the quick-cleaned text is saved at once. With cleanup, cleanup_ owns the
    // text and calls save with its result.
    if (!cleanupWanted()) return save(quickCleaned(text));
    cleanup_(std::move(text), save);
}

void BackgroundDictationService::warmUp() {
    // Warmup is skipped while a session is active, and this skip does not consume the one-time
    // flag.
    if (sessionActiveNow_) {
        log("🔥 Warmup skipped — session already active");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The test and the set share one lock, so of concurrent callers only one proceeds, and
        // warmup runs at most once per service.
        if (didWarmUpOnce_) return;
        didWarmUpOnce_ = true;
    }
    log("🔥 Warming up cold-start services...");
    // These reads discard their results; only the calls themselves are wanted.
    auto& suite = *defaults_.defaults;
    (void)suite.boolForKey(SharedDefaults::sessionActiveKey);
    (void)suite.boolForKey(SharedDefaults::isRecordingKey);
    (void)defaults_.sessionHeartbeat();
    (void)platform_.audioSession->currentRoute();
    if (speechRecognizer_) (void)speechRecognizer_->isAvailable();
    const auto status = platform_.permissions->speechAuthorizationStatus();
    log("🔥 Warmup complete (speech auth status: " + std::to_string(static_cast<int>(status)) + ")");
}

// ---------------------------------------------------------------------------------------------
// Audio notices (on the posting thread)

void BackgroundDictationService::handleInterruption(const std::any& info) {
    // The pointer form of any_cast yields null when info holds another type, so such notices are
    // ignored.
    const auto* userInfo = std::any_cast<platform::NotificationUserInfo>(&info);
    if (!userInfo) return;
    // Returns no value when the key is absent or its value is not a std::uint64_t, so a malformed
    // type key ends the handler.
    auto unsignedValue = [userInfo](const char* key) -> std::optional<std::uint64_t> {
        auto it = userInfo->find(key);
        if (it == userInfo->end()) return std::nullopt;
        if (auto* v = std::any_cast<std::uint64_t>(&it->second)) return *v;
        return std::nullopt;
    };
    const auto type = unsignedValue(notices::interruptionTypeKey);
    if (!type) return;
    // An ended interruption always reactivates; the shouldResume option is only logged and never
    // changes the outcome.
    if (*type == notices::interruptionTypeEnded) {
        log("Audio interruption ENDED");
        if (auto options = unsignedValue(notices::interruptionOptionKey))
            log(std::string("  shouldResume: ") + boolText(*options & notices::interruptionOptionShouldResume));
        reactivateAudioPipeline();
        return;
    }
    // Interruption types other than began and ended are ignored.
    if (*type != notices::interruptionTypeBegan) return;
    bool wasSuspended = false;
    // wasSuspended stays false when the key is missing or not a bool. It only feeds the log line.
    if (auto it = userInfo->find(notices::interruptionWasSuspendedKey); it != userInfo->end())
        if (auto* v = std::any_cast<bool>(&it->second)) wasSuspended = *v;
    log(std::string("Audio interruption BEGAN (wasSuspended: ") + boolText(wasSuspended) + ") — marking session stale");
    // A began interruption only marks the session stale and starts no reactivation.
    markAudioSessionStale();
}

void BackgroundDictationService::handleEngineConfigurationChange() {
    log("AVAudioEngine config changed — marking session stale + restarting idle engine");
    // The stale mark comes first, so the reactivation that follows, if not skipped or debounced,
    // sets the session up again.
    markAudioSessionStale();
    reactivateAudioPipeline();
}

// ---------------------------------------------------------------------------------------------
// Reactivation and rebuild

void BackgroundDictationService::reactivateAudioPipeline() {
    // An empty skip means this call won the claim and proceeds.
    std::string skip;
    {
        // The tests and the claim are one step.
        std::lock_guard lock(mutex_);
        const double now = platform_.clock->uptime();
        // Reasons are tested in order: a starting or live recording, then a rebuild, then another
        // reactivation, and the debounce last.
        if (starting_ || (recording_ && recording_->live))
            skip = "reactivateAudioPipeline: skipping (recording in progress)";
        else if (rebuildInProgress_)
            skip = "reactivateAudioPipeline: skipping (rebuild in progress)";
        else if (reactivateInProgress_)
            skip = "reactivateAudioPipeline: skipping (another reactivate in progress)";
        else if (now - lastReactivation_ < reactivationDebounceSeconds)
            skip = "reactivateAudioPipeline: debounced (last ran " + fixed(now - lastReactivation_, 1) + "s ago)";
        else {
            // The debounce clock starts when the claim is made, not when the reactivation ends, so
            // a slow setup still blocks calls for the full window.
            lastReactivation_ = now;
            reactivateInProgress_ = true;
        }
    }
    if (!skip.empty()) {
        log(skip);
        return;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // Every path calls done exactly once, including the two where the service has already gone, so
    // the operation always finishes.
    runAudioOperation([weak](OperationQueue::Done done) {
        auto self = weak.lock();
        if (!self) return done();
        self->setupAudioSession(2, 200, [weak, done](bool ok) {
            auto s = weak.lock();
            if (!s) return done();
            if (ok) {
                s->startIdleAudioEngine();
                const auto now = s->platform_.clock->now();
                s->defaults_.setSessionHeartbeat(now);
                // The boot id is now minus uptime. For example, with 3600 s of uptime it is one
                // hour before now.
                s->defaults_.setBootId(now.addingTimeInterval(-s->platform_.clock->uptime()));
            } else {
                s->log("reactivateAudioPipeline: audio session setup failed — zeroing heartbeat so keyboard shows "
                       "'Start VL' CTA");
                s->markAudioSessionStale();
                // Clearing the heartbeat makes the next handleForeground compute an infinite age,
                // so it rebuilds instead of refreshing.
                s->defaults_.setSessionHeartbeat(std::nullopt);
            }
            {
                std::lock_guard lock(s->mutex_);
                // The flag is cleared in both branches before done, which lets a rebuild waiting
                // in rebuildAfterReactivation stop polling.
                s->reactivateInProgress_ = false;
            }
            done();
        });
    });
}

void BackgroundDictationService::rebuildAudioPipelineFromScratch() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // This overload ties the rebuild to whatever session is current at the moment of the call.
        generation = generation_;
    }
    rebuildAudioPipelineFromScratch(generation);
}

void BackgroundDictationService::rebuildAudioPipelineFromScratch(std::uint64_t generation) {
    bool duplicate;
    {
        std::lock_guard lock(mutex_);
        // Test and set happen under one lock. The flag is cleared only in rebuildOnAudioQueue, on
        // its skip path and after setup.
        duplicate = rebuildInProgress_;
        rebuildInProgress_ = true;
    }
    if (duplicate) {
        log("🔨 rebuildAudioPipelineFromScratch: ALREADY IN PROGRESS — skipping duplicate call");
        return;
    }
    rebuildAfterReactivation(0, generation);
}

// Waits for a reactivation in flight (50 ms polls, at most 1.5 s), then rebuilds as one audio operation.
void BackgroundDictationService::rebuildAfterReactivation(int polls, std::uint64_t generation) {
    bool reactivating;
    {
        std::lock_guard lock(mutex_);
        reactivating = reactivateInProgress_;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // polls starts at 0, so at most 30 retries 50 ms apart are made, giving the 1.5 s limit.
    if (reactivating && polls < 30) {
        platform_.dispatch->pool().asyncAfter(platform::milliseconds(50), [weak, polls, generation] {
            if (auto self = weak.lock()) self->rebuildAfterReactivation(polls + 1, generation);
        });
        return;
    }
    if (reactivating)
        log("🔨 rebuildAudioPipelineFromScratch: reactivate still in flight after 1.5s — proceeding anyway");
    // The rebuild tears the engine down: a recording under way finishes first.
    runWhenNotRecording("🔨 rebuildAudioPipelineFromScratch: waiting for the recording in progress to end",
                        [weak, generation](OperationQueue::Done done) {
                            if (auto self = weak.lock())
                                self->rebuildOnAudioQueue(generation, std::move(done));
                            else
                                done();
                        });
}

bool BackgroundDictationService::recordingUnderWay() const {
    std::lock_guard lock(mutex_);
    // starting_ counts as under way even before recording_ is set, which closes the gap while a
    // recording begins.
    return starting_ || (recording_ && recording_->live);
}

void BackgroundDictationService::runWhenNotRecording(const std::string& waitLine, OperationQueue::Operation operation,
                                                     bool first) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    runAudioOperation([weak, waitLine, operation, first](OperationQueue::Done done) {
        auto self = weak.lock();
        if (!self) return done();
        if (!self->recordingUnderWay()) return operation(std::move(done));
        // first is true only on the initial call; the retries pass false, so the wait is logged
        // once.
        if (first) self->log(waitLine);
        // Looked at again in half a second, off the audio queue so that the recording can end meanwhile.
        self->platform_.dispatch->pool().asyncAfter(platform::milliseconds(500), [weak, waitLine, operation] {
            if (auto s = weak.lock()) s->runWhenNotRecording(waitLine, operation, false);
        });
        // done is called right after the retry is scheduled, freeing the queue. Each retry
        // enqueues anew, so other audio operations can run in between.
        done();
    });
}

void BackgroundDictationService::rebuildOnAudioQueue(std::uint64_t generation, OperationQueue::Done done) {
    if (!isCurrentGeneration(generation)) {
        // The session it was for ended (deactivated, or its activation failed): nothing to bring back.
        log("🔨 rebuildAudioPipelineFromScratch: the session it was for has ended — skipped");
        std::lock_guard lock(mutex_);
        // Clearing the flag on the skip path keeps later rebuilds from being refused as
        // duplicates.
        rebuildInProgress_ = false;
        return done();
    }
    auto engine = audioEngine();
    log(std::string("🔨 rebuildAudioPipelineFromScratch: starting (audioSessionConfigured=") +
        boolText(audioSessionConfigured()) + ", idleEngineRunning=" + boolText(engine && engine->isRunning()) + ")");
    // The status becomes rebuilding before teardown, so the main side sees it for the whole
    // rebuild.
    onMain([](BackgroundDictationService& m) { m.pipelineStatus.set(PipelineStatus::rebuilding); });
    tearDownForRebuild();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    setupAudioSession(3, 200, [weak, done](bool ok) {
        auto self = weak.lock();
        if (!self) return done();
        if (ok) {
            self->startIdleAudioEngine();
            auto player = self->silencePlayerNode();
            // A missing player is only logged. A stopped one gets one restart, and the result of
            // play is ignored.
            if (!player) {
                self->log("⚠️ Post-rebuild: silence player is nil — keepalive will fail");
            } else if (!player->isPlaying()) {
                self->log("⚠️ Post-rebuild: silence player not playing — restarting");
                (void)player->play();
            }
            const auto now = self->platform_.clock->now();
            self->defaults_.setSessionHeartbeat(now);
            // The heartbeat and boot id are written just as after a successful reactivation.
            self->defaults_.setBootId(now.addingTimeInterval(-self->platform_.clock->uptime()));
            self->onMain([](BackgroundDictationService& m) {
                // Success clears any earlier activation error, so a retry that works removes the
                // message.
                m.activationError.set(std::nullopt);
                m.pipelineStatus.set(PipelineStatus::ready);
            });
            self->log("  🔨 rebuildAudioPipelineFromScratch: COMPLETE");
        } else {
            self->log("  🔨 rebuild FAILED at session setup — leaving heartbeat nil so keyboard keeps 'Start VL'");
            // As with a failed reactivation, the heartbeat is cleared, and the next foreground
            // will rebuild again.
            self->defaults_.setSessionHeartbeat(std::nullopt);
            self->onMain([](BackgroundDictationService& m) {
                m.pipelineStatus.set(PipelineStatus::idle);
                m.activationError.set("iOS refused the microphone even from the foreground. Close another audio app "
                                      "(Music, call) and tap Retry.");
            });
        }
        {
            std::lock_guard lock(self->mutex_);
            // rebuildInProgress_ is cleared on both outcomes before done.
            self->rebuildInProgress_ = false;
        }
        done();
    });
}

void BackgroundDictationService::tearDownForRebuild() {
    stopIdleEngine(true);
    log("  🔨 old engine stopped and released");
    std::shared_ptr<platform::SpeechRecognitionTask> task;
    {
        std::lock_guard lock(mutex_);
        if (recording_) {
            // The task is moved out under the lock and cancelled after the lock is released. The
            // request is dropped so the old recording keeps neither.
            task = std::move(recording_->task);
            recording_->request.reset();
        }
    }
    if (task) task->cancel();
    markAudioSessionStale();
}

}  // namespace velmora
