#include "PulseConnection.hpp"

#include <sys/time.h>

#include <algorithm>

namespace velmora::linux_backend {

namespace {

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

pa_usec_t toUsec(double seconds) { return static_cast<pa_usec_t>(std::max(seconds, 0.0) * PA_USEC_PER_SEC); }

}  // namespace

PulseConnection::PulseConnection(std::string clientName, const char* threadName)
    : clientName_(std::move(clientName)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, threadName);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    if (!loop_) return;
    {
        PulseLoopLock lock(loop_);
        retry_.reset();
        stopTimerLocked(retryTimer_);
        stopTimerLocked(deferredTimer_);
        stopTimerLocked(settleTimer_);
        handler_ = nullptr;
        dropLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::isReadyLocked() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

int PulseConnection::errorLocked() const {
    return context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
}

void PulseConnection::dropLocked() {
    if (!context_) return;
    pa_context* context = context_;
    context_ = nullptr;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void PulseConnection::reconnectLocked() {
    dropLocked();
    if (retry_) scheduleRetryLocked();
}

bool PulseConnection::beginConnectLocked() {
    if (!loop_) return false;
    // A connection on its way or ready is kept; one that failed can't be reused.
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return true;
    dropLocked();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
    if (!context_) return false;
    ++contextsMade_;
    pa_context_set_state_callback(context_, &PulseConnection::stateCallback, this);
    // A server that is not there fails the connection here already, and the state callback has
    // heard of it; the failed context stays until the next attempt finishes with it.
    return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

int PulseConnection::connectLocked(double timeoutSeconds) {
    if (!loop_) return PA_ERR_INTERNAL;
    if (isReadyLocked()) return 0;
    if (!beginConnectLocked()) return errorLocked();
    const bool settled = waitLocked(
        [this] {
            return !context_ || pa_context_get_state(context_) == PA_CONTEXT_READY ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        },
        timeoutSeconds);
    if (isReadyLocked()) return 0;
    if (settled) return errorLocked();
    // A server that accepts the socket but does not answer gets a fresh connection next time.
    reconnectLocked();
    return PA_ERR_TIMEOUT;
}

bool PulseConnection::waitLocked(const std::function<bool()>& done, double timeoutSeconds) {
    if (done()) return true;
    if (!loop_ || pa_threaded_mainloop_in_thread(loop_)) return false;
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{loop_};
    const pa_usec_t usec = toUsec(timeoutSeconds);
    const pa_usec_t deadline = pa_rtclock_now() + usec;
    auto* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, usec);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* a = static_cast<Alarm*>(userdata);
            a->rang = true;
            signalLoop(a->loop);
        },
        &alarm);
    if (!event) return false;
    // The monotonic deadline guards against the wall clock being set back while we wait.
    while (!done() && !alarm.rang && pa_rtclock_now() < deadline) pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
}

bool PulseConnection::runLocked(pa_operation* operation, double timeoutSeconds) {
    if (!operation) return false;
    const bool finished = waitLocked(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeoutSeconds);
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

std::optional<PulseConnection::ServerNames> PulseConnection::serverNamesLocked(double timeoutSeconds) {
    if (!isReadyLocked()) return std::nullopt;
    struct Query {
        pa_threaded_mainloop* loop;
        std::optional<ServerNames> names;
    } query{loop_, std::nullopt};
    const bool answered = runLocked(pa_context_get_server_info(
                                        context_,
                                        [](pa_context*, const pa_server_info* info, void* userdata) {
                                            auto* q = static_cast<Query*>(userdata);
                                            q->names = ServerNames{};
                                            if (info) {
                                                q->names = ServerNames{
                                                    info->default_source_name ? info->default_source_name : "",
                                                    info->default_sink_name ? info->default_sink_name : ""};
                                            }
                                            signalLoop(q->loop);
                                        },
                                        &query),
                                    timeoutSeconds);
    return answered ? query.names : std::nullopt;
}

namespace {

template <class Info>
struct ListQuery {
    pa_threaded_mainloop* loop;
    const std::function<void(const Info&)>* each;

    static void callback(pa_context*, const Info* info, int eol, void* userdata) {
        auto* q = static_cast<ListQuery*>(userdata);
        if (eol == 0 && info) (*q->each)(*info);
        signalLoop(q->loop);
    }
};

}  // namespace

bool PulseConnection::sourceLocked(const std::string& name, const std::function<void(const pa_source_info&)>& each,
                                   double timeoutSeconds) {
    if (!isReadyLocked()) return false;
    ListQuery<pa_source_info> query{loop_, &each};
    return runLocked(
        pa_context_get_source_info_by_name(context_, name.c_str(), &ListQuery<pa_source_info>::callback, &query),
        timeoutSeconds);
}

bool PulseConnection::sourcesLocked(const std::function<void(const pa_source_info&)>& each, double timeoutSeconds) {
    if (!isReadyLocked()) return false;
    ListQuery<pa_source_info> query{loop_, &each};
    return runLocked(pa_context_get_source_info_list(context_, &ListQuery<pa_source_info>::callback, &query),
                     timeoutSeconds);
}

bool PulseConnection::sinksLocked(const std::function<void(const pa_sink_info&)>& each, double timeoutSeconds) {
    if (!isReadyLocked()) return false;
    ListQuery<pa_sink_info> query{loop_, &each};
    return runLocked(pa_context_get_sink_info_list(context_, &ListQuery<pa_sink_info>::callback, &query),
                     timeoutSeconds);
}

void PulseConnection::keepConnectedLocked(Retry retry) {
    if (!loop_) return;
    retry_ = retry;
    retryDelay_ = retry.first;
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;
    // Never from here: the caller may be the state handler of the context that just failed.
    scheduleRetryLocked(std::chrono::milliseconds(0));
}

// Lock held; on the loop's thread, or on a caller's thread when the connection fails at once inside
// `pa_context_connect`.
void PulseConnection::stateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    signalLoop(self->loop_);
    if (context != self->context_) return;  // one we finished with: not ours any more
    if (!pa_threaded_mainloop_in_thread(self->loop_)) {
        self->deferStateLocked();
        return;
    }
    self->deliverStateLocked(context, pa_context_get_state(context));
}

// Loop thread, lock held.
void PulseConnection::deliverStateLocked(pa_context* context, pa_context_state_t state) {
    if (state == PA_CONTEXT_READY && retry_) retryDelay_ = retry_->first;
    if (handler_) handler_(context, state);
    // The context is left as it is: it is finished with when the next attempt begins.
    if (!PA_CONTEXT_IS_GOOD(state) && retry_) scheduleRetryLocked();
}

void PulseConnection::deferStateLocked() {
    deferredContext_ = contextsMade_;
    if (deferredTimer_.event) return;  // one pending delivery reads the state when it runs
    startTimerLocked(deferredTimer_, std::chrono::milliseconds(0), [](PulseConnection& self) {
        // Only for the context it was about, if that is still the current one.
        if (!self.context_ || self.deferredContext_ != self.contextsMade_) return;
        self.deliverStateLocked(self.context_, pa_context_get_state(self.context_));
    });
}

void PulseConnection::startTimerLocked(Timer& timer, std::chrono::milliseconds delay,
                                       void (*fire)(PulseConnection&)) {
    auto* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    timer.owner = this;
    timer.fire = fire;
    timer.event = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* event, const timeval*, void* userdata) {
            auto& due = *static_cast<Timer*>(userdata);
            a->time_free(event);
            due.event = nullptr;
            due.fire(*due.owner);
        },
        &timer);
}

void PulseConnection::stopTimerLocked(Timer& timer) {
    if (timer.event) pa_threaded_mainloop_get_api(loop_)->time_free(timer.event);
    timer.event = nullptr;
}

void PulseConnection::scheduleRetryLocked(std::chrono::milliseconds delay) {
    if (retryTimer_.event || !retry_) return;
    if (delay == retryDelay_) retryDelay_ = std::min(retryDelay_ * 2, retry_->longest);
    startTimerLocked(retryTimer_, delay, [](PulseConnection& self) { self.retryNowLocked(); });
}

// Loop thread, lock held: one attempt; its outcome arrives through the state callback.
void PulseConnection::retryNowLocked() {
    if (!retry_) return;
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;
    if (!beginConnectLocked()) {
        scheduleRetryLocked();
        return;
    }
    watchAttemptLocked();
}

// Loop thread, lock held. A server that accepts the socket and then never finishes the handshake (one
// starting up, or stalled, as it is killed and started again) would hold a kept connection in
// "connecting" for good: an attempt that has not settled after `attemptLimit` is finished with and
// made again.
void PulseConnection::watchAttemptLocked() {
    if (settleTimer_.event) return;
    settleContext_ = contextsMade_;
    startTimerLocked(settleTimer_, attemptLimit, [](PulseConnection& self) {
        if (!self.retry_ || !self.context_ || self.settleContext_ != self.contextsMade_) return;
        const auto state = pa_context_get_state(self.context_);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) return;
        self.reconnectLocked();
    });
}

}  // namespace velmora::linux_backend
