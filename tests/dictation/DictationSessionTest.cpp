// The dictation service's session: activation, audio set-up, keep-alive engine, heartbeat and
// deactivation, on the sim platform in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DictationFixture.hpp"

using namespace velmora;
using platform::AudioError;
using platform::AudioSessionCategory;
using platform::AudioSessionPort;
using Service = BackgroundDictationService;

namespace {

using DictationSessionTest = test::DictationFixture;

// Names of the three audio session configurations in the order the set-up tries them, as they
// appear in its log lines.
const std::string mixName = "playAndRecord+mixWithOthers";
const std::string speakerName = "playAndRecord+defaultToSpeaker";
const std::string recordName = "record+measurement";

}  // namespace

// activateSession writes its shared keys synchronously before any virtual time passes; the audio
// set-up and its log lines need the 0.08 s advance that follows.
TEST_F(DictationSessionTest, FreshActivationWritesTheSessionKeysAndLogsEachStepInOrder) {
    service->activateSession();
    EXPECT_TRUE(service->isSessionActive.get());
    EXPECT_TRUE(suite().boolForKey(SharedDefaults::sessionActiveKey));
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    // The boot id is the wall-clock time minus uptime. For example, now at 1000 s with an uptime
    // of 200 s gives 800 s.
    auto bootId = suite().dateForKey(SharedDefaults::bootIdKey);
    ASSERT_TRUE(bootId);
    EXPECT_DOUBLE_EQ(bootId->timeIntervalSince1970(),
                     app.clock->now().timeIntervalSince1970() - app.clock->uptime());

    advance(0.08);  // the set-up's one pause before the first attempt; no 300 ms pause on success
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "🟢 activateSession() called — inMemory.isSessionActive=false "
                              "defaults.sessionActive=false defaults.isRecording=false",
                              "  starting fresh activation...",
                              "Speech auth result: 3",
                              "    audio setup: mic permission = granted",
                              "    audio setup: pre-teardown setActive(false) OK",
                              "    🎤 forcePreferredInput: set to Built-in Microphone[internal]",
                              "    audio setup attempt 1: ✓ " + mixName,
                              "    🎧 route (after " + mixName +
                                  "): inputs=[Built-in Microphone[internal]] outputs=[Built-in Speakers[internal]]",
                              "  idle engine skipped — keepKeyboardWarm=false (battery-friendly default)",
                              "✅ Session ACTIVE",
                          }));
    // Without keepKeyboardWarm no engine is made, but the heartbeat timer runs all the same.
    EXPECT_TRUE(service->audioSessionConfigured());
    EXPECT_TRUE(service->hasHeartbeatTimer());
    EXPECT_EQ(app.audio->enginesMade(), 0);
    EXPECT_FALSE(service->activationError.get());
    // The published mirror follows the shared log.
    EXPECT_NE(service->debugLog.get().find("APP: ✅ Session ACTIVE\n"), std::string::npos);
    EXPECT_EQ(printed.back(), "[BGDictation] ✅ Session ACTIVE");
}

// For both heartbeat intervals, samples every 0.25 s over 60 s must all read alive, so the
// keyboard's alive check accepts a heartbeat as old as either interval.
TEST_F(DictationSessionTest, HeartbeatNeverReadsDeadToTheKeyboardAtEitherInterval) {
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "keepKeyboardWarm on" : "keepKeyboardWarm off");
        setKeepWarm(warm);
        service->activateSession();
        advance(0.1);
        auto first = defaults->sessionHeartbeat();
        ASSERT_TRUE(first);
        const double interval = warm ? Service::warmHeartbeatInterval : Service::heartbeatInterval;
        // Sample between the ticks over a minute: the session always reads alive.
        for (int i = 0; i < 240; ++i) {
            advance(0.25);
            ASSERT_TRUE(defaults->isSessionAlive()) << "at " << (i + 1) * 0.25 << " s";
        }
        auto last = defaults->sessionHeartbeat();
        // The latest heartbeat is never older than the interval in use.
        EXPECT_LE(app.clock->now().timeIntervalSince(*last), interval);
        service->deactivateSession();
        settle();
    }
}

// A second activateSession on an active session only rewrites the heartbeat: it makes no audio
// attempts and leaves the observer count at five.
TEST_F(DictationSessionTest, ActivatingAnActiveSessionOnlyRefreshesTheHeartbeat) {
    service->activateSession();
    advance(1);
    const auto attempts = app.audioSession->activationAttempts().size();
    advance(1.5);
    // Removing the heartbeat first means its return proves that this second call wrote it.
    suite().remove(SharedDefaults::sessionHeartbeatKey);
    const auto from = printed.size();
    service->activateSession();
    settle();
    EXPECT_EQ(messages(from), (std::vector<std::string>{
                                  "🟢 activateSession() called — inMemory.isSessionActive=true "
                                  "defaults.sessionActive=true defaults.isRecording=false",
                                  "  session already active (in-memory) — writing heartbeat only (handleForeground "
                                  "owns refresh)"}));
    EXPECT_TRUE(defaults->sessionHeartbeat());
    EXPECT_EQ(app.audioSession->activationAttempts().size(), attempts);
    EXPECT_EQ(service->systemObserverCount(), 5u);
}

// When a configuration is refused, the set-up moves to the next one within the same attempt
// number, with no pause. The preferred-input line comes only just before the accepted
// configuration's success line.
TEST_F(DictationSessionTest, ConfigurationsAreTriedInOrderUntilOneIsAccepted) {
    // Every playAndRecord configuration is refused with code -50, so only the record configuration
    // can be accepted.
    app.audioSession->activationRefusal = [](const sim::SimAudioSession::Configuration& c) -> std::optional<AudioError> {
        if (c.category == AudioSessionCategory::playAndRecord) return AudioError{-50, "no output"};
        return std::nullopt;
    };
    service->activateSession();
    advance(0.08);
    auto m = messages();
    auto at = std::find(m.begin(), m.end(), "    audio setup: pre-teardown setActive(false) OK");
    ASSERT_NE(at, m.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 5),
              (std::vector<std::string>{"    audio setup attempt 1 [" + mixName + "]: ✗ code=-50 — no output",
                                        "    audio setup attempt 1 [" + speakerName + "]: ✗ code=-50 — no output",
                                        "    🎤 forcePreferredInput: set to Built-in Microphone[internal]",
                                        "    audio setup attempt 1: ✓ " + recordName}));
    // One activation attempt is recorded per configuration tried, and each carries its
    // configuration's options value; these checks pin those values to the numbers the set-up
    // passes.
    auto attempts = app.audioSession->activationAttempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].options, 13u);
    EXPECT_EQ(attempts[1].options, 12u);
    EXPECT_EQ(attempts[2].options, 0u);
    EXPECT_TRUE(logged("✅ Session ACTIVE"));
}

// Calls setupAudioSession directly with 2 attempts and a 200 ms pause. Each refused configuration
// is logged once per attempt, and the pause falls only between attempts, never after the last.
TEST_F(DictationSessionTest, EveryConfigurationRefusedLogsEachAttemptAndPausesOnlyBetweenAttempts) {
    app.audioSession->refuseAll(-12, "refused");
    // Marking the session stale first makes audioSessionConfigured start false, so the final check
    // shows the failure did not set it.
    service->markAudioSessionStale();
    std::optional<bool> result;
    // The set-up runs on the service's audio operation queue; done is passed to its completion so
    // the queue is released once the result arrives.
    service->runAudioOperation([this, &result](OperationQueue::Done done) {
        service->setupAudioSession(2, 200, [&result, done](bool ok) {
            result = ok;
            done();
        });
    });
    // The first attempt happens after the 0.08 s pause, and all three configurations are refused
    // at once.
    advance(0.08);
    EXPECT_EQ(count("    audio setup attempt 1 [" + mixName + "]: ✗ code=-12 — refused"), 1u);
    EXPECT_FALSE(result);
    // 0.08 + 0.199 = 0.279 s, one millisecond short of the second attempt at 0.28 s, so there is
    // no result yet.
    advance(0.199);
    EXPECT_FALSE(result) << "the second attempt waits the whole pause";
    advance(0.001);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // Three configurations times two attempts gives six activation attempts.
    EXPECT_EQ(app.audioSession->activationAttempts().size(), 6u);
    for (auto* name : {&mixName, &speakerName, &recordName})
        for (int attempt : {1, 2})
            EXPECT_EQ(count("    audio setup attempt " + std::to_string(attempt) + " [" + *name + "]: ✗ code=-12 — refused"),
                      1u);
    EXPECT_EQ(messages().back(), "    ❌ audio setup: all configs failed after 2 attempts");
    // Nothing is left pending on the scheduler, so no trailing pause was queued after the last
    // attempt.
    EXPECT_EQ(world.scheduler.pending(), 0u) << "no pause after the last attempt";
    EXPECT_FALSE(service->audioSessionConfigured());
}

// A set-up that fails after an earlier success leaves the session configured and keeps its
// configuration time unchanged.
TEST_F(DictationSessionTest, AFailedSetUpLeavesAConfiguredSessionAsItWas) {
    service->activateSession();
    advance(0.1);
    const double configuredAt = service->audioSessionConfiguredAt();
    app.audioSession->refuseAll();
    service->runAudioOperation([this](OperationQueue::Done done) { service->setupAudioSession(1, 200, [done](bool) { done(); }); });
    advance(1);
    EXPECT_TRUE(service->audioSessionConfigured());
    EXPECT_EQ(service->audioSessionConfiguredAt(), configuredAt);
}

// A failed activation clears sessionActive, the heartbeat and the boot id and stops the timer. The
// error text depends on whether speech was authorized.
TEST_F(DictationSessionTest, AFailedActivationClearsTheKeysAndTellsTheUserWhatToDo) {
    struct Case {
        platform::SpeechAuthorization speech;
        std::string text;
    };
    for (const auto& c : {Case{platform::SpeechAuthorization::authorized, "Couldn't start microphone. Tap Retry."},
                          Case{platform::SpeechAuthorization::denied,
                               "Microphone or speech permission is required. Open Settings and enable them, then "
                               "tap Retry."}}) {
        SCOPED_TRACE(c.text);
        app.permissions->speechAnswer = c.speech;
        app.audioSession->refuseAll();
        service->activateSession();
        // Timeline: 0.08 s before the first attempt, then 300 ms pauses before the second and
        // third, 0.08 + 0.3 + 0.3 = 0.68 s. So at 0.679 s the session still reads active, and by
        // 0.681 s it has failed.
        advance(0.679);
        EXPECT_TRUE(service->isSessionActive.get()) << "three attempts, two 300 ms pauses";
        advance(0.002);
        EXPECT_EQ(messages().back(), "❌ Audio session setup FAILED after retries");
        EXPECT_FALSE(service->isSessionActive.get());
        EXPECT_EQ(service->activationError.get(), c.text);
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::sessionActiveKey));
        EXPECT_FALSE(defaults->sessionHeartbeat());
        EXPECT_FALSE(suite().dateForKey(SharedDefaults::bootIdKey));
        EXPECT_FALSE(service->hasHeartbeatTimer());
        // Thirty more seconds show that no stray timer rewrote the heartbeat.
        advance(30);
        EXPECT_FALSE(defaults->sessionHeartbeat()) << "no heartbeat after a failed activation";
        service->deactivateSession();
        settle();
    }
}

// The window's first focus, and the overlay it reloads (which asks for the session again), at any
// moment of an activation that fails: the session ends cleared, with no heartbeat and no engine.
TEST_F(DictationSessionTest, AFocusDuringAFailingActivationLeavesNothingBehind) {
    // The focus is injected at four moments: right after the call, between attempts at 0.4 s, from
    // the failure's own log line, and after the keys have been cleared.
    enum class When { atStart, betweenAttempts, onTheFailure, afterTheClear };
    for (const When when : {When::atStart, When::betweenAttempts, When::onTheFailure, When::afterTheClear}) {
        SCOPED_TRACE(static_cast<int>(when));
        const auto focus = [this] {
            service->handleForeground();
            service->activateSession();  // the overlay, shown again
        };
        app.audioSession->refuseAll();
        const std::size_t from = printed.size();
        // On the failure: after the audio queue gave up, before the main thread cleared the keys.
        onPrinted = [&](const std::string& line) {
            if (when == When::onTheFailure && line.find("FAILED after retries") != std::string::npos)
                app.dispatch->main().async(focus);
        };
        service->activateSession();
        if (when == When::atStart) focus();
        // 0.4 + 0.5 = 0.9 s in total, well past the failure at 0.68 s.
        advance(0.4);
        if (when == When::betweenAttempts) focus();
        advance(0.5);
        ASSERT_NE(std::find(printed.begin() + static_cast<std::ptrdiff_t>(from), printed.end(),
                            "[BGDictation] ❌ Audio session setup FAILED after retries"),
                  printed.end());
        if (when == When::afterTheClear) {
            service->handleForeground();  // skipped: the session is over
            EXPECT_EQ(messages().back(), "  → skipping (session not active in memory)");
        }
        advance(30);  // a second activation (the overlay's) fails the same way meanwhile
        EXPECT_FALSE(service->isSessionActive.get());
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::sessionActiveKey));
        EXPECT_FALSE(defaults->sessionHeartbeat()) << "no heartbeat after a failed activation";
        EXPECT_FALSE(service->hasHeartbeatTimer());
        // No engine is left running, whichever moment the focus came at.
        EXPECT_EQ(runningEngines(), 0u);
        // The refusal ends, as when the sound server comes back: a rebuild queued for the failed
        // session must not bring its pipeline back.
        app.audioSession->activationRefusal = nullptr;
        // With the refusal lifted, another 30 s gives any queued rebuild the chance to run; it
        // must still leave no heartbeat and no engine.
        advance(30);
        EXPECT_FALSE(defaults->sessionHeartbeat()) << "no heartbeat after a failed activation";
        EXPECT_EQ(runningEngines(), 0u);
        onPrinted = nullptr;
        // Each case ends deactivated and settled so that the next one starts from an empty
        // session.
        service->deactivateSession();
        settle();
    }
}

// A speech denial is only logged: the audio set-up succeeds, so the session activates and no error
// is set.
TEST_F(DictationSessionTest, SpeechDeniedStillActivatesWhenTheAudioIsSetUp) {
    app.permissions->speechAnswer = platform::SpeechAuthorization::denied;
    service->activateSession();
    advance(0.1);
    EXPECT_TRUE(logged("Speech auth result: 1"));
    EXPECT_TRUE(logged("⚠️ Speech not authorized — activation will still set up audio"));
    EXPECT_TRUE(service->isSessionActive.get());
    EXPECT_FALSE(service->activationError.get());
}

// retryActivation clears sessionActive synchronously, then clears the error and starts a fresh
// activation. Observers and darwin registrations end at five and three, with nothing doubled by
// the failed attempt.
TEST_F(DictationSessionTest, RetryAfterAFailureStartsAFreshActivation) {
    app.audioSession->refuseAll();
    service->activateSession();
    advance(1);
    ASSERT_TRUE(service->activationError.get());
    app.audioSession->activationRefusal = nullptr;
    // Setting the key to true first makes its later false come from retry's own write, not from
    // the earlier failure.
    suite().setBool(SharedDefaults::sessionActiveKey, true);
    service->retryActivation();
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::sessionActiveKey)) << "written at once";
    // At 0.05 s the error is already cleared, but the fresh activation has not logged its line a
    // second time; by 0.1 s it has.
    advance(0.05);
    EXPECT_FALSE(service->activationError.get());
    EXPECT_EQ(count("  starting fresh activation..."), 1u);
    advance(0.05);
    EXPECT_EQ(count("  starting fresh activation..."), 2u);
    advance(0.1);
    EXPECT_TRUE(service->isSessionActive.get());
    EXPECT_TRUE(suite().boolForKey(SharedDefaults::sessionActiveKey));
    EXPECT_EQ(service->systemObserverCount(), 5u);
    EXPECT_EQ(app.darwin->registrations(), 3u);
}

// Deactivation removes every system observer and darwin registration. Activating again brings back
// exactly five and three, so each notice still reaches one handler.
TEST_F(DictationSessionTest, ReactivationLeavesOneObserverOfEachKind) {
    setKeepWarm(true);
    service->activateSession();
    advance(0.1);
    service->deactivateSession();
    settle();
    EXPECT_EQ(service->systemObserverCount(), 0u);
    EXPECT_EQ(app.darwin->registrations(), 0u);
    service->activateSession();
    advance(0.1);
    EXPECT_EQ(service->systemObserverCount(), 5u);
    EXPECT_EQ(app.darwin->registrations(), 3u);
    EXPECT_EQ(runningEngines(), 1u);
    const std::string configChanged = "AVAudioEngine config changed — marking session stale + restarting idle engine";
    app.notifications->post(platform::audio_notifications::engineConfigurationChange);
    EXPECT_EQ(count(configChanged), 1u);
    advance(1);  // its reactivation

    service->deactivateSession();
    settle();
    // After deactivation the engine configuration notice finds no handler, so the count stays at
    // one.
    app.notifications->post(platform::audio_notifications::engineConfigurationChange);
    EXPECT_EQ(count(configChanged), 1u) << "no handler after deactivation";
    const auto from = printed.size();
    // Posted straight to the keyboard center; 3 s is time enough for any handler that was still
    // registered to answer.
    keyboardDarwin->post(DarwinNotificationCenter::startDictationNotification);
    advance(3);
    EXPECT_TRUE(messages(from).empty()) << "the keyboard's start reaches no handler";
    EXPECT_TRUE(answers.empty());
}

// Deactivation at three points of the set-up must leave no engine, player, timer, key or pending
// scheduler step. Only the case that deactivates after the session became active logged the active
// line.
TEST_F(DictationSessionTest, DeactivationDuringTheSetUpLeavesNothingRunning) {
    struct Case {
        const char* name;
        double deactivateAt;
        bool refuseFirstAttempt;
        std::size_t activeLines;
    };
    for (const auto& c : {Case{"before the first attempt", 0.04, false, 0}, Case{"between attempts", 0.2, true, 0},
                          Case{"once active", 0.5, false, 1}}) {
        SCOPED_TRACE(c.name);
        setKeepWarm(true);
        int tries = 0;
        // tries counts calls across configurations. When refuseFirstAttempt is set, the first
        // three calls, the whole first attempt round, are refused, so a deactivation at 0.2 s
        // falls inside the 300 ms pause before the second round at 0.38 s.
        app.audioSession->activationRefusal = [&tries, &c](const sim::SimAudioSession::Configuration&) -> std::optional<AudioError> {
            if (c.refuseFirstAttempt && tries++ < 3) return AudioError{-1, "busy"};
            return std::nullopt;
        };
        service->activateSession();
        advance(c.deactivateAt);
        service->deactivateSession();
        // Ten seconds lets any step that would still have followed the deactivation run.
        advance(10);
        EXPECT_EQ(runningEngines(), 0u);
        EXPECT_FALSE(service->audioEngine());
        EXPECT_FALSE(service->silencePlayerNode());
        EXPECT_FALSE(service->hasHeartbeatTimer());
        EXPECT_FALSE(service->isSessionActive.get());
        EXPECT_FALSE(service->activationError.get());
        EXPECT_FALSE(app.audioSession->isActive());
        EXPECT_FALSE(defaults->sessionHeartbeat());
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::sessionActiveKey));
        // Zero pending steps shows that the heartbeat timer and any retry pause were cancelled,
        // not left to fire.
        EXPECT_EQ(world.scheduler.pending(), 0u) << "no timer or step left";
        EXPECT_EQ(count("✅ Session ACTIVE"), c.activeLines);
        printed.clear();
    }
}

// keepKeyboardWarm starts an idle engine with a 4096-frame tap and a mixer volume of 0.01. One
// player loops a silent mono buffer of 48000 frames at 48000 Hz, one second, scheduled once, and
// the heartbeat then ticks every 2 s.
TEST_F(DictationSessionTest, KeepWarmStartsTheIdleEngineWithAQuietLoopAndATwoSecondHeartbeat) {
    setKeepWarm(true);
    service->activateSession();
    advance(0.1);
    EXPECT_TRUE(logged("✅ Idle engine + silence player started (sampleRate=48000.0)"));
    auto* engine = app.audio->lastEngine();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->tapBufferSize(), 4096u);
    EXPECT_FLOAT_EQ(engine->mainMixerOutputVolume(), 0.01f);
    auto players = engine->players();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_TRUE(players[0]->isPlaying());
    auto buffer = players[0]->loopingBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength, 48000u);
    EXPECT_EQ(buffer->format, (platform::AudioFormat{48000, 1}));
    EXPECT_TRUE(std::all_of(buffer->samples.begin(), buffer->samples.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(players[0]->scheduleCount(), 1);

    auto before = defaults->sessionHeartbeat();
    advance(2.0);
    // The heartbeat moved forward by exactly 2.0 s of virtual time.
    EXPECT_DOUBLE_EQ(defaults->sessionHeartbeat()->timeIntervalSince(*before), 2.0);
}

// Two starts in a row: the second replaces the first, so two engines are made but only one runs.
// The service holds the last one made, which has a single tap.
TEST_F(DictationSessionTest, TheIdleEngineStartedTwiceLeavesOneRunningEngine) {
    std::vector<std::string> sampleRates;
    // Refusing a 48000 Hz format makes the engine fall back to 44100, which the log line shows.
    app.audio->refusedFormatRates = {48000};
    service->runAudioOperation([this](OperationQueue::Done done) {
        service->startIdleAudioEngine();
        service->startIdleAudioEngine();
        done();
    });
    settle();
    EXPECT_EQ(app.audio->enginesMade(), 2);
    EXPECT_EQ(runningEngines(), 1u);
    auto engine = service->audioEngine();
    auto* sim = app.audio->lastEngine();
    ASSERT_EQ(engine.get(), static_cast<platform::AudioEngine*>(sim));
    EXPECT_EQ(sim->tapInstallCount(), 1);
    EXPECT_EQ(count("✅ Idle engine + silence player started (sampleRate=44100.0)"), 2u);
    EXPECT_TRUE(service->silencePlayerNode()->isPlaying());
}

// Each of the three ways the idle engine can fail to come up logs its line once and leaves no
// running engine or player.
TEST_F(DictationSessionTest, AnIdleEngineThatCannotBeMadeIsDroppedWithOneLine) {
    struct Case {
        const char* line;
        std::function<void(sim::SimPlatform&)> arrange;
    };
    const std::vector<Case> cases{
        {"❌ CRITICAL: Could not create ANY audio output format — app will be suspended in background",
         [](sim::SimPlatform& p) { p.audio->refusedFormatRates = {48000, 44100}; }},
        {"❌ Idle engine.start() FAILED: device busy — app will be suspended in background",
         [](sim::SimPlatform& p) { p.audio->failStartOfNextEngine = "device busy"; }},
        {"❌ CRITICAL: Could not create silence buffer — app will be suspended in background",
         [](sim::SimPlatform& p) { p.audio->refuseBuffers = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        c.arrange(app);
        service->runAudioOperation([this](OperationQueue::Done done) {
            service->startIdleAudioEngine();
            done();
        });
        settle();
        EXPECT_EQ(count(c.line), 1u);
        EXPECT_EQ(runningEngines(), 0u);
        EXPECT_FALSE(service->silencePlayerNode());
        // Refused rates and buffers are reset after each case so that one case's failure does not
        // carry into the next.
        app.audio->refusedFormatRates.clear();
        app.audio->refuseBuffers = false;
    }
}

// The heartbeat ticks every 2 s, and the health check looks at the player only on every tenth
// tick. The first tick comes at 0.08 s, so tick 10 is at 18.08 s and tick 20 at 38.08 s.
TEST_F(DictationSessionTest, TheHealthCheckRestartsAStoppedPlayerEveryTenthTick) {
    setKeepWarm(true);
    service->activateSession();
    advance(0.1);
    auto player = app.audio->lastEngine()->players().at(0);
    const std::string warning = "⚠️ HEALTH CHECK: silence player stopped — restarting to prevent suspension";
    // 0.1 + 17.9 = 18.0 s, just before tick 10.
    advance(17.9);  // ticks 1..9: the first as the session became active (0.08 s), then every 2 s
    player->simulateStop();
    EXPECT_EQ(count(warning), 0u);
    // 18.1 s is past tick 10 at 18.08 s, which finds the player stopped and restarts it.
    advance(0.1);  // tick 10 comes 18 s after the first
    EXPECT_EQ(count(warning), 1u);
    EXPECT_TRUE(player->isPlaying());
    advance(20);  // tick 20: playing, nothing to do
    EXPECT_EQ(count(warning), 1u);

    // A player whose engine stopped refuses to play; the check survives and says so.
    app.audio->lastEngine()->stop();
    advance(20);
    EXPECT_EQ(count(warning), 2u);
    EXPECT_TRUE(logged("  health check: player.play() refused (The engine is not running.)"));
    EXPECT_FALSE(player->isPlaying());
}

// Turning Low Power Mode on stops the engine, removes its tap and drops the player, but keeps the
// session configured and the heartbeat timer. Turning it off restarts the keep-alive only while a
// session is active and keepKeyboardWarm is on.
TEST_F(DictationSessionTest, LowPowerModeStopsTheKeepAliveAndItsEndRestartsItOnlyWhenWanted) {
    setKeepWarm(true);
    service->activateSession();
    advance(0.1);
    app.powerState->setLowPowerMode(true);
    settle();
    EXPECT_TRUE(logged("🔋 Low Power Mode → ON"));
    EXPECT_FALSE(service->silencePlayerNode());
    ASSERT_TRUE(service->audioEngine());
    EXPECT_FALSE(service->audioEngine()->isRunning());
    EXPECT_FALSE(app.audio->lastEngine()->hasTap());
    EXPECT_TRUE(service->audioSessionConfigured()) << "nothing is marked stale";
    EXPECT_TRUE(service->hasHeartbeatTimer());

    app.powerState->setLowPowerMode(false);
    settle();
    EXPECT_TRUE(logged("🔋 Low Power Mode → OFF"));
    EXPECT_EQ(runningEngines(), 1u);
    EXPECT_TRUE(service->silencePlayerNode()->isPlaying());

    struct Case {
        const char* name;
        bool active;
        bool warm;
    };
    for (const auto& c : {Case{"inactive session", false, true}, Case{"keepKeyboardWarm off", true, false}}) {
        SCOPED_TRACE(c.name);
        service->deactivateSession();
        settle();
        setKeepWarm(c.warm);
        if (c.active) {
            service->activateSession();
            advance(0.1);
        }
        const int made = app.audio->enginesMade();
        // In both cases turning Low Power Mode off must make no new engine.
        app.powerState->setLowPowerMode(false);
        settle();
        EXPECT_EQ(app.audio->enginesMade(), made);
        EXPECT_EQ(runningEngines(), 0u);
    }
}

// The preferred input is chosen in this order: the system default first, then the built-in port
// wherever it is listed, then the first listed input. An empty or unreadable input list is skipped
// with one line.
TEST_F(DictationSessionTest, ThePreferredInputIsTheDesktopDefaultThenABuiltInMicrophoneThenTheFirst) {
    const AudioSessionPort usb{"USB Headset", "usb", "usb-1", false};
    const AudioSessionPort builtIn{"Built-in Audio", "internal", "pci-1", false};
    const AudioSessionPort bt{"Buds", "bluetooth", "bt-1", false};
    AudioSessionPort usbDefault = usb;
    usbDefault.isSystemDefault = true;
    struct Case {
        const char* name;
        std::optional<std::vector<AudioSessionPort>> inputs;
        std::optional<AudioSessionPort> chosen;
        std::string line;
    };
    const std::vector<Case> cases{
        {"built-in listed second", std::vector{usb, builtIn}, builtIn,
         "    🎤 forcePreferredInput: set to Built-in Audio[internal]"},
        {"no built-in", std::vector{bt, usb}, bt, "    🎤 forcePreferredInput: set to Buds[bluetooth]"},
        {"the desktop's default", std::vector{builtIn, usbDefault}, usbDefault,
         "    🎤 forcePreferredInput: set to USB Headset[usb]"},
        {"no inputs", std::vector<AudioSessionPort>{}, std::nullopt,
         "    🎤 forcePreferredInput: no availableInputs — skipping"},
        {"unreadable", std::nullopt, std::nullopt, "    🎤 forcePreferredInput: no availableInputs — skipping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own world, platform, defaults, notification center and service, so
        // the fixture's service is untouched and only the single line from forcePreferredInput is
        // captured.
        sim::SimWorld w;
        sim::SimPlatform p(w, tmp.path() / c.name);
        p.audioSession->inputs = c.inputs;
        auto d = SharedDefaults::open(p.platform());
        DarwinNotificationCenter dn(*p.darwin, p.dispatch->main());
        std::vector<std::string> lines;
        auto s = Service::create({p.platform(), *d, dn, nullptr, [&lines](const std::string& l) { lines.push_back(l); }});
        s->forcePreferredInput();
        EXPECT_EQ(p.audioSession->preferredInput(), c.chosen);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "[BGDictation] " + c.line);
    }
    // A failure to set the preferred input is logged, and set-up carries on.
    app.audioSession->preferredInputError = AudioError{-50, "gone"};
    service->forcePreferredInput();
    EXPECT_EQ(messages().back(), "    🎤 forcePreferredInput: FAILED code=-50 — gone — continuing anyway");
}

// An empty input list is logged as NONE, and outputs are joined with a comma and no space.
TEST_F(DictationSessionTest, ARouteWithoutInputsSaysNone) {
    app.audioSession->inputs = std::vector<AudioSessionPort>{};
    app.audioSession->outputs.push_back({"HDMI", "wired", "hdmi", false});
    service->logRoute("after x");
    EXPECT_EQ(messages().back(),
              "    🎧 route (after x): inputs=[NONE] outputs=[Built-in Speakers[internal],HDMI[wired]]");
}

// Each reason a start is refused answers the keyboard with recordingFailed exactly once, sets the
// matching error text and clears isRecording. Only the unavailable recogniser waits, answering
// after 2 s.
TEST_F(DictationSessionTest, EachRefusedStartIsAnsweredOnceWithItsText) {
    ASSERT_TRUE(app.recognizers->last());
    using platform::RecordPermission;
    using platform::SpeechAuthorization;
    struct Case {
        const char* name;
        bool active;
        RecordPermission mic;
        SpeechAuthorization speech;
        std::string text;
        double answeredAfter;
    };
    const std::vector<Case> cases{
        {"no session", false, RecordPermission::granted, SpeechAuthorization::authorized,
         "Session not active. Open the app and tap Retry.", 0},
        {"mic denied", true, RecordPermission::denied, SpeechAuthorization::authorized,
         "Microphone access was denied. Open Settings → Privacy → Microphone → Velmora and enable it.", 0},
        {"mic undetermined", true, RecordPermission::undetermined, SpeechAuthorization::authorized,
         "Microphone permission is required. Open the app and grant mic access.", 0},
        {"speech denied", true, RecordPermission::granted, SpeechAuthorization::denied,
         "Speech recognition was denied. Open Settings → Privacy → Speech Recognition → Velmora and enable it.", 0},
        {"speech restricted", true, RecordPermission::granted, SpeechAuthorization::restricted,
         "Speech recognition permission is required. Open the app and grant access.", 0},
        {"no recogniser", true, RecordPermission::granted, SpeechAuthorization::authorized,
         "Speech recognizer unavailable. Try restarting the app.", 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.active) {
            service->activateSession();
            advance(0.1);
        }
        app.permissions->record = c.mic;
        app.permissions->speech = c.speech;
        app.recognizers->last()->setAvailable(c.answeredAfter == 0);
        // isRecording is set first so that the refusal can be seen to clear it.
        suite().setBool(SharedDefaults::isRecordingKey, true);
        if (c.active)
            keyboardDarwin->post(DarwinNotificationCenter::startDictationNotification);
        else
            service->startRecordingAsync();  // nothing observes the keyboard without a session
        // Just before the 2 s delay runs out, nothing has been answered yet.
        if (c.answeredAfter > 0) {
            advance(c.answeredAfter - 0.01);
            EXPECT_TRUE(answers.empty());
        }
        // 0.02 s covers the immediate refusals, and for the delayed case the last 0.01 s before
        // its answer.
        advance(0.02);
        EXPECT_EQ(answers, std::vector<std::string>{DarwinNotificationCenter::recordingFailedNotification});
        EXPECT_EQ(service->activationError.get(), c.text);
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
        // Five more seconds show that no second answer follows.
        advance(5);
        EXPECT_EQ(answers.size(), 1u);
        answers.clear();
        service->deactivateSession();
        settle();
    }
}
