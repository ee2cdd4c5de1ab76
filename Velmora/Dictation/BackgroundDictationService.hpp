#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OperationQueue.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/Observable.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/TranscriptHistoryStore.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The app's dictation service for the keyboard peer: an activated session (audio session, optional
/// silent keep-alive engine, heartbeat in the shared suite, observers of the keyboard's requests).
///
/// Threads: published fields and the activation entry points live on the main thread. Every
/// audio-session and engine change runs as one operation of a serial queue, so that an activation's
/// set-up never interleaves with another pipeline change. The heartbeat ticks on a queue of its own.
/// Fields those threads share are guarded by one mutex, never held across a platform call.
/// Each activation has a generation; a deactivation or a fresh activation starts a new one, and work
/// of an older generation stops at its next step without leaving anything running.
class BackgroundDictationService : public std::enable_shared_from_this<BackgroundDictationService> {
public:
    enum class PipelineStatus { idle, rebuilding, ready };

    /// Cleans a transcript up; never fails; the completion may run on any thread.
    using Cleanup = std::function<void(std::string text, std::function<void(std::string cleaned)> completion)>;

    struct Services {
        platform::Platform& platform;
        SharedDefaults& defaults;
        DarwinNotificationCenter& darwin;
        /// The app's standard defaults (the settings record).
        std::shared_ptr<platform::Defaults> standard;
        /// One line of standard output.
        std::function<void(const std::string&)> printLine;
        /// The hosted cleanup (with its quick clean as the fallback).
        Cleanup cleanup = {};
        /// Where saved transcripts go, newest first (main thread).
        TranscriptHistoryStore* history = nullptr;
    };

    /// Heartbeat intervals. The keyboard reads a session as alive while its heartbeat is younger than
    /// SharedDefaults::sessionAliveSeconds (10 s), so the slow interval stays well below that.
    static constexpr double warmHeartbeatInterval = 2.0;
    static constexpr double heartbeatInterval = 5.0;
    static constexpr const char* willTerminateNotification = "UIApplicationWillTerminateNotification";

    static std::shared_ptr<BackgroundDictationService> create(Services services);
    /// The process's service on the installed platform, made on first use.
    static BackgroundDictationService& shared();
    /// Drops the process's service (before its platform goes away at exit).
    static void releaseShared();
    ~BackgroundDictationService();
    BackgroundDictationService(const BackgroundDictationService&) = delete;
    BackgroundDictationService& operator=(const BackgroundDictationService&) = delete;

    // Published state (main thread).
    Published<bool> isSessionActive{false};
    Published<bool> isCurrentlyRecording{false};
    Published<std::string> lastTranscript;
    Published<std::string> debugLog;
    Published<std::optional<std::string>> activationError;
    Published<PipelineStatus> pipelineStatus{PipelineStatus::idle};

    /// Any thread: one line of the service's log.
    void log(const std::string& message);
    /// Main thread.
    void reloadDebugLog();

    // Session (main thread).
    void activateSession();
    void deactivateSession();
    void retryActivation();

    // Audio plumbing. setupAudioSession and startIdleAudioEngine run inside an operation of the audio
    // queue (see runAudioOperation); the rest on any thread.
    void setupAudioSession(int maxAttempts, int delayMs, std::function<void(bool)> done,
                           std::function<bool()> abandoned = {});
    void forcePreferredInput();
    void logRoute(const std::string& label);
    void markAudioSessionStale();
    void startIdleAudioEngine();
    /// Main thread.
    void handlePowerStateChange();
    /// Queues an operation on the audio queue.
    void runAudioOperation(OperationQueue::Operation operation);

    // Keyboard requests. startRecordingAsync runs on the pool; stop and cancel on the main thread.
    void startRecordingAsync();
    void stopRecording();
    void cancelRecording();
    void resetRecognitionState();
    void notifyRecordingFailed();
    /// Main thread.
    void saveTranscript(const std::string& text, bool inBackground = false);
    /// A history that could not be stored is tried again this often, until it lands.
    static constexpr double historyRetrySeconds = 2.0;
    /// Main thread, when the program is about to end: the history that could not be stored yet is
    /// stored, else its unsaved transcripts go to a recovery file for the next start.
    void storeHistoryBeforeExit();
    /// Main thread: tries the history again every `historyRetrySeconds` while it holds a change that
    /// could not be stored.
    void scheduleHistoryRetry();
    /// Inside an audio operation.
    void swapToIdleTap();

    // Scene phases (main thread) and pipeline recovery.
    void handleForeground();
    void handleBackground();
    /// Once per process, on the pool.
    void warmUp();
    void saveTranscriptInBackground(std::string text);
    void reactivateAudioPipeline();
    void rebuildAudioPipelineFromScratch();
    static constexpr double reactivationDebounceSeconds = 1.5;

    /// The level of one buffer, smoothed with the previous one (channel 0 of interleaved samples).
    struct Level {
        float rms;
        float db;
        float normalized;
        float smoothed;
    };
    static Level audioLevel(const platform::AudioPCMBuffer& buffer, float previous);

    // Audio notices (on the posting thread).
    void handleInterruption(const std::any& info);
    void handleEngineConfigurationChange();
    void handleMediaServicesReset();
    void handleMediaServicesLost();

    static std::string recordPermissionDescription(platform::RecordPermission permission);
    static std::string speechAuthorizationDescription(platform::SpeechAuthorization status);

    // Read-only views for the screens and tests (any thread).
    bool audioSessionConfigured() const;
    /// Monotonic seconds (Clock::uptime) of the last configuration; -infinity when stale.
    double audioSessionConfiguredAt() const;
    std::shared_ptr<platform::AudioEngine> audioEngine() const;
    std::shared_ptr<platform::AudioPlayerNode> silencePlayerNode() const;
    bool hasHeartbeatTimer() const;
    /// A recording is live (started and not yet stopped, cancelled or failed).
    bool isRecordingLive() const;
    /// The newest recording's best transcription so far.
    std::string currentTranscript() const;
    /// Number of live observer registrations of the five system notices (0 or 5).
    std::size_t systemObserverCount() const;

private:
    /// One recording, from its start to the end of its finish. Callbacks of the recogniser, the tap
    /// and the watchdog carry the recording they belong to, so none of them touches a later one.
    struct Recording {
        std::uint64_t id = 0;
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
        std::shared_ptr<platform::SpeechRecognitionTask> task;
        // Under the service's mutex.
        bool live = true;
        std::string transcript;
        bool isFinal = false;
        int tapBufferCount = 0;
        int partialResultCount = 0;
        int levelLogCounter = 0;
        double startTime = 0;  // monotonic seconds
        // What the tap records; a capture resumed after a loss records the same, so the recogniser
        // hears one stream.
        platform::AudioFormat format;
        // The capture ended under the recording (the sound server went away): no audio since lostAt
        // (monotonic seconds) until a resume brings it back.
        bool captureLost = false;
        double lostAt = 0;
        std::string lastResumeFailure;
        // Held by the tap while it writes the level, and by whatever ends the recording, so that no
        // level lands after the recording's end wrote 0.
        std::mutex levelMutex;
    };
    enum class PendingEnd { none, stop, cancel };
    /// The live recording a stop or cancel ends, or whether it was remembered for a start under way.
    struct EndTarget {
        std::shared_ptr<Recording> recording;
        bool remembered;
    };
    EndTarget recordingToEnd(PendingEnd end);

    explicit BackgroundDictationService(Services services);
    void waitForSpeechRecognizer(int timeoutMs, std::function<void(bool ready)> next, int pollsLeft = -1);
    void startRecordingOnAudioQueue(OperationQueue::Done done);
    void beginRecording(OperationQueue::Done done);
    void finishStart(bool started);
    void failStart(const std::optional<std::string>& error);
    void handleRecordingBuffer(const std::shared_ptr<Recording>& recording, const platform::AudioPCMBuffer& buffer);
    void handleRecognitionResult(const std::shared_ptr<Recording>& recording,
                                 const std::optional<platform::SpeechRecognitionResult>& result,
                                 const std::optional<platform::SpeechError>& error);
    void bufferWatchdog(const std::shared_ptr<Recording>& recording, int count);
    /// Every quarter second while the recording is live: notices a capture that ended under it and
    /// tries to resume it on the same recording.
    void watchCapture(const std::shared_ptr<Recording>& recording);
    void resumeCapture(const std::shared_ptr<Recording>& recording, OperationQueue::Done done);
    /// Ends a recording whose capture was lost: recordingFailed, never the words before the loss.
    void failLostRecording(const std::shared_ptr<Recording>& recording, const std::string& why);
    platform::AudioTapBlock recordingTap(const std::shared_ptr<Recording>& recording);
    /// Marks the recording ended and writes the level 0; false when it had already ended.
    bool endRecording(const std::shared_ptr<Recording>& recording);
    /// Waits for the final result (100 ms looks, 3 s in all; the time the recogniser spends catching
    /// up, loading its model and decoding what queued up meanwhile, does not count, up to a minute),
    /// then saves and answers.
    void finishRecording(const std::shared_ptr<Recording>& recording, int waited = 0, int preparing = 0);
    void swapToIdleTapAfter(const std::shared_ptr<Recording>& recording, std::function<void()> then = {});
    void tearDownForRebuild();
    /// The rebuild for the session of `generation`; nothing is done once that session has ended.
    void rebuildAudioPipelineFromScratch(std::uint64_t generation);
    void rebuildAfterReactivation(int polls, std::uint64_t generation);
    /// Runs `operation` as an audio operation once no recording is live or starting (checked every
    /// half second), so that pipeline work never pulls the engine from under a recording.
    void runWhenNotRecording(const std::string& waitLine, OperationQueue::Operation operation, bool first = true);
    /// Whether the user wants the hosted cleanup ("prefs.json"; on when missing or unreadable).
    bool cleanupWanted() const;
    static std::string quickCleaned(const std::string& text);
    bool recordingUnderWay() const;
    void rebuildOnAudioQueue(std::uint64_t generation, OperationQueue::Done done);
    void observePowerState();
    void runActivation(std::uint64_t generation, OperationQueue::Done done);
    void setUpActivatedSession(std::uint64_t generation, platform::SpeechAuthorization status,
                               OperationQueue::Done done);
    void finishActivation(std::uint64_t generation, bool authorized, bool configured, OperationQueue::Done done);
    void heartbeatTick(const std::shared_ptr<int>& counter);
    void runHealthCheck();
    void makeHeartbeatTimer(std::uint64_t generation, double interval);
    void cancelHeartbeatTimer();
    void removeSystemObservers();
    void addSystemObservers();
    void stopIdleEngine(bool dropEngine);
    void tryConfigurations(int attempt, int maxAttempts, int delayMs, std::function<void(bool)> done,
                           std::function<bool()> abandoned);
    bool isCurrentGeneration(std::uint64_t generation) const;
    bool keepKeyboardWarm() const;
    void onMain(std::function<void(BackgroundDictationService&)> work);

    platform::Platform& platform_;
    SharedDefaults& defaults_;
    DarwinNotificationCenter& darwin_;
    std::shared_ptr<platform::Defaults> standard_;
    std::function<void(const std::string&)> printLine_;
    OperationQueue audio_;
    std::shared_ptr<platform::Queue> heartbeatQueue_;
    // The audio level reaches the suite through a writer of its own: the audio thread hands over the
    // newest value and never waits for the disk or another process's lock; a value not yet written
    // when a newer one comes is replaced by it.
    std::shared_ptr<platform::Queue> levelQueue_;
    std::mutex levelWriteMutex_;
    std::optional<float> pendingLevel_;  // under levelWriteMutex_
    bool levelWriteScheduled_ = false;   // under levelWriteMutex_
    void writeAudioLevel(float level);
    void writePendingAudioLevels();
    Cleanup cleanup_;
    TranscriptHistoryStore* history_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::uint64_t generation_ = 0;
    // The activation failed: the session is over, though the main thread has yet to clear its keys.
    bool activationFailed_ = false;
    std::shared_ptr<platform::AudioEngine> audioEngine_;
    std::shared_ptr<platform::AudioPlayerNode> silencePlayerNode_;
    std::unique_ptr<platform::TimerSource> heartbeatTimer_;
    bool audioSessionConfigured_ = false;
    double audioSessionConfiguredAt_;
    float previousAudioLevel_ = 0;
    std::shared_ptr<platform::SpeechRecognizer> speechRecognizer_;
    std::shared_ptr<Recording> recording_;
    std::uint64_t recordingIds_ = 0;
    bool starting_ = false;
    PendingEnd pendingEnd_ = PendingEnd::none;
    bool rebuildInProgress_ = false;
    bool didWarmUpOnce_ = false;
    bool reactivateInProgress_ = false;
    double lastReactivation_;
    std::vector<platform::NotificationCenter::Token> systemObservers_;

    // The published flags as other threads read them.
    std::atomic<bool> sessionActiveNow_{false};
    std::atomic<bool> recordingNow_{false};
    Subscription sessionActiveMirror_;
    Subscription recordingMirror_;

    // Main thread only.
    platform::NotificationCenter::Token powerObserver_ = 0;
    // Why earlier transcripts could not be saved, for the debug log once a write lands again.
    std::vector<std::string> unsavedNotes_;
    bool historyRetryScheduled_ = false;
    void retryHistory();
};

}  // namespace velmora
