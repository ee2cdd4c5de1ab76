/*
 * Keeps a dictation session alive in the background and reacts to start, stop and cancel requests
 * that arrive as cross-process notices. Activation writes session state to shared defaults and
 * registers the notice and system audio observers. It then queues one audio operation that asks
 * for speech authorization, configures the audio session with retries, may start a looping idle
 * engine, and starts a heartbeat timer. A generation counter under mutex_ ties each queued step to
 * the activation that made it, and deactivation or a failed set-up bumps it so older steps end
 * without effect. Engine, player, timer, observer and recording state is swapped under mutex_ and
 * acted on outside it, while UI observables are set on the main queue through onMain.
 */
#include "BackgroundDictationService.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Cleanup/GroqService.hpp"
#include "Shared/UserSettings.hpp"
#include "velmora/platform/Environment.hpp"

namespace velmora {

using platform::AudioSessionCategory;
using platform::AudioSessionMode;
using platform::RecordPermission;
using platform::SpeechAuthorization;
namespace options = platform::audio_session_options;

namespace {

// Negative infinity marks "never": it compares as older than any real uptime, and
// markAudioSessionStale writes it back.
constexpr double distantPast = -std::numeric_limits<double>::infinity();

const char* boolText(bool b) { return b ? "true" : "false"; }

/// A sample rate as the log writes it: "48000.0".
std::string decimalText(double value) {
    // Whole values below 1e15 print with one decimal, so 48000 gives "48000.0". Fractions, NaN and
    // infinity fall through to to_chars instead.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", value);
        return buf;
    }
    char buf[64];
    // to_chars writes the shortest round-trip form with no terminator, so the string is built from
    // buf up to result.ptr. For example, 44100.5 gives "44100.5".
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

// One way to set up the session: a category plus option bits, under a name used only in the log.
struct AudioConfiguration {
    const char* name;
    AudioSessionCategory category;
    std::uint32_t options;
};

// tryConfigurations tries these in this order within each attempt, always in measurement mode. The
// first that both sets its category and activates wins, and the last asks for no options at all.
constexpr AudioConfiguration audioConfigurations[] = {
    {"playAndRecord+mixWithOthers", AudioSessionCategory::playAndRecord,
     options::mixWithOthers | options::allowBluetooth | options::defaultToSpeaker},
    {"playAndRecord+defaultToSpeaker", AudioSessionCategory::playAndRecord,
     options::allowBluetooth | options::defaultToSpeaker},
    {"record+measurement", AudioSessionCategory::record, 0},
};

// Joins ports as "name[type]" separated by commas, for example "A[x],B[y]", and gives "NONE" for
// an empty list.
std::string describePorts(const std::vector<platform::AudioSessionPort>& ports) {
    if (ports.empty()) return "NONE";
    std::string out;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i) out += ",";
        out += ports[i].portName + "[" + ports[i].portType + "]";
    }
    return out;
}

// A function-local static, so the slot is created on first use. shared() fills it and
// releaseShared() empties it.
std::shared_ptr<BackgroundDictationService>& sharedInstance() {
    static std::shared_ptr<BackgroundDictationService> instance;
    return instance;
}

}  // namespace

// The three serial queues are made here. The recognizer is made only when the platform offers a
// recognizer factory; otherwise speechRecognizer_ stays empty. Both timestamps start at
// distantPast.
BackgroundDictationService::BackgroundDictationService(Services services)
    : platform_(services.platform),
      defaults_(services.defaults),
      darwin_(services.darwin),
      standard_(std::move(services.standard)),
      printLine_(std::move(services.printLine)),
      audio_(services.platform.dispatch->makeSerialQueue("com.vostrand.VelmoraiOS.dictation.audio")),
      heartbeatQueue_(services.platform.dispatch->makeSerialQueue("com.vostrand.VelmoraiOS.dictation.heartbeat")),
      levelQueue_(services.platform.dispatch->makeSerialQueue("com.vostrand.VelmoraiOS.dictation.level")),
      cleanup_(std::move(services.cleanup)),
      history_(services.history),
      audioSessionConfiguredAt_(distantPast),
      lastReactivation_(distantPast) {
    // The recognizer is built for the "en-US" locale.
    if (platform_.recognizers) speechRecognizer_ = platform_.recognizers->make("en-US");
}

// Construction goes through here because weak_from_this() is empty until a shared_ptr owns the
// object, and observePowerState needs it.
std::shared_ptr<BackgroundDictationService> BackgroundDictationService::create(Services services) {
    auto service = std::shared_ptr<BackgroundDictationService>(new BackgroundDictationService(std::move(services)));
    service->observePowerState();
    auto* raw = service.get();
    // The mirrors copy each new value of the two observables into plain fields. They capture a raw
    // pointer, and their subscriptions are stored in members of the same object.
    service->sessionActiveMirror_ = service->isSessionActive.observe([raw](bool v) { raw->sessionActiveNow_ = v; });
    service->recordingMirror_ = service->isCurrentlyRecording.observe([raw](bool v) { raw->recordingNow_ = v; });
    return service;
}

// Builds the process-wide instance on the first call from the current platform and the shared
// stores. The returned reference stays valid until releaseShared() drops the slot.
BackgroundDictationService& BackgroundDictationService::shared() {
    auto& instance = sharedInstance();
    if (!instance) {
        auto& p = platform::Platform::current();
        instance = create({p, SharedDefaults::shared(), DarwinNotificationCenter::shared(), p.defaults->standard(),
                           [](const std::string& line) {
                               // Each console line gets the platform's timestamp prefix and is
                               // flushed at once.
                               std::printf("%s%s\n", platform::consoleLineStamp().c_str(), line.c_str());
                               std::fflush(stdout);
                           },
                           [](std::string text, std::function<void(std::string)> completion) {
                               // Cleanup requests are handed to the shared cleanup service along
                               // with their completion.
                               GroqService::shared().cleanup(std::move(text), std::move(completion));
                           },
                           &TranscriptHistoryStore::shared()});
    }
    return *instance;
}

// Only the slot's reference is dropped. Pending callbacks hold weak pointers, so once the last
// owner lets go they find nothing and return.
void BackgroundDictationService::releaseShared() { sharedInstance().reset(); }

// Removes the power observer and system observers and cancels the heartbeat timer.
BackgroundDictationService::~BackgroundDictationService() {
    if (powerObserver_) platform_.notifications->removeObserver(powerObserver_);
    removeSystemObservers();
    cancelHeartbeatTimer();
}

// The power notice may come on any thread, so the handler moves onto the main queue and runs only
// while the service still exists.
void BackgroundDictationService::observePowerState() {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    auto& main = platform_.dispatch->main();
    powerObserver_ = platform_.notifications->addObserver(platform::PowerState::powerStateDidChangeNotification,
                                                          [weak, &main](const std::any&) {
                                                              main.async([weak] {
                                                                  if (auto self = weak.lock())
                                                                      self->handlePowerStateChange();
                                                              });
                                                          });
}

// ---------------------------------------------------------------------------------------------
// Log

void BackgroundDictationService::log(const std::string& message) {
    // Each message goes to three places: the console with a "[BGDictation] " prefix, the shared
    // debug log with an "APP: " prefix, and then the debugLog observable, which is refreshed on
    // main.
    if (printLine_) printLine_("[BGDictation] " + message);
    defaults_.appendDebugLog("APP: " + message);
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.dispatch->main().async([weak] {
        if (auto self = weak.lock()) self->reloadDebugLog();
    });
}

void BackgroundDictationService::reloadDebugLog() {
    // The observable takes the whole stored log, or an empty string when the key is absent.
    debugLog.set(defaults_.defaults->stringForKey(SharedDefaults::debugLogKey).value_or(""));
}

// The work is dropped if the service is gone by the time the main queue reaches it.
void BackgroundDictationService::onMain(std::function<void(BackgroundDictationService&)> work) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.dispatch->main().async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// A step is still valid only while no activation, deactivation or failure has bumped generation_
// since the step captured its value.
bool BackgroundDictationService::isCurrentGeneration(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation == generation_;
}

// Without standard defaults the answer is false, which means the cold, lower-cost path.
bool BackgroundDictationService::keepKeyboardWarm() const {
    return standard_ && UserSettings::load(*standard_).keepKeyboardWarm;
}

// ---------------------------------------------------------------------------------------------
// Activation

void BackgroundDictationService::activateSession() {
    auto& suite = *defaults_.defaults;
    log(std::string("🟢 activateSession() called — inMemory.isSessionActive=") + boolText(isSessionActive.get()) +
        " defaults.sessionActive=" + boolText(suite.boolForKey(SharedDefaults::sessionActiveKey)) +
        " defaults.isRecording=" + boolText(suite.boolForKey(SharedDefaults::isRecordingKey)));
    // A second call while active only refreshes the heartbeat, so observers and the generation are
    // left as they are.
    if (isSessionActive.get()) {
        log("  session already active (in-memory) — writing heartbeat only (handleForeground owns refresh)");
        defaults_.setSessionHeartbeat(platform_.clock->now());
        return;
    }
    log("  starting fresh activation...");
    const auto now = platform_.clock->now();
    defaults_.setSessionHeartbeat(now);
    suite.setBool(SharedDefaults::sessionActiveKey, true);
    // The boot id is now minus uptime, the moment the device started. For example, now 1000 s and
    // uptime 200 s store 800 s.
    defaults_.setBootId(now.addingTimeInterval(-platform_.clock->uptime()));
    suite.setFloat(SharedDefaults::audioLevelKey, 0.0f);
    suite.setBool(SharedDefaults::isRecordingKey, false);
    // The flag is set before the audio set-up has finished. If the set-up fails, finishActivation
    // clears it on main.
    isSessionActive.set(true);
    {
        std::lock_guard lock(mutex_);
        activationFailed_ = false;
    }

    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // startDictation runs startRecordingAsync on the pool queue. Stop and cancel call straight
    // into the service on whatever thread delivers the notice.
    darwin_.observe(DarwinNotificationCenter::startDictationNotification, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->log(std::string("📥 Darwin: startDictation (inMemory.sessionActive=") +
                  boolText(self->isSessionActive.get()) +
                  " isCurrentlyRecording=" + boolText(self->isCurrentlyRecording.get()) + ")");
        self->platform_.dispatch->pool().async([weak] {
            if (auto s = weak.lock()) s->startRecordingAsync();
        });
    });
    darwin_.observe(DarwinNotificationCenter::stopDictationNotification, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->log("📥 Darwin: stopDictation");
        self->stopRecording();
    });
    darwin_.observe(DarwinNotificationCenter::cancelDictationNotification, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->log("📥 Darwin: cancelDictation");
        self->cancelRecording();
    });
    addSystemObservers();

    // This value names this activation. The queued operation and every later step compare against
    // it.
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    runAudioOperation([weak, generation](OperationQueue::Done done) {
        auto self = weak.lock();
        // If a deactivation came while this waited in the queue, the operation ends at once so the
        // queue moves on.
        if (!self || !self->isCurrentGeneration(generation)) return done();
        self->runActivation(generation, std::move(done));
    });
}

// The activation task, as one audio operation: the speech answer, then the set-up.
void BackgroundDictationService::runActivation(std::uint64_t generation, OperationQueue::Done done) {
    // On every path, done is called once, including when the service is gone. This keeps the audio
    // operation queue from stalling.
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    platform_.permissions->requestSpeechAuthorization([weak, generation, done](SpeechAuthorization status) {
        auto service = weak.lock();
        if (!service) return done();
        // The authorization answer can come back on any thread, so set-up continues on the audio
        // queue.
        service->audio_.queue().async([weak, generation, done, status] {
            if (auto self = weak.lock())
                self->setUpActivatedSession(generation, status, done);
            else
                done();
        });
    });
}

void BackgroundDictationService::setUpActivatedSession(std::uint64_t generation, SpeechAuthorization status,
                                                       OperationQueue::Done done) {
    log("Speech auth result: " + std::to_string(static_cast<int>(status)));
    const bool authorized = status == SpeechAuthorization::authorized;
    // Activation goes on without authorization, so the audio session is ready once the user grants
    // it.
    if (!authorized)
        log("⚠️ Speech not authorized — activation will still set up audio, but startRecording will fail until user "
            "grants permission");
    if (!isCurrentGeneration(generation)) return done();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // Up to 3 attempts, 300 ms apart. The abandon check is true once the service is gone or the
    // generation has moved, which stops the retries between attempts.
    setupAudioSession(
        3, 300,
        [weak, generation, done, authorized](bool configured) {
            if (auto self = weak.lock())
                self->finishActivation(generation, authorized, configured, done);
            else
                done();
        },
        [weak, generation] {
            auto self = weak.lock();
            return !self || !self->isCurrentGeneration(generation);
        });
}

void BackgroundDictationService::finishActivation(std::uint64_t generation, bool authorized, bool configured,
                                                  OperationQueue::Done done) {
    // A deactivation (or a newer activation) came while the set-up ran: it owns the session now.
    if (!isCurrentGeneration(generation)) return done();
    if (configured) {
        if (keepKeyboardWarm())
            startIdleAudioEngine();
        else
            log("  idle engine skipped — keepKeyboardWarm=false (battery-friendly default)");
        // Starting the engine takes time, so the generation is checked again. A deactivation that
        // came meanwhile gets the new engine stopped and dropped.
        if (!isCurrentGeneration(generation)) {
            stopIdleEngine(true);
            return done();
        }
        // A warm keyboard uses warmHeartbeatInterval and a cold one uses heartbeatInterval. The
        // timer is not made if the generation moved.
        makeHeartbeatTimer(generation, keepKeyboardWarm() ? warmHeartbeatInterval : heartbeatInterval);
        log("✅ Session ACTIVE");
        // The error is cleared only if no later activation or deactivation has taken over by the
        // time main runs this.
        onMain([generation](BackgroundDictationService& self) {
            if (self.isCurrentGeneration(generation)) self.activationError.set(std::nullopt);
        });
        return done();
    }
    log("❌ Audio session setup FAILED after retries");
    // The session is over from here: pipeline work queued for it (a rebuild the window's focus asked
    // for meanwhile) finds a newer generation and does nothing.
    {
        std::lock_guard lock(mutex_);
        // Bumping here makes the captured generation the failure's own. For example, activation 5
        // fails and sets 6, and main clears state only while 6 is current, so a retry that has
        // already set 7 is left alone.
        generation = ++generation_;
        activationFailed_ = true;
    }
    // No heartbeat may outlive a failed activation (a retry's earlier timer included).
    cancelHeartbeatTimer();
    onMain([generation, authorized](BackgroundDictationService& self) {
        if (!self.isCurrentGeneration(generation)) return;
        // Again on the main thread: a focus that came before this made a timer of its own.
        self.cancelHeartbeatTimer();
        // Clears the session keys in shared defaults so other readers stop treating the session as
        // live.
        self.defaults_.clearSessionState();
        self.isSessionActive.set(false);
        // Whether speech was authorized decides which message the user sees.
        self.activationError.set(authorized ? "Couldn't start microphone. Tap Retry."
                                            : "Microphone or speech permission is required. Open Settings and "
                                              "enable them, then tap Retry.");
    });
    done();
}

void BackgroundDictationService::makeHeartbeatTimer(std::uint64_t generation, double interval) {
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // The tick counter belongs to this timer only, so each new timer counts from zero.
    auto counter = std::make_shared<int>(0);
    auto timer = std::make_unique<platform::TimerSource>(*heartbeatQueue_, platform::seconds(interval),
                                                         [weak, counter] {
                                                             if (auto self = weak.lock()) self->heartbeatTick(counter);
                                                         });
    std::unique_ptr<platform::TimerSource> previous;
    {
        std::lock_guard lock(mutex_);
        // If a deactivation or failure bumped the generation before the lock was taken, the new
        // timer is discarded unstarted and the old one stays.
        if (generation != generation_) return;
        previous = std::move(heartbeatTimer_);
        heartbeatTimer_ = std::move(timer);
        heartbeatTimer_->start(platform::Duration{0});
    }
    // The replaced timer is cancelled outside mutex_.
    if (previous) previous->cancel();
}

// The timer is moved out under the lock and cancelled after it is released. A second call finds
// nothing to cancel.
void BackgroundDictationService::cancelHeartbeatTimer() {
    std::unique_ptr<platform::TimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(heartbeatTimer_);
    }
    if (timer) timer->cancel();
}

// Every tick writes the heartbeat. Only every tenth tick (10, 20, 30…) queues a health check, and
// it waits its turn behind other audio changes.
void BackgroundDictationService::heartbeatTick(const std::shared_ptr<int>& counter) {
    defaults_.setSessionHeartbeat(platform_.clock->now());
    if (++*counter % 10 != 0) return;
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    runAudioOperation([weak](OperationQueue::Done done) {
        if (auto self = weak.lock()) self->runHealthCheck();
        done();
    });
}

void BackgroundDictationService::runHealthCheck() {
    auto player = silencePlayerNode();
    // Nothing to check when there is no player (a cold keyboard) or when it is still playing.
    if (!player || player->isPlaying()) return;
    log("⚠️ HEALTH CHECK: silence player stopped — restarting to prevent suspension");
    // A player whose engine stopped refuses; the pipeline recovery restarts the engine then.
    if (auto refusal = player->play())
        log("  health check: player.play() refused (" + refusal->localizedDescription +
            ") — leaving the restart to pipeline recovery");
}

void BackgroundDictationService::deactivateSession() {
    log("Deactivating session");
    {
        // Work of the ending session (an activation still setting up) stops at its next step.
        std::lock_guard lock(mutex_);
        // Bumped first so that a queued activation or health restart sees it before doing
        // anything.
        ++generation_;
    }
    std::shared_ptr<Recording> recording;
    {
        std::lock_guard lock(mutex_);
        // The recording is copied under the lock and ended outside it.
        recording = recording_;
    }
    if (recording) endRecording(recording);
    resetRecognitionState();
    cancelHeartbeatTimer();
    darwin_.removeAllObservers();
    removeSystemObservers();
    defaults_.clearSessionState();
    isSessionActive.set(false);
    // Marked stale at once so readers see it right away. The queued step below marks it again,
    // because a set-up still running may set it configured after this point.
    markAudioSessionStale();
    // The engine and the session are released in turn with every other audio change, so that a set-up
    // still running is over first and nothing it made survives.
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // Teardown waits its turn on the audio queue, so it runs after any set-up that was queued
    // before it.
    runAudioOperation([weak](OperationQueue::Done done) {
        if (auto self = weak.lock()) {
            self->stopIdleEngine(true);
            self->markAudioSessionStale();
            (void)self->platform_.audioSession->setActive(false, 0);
        }
        done();
    });
}

void BackgroundDictationService::retryActivation() {
    log("🔄 Retry activation requested");
    // The clear is queued on main before the delayed activation. That way activateSession finds
    // isSessionActive false and does a full activation instead of only a heartbeat write.
    onMain([](BackgroundDictationService& self) {
        self.activationError.set(std::nullopt);
        self.isSessionActive.set(false);
    });
    defaults_.defaults->setBool(SharedDefaults::sessionActiveKey, false);
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // The activation is delayed 0.1 s on main.
    platform_.dispatch->main().asyncAfter(platform::seconds(0.1), [weak] {
        if (auto self = weak.lock()) self->activateSession();
    });
}

// ---------------------------------------------------------------------------------------------
// System observers

void BackgroundDictationService::addSystemObservers() {
    // Earlier tokens are removed first, so a repeated activation never registers twice.
    removeSystemObservers();
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    auto& center = *platform_.notifications;
    auto& main = platform_.dispatch->main();
    std::vector<platform::NotificationCenter::Token> tokens;
    tokens.push_back(center.addObserver(willTerminateNotification, [weak, &main](const std::any&) {
        // Delivered on the main queue; when posted there, at once, so it runs before the loop ends.
        if (main.isCurrent()) {
            if (auto self = weak.lock()) self->deactivateSession();
            return;
        }
        main.async([weak] {
            if (auto self = weak.lock()) self->deactivateSession();
        });
    }));
    tokens.push_back(center.addObserver(platform::audio_notifications::interruption, [weak](const std::any& info) {
        if (auto self = weak.lock()) self->handleInterruption(info);
    }));
    tokens.push_back(center.addObserver(platform::audio_notifications::engineConfigurationChange,
                                        [weak](const std::any&) {
                                            if (auto self = weak.lock()) self->handleEngineConfigurationChange();
                                        }));
    tokens.push_back(center.addObserver(platform::audio_notifications::mediaServicesWereReset,
                                        [weak](const std::any&) {
                                            if (auto self = weak.lock()) self->handleMediaServicesReset();
                                        }));
    tokens.push_back(center.addObserver(platform::audio_notifications::mediaServicesWereLost,
                                        [weak](const std::any&) {
                                            if (auto self = weak.lock()) self->handleMediaServicesLost();
                                        }));
    // The tokens are published only after all five are registered.
    std::lock_guard lock(mutex_);
    systemObservers_ = std::move(tokens);
}

void BackgroundDictationService::removeSystemObservers() {
    std::vector<platform::NotificationCenter::Token> tokens;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and removed outside it. A second call finds an empty list.
        tokens.swap(systemObservers_);
    }
    for (auto token : tokens) platform_.notifications->removeObserver(token);
}

std::size_t BackgroundDictationService::systemObserverCount() const {
    std::lock_guard lock(mutex_);
    return systemObservers_.size();
}

// ---------------------------------------------------------------------------------------------
// Audio session

void BackgroundDictationService::runAudioOperation(OperationQueue::Operation operation) {
    audio_.enqueue(std::move(operation));
}

std::string BackgroundDictationService::recordPermissionDescription(RecordPermission permission) {
    switch (permission) {
        case RecordPermission::granted: return "granted";
        case RecordPermission::denied: return "denied";
        case RecordPermission::undetermined: return "undetermined";
    }
    // A value outside the known cases is reported as "unknown(n)" with its number.
    return "unknown(" + std::to_string(static_cast<int>(permission)) + ")";
}

std::string BackgroundDictationService::speechAuthorizationDescription(SpeechAuthorization status) {
    switch (status) {
        case SpeechAuthorization::notDetermined: return "notDetermined";
        case SpeechAuthorization::denied: return "denied";
        case SpeechAuthorization::restricted: return "restricted";
        case SpeechAuthorization::authorized: return "authorized";
    }
    // An unlisted status gives "unknown" with no number.
    return "unknown";
}

void BackgroundDictationService::setupAudioSession(int maxAttempts, int delayMs, std::function<void(bool)> done,
                                                   std::function<bool()> abandoned) {
    log("    audio setup: mic permission = " +
        recordPermissionDescription(platform_.permissions->recordPermission()));
    // Any current activation is ended first and others are told. A failure here is only logged.
    if (auto error = platform_.audioSession->setActive(false, options::notifyOthersOnDeactivation))
        log("    audio setup: pre-teardown setActive(false) ignored (code=" + std::to_string(error->code) + ")");
    else
        log("    audio setup: pre-teardown setActive(false) OK");
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // The first attempt waits 80 ms after the teardown.
    audio_.queue().asyncAfter(platform::milliseconds(80), [weak, maxAttempts, delayMs, done = std::move(done),
                                                           abandoned = std::move(abandoned)] {
        auto self = weak.lock();
        if (!self) return done(false);
        self->tryConfigurations(1, maxAttempts, delayMs, done, abandoned);
    });
}

void BackgroundDictationService::tryConfigurations(int attempt, int maxAttempts, int delayMs,
                                                   std::function<void(bool)> done,
                                                   std::function<bool()> abandoned) {
    // The abandon check runs once per attempt, before any configuration is tried.
    if (abandoned && abandoned()) return done(false);
    auto& session = *platform_.audioSession;
    // In the worst case, with 3 attempts and 300 ms apart, 9 tries are made across about 80 +
    // 2×300 ms of waiting before done(false).
    for (const auto& config : audioConfigurations) {
        auto error = session.setCategory(config.category, AudioSessionMode::measurement, config.options);
        // Activation is tried only after the category is accepted. Either error moves on to the
        // next configuration.
        if (!error) error = session.setActive(true, 0);
        if (error) {
            log("    audio setup attempt " + std::to_string(attempt) + " [" + config.name +
                "]: ✗ code=" + std::to_string(error->code) + " — " + error->localizedDescription);
            continue;
        }
        // Input choice runs only after a configuration is active.
        forcePreferredInput();
        log("    audio setup attempt " + std::to_string(attempt) + ": ✓ " + config.name);
        logRoute(std::string("after ") + config.name);
        {
            std::lock_guard lock(mutex_);
            audioSessionConfigured_ = true;
            // The configuration time is recorded as uptime, matching the distantPast sentinel used
            // for "never".
            audioSessionConfiguredAt_ = platform_.clock->uptime();
        }
        return done(true);
    }
    if (attempt >= maxAttempts) {
        log("    ❌ audio setup: all configs failed after " + std::to_string(maxAttempts) + " attempts");
        return done(false);
    }
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    audio_.queue().asyncAfter(platform::milliseconds(delayMs), [weak, attempt, maxAttempts, delayMs, done, abandoned] {
        auto self = weak.lock();
        if (!self) return done(false);
        self->tryConfigurations(attempt + 1, maxAttempts, delayMs, done, abandoned);
    });
}

// A failure to set the input is logged and the set-up still counts as done.
void BackgroundDictationService::forcePreferredInput() {
    auto& session = *platform_.audioSession;
    auto inputs = session.availableInputs();
    if (!inputs || inputs->empty()) {
        log("    🎤 forcePreferredInput: no availableInputs — skipping");
        return;
    }
    // The input the user chose for the desktop comes first, then a built-in microphone, then the first.
    const platform::AudioSessionPort* chosen = nullptr;
    // The order is the system-default port, then the first built-in mic, then the first listed
    // input. chosen points into inputs, which lives until the function returns.
    for (auto& port : *inputs)
        if (port.isSystemDefault) {
            chosen = &port;
            break;
        }
    if (!chosen)
        for (auto& port : *inputs)
            if (port.portType == platform::audio_port_type::builtInMic) {
                chosen = &port;
                break;
            }
    if (!chosen) chosen = &inputs->front();
    if (auto error = session.setPreferredInput(*chosen))
        log("    🎤 forcePreferredInput: FAILED code=" + std::to_string(error->code) + " — " +
            error->localizedDescription + " — continuing anyway");
    else
        log("    🎤 forcePreferredInput: set to " + chosen->portName + "[" + chosen->portType + "]");
}

void BackgroundDictationService::logRoute(const std::string& label) {
    auto route = platform_.audioSession->currentRoute();
    log("    🎧 route (" + label + "): inputs=[" + describePorts(route.inputs) + "] outputs=[" +
        describePorts(route.outputs) + "]");
}

// Both fields are reset together under one lock, so readers never see configured with a stale
// time.
void BackgroundDictationService::markAudioSessionStale() {
    std::lock_guard lock(mutex_);
    audioSessionConfigured_ = false;
    audioSessionConfiguredAt_ = distantPast;
}

// ---------------------------------------------------------------------------------------------
// Keep-alive engine

void BackgroundDictationService::stopIdleEngine(bool dropEngine) {
    // The player is always dropped. The engine reference is released only when dropEngine is true;
    // otherwise the stopped engine stays in audioEngine_.
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<platform::AudioPlayerNode> player;
    {
        std::lock_guard lock(mutex_);
        engine = dropEngine ? std::move(audioEngine_) : audioEngine_;
        player = std::move(silencePlayerNode_);
    }
    if (player) player->stop();
    // The tap is removed and the engine stopped only while it runs.
    if (engine && engine->isRunning()) {
        engine->removeTap(0);
        engine->stop();
    }
}

void BackgroundDictationService::startIdleAudioEngine() {
    // The old engine is stopped but stays stored until a new one replaces it at the end. Every
    // failure path below leaves it there.
    stopIdleEngine(false);
    auto& factory = *platform_.audio;
    std::shared_ptr<platform::AudioEngine> engine = factory.makeEngine();
    // The idle tap reads nothing: the platform may spare the sound server the work.
    engine->setInputUse(platform::AudioInputUse::keepAlive);
    auto input = engine->inputFormat(0);
    // A tap on input bus 0 with a 4096-frame buffer and an empty callback.
    if (auto error = engine->installTap(0, 4096, input, [](const platform::AudioPCMBuffer&) {})) {
        log("❌ Idle engine.start() FAILED: " + error->localizedDescription + " — app will be suspended in background");
        return;
    }
    auto player = engine->attachPlayer();
    // Mono at 48000 Hz is tried first, then mono at 44100 Hz.
    auto format = factory.standardFormat(48000, 1);
    if (!format) format = factory.standardFormat(44100, 1);
    if (!format) {
        log("❌ CRITICAL: Could not create ANY audio output format — app will be suspended in background");
        engine->removeTap(0);
        return;
    }
    (void)engine->connectToMainMixer(*player, *format);
    // The player feeds the main mixer, whose output volume is set to 0.01.
    engine->setMainMixerOutputVolume(0.01f);
    engine->prepare();
    if (auto error = engine->start()) {
        log("❌ Idle engine.start() FAILED: " + error->localizedDescription + " — app will be suspended in background");
        engine->removeTap(0);
        return;
    }
    // Capacity equals the sample rate in frames, which is one second of audio. For example, 48000
    // frames at 48000 Hz.
    auto buffer = factory.makeBuffer(*format, static_cast<std::uint32_t>(format->sampleRate));
    if (!buffer) {
        log("❌ CRITICAL: Could not create silence buffer — app will be suspended in background");
        engine->removeTap(0);
        engine->stop();
        return;
    }
    // The buffer's length is set to its full capacity before it is scheduled to loop.
    buffer->frameLength = buffer->frameCapacity;
    (void)player->play();
    player->scheduleLooping(std::move(*buffer));
    {
        // The engine and player are published only after every step has succeeded.
        std::lock_guard lock(mutex_);
        audioEngine_ = engine;
        silencePlayerNode_ = player;
    }
    if (player->isPlaying())
        log("✅ Idle engine + silence player started (sampleRate=" + decimalText(format->sampleRate) + ")");
    else
        log("⚠️ Silence player.play() called but isPlaying=false — keepalive may fail, app may be suspended");
}

void BackgroundDictationService::handlePowerStateChange() {
    // Low Power Mode counts as off when the platform gives no power state.
    const bool on = platform_.powerState && platform_.powerState->isLowPowerModeEnabled();
    log(std::string("🔋 Low Power Mode → ") + (on ? "ON" : "OFF"));
    std::weak_ptr<BackgroundDictationService> weak = weak_from_this();
    // A recording under way keeps its engine until it ends.
    if (on) {
        // Turning it on stops the player and the running engine but keeps the engine reference.
        // This runs through runWhenNotRecording with the message it logs.
        runWhenNotRecording("🔋 Low Power Mode: waiting for the recording in progress to end",
                            [weak](OperationQueue::Done done) {
                                if (auto self = weak.lock()) self->stopIdleEngine(false);
                                done();
                            });
        return;
    }
    // Turning it off restarts the engine only for an active session whose keyboard is kept warm.
    if (!isSessionActive.get() || !keepKeyboardWarm()) return;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // The generation is captured so that a restart queued before a deactivation does nothing.
        generation = generation_;
    }
    runWhenNotRecording("🔋 Low Power Mode: waiting for the recording in progress to end",
                        [weak, generation](OperationQueue::Done done) {
                            if (auto self = weak.lock())
                                if (self->isCurrentGeneration(generation)) self->startIdleAudioEngine();
                            done();
                        });
}

// ---------------------------------------------------------------------------------------------
// Audio notices

void BackgroundDictationService::handleMediaServicesReset() {
    // The session is marked stale and the stored heartbeat is written empty.
    log("🚨 mediaServicesWereReset — session is toast, marking stale and zeroing heartbeat");
    markAudioSessionStale();
    defaults_.setSessionHeartbeat(std::nullopt);
}

void BackgroundDictationService::handleMediaServicesLost() {
    // Handled the same way as a reset: marked stale and the heartbeat written empty.
    log("🚨 mediaServicesWereLost — session is toast, marking stale and zeroing heartbeat");
    markAudioSessionStale();
    defaults_.setSessionHeartbeat(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Views

bool BackgroundDictationService::audioSessionConfigured() const {
    std::lock_guard lock(mutex_);
    return audioSessionConfigured_;
}

double BackgroundDictationService::audioSessionConfiguredAt() const {
    std::lock_guard lock(mutex_);
    return audioSessionConfiguredAt_;
}

// Each getter reads under mutex_. The pointer getters return shared copies that remain usable
// after the lock is released.
std::shared_ptr<platform::AudioEngine> BackgroundDictationService::audioEngine() const {
    std::lock_guard lock(mutex_);
    return audioEngine_;
}

std::shared_ptr<platform::AudioPlayerNode> BackgroundDictationService::silencePlayerNode() const {
    std::lock_guard lock(mutex_);
    return silencePlayerNode_;
}

bool BackgroundDictationService::isRecordingLive() const {
    std::lock_guard lock(mutex_);
    // False when there is no recording.
    return recording_ && recording_->live;
}

std::string BackgroundDictationService::currentTranscript() const {
    std::lock_guard lock(mutex_);
    // Empty when there is no recording.
    return recording_ ? recording_->transcript : std::string();
}

bool BackgroundDictationService::hasHeartbeatTimer() const {
    std::lock_guard lock(mutex_);
    // True from makeHeartbeatTimer until cancelHeartbeatTimer moves the timer out.
    return heartbeatTimer_ != nullptr;
}

}  // namespace velmora
