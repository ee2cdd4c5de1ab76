// The dictation service following the app between foreground and background, its audio notices and
// the two levels of pipeline recovery, on the sim platform in virtual time.
#include "DictationFixture.hpp"

using namespace velmora;
using Service = BackgroundDictationService;
namespace notices = platform::audio_notifications;

namespace {

const std::string started = DarwinNotificationCenter::recordingStartedNotification;
const std::string ready = DarwinNotificationCenter::transcriptReadyNotification;

class DictationRecoveryTest : public test::DictationFixture {
protected:
    // Activation is asynchronous: the 0.08 s advance covers the audio set-up's one pause before
    // its first attempt, so the session is configured when this returns. The warm argument decides
    // whether the idle engine starts, and clearing printed leaves later checks with only the lines
    // of the step under test.
    void activate(bool warm = true) {
        setKeepWarm(warm);
        service->activateSession();
        advance(0.08);  // configured now
        printed.clear();
    }
    // Posts as the keyboard would, then settles so the service's handlers have run before the test
    // checks anything.
    void post(const char* name) {
        keyboardDarwin->post(name);
        settle();
    }
    // Posts an audio interruption notice to the app's notification center with the given user
    // info, as the system would.
    void interruption(platform::NotificationUserInfo info) { app.notifications->post(notices::interruption, info); }
    // Counts logged messages that begin with prefix; rfind(prefix, 0) only matches at position 0,
    // so it is a starts-with test.
    std::size_t linesStartingWith(const std::string& prefix) const {
        std::size_t n = 0;
        for (auto& m : messages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
};

// Prefixes of the second line handleForeground logs. A case whose expected line starts with
// rebuild is one that must end in a completed rebuild.
const std::string healthy = "  → pipeline looks healthy (heartbeat ";
const std::string rebuild = "  → rebuildAudioPipelineFromScratch (";

}  // namespace

// The heartbeat's age and the session configuration's age choose between a debounced refresh and a
// full rebuild. From the cases: a heartbeat 30 s old still refreshes and one 45 s old rebuilds. A
// session configured exactly 300 s ago refreshes, while 301 s rebuilds. No heartbeat at all reads
// as an infinite age and rebuilds.
TEST_F(DictationRecoveryTest, TheForegroundRefreshesAHealthyPipelineAndRebuildsAStaleOne) {
    struct Case {
        const char* name;
        double advanceBy;                        // time since the session was configured
        std::optional<double> heartbeatAgo;      // stored heartbeat this long ago; nullopt: none
        std::string line;
    };
    const std::vector<Case> cases{
        {"fresh heartbeat", 60, 5.0, healthy + "5.0s old), debounced refresh only"},
        {"heartbeat 30 s old", 60, 30.0, healthy + "30.0s old), debounced refresh only"},
        {"heartbeat 45 s old", 60, 45.0,
         rebuild + "audioSessionConfigured=true, idleEngineRunning=true, heartbeatAge=45.0s, sessionConfigAge=60s)"},
        {"no heartbeat", 60, std::nullopt,
         rebuild + "audioSessionConfigured=true, idleEngineRunning=true, heartbeatAge=infs, sessionConfigAge=60s)"},
        {"configured exactly 300 s ago", 300, 1.0, healthy + "1.0s old), debounced refresh only"},
        {"configured 301 s ago", 301, 1.0,
         rebuild + "audioSessionConfigured=true, idleEngineRunning=true, heartbeatAge=1.0s, sessionConfigAge=301s)"},
    };
    // Each case activates from scratch and deactivates at its end, so no session, heartbeat or
    // engine carries over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate();
        advance(c.advanceBy);
        // The stored heartbeat is backdated from the virtual clock's now by heartbeatAgo seconds;
        // nullopt removes it.
        defaults->setSessionHeartbeat(c.heartbeatAgo ? std::optional(app.clock->now().addingTimeInterval(-*c.heartbeatAgo))
                                                     : std::nullopt);
        printed.clear();
        service->handleForeground();
        EXPECT_EQ(messages().at(0), "🌅 handleForeground called (inMem.sessionActive=true def.sessionActive=true)");
        EXPECT_EQ(messages().at(1), c.line);
        // Whichever branch is taken, handleForeground rewrites the heartbeat to the current
        // virtual time before any asynchronous step runs.
        EXPECT_EQ(defaults->sessionHeartbeat()->timeIntervalSince1970(), app.clock->now().timeIntervalSince1970());
        // Two seconds lets a rebuild finish on the audio queue before its completion line and the
        // pipeline status are checked.
        advance(2);
        if (c.line.rfind(rebuild, 0) == 0) {
            EXPECT_TRUE(logged("  🔨 rebuildAudioPipelineFromScratch: COMPLETE"));
            EXPECT_EQ(service->pipelineStatus.get(), Service::PipelineStatus::ready);
        }
        service->deactivateSession();
        settle();
    }
    // Without keepKeyboardWarm no engine runs, so the first return rebuilds and starts one.
    activate(false);
    service->handleForeground();
    // Only the prefix up to idleEngineRunning is compared; the ages that follow are not under test
    // here.
    EXPECT_EQ(messages().at(1).rfind(rebuild + "audioSessionConfigured=true, idleEngineRunning=false", 0), 0u);
    advance(1);
    ASSERT_TRUE(service->audioEngine());
    EXPECT_TRUE(service->audioEngine()->isRunning());
    // No session: nothing but the skip.
    service->deactivateSession();
    settle();
    printed.clear();
    // After deactivation both the in-memory flag and the shared default read false, so only the
    // skip is logged.
    service->handleForeground();
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "🌅 handleForeground called (inMem.sessionActive=false def.sessionActive=false)",
                              "  → skipping (session not active in memory)"}));
}

// A foreground that arrives while activation is still retrying starts a heartbeat timer, and the
// activation's later failure must stop it.
TEST_F(DictationRecoveryTest, TheForegroundDuringActivationStartsAHeartbeatThatAFailureStops) {
    // refuseAll makes every audio session activation fail, so the activation keeps retrying for
    // about the next 0.68 s.
    app.audioSession->refuseAll();  // the activation is still retrying
    service->activateSession();
    advance(0.05);
    EXPECT_FALSE(service->hasHeartbeatTimer());
    service->handleForeground();
    EXPECT_TRUE(service->hasHeartbeatTimer());
    advance(1);  // the activation fails: no heartbeat may go on saying the session lives
    EXPECT_FALSE(service->hasHeartbeatTimer());
    // Five more seconds show that no timer tick rewrote the heartbeat after the failure.
    advance(5);
    EXPECT_FALSE(defaults->sessionHeartbeat());
}

// One second after a reactivation ran, another is dropped as debounced; by 1.5 s a new one runs,
// and a second call while it is still in flight is skipped.
TEST_F(DictationRecoveryTest, ReactivationsAreDebouncedAndSkippedWhileBusy) {
    activate();
    service->reactivateAudioPipeline();
    advance(1.0);
    service->reactivateAudioPipeline();
    EXPECT_EQ(messages().back(), "reactivateAudioPipeline: debounced (last ran 1.0s ago)");
    advance(0.5);
    const int made = app.audio->enginesMade();
    service->reactivateAudioPipeline();
    service->reactivateAudioPipeline();
    EXPECT_EQ(messages().back(), "reactivateAudioPipeline: skipping (another reactivate in progress)");
    advance(1);
    // A reactivation that succeeds builds a new idle engine, so exactly one more engine is made.
    EXPECT_EQ(app.audio->enginesMade(), made + 1) << "a successful reactivation restarts the idle engine";
    advance(1.5);
    // Once a recording is live, reactivation leaves the pipeline alone.
    post(DarwinNotificationCenter::startDictationNotification);
    service->reactivateAudioPipeline();
    EXPECT_EQ(messages().back(), "reactivateAudioPipeline: skipping (recording in progress)");
}

// A failed reactivation sets no user-facing error. Instead the session is marked unconfigured and
// the heartbeat removed, so the keyboard reads the session as dead.
TEST_F(DictationRecoveryTest, AFailedReactivationLeavesTheSessionStaleAndTheHeartbeatRemoved) {
    activate();
    app.audioSession->refuseAll();
    service->reactivateAudioPipeline();
    // 0.3 s covers both refused attempts: the 80 ms pause before the first and the 200 ms pause
    // before the second.
    advance(0.3);
    EXPECT_EQ(messages().back(),
              "reactivateAudioPipeline: audio session setup failed — zeroing heartbeat so keyboard shows 'Start VL' CTA");
    EXPECT_FALSE(service->audioSessionConfigured());
    EXPECT_FALSE(defaults->sessionHeartbeat());
    EXPECT_FALSE(service->activationError.get()) << "the user sees no error";
}

// The rebuild polls every 50 ms until the reactivation in flight ends. A second rebuild call while
// the first is pending is dropped with one line.
TEST_F(DictationRecoveryTest, ARebuildWaitsForAReactivationInFlightAndSkipsADuplicate) {
    activate();
    // A reactivation whose two attempts are refused takes 80 + 200 ms.
    app.audioSession->refuseAll();
    service->reactivateAudioPipeline();
    service->rebuildAudioPipelineFromScratch();
    service->rebuildAudioPipelineFromScratch();
    EXPECT_EQ(count("🔨 rebuildAudioPipelineFromScratch: ALREADY IN PROGRESS — skipping duplicate call"), 1u);
    advance(0.1);
    app.audioSession->activationRefusal = nullptr;  // the second attempt (at 0.28 s) succeeds
    // This reaches 0.275 s, just before the second attempt at 0.28 s, so the rebuild has not
    // started yet.
    advance(0.175);
    EXPECT_EQ(linesStartingWith("🔨 rebuildAudioPipelineFromScratch: starting"), 0u);
    // At 0.325 s the first poll after the reactivation finished has fired, so the rebuild has
    // started exactly once.
    advance(0.05);
    EXPECT_EQ(linesStartingWith("🔨 rebuildAudioPipelineFromScratch: starting"), 1u) << "the next 50 ms poll";
    advance(0.2);
    EXPECT_TRUE(logged("  🔨 rebuildAudioPipelineFromScratch: COMPLETE"));
    // The rebuild never reached its 1.5 s deadline, so the proceed-anyway line is absent.
    EXPECT_FALSE(logged("🔨 rebuildAudioPipelineFromScratch: reactivate still in flight"));
}

TEST_F(DictationRecoveryTest, ARebuildProceedsAfterOneAndAHalfSecondsOfAStuckReactivation) {
    activate();
    // Audio work that never ends keeps the reactivation from ever running.
    service->runAudioOperation([](OperationQueue::Done) {});
    service->reactivateAudioPipeline();
    service->rebuildAudioPipelineFromScratch();
    // At 1.45 s the rebuild's 1.5 s deadline has not passed; the next advance takes it to 1.55 s.
    advance(1.45);
    EXPECT_FALSE(logged("🔨 rebuildAudioPipelineFromScratch: reactivate still in flight after 1.5s — proceeding anyway"));
    advance(0.1);
    EXPECT_TRUE(logged("🔨 rebuildAudioPipelineFromScratch: reactivate still in flight after 1.5s — proceeding anyway"));
}

// Unlike a failed reactivation, a rebuild that fails at session set-up drops the engine, returns
// pipelineStatus to idle and shows the user an error.
TEST_F(DictationRecoveryTest, AFailedRebuildTellsTheUserAndLeavesTheHeartbeatOut) {
    activate();
    app.audioSession->refuseAll();
    service->rebuildAudioPipelineFromScratch();
    // settle runs only the steps that are due now, so the status is still rebuilding while the
    // refused attempts wait out their pauses.
    settle();
    EXPECT_EQ(service->pipelineStatus.get(), Service::PipelineStatus::rebuilding);
    advance(1);
    EXPECT_TRUE(logged("  🔨 rebuild FAILED at session setup — leaving heartbeat nil so keyboard keeps 'Start VL'"));
    EXPECT_EQ(service->pipelineStatus.get(), Service::PipelineStatus::idle);
    EXPECT_EQ(service->activationError.get(),
              "iOS refused the microphone even from the foreground. Close another audio app (Music, call) and tap Retry.");
    EXPECT_FALSE(service->audioEngine());
}

// The beginning of an interruption marks the session unconfigured, and its end reactivates the
// pipeline even when the resume option is absent.
TEST_F(DictationRecoveryTest, InterruptionsMarkTheSessionStaleAndTheirEndReactivates) {
    activate();
    interruption({{notices::interruptionTypeKey, std::uint64_t{1}}, {notices::interruptionWasSuspendedKey, true}});
    EXPECT_EQ(messages().back(), "Audio interruption BEGAN (wasSuspended: true) — marking session stale");
    EXPECT_FALSE(service->audioSessionConfigured());
    // A type of 0 with option 0 is logged as the end, with shouldResume false.
    interruption({{notices::interruptionTypeKey, std::uint64_t{0}}, {notices::interruptionOptionKey, std::uint64_t{0}}});
    EXPECT_EQ(messages().at(messages().size() - 2), "Audio interruption ENDED");
    EXPECT_EQ(messages().back(), "  shouldResume: false");
    advance(0.1);
    EXPECT_TRUE(service->audioSessionConfigured()) << "the reactivation ran even without should-resume";
    // Unusable information is ignored.
    const auto lines = printed.size();
    interruption({});
    interruption({{notices::interruptionTypeKey, std::string("1")}});
    app.notifications->post(notices::interruption);
    interruption({{notices::interruptionTypeKey, std::uint64_t{7}}});
    EXPECT_EQ(printed.size(), lines);
}

// A lost or reset media service marks the session stale and removes the heartbeat, but unlike an
// interruption nothing is rebuilt.
TEST_F(DictationRecoveryTest, MediaServicesLossMarksStaleAndRemovesTheHeartbeatWithoutARestart) {
    activate();
    const int made = app.audio->enginesMade();
    app.notifications->post(notices::mediaServicesWereLost);
    EXPECT_EQ(messages().back(), "🚨 mediaServicesWereLost — session is toast, marking stale and zeroing heartbeat");
    EXPECT_FALSE(defaults->sessionHeartbeat());
    app.notifications->post(notices::mediaServicesWereReset);
    EXPECT_EQ(messages().back(), "🚨 mediaServicesWereReset — session is toast, marking stale and zeroing heartbeat");
    advance(1);
    // The engine count is unchanged a second later, so no reactivation was scheduled.
    EXPECT_EQ(app.audio->enginesMade(), made);
    EXPECT_FALSE(service->audioSessionConfigured());
}

// A rebuild requested by a foreground during a recording waits for the recording to end. The
// recording's engine keeps running with its 1024-frame tap until stop; then the transcript is
// answered and the rebuild completes.
TEST_F(DictationRecoveryTest, AForegroundRebuildWaitsForTheRecordingInsteadOfKillingIt) {
    activate();
    post(DarwinNotificationCenter::startDictationNotification);
    ASSERT_EQ(answers, std::vector<std::string>{started});
    auto* engine = app.audio->lastEngine();
    // With no stored heartbeat the heartbeat age reads as infinite, which always chooses a
    // rebuild.
    defaults->setSessionHeartbeat(std::nullopt);  // reads as a long absence: rebuild
    service->handleForeground();
    advance(2);
    EXPECT_TRUE(logged("🔨 rebuildAudioPipelineFromScratch: waiting for the recording in progress to end"));
    EXPECT_TRUE(service->isRecordingLive());
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->tapBufferSize(), 1024u);
    recognizer->setFinalOnEndOfAudio("all done here");
    post(DarwinNotificationCenter::stopDictationNotification);
    advance(2);
    EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
    EXPECT_TRUE(logged("  🔨 rebuildAudioPipelineFromScratch: COMPLETE"));
}

// Turning on Low Power Mode during a recording leaves the engine running. The keep-alive player
// and engine are stopped only after the recording is cancelled.
TEST_F(DictationRecoveryTest, LowPowerModeDuringARecordingWaitsForItsEnd) {
    activate();
    post(DarwinNotificationCenter::startDictationNotification);
    auto* engine = app.audio->lastEngine();
    app.powerState->setLowPowerMode(true);
    advance(1);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(service->isRecordingLive());
    post(DarwinNotificationCenter::cancelDictationNotification);
    advance(1);
    EXPECT_FALSE(service->silencePlayerNode());
    EXPECT_FALSE(service->audioEngine()->isRunning());
}

// Backgrounding during a recording stops it at once and zeroes the audio level. It saves the
// partial transcript with a leading capital and a full stop, then answers ready; the idle tap size
// of 4096 is back afterwards.
TEST_F(DictationRecoveryTest, BackgroundSavesThePartialTranscriptOfARecording) {
    activate();
    post(DarwinNotificationCenter::startDictationNotification);
    recognizer->deliverPartial("meet me at noon tomorrow");
    settle();
    service->handleBackground();
    EXPECT_FALSE(service->isRecordingLive());
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    advance(4);
    EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
    EXPECT_EQ(suite().stringForKey(SharedDefaults::latestTranscriptKey), "Meet me at noon tomorrow.");
    EXPECT_TRUE(logged("Saved in-progress transcript on background"));
    EXPECT_EQ(app.audio->lastEngine()->tapBufferSize(), 4096u);
    // Blank or empty: nothing saved, nothing answered.
    for (std::string text : {"", "  "}) {
        answers.clear();
        post(DarwinNotificationCenter::startDictationNotification);
        if (!text.empty()) recognizer->deliverPartial(text);
        settle();
        service->handleBackground();
        advance(4);
        EXPECT_EQ(answers, std::vector<std::string>{started});
    }
    // Without a recording the session carries on untouched.
    printed.clear();
    service->handleBackground();
    EXPECT_EQ(messages(), std::vector<std::string>{"App entering background — session stays active"});
}

// warmUp is skipped while a session is active. Without a session it runs once, and a second call
// in the same process logs nothing.
TEST_F(DictationRecoveryTest, TheWarmUpRunsOncePerProcessAndNotDuringASession) {
    service->activateSession();
    advance(0.1);
    printed.clear();
    service->warmUp();
    EXPECT_EQ(messages(), std::vector<std::string>{"🔥 Warmup skipped — session already active"});
    service->deactivateSession();
    settle();
    printed.clear();
    service->warmUp();
    service->warmUp();
    EXPECT_EQ(messages(), (std::vector<std::string>{"🔥 Warming up cold-start services...",
                                                    "🔥 Warmup complete (speech auth status: 3)"}));
}
