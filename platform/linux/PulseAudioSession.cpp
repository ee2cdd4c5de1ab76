#include "velmora/linux/PulseAudioSession.hpp"

#include "PulseLoopLock.hpp"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

#include <algorithm>

namespace velmora::linux_backend {

using platform::AudioError;
using platform::AudioSessionPort;

namespace {

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

AudioError serverError(int code, const std::string& detail) {
    return AudioError{code, std::string(pa_strerror(code)) + ": " + detail};
}

std::string property(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

/// A source or a sink as the route and the inputs describe it.
template <class Info>
PulseAudioSession::Device deviceOf(const Info& info) {
    PulseAudioSession::Device d;
    d.port.portName = info.description ? info.description : info.name;
    d.port.uid = info.name;
    d.port.portType = PulseAudioSession::portType(
        property(info.proplist, PA_PROP_DEVICE_CLASS), property(info.proplist, PA_PROP_DEVICE_BUS),
        property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR),
        info.active_port && info.active_port->name ? info.active_port->name : "");
    return d;
}

}  // namespace

using LoopLock = PulseLoopLock;

PulseAudioSession::PulseAudioSession(std::shared_ptr<CaptureSourceChoice> choice, Notify notify,
                                     std::chrono::milliseconds timeout)
    : choice_(std::move(choice)), timeout_(timeout), notify_(std::move(notify)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "velmora-session");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseAudioSession::~PulseAudioSession() {
    if (!loop_) return;
    {
        LoopLock lock(loop_);
        if (retryEvent_) pa_threaded_mainloop_get_api(loop_)->time_free(retryEvent_);
        retryEvent_ = nullptr;
        wasReady_ = false;
        dropContextLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

std::string PulseAudioSession::portType(const std::string& deviceClass, const std::string& bus,
                                        const std::string& formFactor, const std::string& activePort) {
    namespace type = platform::audio_port_type;
    // Hardware devices carry the class "sound"; loopbacks, null sinks, remaps and filters don't.
    if (deviceClass != "sound") return type::virtualDevice;
    if (bus == "bluetooth") return type::bluetooth;
    if (bus == "usb") return type::usb;
    if (formFactor == "internal" || activePort.find("internal") != std::string::npos ||
        activePort.find("speaker") != std::string::npos)
        return type::builtInMic;
    return type::wired;
}

// Waits (loop lock held) until `done` or the time limit; false on time-out.
bool PulseAudioSession::waitLocked(const std::function<bool()>& done) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired = false;
    } timer{loop_};
    auto* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout_.count()) * PA_USEC_PER_MSEC);
    auto* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* t = static_cast<Timer*>(userdata);
            t->fired = true;
            signalLoop(t->loop);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    const bool ok = done();
    api->time_free(event);
    return ok;
}

bool PulseAudioSession::runLocked(pa_operation* op) {
    if (!op) return false;
    const bool finished = waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished;
}

void PulseAudioSession::dropContextLocked() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

std::optional<AudioError> PulseAudioSession::connectLocked() {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return std::nullopt;
    if (context_ && pa_context_get_state(context_) != PA_CONTEXT_FAILED &&
        pa_context_get_state(context_) != PA_CONTEXT_TERMINATED) {
        // A reconnection is under way: wait for it rather than starting another.
        waitLocked([this] {
            const auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return std::nullopt;
    }
    if (!newContextLocked()) return AudioError{PA_ERR_INTERNAL, "Could not create a sound-server connection."};
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        auto error = serverError(pa_context_errno(context_), "could not connect to the sound server.");
        dropContextLocked();
        if (lost_) scheduleReconnectLocked();
        return error;
    }
    const bool settled = waitLocked([this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (settled && pa_context_get_state(context_) == PA_CONTEXT_READY) return std::nullopt;
    auto error = settled ? serverError(pa_context_errno(context_), "could not connect to the sound server.")
                         : serverError(PA_ERR_TIMEOUT, "the sound server did not answer.");
    dropContextLocked();
    if (lost_) scheduleReconnectLocked();
    return error;
}

pa_context* PulseAudioSession::newContextLocked() {
    dropContextLocked();  // a failed connection is not reused
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velmora");
    if (!context_) return nullptr;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseAudioSession*>(self)->onContextState(); }, this);
    return context_;
}

// Loop thread, lock held: every change of the connection's state.
void PulseAudioSession::onContextState() {
    signalLoop(loop_);
    const auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
        retryDelay_ = std::chrono::milliseconds(250);
        if (lost_) {
            lost_ = false;
            if (notify_) notify_(platform::audio_notifications::mediaServicesWereReset, {});
        }
        wasReady_ = true;
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state) || !wasReady_) return;
    if (!lost_) {
        lost_ = true;
        active_ = false;
        if (notify_) notify_(platform::audio_notifications::mediaServicesWereLost, {});
    }
    scheduleReconnectLocked();
}

void PulseAudioSession::scheduleReconnectLocked() {
    if (retryEvent_) return;
    auto* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, static_cast<pa_usec_t>(retryDelay_.count()) * PA_USEC_PER_MSEC);
    retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(4000));
    retryEvent_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* self) {
            auto* session = static_cast<PulseAudioSession*>(self);
            a->time_free(e);
            session->retryEvent_ = nullptr;
            session->reconnectLocked();
        },
        this);
}

// Loop thread: one reconnection attempt, answered through onContextState.
void PulseAudioSession::reconnectLocked() {
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;
    if (!newContextLocked() || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleReconnectLocked();
}

std::optional<PulseAudioSession::Snapshot> PulseAudioSession::snapshotLocked(AudioError* error) {
    if (auto failure = connectLocked()) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    struct Query {
        pa_threaded_mainloop* loop;
        Snapshot snapshot;
    } query{loop_, {}};
    const bool ok =
        runLocked(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* q = static_cast<Query*>(userdata);
                if (info) {
                    q->snapshot.defaultSource = info->default_source_name ? info->default_source_name : "";
                    q->snapshot.defaultSink = info->default_sink_name ? info->default_sink_name : "";
                }
                signalLoop(q->loop);
            },
            &query)) &&
        runLocked(pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* q = static_cast<Query*>(userdata);
                if (eol == 0 && info) {
                    auto d = deviceOf(*info);
                    d.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    q->snapshot.sources.push_back(std::move(d));
                }
                signalLoop(q->loop);
            },
            &query)) &&
        runLocked(pa_context_get_sink_info_list(
            context_,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* q = static_cast<Query*>(userdata);
                if (eol == 0 && info) q->snapshot.sinks.push_back(deviceOf(*info));
                signalLoop(q->loop);
            },
            &query));
    if (!ok) {
        if (error) *error = serverError(PA_ERR_TIMEOUT, "the sound server did not answer.");
        dropContextLocked();
        return std::nullopt;
    }
    for (auto& d : query.snapshot.sources) d.port.isSystemDefault = d.port.uid == query.snapshot.defaultSource;
    for (auto& d : query.snapshot.sinks) d.port.isSystemDefault = d.port.uid == query.snapshot.defaultSink;
    return std::move(query.snapshot);
}

std::optional<AudioError> PulseAudioSession::setCategory(platform::AudioSessionCategory category,
                                                         platform::AudioSessionMode, std::uint32_t) {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    LoopLock lock(loop_);
    category_ = category;
    return std::nullopt;
}

std::optional<AudioError> PulseAudioSession::setActive(bool active, std::uint32_t) {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    LoopLock lock(loop_);
    if (!active) {
        active_ = false;
        return std::nullopt;
    }
    AudioError error;
    auto snapshot = snapshotLocked(&error);
    if (!snapshot) return error;
    bool canRecord = false;
    for (auto& d : snapshot->sources) canRecord |= !d.isMonitor;
    if (!canRecord) return serverError(PA_ERR_NOENTITY, "no microphone: the sound server has no capture source.");
    if (category_.value_or(platform::AudioSessionCategory::record) == platform::AudioSessionCategory::playAndRecord &&
        snapshot->sinks.empty())
        return serverError(PA_ERR_NOENTITY, "no output: the sound server has no sink to play to.");
    active_ = true;
    return std::nullopt;
}

bool PulseAudioSession::isActive() const {
    if (!loop_) return false;
    LoopLock lock(loop_);
    return active_;
}

std::optional<std::vector<AudioSessionPort>> PulseAudioSession::availableInputs() {
    if (!loop_) return std::nullopt;
    LoopLock lock(loop_);
    auto snapshot = snapshotLocked(nullptr);
    if (!snapshot) return std::nullopt;
    std::vector<AudioSessionPort> inputs;
    for (auto& d : snapshot->sources)
        if (!d.isMonitor) inputs.push_back(d.port);
    return inputs;
}

std::optional<AudioError> PulseAudioSession::setPreferredInput(const AudioSessionPort& port) {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    LoopLock lock(loop_);
    AudioError error;
    auto snapshot = snapshotLocked(&error);
    if (!snapshot) return error;
    for (auto& d : snapshot->sources) {
        if (d.isMonitor || d.port.uid != port.uid) continue;
        // The desktop's own choice stays with the desktop: following the default means naming none.
        if (choice_) choice_->set(d.port.isSystemDefault ? std::string() : d.port.uid);
        return std::nullopt;
    }
    return serverError(PA_ERR_NOENTITY, "the input \"" + port.portName + "\" is not available.");
}

platform::AudioSessionRoute PulseAudioSession::currentRoute() {
    platform::AudioSessionRoute route;
    if (!loop_) return route;
    LoopLock lock(loop_);
    auto snapshot = snapshotLocked(nullptr);
    if (!snapshot) return route;
    const std::string chosen = choice_ ? choice_->get() : std::string();
    const std::string input = chosen.empty() ? snapshot->defaultSource : chosen;
    for (auto& d : snapshot->sources)
        if (d.port.uid == input && !d.isMonitor) route.inputs.push_back(d.port);
    for (auto& d : snapshot->sinks)
        if (d.port.uid == snapshot->defaultSink) route.outputs.push_back(d.port);
    return route;
}

}  // namespace velmora::linux_backend
