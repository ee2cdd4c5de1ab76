#pragma once

#include "PulseLoopLock.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmora::linux_backend {

/// One connection to the sound server: a threaded loop of its own and at most one context at a time.
/// The engine, the audio session and the capture watcher each hold one; the rules of a connection
/// live here only:
/// - a context that failed is finished with (callbacks removed, disconnected, released) before the
///   next one is made, and never from inside one of its own callbacks: the state handler may call
///   any member but `dropLocked` and `reconnectLocked` for the context it is told about;
/// - every callback works on the context it was given, and a context we finished with is never
///   heard from again;
/// - the state handler runs on the loop's thread only: a connection that fails at once, inside a
///   caller's `beginConnectLocked` or `connectLocked`, is told to the handler from the loop a moment
///   later (if that context is still the current one);
/// - every wait for the server ends after the time given, whatever the server does;
/// - while kept connected, at most one retry is pending at any time, and every attempt is made on
///   the loop's thread.
///
/// Members named ...Locked need the loop's lock (`PulseLoopLock(connection.loop())`). The ones that
/// wait must not run on the loop's own thread (they answer "not done" there at once).
class PulseConnection {
public:
    /// How a connection that is kept up tries again: after `first`, doubling up to `longest`.
    struct Retry {
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds longest{1000};
    };
    /// Every state change of the current context, on the loop's thread with its lock held.
    using StateHandler = std::function<void(pa_context* context, pa_context_state_t state)>;

    PulseConnection(std::string clientName, const char* threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    /// Null when the loop's thread could not be started; nothing else works then.
    pa_threaded_mainloop* loop() const { return loop_; }

    pa_context* contextLocked() const { return context_; }
    bool isReadyLocked() const;
    /// The error number of the last failure (PA_ERR_CONNECTIONREFUSED when there is no context).
    int errorLocked() const;

    /// Starts connecting unless a connection is ready or on its way; false when that fails at once.
    bool beginConnectLocked();
    /// A ready connection within `timeoutSeconds`: 0, else PulseAudio's error number
    /// (PA_ERR_TIMEOUT when the server did not answer in time; that connection is dropped).
    int connectLocked(double timeoutSeconds);
    /// Finishes with the current context.
    void dropLocked();
    /// Finishes with a context that stopped answering; a connection that is kept up tries again
    /// after its retry delay. Not for the state handler (see above).
    void reconnectLocked();

    /// Waits on the loop until `done` holds, at most `timeoutSeconds`; false when it does not.
    bool waitLocked(const std::function<bool()>& done, double timeoutSeconds);
    /// Waits for an operation, cancels it on time-out, and releases it. False for a null operation.
    bool runLocked(pa_operation* operation, double timeoutSeconds);

    /// Queries of a connected context, each bounded by `timeoutSeconds`; false when the server did
    /// not answer. The callbacks run during the call, with the loop's lock held.
    struct ServerNames {
        std::string defaultSource;
        std::string defaultSink;
    };
    std::optional<ServerNames> serverNamesLocked(double timeoutSeconds);
    /// `each` gets the source, if the server knows one by that name.
    bool sourceLocked(const std::string& name, const std::function<void(const pa_source_info&)>& each,
                      double timeoutSeconds);
    bool sourcesLocked(const std::function<void(const pa_source_info&)>& each, double timeoutSeconds);
    bool sinksLocked(const std::function<void(const pa_sink_info&)>& each, double timeoutSeconds);

    void setStateHandlerLocked(StateHandler handler) { handler_ = std::move(handler); }
    /// From now on a connection that fails or ends is made again (see `Retry`); the first attempt is
    /// made on the loop's thread at once. May be called from the state handler.
    void keepConnectedLocked(Retry retry);
    bool keptConnectedLocked() const { return retry_.has_value(); }

    /// Contexts made so far (tests and benchmarks count reconnections with it).
    unsigned contextsMadeLocked() const { return contextsMade_; }

private:
    static void stateCallback(pa_context* context, void* self);
    void deliverStateLocked(pa_context* context, pa_context_state_t state);
    void deferStateLocked();
    void scheduleRetryLocked(std::chrono::milliseconds delay);
    void scheduleRetryLocked() { scheduleRetryLocked(retryDelay_); }
    void retryNowLocked();
    void watchAttemptLocked();
    // A one-shot event on the loop: `fire` runs on the loop's thread with the lock held, `event` cleared first.
    struct Timer {
        PulseConnection* owner = nullptr;
        void (*fire)(PulseConnection&) = nullptr;
        pa_time_event* event = nullptr;
    };
    void startTimerLocked(Timer& timer, std::chrono::milliseconds delay, void (*fire)(PulseConnection&));
    void stopTimerLocked(Timer& timer);
    static constexpr std::chrono::milliseconds attemptLimit{3000};

    std::string clientName_;
    pa_threaded_mainloop* loop_ = nullptr;
    // Under the loop's lock.
    pa_context* context_ = nullptr;
    StateHandler handler_;
    std::optional<Retry> retry_;
    std::chrono::milliseconds retryDelay_{0};
    Timer retryTimer_;
    // A state change heard off the loop's thread, told to the handler from the loop.
    Timer deferredTimer_;
    unsigned deferredContext_ = 0;  // the `contextsMade_` number of the context it concerns
    unsigned contextsMade_ = 0;
    // A kept connection's attempt that must have settled by the time it fires.
    Timer settleTimer_;
    unsigned settleContext_ = 0;
};

}  // namespace velmora::linux_backend
