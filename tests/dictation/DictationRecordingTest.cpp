// Recording for the keyboard peer, on the sim platform in virtual time: the start and its refusals,
// the tap, the level meter, the live recognition, the watchdog, and the finish, save and cancel.
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>

#include "DictationFixture.hpp"
#include "Shared/SharedPrefs.hpp"

using namespace velmora;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using Service = BackgroundDictationService;

namespace {

// Short names for the three answers, compared in order against what the keyboard heard.
const std::string started = DarwinNotificationCenter::recordingStartedNotification;
const std::string failed = DarwinNotificationCenter::recordingFailedNotification;
const std::string ready = DarwinNotificationCenter::transcriptReadyNotification;

class DictationRecordingTest : public test::DictationFixture {
protected:
    // Sets keep-warm, activates, and lets 0.1 s pass so activation's set-up has run. It then
    // clears the log so assertions see only what follows.
    void activate(bool warm) {
        setKeepWarm(warm);
        service->activateSession();
        advance(0.1);
        printed.clear();
    }
    // Posts from the keyboard side and settles, so the service's handling and any immediate answer
    // have happened before the caller checks.
    void post(const char* name) {
        keyboardDarwin->post(name);
        settle();
    }
    void start() { post(DarwinNotificationCenter::startDictationNotification); }
    void stop() { post(DarwinNotificationCenter::stopDictationNotification); }
    void cancel() { post(DarwinNotificationCenter::cancelDictationNotification); }

    /// `count` buffers of the tap's size at a constant amplitude.
    void speak(int count, float amplitude = 0.1f) {
        auto* engine = app.audio->lastEngine();
        ASSERT_TRUE(engine);
        // With no tap format, the buffer is shaped as 48 kHz mono.
        auto format = engine->tapFormat().value_or(AudioFormat{48000, 1});
        // Every sample has one constant value, so the RMS equals it: 0.1 gives rms 0.1000 and
        // 20·log10(0.1) = -20 dB.
        AudioPCMBuffer buffer(format, engine->tapBufferSize());
        buffer.frameLength = buffer.frameCapacity;
        std::fill(buffer.samples.begin(), buffer.samples.end(), amplitude);
        for (int i = 0; i < count; ++i) engine->deliver(buffer);
    }
    // Reads the shared suite directly; nullopt means no transcript has been written there.
    std::optional<std::string> latest() { return suite().stringForKey(SharedDefaults::latestTranscriptKey); }
    std::vector<std::string> historyTexts() {
        std::vector<std::string> texts;
        for (auto& item : history->items.get()) texts.push_back(item.text);
        return texts;
    }
    bool hasLine(const std::string& prefix) const { return logged(prefix); }
    /// One whole dictation: a start, three buffers, `said` as the recogniser's final text, a stop.
    void dictate(const std::string& said) {
        // Clearing first leaves only this dictation's answers. The final is set before the stop so
        // the end of audio yields it, and four seconds cover the finish's wait of at most three
        // seconds plus the cleanup.
        answers.clear();
        start();
        speak(3);
        recognizer->setFinalOnEndOfAudio(said);
        stop();
        advance(4);
    }
    /// The history as the app's defaults hold it on disk, read by a store of its own.
    std::vector<std::string> storedHistory() {
        // A separate store, with no containers and no log, reads only what reached the standard
        // defaults, so transcripts held only in history's memory are not seen.
        TranscriptHistoryStore reread(app.platform().defaults->standard(), *app.clock, nullptr, nullptr);
        reread.ensureLoaded();
        std::vector<std::string> texts;
        for (auto& item : reread.items.get()) texts.push_back(item.text);
        return texts;
    }
};

}  // namespace

TEST_F(DictationRecordingTest, TheTapSwapPathRecordsRecognisesCleansAndAnswersOnce) {
    // Warm: activation leaves the idle engine running with a keep-alive tap, and the recording
    // reuses that engine by swapping taps.
    activate(true);
    auto* idle = app.audio->lastEngine();
    ASSERT_TRUE(idle && idle->isRunning());
    EXPECT_EQ(idle->inputUse(), platform::AudioInputUse::keepAlive);
    std::optional<std::string> stored;
    // The observer captures latest() at the moment ready arrives, which shows the transcript was
    // already in the suite when the keyboard was told.
    keyboardDarwin->observe(ready, [this, &stored] {
        answers.push_back(ready);
        stored = latest();  // written before the post
    });
    start();
    EXPECT_EQ(answers, std::vector<std::string>{started});
    // Still one engine made: the start swapped taps on the running engine.
    EXPECT_EQ(app.audio->enginesMade(), 1) << "no engine restart";
    // The recording tap uses 1024-frame buffers; the idle tap, restored after the finish, uses
    // 4096.
    EXPECT_EQ(idle->tapBufferSize(), 1024u);
    EXPECT_EQ(idle->inputUse(), platform::AudioInputUse::recording) << "the recording tap hears every buffer";
    EXPECT_TRUE(suite().boolForKey(SharedDefaults::isRecordingKey));
    EXPECT_TRUE(service->isCurrentlyRecording.get());
    EXPECT_TRUE(hasLine("✅ RECORDING STARTED (tap-swap, no engine restart) — posting recordingStarted ACK"));

    speak(12);
    EXPECT_EQ(recognizer->lastRequest()->appendedBuffers(), 12);
    settle();  // the level's writer
    EXPECT_GT(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    // Virtual time has not moved since the start, so the first buffer is logged at 0.00s.
    EXPECT_EQ(count("  🎤 first audio buffer after 0.00s"), 1u);
    // For 0.1 amplitude at -20 dB, within the -55 to -15 dB range that AudioLevelTest checks, (-20
    // + 55) / 40 = 0.875 is logged as 0.88. The smoothed value is left out of the prefix.
    EXPECT_TRUE(hasLine("  📊 audioLevel: rms=0.1000 db=-20.0 normalized=0.88 smoothed="));
    recognizer->deliverPartial("please send");
    settle();
    EXPECT_TRUE(hasLine("  🗣️ first partial result after 0.00s: 'please send'"));
    recognizer->setFinalOnEndOfAudio("please send the report by friday", platform::milliseconds(150));
    stop();
    // The stop ends the request's audio and clears the recording flag and the level at once,
    // before any time passes.
    EXPECT_TRUE(recognizer->lastRequest()->audioEnded());
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    advance(1);
    EXPECT_TRUE(hasLine("ASR final result: 'please send the report by friday'"));
    // A final at once is seen at the first 100 ms poll. This one comes 150 ms after the stop, so
    // it is first seen at the second poll and the wait logs 200ms.
    EXPECT_TRUE(hasLine("ASR wait: 200ms (isFinal=true, transcript='please send the report by friday')"));
    // No network here: the hosted cleanup fails and the quick clean is the answer.
    EXPECT_EQ(app.http->requests().size(), 1u);
    EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
    // The quick clean capitalises the first letter and ends the text with a full stop.
    EXPECT_EQ(stored, "Please send the report by friday.");
    EXPECT_EQ(service->lastTranscript.get(), "Please send the report by friday.");
    EXPECT_TRUE(defaults->transcriptTimestamp());
    EXPECT_EQ(historyTexts(), std::vector<std::string>{"Please send the report by friday."});
    // The finish cancels the recognition task once its result is taken.
    EXPECT_TRUE(recognizer->lastTask()->isCancelled());
    EXPECT_EQ(idle->tapBufferSize(), 4096u) << "the idle tap is back";
    EXPECT_EQ(idle->inputUse(), platform::AudioInputUse::keepAlive);
    EXPECT_TRUE(hasLine("Swapped back to idle tap (engine still running, silence player already active)"));
    EXPECT_FALSE(service->isCurrentlyRecording.get());
}

TEST_F(DictationRecordingTest, WithoutARunningEngineAFreshOneRecordsAndTheIdleTapFollows) {
    activate(false);
    // Not warm: activation made no engine.
    EXPECT_EQ(app.audio->enginesMade(), 0);
    start();
    EXPECT_TRUE(hasLine("  step 2: idle engine NOT running (audioSessionConfigured=true) — session is stale, re-running setup"))
        << "no engine: the session is set up again";
    // No answer yet: the started answer waits for the new engine's set-up, which completes within
    // the next 0.1 s.
    EXPECT_TRUE(answers.empty());
    advance(0.1);
    EXPECT_EQ(answers, std::vector<std::string>{started});
    ASSERT_EQ(app.audio->enginesMade(), 1);
    auto* engine = app.audio->lastEngine();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->tapBufferSize(), 1024u);
    EXPECT_TRUE(hasLine("✅ RECORDING STARTED (new engine) — posting recordingStarted ACK"));
    speak(3);
    recognizer->deliverPartial("hello there");
    recognizer->setFinalOnEndOfAudio("hello there friend");
    stop();
    advance(1);
    EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
    EXPECT_EQ(latest(), "Hello there friend.");
    EXPECT_EQ(app.http->requests().size(), 0u) << "three words: quick clean, no request";
    EXPECT_EQ(engine->tapBufferSize(), 4096u);
    // This path had no silence player, so one is attached when the idle tap returns, and it is
    // left playing.
    EXPECT_TRUE(hasLine("Swapped back to idle tap + attached silence player (engine still running)"));
    ASSERT_TRUE(service->silencePlayerNode());
    EXPECT_TRUE(service->silencePlayerNode()->isPlaying());
}

TEST_F(DictationRecordingTest, TheFinishWaitsOnePollAtLeastAndThreeSecondsAtMost) {
    struct Case {
        const char* name;
        bool finalAtOnce;
        std::string line;
    };
    // A final at once is seen at the first 100 ms poll. With no final, the wait runs to its 3000
    // ms cap and the partial is used.
    for (const auto& c : {Case{"final at once", true, "ASR wait: 100ms (isFinal=true, transcript='call me back')"},
                          Case{"no final", false, "ASR wait: 3000ms (isFinal=false, transcript='call me back')"}}) {
        SCOPED_TRACE(c.name);
        activate(true);
        start();
        recognizer->deliverPartial("call me back");
        recognizer->setFinalOnEndOfAudio(c.finalAtOnce ? std::optional<std::string>("call me back") : std::nullopt);
        stop();
        // At 2.95 s after the stop, only the final-at-once case has answered; 0.1 s later, past
        // the 3 s cap, both cases have.
        advance(2.95);
        EXPECT_EQ(answers.size() == 2, c.finalAtOnce);
        advance(0.1);
        EXPECT_TRUE(hasLine(c.line));
        EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
        // Both cases save 'call me back', taken either from the final or from the partial.
        EXPECT_EQ(latest(), "Call me back.");
        answers.clear();
        // Deactivating and settling between cases lets the next activate start from a fresh
        // session.
        service->deactivateSession();
        settle();
    }
}

// A recogniser that let go of its model loads it again for the recording; while it does, the wait
// for the final result stands still (up to a minute), so a slow load on a busy machine loses nothing.
TEST_F(DictationRecordingTest, TheFinishWaitsForARecogniserStillLoadingItsModel) {
    struct Case {
        const char* name;
        double loadsFor;  // seconds after the stop
        std::optional<std::string> saved;
    };
    // 8 s is well within the minute the wait may stand still; 1000 s outlasts both that minute and
    // the three seconds after it.
    for (const auto& c : {Case{"loaded after 8 s", 8, "Call me back."}, Case{"never loads", 1000, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        activate(true);
        start();
        // While the recogniser reports itself preparing, the finish's wait does not run down.
        recognizer->setPreparing(true);
        recognizer->setFinalOnEndOfAudio(std::nullopt);
        stop();
        advance(c.loadsFor);
        if (c.saved) {
            EXPECT_EQ(answers, std::vector<std::string>{started}) << "still waiting for the recogniser";
            recognizer->setPreparing(false);
            // Once the recogniser is ready, the final is seen at the next poll, so the wait logs
            // 100ms.
            recognizer->deliverFinal("call me back");
            advance(0.2);
            EXPECT_TRUE(hasLine("ASR wait: 100ms (isFinal=true, transcript='call me back')"));
            EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
            EXPECT_EQ(latest(), c.saved);
        } else {
            // A minute of loading, then the usual three seconds: the recording ends without words.
            EXPECT_TRUE(hasLine("ASR wait: 3000ms (isFinal=false, transcript='')"));
            // No ready: nothing was heard, so there is no transcript to announce.
            EXPECT_NE(answers, (std::vector<std::string>{started, ready}));
        }
        EXPECT_TRUE(hasLine("  the speech recogniser is still catching up with the recording — waiting for it"));
        recognizer->setPreparing(false);
        answers.clear();
        service->deactivateSession();
        settle();
    }
}

TEST_F(DictationRecordingTest, TheHostedCleanupIsAskedOnlyForLongerTextsAndOnlyWhenItIsOn) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<bool> useAICleanup;
        std::size_t requests;
        std::string saved;
    };
    // Three words get no request. Five words get one unless a prefs file turns the cleanup off,
    // and a missing prefs file counts as on. Every request fails here, so each case saves the
    // quick clean, which drops 'um' in the first case.
    const std::vector<Case> cases{
        {"three words", "um call me", std::nullopt, 0, "Call me."},
        {"five words, cleanup on", "please call me back soon", true, 1, "Please call me back soon."},
        {"five words, no prefs file", "please call me back soon", std::nullopt, 1, "Please call me back soon."},
        {"five words, cleanup off", "please call me back soon", false, 0, "Please call me back soon."},
    };
    activate(true);
    const auto folder = SharedDefaults::sharedFolderURL(*app.containers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefs file is removed before each case; std::filesystem::remove returns false,
        // without throwing, when the file is already gone.
        std::filesystem::remove(folder / SharedPrefs::fileName);
        if (c.useAICleanup) {
            ASSERT_TRUE(SharedPrefs{*c.useAICleanup}.write(folder));
        }
        // Requests accumulate across cases, so each case checks only its own difference.
        const auto before = app.http->requests().size();
        start();
        recognizer->setFinalOnEndOfAudio(c.text);
        stop();
        advance(5);
        EXPECT_EQ(app.http->requests().size() - before, c.requests);
        EXPECT_EQ(latest(), c.saved);
    }
}

TEST_F(DictationRecordingTest, AnEmptyOrBlankTranscriptIsNeitherSavedNorAnswered) {
    activate(true);
    // Empty, spaces only and mixed whitespace are all treated as no transcript.
    for (std::string text : {"", "   ", " \t\n "}) {
        SCOPED_TRACE("'" + text + "'");
        answers.clear();
        start();
        speak(2);
        recognizer->setFinalOnEndOfAudio(text);
        stop();
        advance(4);
        // Only started: a blank result brings neither ready nor failed.
        EXPECT_EQ(answers, std::vector<std::string>{started});
        EXPECT_FALSE(latest());
        EXPECT_TRUE(historyTexts().empty());
        // The final came at once, so the wait took one 100 ms poll.
        EXPECT_TRUE(hasLine("Empty transcript after 100ms wait"));
        EXPECT_EQ(app.audio->lastEngine()->tapBufferSize(), 4096u);
    }
}

TEST_F(DictationRecordingTest, ATranscriptThatCannotBeStoredIsAFailureAndIsKeptUntilSpaceReturns) {
    activate(true);
    // The world's domains behind the shared suite and the app's standard defaults; making their
    // writes fail models a full disk.
    auto shared = world.domain(SharedDefaults::appGroupIdentifier);
    auto standard = world.domain(app.platform().defaults->standard()->domain());
    dictate("the first one");
    ASSERT_EQ(latest(), "The first one.");
    // The disk under the shared suite fills up; under the app's own defaults too, or not.
    for (bool historyFull : {false, true}) {
        SCOPED_TRACE(historyFull ? "history full too" : "history writable");
        shared->failWrites("database or disk is full");
        if (historyFull) standard->failWrites("database or disk is full");
        printed.clear();
        dictate("the second one");
        // The shared suite still holds the first transcript, so a ready answer would point the
        // keyboard at old text.
        EXPECT_EQ(answers, (std::vector<std::string>{started, failed})) << "never a ready with the older text";
        EXPECT_EQ(latest(), "The first one.");
        EXPECT_TRUE(hasLine("❌ Transcript not saved to the shared suite (database or disk is full)"));
        // Even though the shared write failed, the service's last transcript and the in-memory
        // history hold the new text.
        EXPECT_EQ(service->lastTranscript.get(), "The second one.");
        EXPECT_EQ(historyTexts().front(), "The second one.") << "kept in memory";
        // On disk, the history has the second transcript only when its own store was writable.
        EXPECT_EQ(storedHistory().front(), historyFull ? "The first one." : "The second one.");

        shared->failWrites(std::nullopt);
        standard->failWrites(std::nullopt);
        printed.clear();
        dictate("the third one");
        EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
        EXPECT_EQ(latest(), "The third one.");
        EXPECT_TRUE(hasLine("Earlier: ❌ Transcript not saved to the shared suite (database or disk is full)"))
            << "the reason reaches the debug log once it can be written";
        auto stored = storedHistory();
        // Earlier transcripts follow the newest ones, so only the first three are compared, newest
        // first.
        ASSERT_GE(stored.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 3),
                  (std::vector<std::string>{"The third one.", "The second one.", "The first one."}));
        // Dictating the first text again returns latest to 'The first one.', which the next round
        // expects to stay while writes fail.
        dictate("the first one");  // the start of the next round
    }
}

// With no further dictation, a transcript the disk would not take is stored by the service's own
// retry soon after space returns, or kept in a recovery file when the app ends first.
TEST_F(DictationRecordingTest, ATranscriptTheHistoryCouldNotStoreIsStoredOnceSpaceReturnsOrAtExit) {
    activate(true);
    auto shared = world.domain(SharedDefaults::appGroupIdentifier);
    auto standard = world.domain(app.platform().defaults->standard()->domain());
    for (bool spaceReturns : {true, false}) {
        SCOPED_TRACE(spaceReturns ? "space returns" : "the app ends first");
        // Both stores fail, so neither the shared suite nor the history can be written.
        shared->failWrites("database or disk is full");
        standard->failWrites("database or disk is full");
        printed.clear();
        const std::string said = spaceReturns ? "said while full" : "said before the end";
        dictate(said);
        EXPECT_EQ(answers, (std::vector<std::string>{started, failed})) << "a failure is never a success";
        EXPECT_TRUE(logged("❌ Transcript not stored in the history (database or disk is full)"));
        // Retries during these 30 s still fail, so the history keeps unsaved changes.
        advance(30);  // the retries fail meanwhile
        EXPECT_TRUE(history->hasUnsavedChanges());
        if (spaceReturns) {
            shared->failWrites(std::nullopt);
            standard->failWrites(std::nullopt);
            // One full retry period after space returns lets a retry run and succeed.
            advance(Service::historyRetrySeconds + 0.1);
            EXPECT_FALSE(history->hasUnsavedChanges());
            EXPECT_EQ(storedHistory().front(), "Said while full.");
            // The success is logged once, not once per retry.
            EXPECT_EQ(count("✅ Transcript history stored after an earlier failure"), 1u);
        } else {
            // The standard defaults still fail, so the unsaved history goes to a recovery file, as
            // the log line says.
            service->storeHistoryBeforeExit();
            EXPECT_TRUE(logged("❌ Transcript history not stored before exit — unsaved transcripts kept in "));
            standard->failWrites(std::nullopt);
            // A new store with the app's containers, as at the next start, recovers the one
            // unsaved transcript into the now writable defaults.
            TranscriptHistoryStore nextStart(app.platform().defaults->standard(), *app.clock, app.containers, nullptr);
            EXPECT_EQ(nextStart.recoverUnsaved(), 1u);
            EXPECT_EQ(storedHistory().front(), "Said before the end.");
        }
    }
}

TEST_F(DictationRecordingTest, CancelDiscardsTheRecordingWithoutAnAnswer) {
    activate(true);
    // A transcript already in the suite shows that cancel leaves it untouched.
    suite().setString(SharedDefaults::latestTranscriptKey, "earlier");
    start();
    speak(5, 0.5f);
    recognizer->deliverPartial("never mind");
    settle();
    cancel();
    advance(5);
    EXPECT_EQ(answers, std::vector<std::string>{started});
    EXPECT_EQ(latest(), "earlier");
    EXPECT_TRUE(historyTexts().empty());
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    EXPECT_TRUE(recognizer->lastTask()->isCancelled());
    EXPECT_EQ(app.audio->lastEngine()->tapBufferSize(), 4096u);
    EXPECT_TRUE(hasLine("Cancel complete, swapped back to idle tap"));
    // A stop or cancel with nothing recording changes nothing.
    printed.clear();
    // With nothing recording, cancel logs only its receipt, while stop also logs that there is
    // nothing to stop.
    cancel();
    stop();
    EXPECT_EQ(messages(), (std::vector<std::string>{"📥 Darwin: cancelDictation", "📥 Darwin: stopDictation",
                                                    "Not recording, nothing to stop"}));
}

TEST_F(DictationRecordingTest, TheRecogniserIsAwaitedUpToTwoSeconds) {
    activate(true);
    // While the recogniser is unavailable, the start waits and answers nothing.
    recognizer->setAvailable(false);
    start();
    advance(1.45);
    EXPECT_TRUE(answers.empty());
    // Made available 1.45 s in, within the two seconds, the recogniser lets the start go ahead and
    // answer started.
    recognizer->setAvailable(true);
    advance(0.1);
    EXPECT_TRUE(hasLine("Speech recognizer became ready"));
    EXPECT_EQ(answers, std::vector<std::string>{started});
}

TEST_F(DictationRecordingTest, ASecondStartWhileTheFirstIsStartingGetsNoAnswerAndNoTap) {
    activate(true);
    recognizer->setAvailable(false);
    // The first start has set isCurrentlyRecording while it waits for the recogniser, so the
    // second start is blocked without an answer.
    start();
    start();
    EXPECT_EQ(count("⚠️ BLOCK: isCurrentlyRecording=true — already recording, ignoring (no ACK)"), 1u);
    recognizer->setAvailable(true);
    advance(0.2);
    start();  // and one during the recording
    advance(0.2);
    EXPECT_EQ(answers, std::vector<std::string>{started});
    EXPECT_EQ(count("⚠️ BLOCK: isCurrentlyRecording=true — already recording, ignoring (no ACK)"), 2u);
    // Two installs in all: the idle tap at activation and the first start's recording tap; blocked
    // starts install none.
    EXPECT_EQ(app.audio->lastEngine()->tapInstallCount(), 2) << "the idle tap, then one recording tap";
    EXPECT_EQ(recognizer->tasksStarted(), 1);
}

TEST_F(DictationRecordingTest, AStopOrCancelDuringTheStartIsAppliedOnceItHasStarted) {
    for (bool isStop : {true, false}) {
        SCOPED_TRACE(isStop ? "stop" : "cancel");
        activate(true);
        recognizer->setAvailable(false);
        recognizer->setFinalOnEndOfAudio("go ahead");
        start();
        // The stop or cancel arrives while the start still waits for the recogniser, and it is
        // applied once the recording has begun.
        isStop ? stop() : cancel();
        recognizer->setAvailable(true);
        advance(5);
        if (isStop) {
            // A stop that waited finishes normally: started, then ready with the final.
            EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
            EXPECT_EQ(latest(), "Go ahead.");
        } else {
            EXPECT_EQ(answers, std::vector<std::string>{started});
        }
        EXPECT_FALSE(service->isRecordingLive());
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
        answers.clear();
        service->deactivateSession();
        settle();
    }
}

TEST_F(DictationRecordingTest, ANewRecordingDuringTheFinishKeepsBothTranscripts) {
    activate(true);
    start();
    recognizer->deliverPartial("first one here please");
    recognizer->setFinalOnEndOfAudio(std::nullopt);  // the finish waits its full 3 s
    stop();
    advance(0.5);
    start();  // the keyboard starts again within the finish's wait
    ASSERT_EQ(answers, (std::vector<std::string>{started, started}));
    speak(4);
    recognizer->deliverPartial("second one");
    // 3.5 s after the stop, past the 3 s cap, the first finish answers ready with its partial.
    advance(3);
    EXPECT_EQ(answers, (std::vector<std::string>{started, started, ready}));
    EXPECT_EQ(latest(), "First one here please.");
    EXPECT_TRUE(service->isRecordingLive()) << "the earlier finish leaves the new recording alone";
    EXPECT_EQ(app.audio->lastEngine()->tapBufferSize(), 1024u) << "the recording tap stays";
    // The earlier finish did not cancel the task the new recording is using.
    EXPECT_FALSE(recognizer->lastTask()->isCancelled());
    recognizer->setFinalOnEndOfAudio("second one done");
    stop();
    advance(1);
    // The history lists the newest first and keeps both transcripts.
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{"Second one done.", "First one here please."}));
}

TEST_F(DictationRecordingTest, TheWatchdogEndsARecordingThatHearsNothingOnEitherPath) {
    for (bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "tap swap" : "fresh engine");
        activate(warm);
        start();
        advance(0.1);
        ASSERT_EQ(answers, std::vector<std::string>{started});
        // At 2.95 s there is no failure yet, on either path.
        advance(2.85);
        EXPECT_EQ(answers.size(), 1u);
        advance(0.2);  // 3 s after the recording started (the fresh engine's set-up takes 80 ms)
        // Three seconds without a buffer: the recording answers failed.
        EXPECT_EQ(answers, (std::vector<std::string>{started, failed}));
        EXPECT_TRUE(hasLine("⚠️ BUFFER WATCHDOG: zero audio buffers after 3s — audio session is dead, aborting recording"));
        EXPECT_FALSE(service->isCurrentlyRecording.get());
        // Within a second, the pipeline is rebuilt and reported ready again.
        advance(1);
        EXPECT_TRUE(hasLine("  🔨 rebuildAudioPipelineFromScratch: COMPLETE"));
        EXPECT_EQ(service->pipelineStatus.get(), Service::PipelineStatus::ready);
        answers.clear();
        service->deactivateSession();
        settle();
    }
    // One buffer in time keeps the recording alive.
    activate(true);
    start();
    // A single buffer before the 3 s mark keeps the watchdog from firing.
    speak(1);
    advance(4);
    EXPECT_EQ(answers, std::vector<std::string>{started});
    EXPECT_TRUE(service->isRecordingLive());
}

TEST_F(DictationRecordingTest, AnEarlierRecordingsWatchdogLeavesALaterOneAlone) {
    activate(true);
    start();
    // The first recording is cancelled right after its start; its watchdog time falls about 3 s
    // after that start.
    cancel();
    advance(1.5);
    start();  // its first buffer comes after the first recording's watchdog time
    // This is 3.1 s after the first start but only 1.6 s into the second; the first recording's
    // watchdog time passes without failing the second recording.
    advance(1.6);
    speak(1);
    advance(0.5);
    EXPECT_EQ(answers, (std::vector<std::string>{started, started}));
    EXPECT_TRUE(service->isRecordingLive());
}

TEST_F(DictationRecordingTest, ARecognitionErrorEndsOnlyItsOwnLiveRecording) {
    activate(true);
    start();
    speak(2, 0.5f);
    // An error during a live recording answers failed at once, zeroes the level and marks the
    // audio session for set-up again.
    recognizer->deliverError("The audio could not be decoded.");
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{started, failed}));
    EXPECT_TRUE(hasLine("Recognition error: The audio could not be decoded. (isFinal=false, isRecording=true)"));
    EXPECT_TRUE(hasLine("⚠️ Recognition error while recording — resetting state"));
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    EXPECT_FALSE(service->audioSessionConfigured());
    // After a stop, an error is only logged.
    answers.clear();
    start();
    // No final and no partial: after the stop there is no text to save.
    recognizer->setFinalOnEndOfAudio(std::nullopt);
    stop();
    recognizer->deliverError("late");
    advance(4);
    EXPECT_TRUE(hasLine("Recognition error: late (isFinal=false, isRecording=false)"));
    // The late error adds no failed answer, and with no text there is no ready either.
    EXPECT_EQ(answers, std::vector<std::string>{started});
}

TEST_F(DictationRecordingTest, TheLevelIsWrittenOnlyWhileItsRecordingIsLive) {
    activate(true);
    start();
    speak(20, 0.5f);
    settle();
    EXPECT_GT(suite().floatForKey(SharedDefaults::audioLevelKey), 0.5f);
    // 0.5 amplitude is about -6 dB, above the -15 dB top, so normalized is 1.00. Twenty buffers at
    // one line per ten give two lines.
    const auto lines = count("  📊 audioLevel: rms=0.5000 db=-6.0 normalized=1.00 smoothed=1.00");
    EXPECT_EQ(lines, 2u) << "every tenth buffer";
    recognizer->setFinalOnEndOfAudio(std::nullopt);
    stop();
    // After the stop, these buffers still reach the installed recording tap, but neither the level
    // nor its log line changes.
    speak(20, 0.5f);  // the recording tap is still in place while the finish waits
    EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
    EXPECT_EQ(count("  📊 audioLevel: rms=0.5000 db=-6.0 normalized=1.00 smoothed=1.00"), lines);
}

// The suite as another process holding its write lock makes it: every write waits until it is let go.
class LockedSuite : public platform::Defaults {
public:
    explicit LockedSuite(std::shared_ptr<platform::Defaults> inner) : inner_(std::move(inner)) {}
    // Setting held to false wakes every writer blocked in waitWhileHeld.
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        released_.notify_all();
    }
    // Reads pass straight through; only the three direct writes wait on the lock.
    std::string domain() const override { return inner_->domain(); }
    std::optional<platform::DefaultsValue> object(const std::string& key) const override { return inner_->object(key); }
    platform::WriteFailure set(const std::string& key, const platform::DefaultsValue& value) override {
        waitWhileHeld();
        return inner_->set(key, value);
    }
    platform::WriteFailure remove(const std::string& key) override {
        waitWhileHeld();
        return inner_->remove(key);
    }
    platform::WriteFailure update(const std::string& key,
                const std::function<std::optional<platform::DefaultsValue>(std::optional<platform::DefaultsValue>)>&
                    change) override {
        waitWhileHeld();
        return inner_->update(key, change);
    }
    // Queued writes (the debug log's) never wait, as with the real store's own writer.
    void updateLater(const std::string& key,
                     std::function<std::optional<platform::DefaultsValue>(std::optional<platform::DefaultsValue>)>
                         change) override {
        inner_->updateLater(key, std::move(change));
    }

private:
    void waitWhileHeld() {
        std::unique_lock lock(mutex_);
        // The predicate is checked again on each wake, so a spurious wake-up does not let a write
        // through while the lock is held.
        released_.wait(lock, [this] { return !held_; });
    }
    std::shared_ptr<platform::Defaults> inner_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

TEST_F(DictationRecordingTest, TheAudioThreadNeverWaitsForALockedSuite) {
    activate(true);
    start();
    // The wrapper is installed after the start, so only writes made during delivery meet the lock.
    auto locked = std::make_shared<LockedSuite>(defaults->defaults);
    auto unlocked = defaults->defaults;
    defaults->defaults = locked;
    locked->hold(true);
    // The audio thread delivers two seconds' worth of buffers while the suite is locked.
    const int buffers = 94;  // 2 s of 1024-frame buffers at 48 kHz
    // speak runs on its own thread, as the audio thread would, so a blocking suite write would
    // block it.
    auto audio = std::async(std::launch::async, [&] { speak(buffers, 0.5f); });
    // If delivery were blocked on the locked suite, it could not finish within five seconds.
    const bool delivered = audio.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The lock is let go before waiting, so a blocked delivery can still end and the test does not
    // hang.
    locked->hold(false);
    audio.wait();
    ASSERT_TRUE(delivered) << "the audio thread waited for the suite";
    EXPECT_EQ(recognizer->lastRequest()->appendedBuffers(), buffers);
    // Every buffer's 1024 frames reached the request: 94 × 1024 = 96256 frames.
    EXPECT_EQ(recognizer->lastRequest()->appendedFrames(), std::uint64_t{buffers} * 1024u) << "audio was lost";
    EXPECT_EQ(unlocked->floatForKey(SharedDefaults::audioLevelKey), 0.0f) << "written through the lock";
    // Once the lock is let go, the newest level is written.
    settle();
    EXPECT_GT(unlocked->floatForKey(SharedDefaults::audioLevelKey), 0.5f);
    // Puts the real suite back in the shared defaults.
    defaults->defaults = unlocked;
}

TEST_F(DictationRecordingTest, ATapThatCannotBeInstalledIsAFailureNotASilence) {
    activate(true);
    // An empty input format leaves the running engine with no input, so the recording tap cannot
    // be installed.
    app.audio->lastEngine()->setInputFormat({});  // the input went away under the running engine
    start();
    advance(5);
    // Only failed: no started answer came before it.
    EXPECT_EQ(answers, std::vector<std::string>{failed});
    EXPECT_FALSE(service->isRecordingLive());
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
    // The next start is not refused as "already recording".
    app.audio->lastEngine()->setInputFormat({48000, 1});
    answers.clear();
    start();
    advance(0.1);  // the session was marked stale: it is set up again first
    EXPECT_EQ(answers, std::vector<std::string>{started});
}

TEST_F(DictationRecordingTest, AFreshEngineDropsThePlayerOfTheEngineItReplaces) {
    activate(true);
    auto oldPlayer = service->silencePlayerNode();
    ASSERT_TRUE(oldPlayer);
    // The engine is stopped from outside, so the start must make a second engine.
    app.audio->lastEngine()->stop();  // the platform stopped it
    start();
    advance(0.1);
    EXPECT_EQ(app.audio->enginesMade(), 2);
    // The replaced engine's silence player is dropped, not carried over.
    EXPECT_FALSE(service->silencePlayerNode());
}

TEST_F(DictationRecordingTest, AFreshEngineThatWontStartFailsTheStart) {
    activate(false);
    // The next engine made fails to start, with this reason.
    app.audio->failStartOfNextEngine = "device busy";
    start();
    advance(0.1);
    EXPECT_EQ(answers, std::vector<std::string>{failed});
    EXPECT_TRUE(hasLine("❌ BLOCK: engine.start() threw: code=-1 device busy"));
    // After the failed start there is no heartbeat, no engine, no configured session and no
    // activation error; the keyboard hears only failed.
    EXPECT_FALSE(defaults->sessionHeartbeat());
    EXPECT_FALSE(service->audioEngine());
    EXPECT_FALSE(service->audioSessionConfigured());
    EXPECT_FALSE(service->activationError.get());
}

TEST(AudioLevelTest, MetersChannelZeroInDecibelsBetweenMinus55AndMinus15) {
    struct Case {
        const char* name;
        float sample;  // constant amplitude of channel 0
        float previous;
        float normalized;
        float smoothed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected values fit normalized = (db + 55) / 40, clamped to 0..1, and smoothed =
    // previous × 0.4 + normalized × 0.6. For -35 dB: (-35 + 55) / 40 = 0.5, and 0.5 × 0.4 + 0.5 ×
    // 0.6 = 0.5.
    const std::vector<Case> cases{
        {"silence decays", 0.0f, 1.0f, 0.0f, 0.39999998f},
        {"full scale", 1.0f, 0.0f, 1.0f, 0.6f},
        {"-55 dB is the floor", std::pow(10.0f, -55.0f / 20.0f), 0.0f, 0.0f, 0.0f},
        {"-15 dB is the top", std::pow(10.0f, -15.0f / 20.0f), 0.0f, 1.0f, 0.6f},
        {"-35 dB is half way", std::pow(10.0f, -35.0f / 20.0f), 0.5f, 0.5f, 0.5f},
        {"not a number", nan, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stereo, interleaved: channel 1 is loud and must not count.
        AudioPCMBuffer buffer(AudioFormat{48000, 2}, 1024);
        buffer.frameLength = 1024;
        for (std::size_t i = 0; i < 1024; ++i) {
            // Interleaved: channel 0 is at even indices, channel 1 at odd ones.
            buffer.samples[2 * i] = c.sample;
            buffer.samples[2 * i + 1] = 1.0f;
        }
        auto level = Service::audioLevel(buffer, c.previous);
        EXPECT_NEAR(level.normalized, c.normalized, 1e-4f);
        EXPECT_NEAR(level.smoothed, c.smoothed, 1e-6f);
    }
    // A silent four-frame mono buffer: smoothing takes 1 × 0.4 from the previous level, and the dB
    // reading is -100.
    AudioPCMBuffer silence(AudioFormat{16000, 1}, 4);
    silence.frameLength = 4;
    auto level = Service::audioLevel(silence, 1.0f);
    EXPECT_EQ(level.smoothed, 1.0f * (1.0f - 0.6f)) << "the float just below 0.4";
    EXPECT_FLOAT_EQ(level.db, -100.0f);
}

// The sound server goes away under a recording (the engine's capture ends by itself) and may come
// back: the recording resumes on the same request and answers with its transcript, or, stopped
// before the capture is back, answers recordingFailed — never the words heard before the loss.
TEST_F(DictationRecordingTest, ALostCaptureResumesOnTheSameRecordingOrTheRecordingFails) {
    struct Case {
        const char* name;
        bool warm;            // tap swap, or a fresh engine
        double away;          // seconds until the server is back (< 0: not before the stop)
        bool answersReady;
    };
    const Case cases[] = {
        {"tap swap, back before the stop", true, 1.0, true},
        {"fresh engine, back before the stop", false, 1.0, true},
        {"tap swap, stopped while away", true, -1, false},
        {"fresh engine, stopped while away", false, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate(c.warm);
        start();
        advance(0.1);
        ASSERT_EQ(answers, std::vector<std::string>{started});
        // The first engine, its tap format and the request are kept, to check that resumption
        // reuses the same request and format.
        auto* first = app.audio->lastEngine();
        const auto format = *first->tapFormat();
        const auto request = recognizer->lastRequest();
        speak(8, 0.5f);
        recognizer->deliverPartial("please send me the co");
        settle();
        EXPECT_GT(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);

        // The server goes away: the capture ends, and engines made now have no input.
        app.audio->setInputFormat({});
        // The engine's capture ends by itself, as when the sound server goes away.
        first->simulateCaptureLost();
        advance(0.3);
        EXPECT_TRUE(hasLine("⚠️ Capture lost during the recording: the sound server is unreachable or ended the input"));
        EXPECT_TRUE(hasLine("Audio interruption BEGAN (wasSuspended: false) — marking session stale"));
        EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f) << "no frozen level while nothing is heard";
        EXPECT_TRUE(suite().boolForKey(SharedDefaults::isRecordingKey)) << "the recording waits for the server";
        advance(0.5);
        // The service is still trying to resume the capture.
        EXPECT_TRUE(hasLine("  capture not resumed yet: "));

        if (c.away >= 0) {
            app.audio->setInputFormat({16000, 1});  // back, even with another rate
            advance(c.away);
            EXPECT_TRUE(hasLine("🔊 Capture resumed on the same recording after a gap of "));
            EXPECT_TRUE(hasLine("Audio interruption ENDED"));
            // Resumption makes a new engine, which the service now holds.
            auto* resumed = app.audio->lastEngine();
            ASSERT_NE(resumed, first);
            EXPECT_TRUE(resumed->isRunning());
            EXPECT_EQ(resumed->tapFormat(), format) << "the recogniser hears one stream";
            EXPECT_EQ(resumed->tapBufferSize(), 1024u);
            EXPECT_EQ(service->audioEngine().get(), resumed);
            const int before = request->appendedBuffers();
            speak(6);
            EXPECT_EQ(request->appendedBuffers(), before + 6) << "the same recording hears the return";
            recognizer->setFinalOnEndOfAudio("please send me the quarterly report");
        } else {
            // The stop comes while the input is still missing.
            advance(1);
        }
        stop();
        advance(1);
        if (c.answersReady) {
            EXPECT_EQ(answers, (std::vector<std::string>{started, ready}));
            EXPECT_EQ(latest(), "Please send me the quarterly report.");
        } else {
            EXPECT_EQ(answers, (std::vector<std::string>{started, failed}));
            EXPECT_TRUE(hasLine("❌ Recording failed: its capture was lost (stopped "));
            // The partial heard before the loss is never saved.
            EXPECT_NE(latest(), "Please send me the co.");
            EXPECT_TRUE(recognizer->lastTask()->isCancelled());
        }
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
        EXPECT_EQ(suite().floatForKey(SharedDefaults::audioLevelKey), 0.0f);
        EXPECT_FALSE(service->isCurrentlyRecording.get());
        EXPECT_FALSE(service->isRecordingLive());

        // The input is restored and the session deactivated, so the next case starts from a
        // working device.
        app.audio->setInputFormat({48000, 1});
        answers.clear();
        service->deactivateSession();
        advance(1);
    }
}

TEST_F(DictationRecordingTest, ACaptureLostForLongFailsTheRecordingWithoutWaitingForTheStop) {
    activate(true);
    start();
    speak(4);
    app.audio->setInputFormat({});
    app.audio->lastEngine()->simulateCaptureLost();
    // 29 s after the loss, the recording still waits for the capture.
    advance(29);
    EXPECT_EQ(answers, std::vector<std::string>{started});
    // By 31 s the wait is over, and the recording fails without a stop.
    advance(2);
    EXPECT_EQ(answers, (std::vector<std::string>{started, failed}));
    EXPECT_FALSE(suite().boolForKey(SharedDefaults::isRecordingKey));
    EXPECT_FALSE(service->isCurrentlyRecording.get());
    // The later stop finds nothing recording and adds no answer.
    stop();
    EXPECT_TRUE(hasLine("Not recording, nothing to stop"));
    EXPECT_EQ(answers.size(), 2u) << "one answer per recording";
}
