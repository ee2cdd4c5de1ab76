// Bringing the audio pipeline back: the light, debounced reactivation and the full rebuild.
#include "BackgroundDictationService.hpp"
#include "DictationText.hpp"

namespace velmora {

using namespace dictation_text;

void BackgroundDictationService::reactivateAudioPipeline() {
    std::string skip;
    {
        // The tests and the claim are one step.
        std::lock_guard lock(mutex_);
        const double now = platform_.clock->uptime();
        if (starting_ || (recording_ && recording_->live))
            skip = "reactivateAudioPipeline: skipping (recording in progress)";
        else if (rebuildInProgress_)
            skip = "reactivateAudioPipeline: skipping (rebuild in progress)";
        else if (reactivateInProgress_)
            skip = "reactivateAudioPipeline: skipping (another reactivate in progress)";
        else if (now - lastReactivation_ < reactivationDebounceSeconds)
            skip = "reactivateAudioPipeline: debounced (last ran " + fixed(now - lastReactivation_, 1) + "s ago)";
        else {
            lastReactivation_ = now;
            reactivateInProgress_ = true;
        }
    }
    if (!skip.empty()) {
        log(skip);
        return;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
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
                s->defaults_.setBootId(now.addingTimeInterval(-s->platform_.clock->uptime()));
            } else {
                s->log("reactivateAudioPipeline: audio session setup failed — zeroing heartbeat so keyboard shows "
                       "'Start VL' CTA");
                s->markAudioSessionStale();
                s->defaults_.setSessionHeartbeat(std::nullopt);
            }
            {
                std::lock_guard lock(s->mutex_);
                s->reactivateInProgress_ = false;
            }
            done();
        });
    });
}

void BackgroundDictationService::rebuildAudioPipelineFromScratch() {
    bool duplicate;
    {
        std::lock_guard lock(mutex_);
        duplicate = rebuildInProgress_;
        rebuildInProgress_ = true;
    }
    if (duplicate) {
        log("🔨 rebuildAudioPipelineFromScratch: ALREADY IN PROGRESS — skipping duplicate call");
        return;
    }
    rebuildAfterReactivation(0);
}

// Waits for a reactivation in flight (50 ms polls, at most 1.5 s), then rebuilds as one audio operation.
void BackgroundDictationService::rebuildAfterReactivation(int polls) {
    bool reactivating;
    {
        std::lock_guard lock(mutex_);
        reactivating = reactivateInProgress_;
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    if (reactivating && polls < 30) {
        platform_.dispatch->pool().asyncAfter(platform::milliseconds(50), [weak, polls] {
            if (auto self = weak.lock()) self->rebuildAfterReactivation(polls + 1);
        });
        return;
    }
    if (reactivating)
        log("🔨 rebuildAudioPipelineFromScratch: reactivate still in flight after 1.5s — proceeding anyway");
    runAudioOperation([weak](OperationQueue::Done done) {
        if (auto self = weak.lock())
            self->rebuildOnAudioQueue(std::move(done));
        else
            done();
    });
}

void BackgroundDictationService::rebuildOnAudioQueue(OperationQueue::Done done) {
    auto engine = audioEngine();
    log(std::string("🔨 rebuildAudioPipelineFromScratch: starting (audioSessionConfigured=") +
        boolText(audioSessionConfigured()) + ", idleEngineRunning=" + boolText(engine && engine->isRunning()) + ")");
    onMain([](BackgroundDictationService& m) { m.pipelineStatus.set(PipelineStatus::rebuilding); });
    tearDownForRebuild();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    setupAudioSession(3, 200, [weak, done](bool ok) {
        auto self = weak.lock();
        if (!self) return done();
        if (ok) {
            self->startIdleAudioEngine();
            auto player = self->silencePlayerNode();
            if (!player) {
                self->log("⚠️ Post-rebuild: silence player is nil — keepalive will fail");
            } else if (!player->isPlaying()) {
                self->log("⚠️ Post-rebuild: silence player not playing — restarting");
                (void)player->play();
            }
            const auto now = self->platform_.clock->now();
            self->defaults_.setSessionHeartbeat(now);
            self->defaults_.setBootId(now.addingTimeInterval(-self->platform_.clock->uptime()));
            self->onMain([](BackgroundDictationService& m) {
                m.activationError.set(std::nullopt);
                m.pipelineStatus.set(PipelineStatus::ready);
            });
            self->log("  🔨 rebuildAudioPipelineFromScratch: COMPLETE");
        } else {
            self->log("  🔨 rebuild FAILED at session setup — leaving heartbeat nil so keyboard keeps 'Start VL'");
            self->defaults_.setSessionHeartbeat(std::nullopt);
            self->onMain([](BackgroundDictationService& m) {
                m.pipelineStatus.set(PipelineStatus::idle);
                m.activationError.set("iOS refused the microphone even from the foreground. Close another audio app "
                                      "(Music, call) and tap Retry.");
            });
        }
        {
            std::lock_guard lock(self->mutex_);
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
            task = std::move(recording_->task);
            recording_->request.reset();
        }
    }
    if (task) task->cancel();
    markAudioSessionStale();
}

}  // namespace velmora
