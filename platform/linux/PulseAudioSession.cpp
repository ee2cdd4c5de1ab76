/*
 * Answers the platform audio-session calls on Linux from a PulseAudio server. Each query connects
 * within the timeout, takes a snapshot of sources, sinks and the server's defaults, and derives
 * activation, inputs or the route from it. The category, active, lost and ready flags live under
 * the loop's lock: public methods take it, and the ...Locked helpers expect it. The state handler,
 * on the loop's thread, reports a once-ready connection's failure as a loss and its next readiness
 * as a reset, and keeps reconnecting in the background after the first loss. A query that times
 * out on a ready connection counts as a stall, which is reported and handled as a loss.
 */
#include "velmora/linux/PulseAudioSession.hpp"

#include "PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

#include <algorithm>

namespace velmora::linux_backend {

using platform::AudioError;
using platform::AudioSessionPort;

namespace {

// The message is the server library's text for the code, then the detail, e.g. PA_ERR_TIMEOUT
// gives its timeout text followed by ": the sound server did not answer."
AudioError serverError(int code, const std::string& detail) {
    return AudioError{code, std::string(pa_strerror(code)) + ": " + detail};
}

// A missing list or key yields "", so portType compares plain strings and never sees null.
std::string property(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

/// A source or a sink as the route and the inputs describe it.
template <class Info>
PulseAudioSession::Device deviceOf(const Info& info) {
    PulseAudioSession::Device d;
    // Without a description the internal name is shown; the uid is always the name, which is what
    // the server's defaults and the stored choice are compared with.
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

// If the loop's thread can't start, loop_ stays null and every public method checks it first and
// fails or returns empty. The handler is installed under the lock because the loop's thread reads
// it.
PulseAudioSession::PulseAudioSession(std::shared_ptr<CaptureSourceChoice> choice, Notify notify,
                                     std::chrono::milliseconds timeout)
    : choice_(std::move(choice)), timeout_(timeout), notify_(std::move(notify)) {
    connection_ = std::make_unique<PulseConnection>("Velmora", "velmora-session");
    loop_ = connection_->loop();
    if (!loop_) {
        connection_.reset();
        return;
    }
    LoopLock lock(loop_);
    connection_->setStateHandlerLocked([this](pa_context*, pa_context_state_t state) { onContextState(state); });
}

// The connection (and with it the state handler, which notifies) goes first, while everything the
// handler uses is still there.
PulseAudioSession::~PulseAudioSession() { connection_.reset(); }

// The checks run in order, so the bus wins over port names: class "sound", bus "usb", active port
// "analog-input-internal-mic" gives usb; class "sound", bus "pci", active port
// "analog-output-speaker" gives builtInMic.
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

// E.g. a timeout of 1500 ms gives 1.5.
double PulseAudioSession::timeoutSeconds() const { return std::chrono::duration<double>(timeout_).count(); }

std::optional<AudioError> PulseAudioSession::connectLocked() {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    const int code = connection_->connectLocked(timeoutSeconds());
    if (code == 0) return std::nullopt;
    if (code == PA_ERR_TIMEOUT) return serverError(PA_ERR_TIMEOUT, "the sound server did not answer.");
    return serverError(code, "could not connect to the sound server.");
}

// Loop thread, lock held: every change of the connection's state.
void PulseAudioSession::onContextState(pa_context_state_t state) {
    // Readiness after a loss clears lost_ and sends the reset notice once; the first readiness
    // sends nothing.
    if (state == PA_CONTEXT_READY) {
        if (lost_) {
            lost_ = false;
            if (notify_) notify_(platform::audio_notifications::mediaServicesWereReset, {});
        }
        wasReady_ = true;
        return;
    }
    // Intermediate states, and failures of a connection that was never ready, are not losses.
    if (PA_CONTEXT_IS_GOOD(state) || !wasReady_) return;
    lostLocked();
    // From the first loss on, the connection is made again in the background (0.25 s, doubling up to
    // 4 s), so the program hears when the server is back.
    if (!connection_->keptConnectedLocked())
        connection_->keepConnectedLocked({std::chrono::milliseconds(250), std::chrono::milliseconds(4000)});
}

// Lock held: the server is gone, or stopped answering.
void PulseAudioSession::lostLocked() {
    // lost_ makes repeated failures count as one loss until the connection is ready again.
    if (lost_) return;
    lost_ = true;
    active_ = false;
    if (notify_) notify_(platform::audio_notifications::mediaServicesWereLost, {});
}

// Lock held, on a caller's thread: a ready connection did not answer in time. It is replaced, and
// the program hears of it as of a loss, and of the return once a new connection is ready.
void PulseAudioSession::stalledLocked() {
    // Never ready means nothing to report: the context is just dropped so the next connect starts
    // fresh.
    if (!wasReady_) {
        connection_->dropLocked();
        return;
    }
    lostLocked();
    // A kept connection schedules its own retry after the drop; otherwise keeping it connected
    // starts an attempt on the loop's thread at once.
    if (connection_->keptConnectedLocked()) {
        connection_->reconnectLocked();
    } else {
        connection_->dropLocked();
        connection_->keepConnectedLocked({std::chrono::milliseconds(250), std::chrono::milliseconds(4000)});
    }
}

// The three queries run in order and each runs only if the one before succeeded, each with its own
// timeout, so a slow server can cost the connect time plus three timeouts.
std::optional<PulseAudioSession::Snapshot> PulseAudioSession::snapshotLocked(AudioError* error) {
    if (auto failure = connectLocked()) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    Snapshot snapshot;
    auto names = connection_->serverNamesLocked(timeoutSeconds());
    const bool ok = names &&
                    connection_->sourcesLocked(
                        [&snapshot](const pa_source_info& info) {
                            auto d = deviceOf(info);
                            // A monitor mirrors a sink's output; it is kept in the snapshot but
                            // never offered as an input.
                            d.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
                            snapshot.sources.push_back(std::move(d));
                        },
                        timeoutSeconds()) &&
                    connection_->sinksLocked(
                        [&snapshot](const pa_sink_info& info) { snapshot.sinks.push_back(deviceOf(info)); },
                        timeoutSeconds());
    if (!ok) {
        if (error) *error = serverError(PA_ERR_TIMEOUT, "the sound server did not answer.");
        // Unless the server went away meanwhile (the state handler hears of that), a connection that
        // stopped answering is replaced.
        if (connection_->isReadyLocked()) stalledLocked();
        return std::nullopt;
    }
    snapshot.defaultSource = names->defaultSource;
    snapshot.defaultSink = names->defaultSink;
    for (auto& d : snapshot.sources) d.port.isSystemDefault = d.port.uid == snapshot.defaultSource;
    for (auto& d : snapshot.sinks) d.port.isSystemDefault = d.port.uid == snapshot.defaultSink;
    return snapshot;
}

// Mode and options are ignored; the category is only stored, under the lock, for setActive to
// read.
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
    // Deactivating never contacts the server.
    if (!active) {
        active_ = false;
        return std::nullopt;
    }
    AudioError error;
    auto snapshot = snapshotLocked(&error);
    if (!snapshot) return error;
    bool canRecord = false;
    // At least one non-monitor source is needed to record.
    for (auto& d : snapshot->sources) canRecord |= !d.isMonitor;
    if (!canRecord) return serverError(PA_ERR_NOENTITY, "no microphone: the sound server has no capture source.");
    // With no category set, record is assumed, so a sink is required only for playAndRecord.
    if (category_.value_or(platform::AudioSessionCategory::record) == platform::AudioSessionCategory::playAndRecord &&
        snapshot->sinks.empty())
        return serverError(PA_ERR_NOENTITY, "no output: the sound server has no sink to play to.");
    active_ = true;
    return std::nullopt;
}

// Reflects the last setActive and any loss since; the server is not asked.
bool PulseAudioSession::isActive() const {
    if (!loop_) return false;
    LoopLock lock(loop_);
    return active_;
}

std::optional<std::vector<AudioSessionPort>> PulseAudioSession::availableInputs() {
    if (!loop_) return std::nullopt;
    LoopLock lock(loop_);
    // Errors are dropped: nullopt means no connection, a timeout, or a stall.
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
        // Matching is by uid only; the port name is used only in the error message.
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
    // An empty choice means the server's default source; a chosen uid that is no longer present
    // leaves route.inputs empty.
    const std::string chosen = choice_ ? choice_->get() : std::string();
    const std::string input = chosen.empty() ? snapshot->defaultSource : chosen;
    for (auto& d : snapshot->sources)
        if (d.port.uid == input && !d.isMonitor) route.inputs.push_back(d.port);
    // Outputs are always the default sink; which output gets played to cannot be chosen here.
    for (auto& d : snapshot->sinks)
        if (d.port.uid == snapshot->defaultSink) route.outputs.push_back(d.port);
    return route;
}

}  // namespace velmora::linux_backend
