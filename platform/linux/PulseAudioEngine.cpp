#include "velmora/linux/PulseAudioEngine.hpp"

#include "PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include "velmora/platform/AudioSession.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace velmora::linux_backend {

using platform::AudioError;
using platform::AudioFormat;
using platform::AudioPCMBuffer;

namespace {

// When no tap says otherwise, the stream still delivers (and drops) buffers of this size.
constexpr std::uint32_t kDefaultBufferFrames = 4096;
// The longest the caller waits for any one answer of the sound server. A stalled server (stopped,
// swapping) must not hold a hotkey press for longer.
constexpr double kServerTimeout = 0.75;
// The longest a capture stream may take to be set up by a server that still answers.
constexpr double kStreamSetupTimeout = 3.0;
// How much audio the server hands over at a time: little for a recording, so the first words arrive
// at once; much for an input that only keeps itself open, so neither side wakes for it 50 times a
// second.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kKeepAliveFragmentUsec = 500 * PA_USEC_PER_MSEC;

bool allZero(const platform::AudioPCMBuffer& buffer) {
    const std::size_t n = std::min(buffer.samples.size(), std::size_t{buffer.frameLength} * buffer.format.channelCount);
    return std::all_of(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(n),
                       [](float s) { return s == 0.0f; });
}

void signalLoop(void* userdata) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0); }

CaptureSourceInfo captureSourceOf(const pa_source_info& info) {
    return CaptureSourceInfo{info.name ? info.name : "",
                             AudioFormat{static_cast<double>(info.sample_spec.rate), info.sample_spec.channels},
                             info.monitor_of_sink != PA_INVALID_INDEX};
}

AudioError pulseError(pa_context* context, const std::string& what) {
    const int code = context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    return AudioError{code, what + ": " + pa_strerror(code) + "."};
}

}  // namespace

using LoopLock = PulseLoopLock;

// A player of the engine's main mixer. Its state lives under the engine's loop lock.
class PulseAudioEngine::Player : public platform::AudioPlayerNode, public std::enable_shared_from_this<Player> {
public:
    Player(PulseAudioEngine* engine) : engine_(engine), alive_(engine->alive_) {}

    std::optional<AudioError> play() override {
        if (alive_.expired() || !engine_->loop_) return AudioError{PA_ERR_BADSTATE, "The engine is gone."};
        LoopLock lock(engine_->loop_);
        auto refusal = engine_->playLocked(*this);
        engine_->applyPlaybackCorkLocked();
        return refusal;
    }
    void stop() override {
        if (alive_.expired() || !engine_->loop_) return;
        LoopLock lock(engine_->loop_);
        playing = false;
        offset = 0;
        engine_->applyPlaybackCorkLocked();
    }
    bool isPlaying() const override {
        if (alive_.expired() || !engine_->loop_) return false;
        LoopLock lock(engine_->loop_);
        return playing;
    }
    void scheduleLooping(AudioPCMBuffer buffer) override {
        if (alive_.expired() || !engine_->loop_) return;
        LoopLock lock(engine_->loop_);
        silent = allZero(buffer);
        loop = std::move(buffer);
        offset = 0;
        engine_->applyPlaybackCorkLocked();
    }

    PulseAudioEngine* engine_;
    std::weak_ptr<int> alive_;
    // Under the loop lock.
    bool playing = false;
    std::optional<AudioPCMBuffer> loop;
    bool silent = true;      // the loop holds only zeros (or there is none)
    std::size_t offset = 0;  // next sample of the loop to write
};

PulseAudioEngine::PulseAudioEngine(std::function<std::string()> preferredSource, Notify notify)
    : preferredSource_(std::move(preferredSource)), notify_(std::move(notify)) {
    connection_ = std::make_unique<PulseConnection>("Velmora", "velmora-audio");
    loop_ = connection_->loop();
    if (!loop_) {
        connection_.reset();
        return;
    }
    // Connect now, in the background, so the first capture does not wait for the handshake.
    LoopLock lock(loop_);
    (void)connection_->beginConnectLocked();
}

PulseAudioEngine::~PulseAudioEngine() {
    if (!loop_) return;
    {
        std::lock_guard calls(callMutex_);
        LoopLock lock(loop_);
        stopLocked();
        tap_ = nullptr;
    }
    connection_.reset();
}

pa_context* PulseAudioEngine::contextLocked() const { return connection_ ? connection_->contextLocked() : nullptr; }

std::optional<AudioError> PulseAudioEngine::connectLocked() {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    const int code = connection_->connectLocked(kServerTimeout);
    if (code == 0) return std::nullopt;
    if (code == PA_ERR_TIMEOUT) return AudioError{PA_ERR_TIMEOUT, "The sound server did not answer."};
    return AudioError{code, std::string("Could not connect to the sound server: ") + pa_strerror(code) + "."};
}

std::optional<CaptureSourceInfo> PulseAudioEngine::defaultSource(std::string* error) {
    if (!loop_) {
        if (error) *error = "The audio thread could not be started.";
        return std::nullopt;
    }
    std::lock_guard calls(callMutex_);
    LoopLock lock(loop_);
    AudioError failure;
    auto source = sourceByNameLocked("", &failure);
    if (!source && error) *error = failure.localizedDescription;
    return source;
}

// An empty name asks for the server's default source.
std::optional<CaptureSourceInfo> PulseAudioEngine::sourceByNameLocked(const std::string& name, AudioError* error) {
    auto fail = [error](AudioError e) -> std::optional<CaptureSourceInfo> {
        if (error) *error = std::move(e);
        return std::nullopt;
    };
    auto stalled = [this, &fail] {
        // A server that stalls gets a fresh connection next time, unless streams of ours run on this
        // one: a slow answer must not end a capture or a keep-alive that still works.
        if (!stream_ && !playback_) connection_->dropLocked();
        return fail(AudioError{PA_ERR_TIMEOUT, "The sound server did not answer."});
    };
    if (auto failure = connectLocked()) return fail(*failure);
    std::string sourceName = name;
    if (sourceName.empty()) {
        auto names = connection_->serverNamesLocked(kServerTimeout);
        if (!names) return stalled();
        if (names->defaultSource.empty()) return fail(AudioError{PA_ERR_NOENTITY, "The sound server has no default input."});
        sourceName = names->defaultSource;
    }
    std::optional<CaptureSourceInfo> source;
    const bool answered = connection_->sourceLocked(
        sourceName, [&source](const pa_source_info& info) { source = captureSourceOf(info); }, kServerTimeout);
    if (!answered && connection_->isReadyLocked()) return stalled();
    if (!source) return fail(AudioError{PA_ERR_NOENTITY, "The input \"" + sourceName + "\" could not be read."});
    return source;
}

AudioFormat PulseAudioEngine::inputFormat(std::uint32_t bus) {
    if (bus != 0 || !loop_) return {};
    std::lock_guard calls(callMutex_);
    {
        // A running input answers with what it records: no round trip, and no slow answer of the
        // server can get in the way of a tap swap.
        LoopLock lock(loop_);
        if (stream_ && running_) return streamFormat_;
    }
    std::string why;
    const AudioFormat format = readInputFormat(&why);
    LoopLock lock(loop_);
    inputError_ = format.isValid() ? std::string() : why;
    return format;
}

std::string PulseAudioEngine::inputUnavailableReason() const {
    if (!loop_) return "The audio thread could not be started.";
    LoopLock lock(loop_);
    return inputError_;
}

// Caller holds callMutex_, not the loop lock.
AudioFormat PulseAudioEngine::readInputFormat(std::string* why) {
    const auto monitor = [why](const std::string& name) {
        *why = "The input \"" + name + "\" is the monitor of an output, not a microphone.";
        return AudioFormat{};
    };
    // A source the program's audio session chose is asked for by name.
    if (const std::string preferred = preferredSource_ ? preferredSource_() : std::string(); !preferred.empty()) {
        LoopLock lock(loop_);
        AudioError error;
        auto source = sourceByNameLocked(preferred, &error);
        if (!source) {
            *why = error.localizedDescription;
            return {};
        }
        return source->isMonitor ? monitor(source->name) : source->format;
    }
    // What the watching connection knows answers at once; only without it is the server asked. It
    // tries a server that went away again once a second, so its "unreachable" may be a second old:
    // the server itself is asked then (one that is still away refuses at once), and a dictation
    // started right as it comes back finds it.
    auto known = captureState();
    switch (known.server) {
    case CaptureState::Server::connected:
        if (known.hasUsableSource()) return known.source->format;
        if (!known.source) *why = "The sound server has no default input.";
        else if (known.source->isMonitor) return monitor(known.source->name);
        else *why = "The default input has no usable format.";
        return {};
    case CaptureState::Server::unreachable:
        break;
    case CaptureState::Server::refused:
        *why = "The sound server refuses this program.";
        return {};
    case CaptureState::Server::unknown:
        break;
    }
    LoopLock lock(loop_);
    AudioError error;
    auto source = sourceByNameLocked("", &error);
    if (!source) {
        const bool away = known.server == CaptureState::Server::unreachable && !connection_->isReadyLocked();
        *why = away ? "The sound server is unreachable." : error.localizedDescription;
        return {};
    }
    return source->isMonitor ? monitor(source->name) : source->format;
}

std::optional<AudioError> PulseAudioEngine::installTap(std::uint32_t bus, std::uint32_t bufferSize, AudioFormat format,
                                                       platform::AudioTapBlock block) {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    LoopLock lock(loop_);
    if (bus != 0) return AudioError{PA_ERR_INVALID, "The input node has no bus " + std::to_string(bus) + "."};
    if (tap_) return AudioError{PA_ERR_EXIST, "Bus 0 of the input node already has a tap."};
    if (!format.isValid() && !inputError_.empty()) {
        // The format is the zero one `inputFormat` gave: say why there is no input.
        return AudioError{PA_ERR_NOENTITY, "No input to record from: " + inputError_};
    }
    if (!format.isValid() || bufferSize == 0 || !block) {
        return AudioError{PA_ERR_INVALID, "The tap's format or buffer size is invalid."};
    }
    if (stream_ && format != streamFormat_) {
        return AudioError{PA_ERR_NOTSUPPORTED, "The tap's format differs from the running input's format."};
    }
    tap_ = std::move(block);
    tapBufferSize_ = bufferSize;
    tapFormat_ = format;
    return std::nullopt;
}

void PulseAudioEngine::removeTap(std::uint32_t bus) {
    if (!loop_ || bus != 0) return;
    LoopLock lock(loop_);
    tap_ = nullptr;
    tapFormat_.reset();
    tapBufferSize_ = 0;
    carry_.clear();
}

void PulseAudioEngine::prepare() {
    if (!loop_) return;
    std::lock_guard calls(callMutex_);
    LoopLock lock(loop_);
    // Only begins: `start` waits (once) and reports a failure, so a stalled server costs one time-out.
    (void)connection_->beginConnectLocked();
}

std::optional<AudioError> PulseAudioEngine::start() {
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    // One caller at a time: the waits below give up the loop lock, and nothing else of this engine
    // (a format query that replaces the connection, a stop) may come in between.
    std::lock_guard calls(callMutex_);
    LoopLock lock(loop_);
    if (stream_ && running_) return std::nullopt;
    stopLocked();

    AudioFormat format;
    const std::string device = preferredSource_ ? preferredSource_() : std::string();
    if (tapFormat_) {
        if (auto failure = connectLocked()) return failure;
        format = *tapFormat_;
    } else {
        AudioError why;
        auto source = sourceByNameLocked(device, &why);
        if (!source) return why;
        format = source->format;
    }
    if (!format.isValid()) return AudioError{PA_ERR_NOENTITY, "The default input has no usable format."};
    if (!connection_->isReadyLocked()) return AudioError{PA_ERR_CONNECTIONTERMINATED, "The sound server went away."};

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                        static_cast<std::uint8_t>(format.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(contextLocked(), "Velmora capture", &spec, &map);
    if (!stream_) return pulseError(contextLocked(), "Could not create the capture stream");

    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* s, void* userdata) {
            auto* self = static_cast<PulseAudioEngine*>(userdata);
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->running_.exchange(false)) self->onCaptureLost();
            signalLoop(self->loop_);
        },
        this);
    pa_stream_set_suspended_callback(
        stream_,
        [](pa_stream* s, void* userdata) {
            static_cast<PulseAudioEngine*>(userdata)->onCaptureSuspended(pa_stream_is_suspended(s) == 1);
        },
        this);
    pa_stream_set_moved_callback(
        stream_, [](pa_stream*, void* userdata) { static_cast<PulseAudioEngine*>(userdata)->onCaptureMoved(); }, this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream* s, size_t, void* userdata) { static_cast<PulseAudioEngine*>(userdata)->readAvailable(s); },
        this);

    const std::uint32_t frames = tapBufferSize_ ? tapBufferSize_ : kDefaultBufferFrames;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The server hands audio over in fragments of this size, and its own latency follows from it:
    // small fragments (20 ms) make the first words arrive at once; tap buffers are cut from them.
    (void)frames;
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        use_ == platform::AudioInputUse::keepAlive ? kKeepAliveFragmentUsec : kFragmentUsec, &spec));

    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        auto error = pulseError(contextLocked(), "Could not start recording");
        stopLocked();
        return error;
    }
    auto streamSettled = [this] {
        return pa_stream_get_state(stream_) == PA_STREAM_READY || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    };
    bool settled = connection_->waitLocked(streamSettled, kServerTimeout);
    // A stream is more than one answer: the server links it into its graph first, which on a busy
    // machine (or for a source made a moment ago) can take longer. A server that still answers is
    // busy, not stalled, and gets a while more; one that does not is given up on as before.
    if (!settled && connection_->serverNamesLocked(kServerTimeout))
        settled = connection_->waitLocked(streamSettled, kStreamSetupTimeout);
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        auto error = settled ? pulseError(contextLocked(), "Could not start recording")
                             : AudioError{PA_ERR_TIMEOUT, "The sound server did not answer."};
        stopLocked();
        connection_->dropLocked();  // a server that stalls gets a fresh connection next time
        return error;
    }
    streamFormat_ = format;
    carry_.clear();
    running_ = true;
    if (mixerPlayer_) {
        if (auto failure = startPlaybackLocked()) {
            stopLocked();
            return failure;
        }
    }
    return std::nullopt;
}

// A keep-alive input reads nothing: the server hands it over in large pieces (0.5 s), so neither
// side wakes for it every 20 ms; a tap swap to a recording asks for small ones again in one message,
// without restarting the stream. It is not corked: a corked stream leaves its source idle, the
// server suspends it for that, and another program's suspension (an interruption the program must
// hear of) could no longer be told from our own.
void PulseAudioEngine::setInputUse(platform::AudioInputUse use) {
    if (!loop_) return;
    LoopLock lock(loop_);
    if (use_ == use) return;
    use_ = use;
    applyInputUseLocked();
}

void PulseAudioEngine::applyInputUseLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream_);
    if (!current) return;
    pa_buffer_attr attr = *current;
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        use_ == platform::AudioInputUse::keepAlive ? kKeepAliveFragmentUsec : kFragmentUsec, pa_stream_get_sample_spec(stream_)));
    if (auto* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

// The main mixer's stream is corked while what it would play is silence anyway (no player playing,
// or a loop of zeros): the output sounds the same, and the server mixes nothing in each cycle.
void PulseAudioEngine::applyPlaybackCorkLocked() {
    if (!playback_ || pa_stream_get_state(playback_) != PA_STREAM_READY) return;
    const bool silent = !mixerPlayer_ || !mixerPlayer_->playing || mixerPlayer_->silent;
    if (playbackCorked_ == silent) return;
    playbackCorked_ = silent;
    if (auto* op = pa_stream_cork(playback_, silent ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
}

void PulseAudioEngine::stop() {
    if (!loop_) return;
    std::lock_guard calls(callMutex_);
    LoopLock lock(loop_);
    stopLocked();
}

void PulseAudioEngine::stopLocked() {
    running_ = false;
    carry_.clear();
    stopPlaybackLocked();
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

bool PulseAudioEngine::isRunning() const { return running_; }

std::shared_ptr<platform::AudioPlayerNode> PulseAudioEngine::attachPlayer() { return std::make_shared<Player>(this); }

std::optional<AudioError> PulseAudioEngine::connectToMainMixer(platform::AudioPlayerNode& node, AudioFormat format) {
    auto* player = dynamic_cast<Player*>(&node);
    if (!player || player->engine_ != this) return AudioError{PA_ERR_INVALID, "The player belongs to another engine."};
    if (!format.isValid()) return AudioError{PA_ERR_INVALID, "The player's format is invalid."};
    if (!loop_) return AudioError{PA_ERR_INTERNAL, "The audio thread could not be started."};
    std::lock_guard calls(callMutex_);
    LoopLock lock(loop_);
    stopPlaybackLocked();
    // The engine keeps the player it plays; the caller's reference is the same object.
    mixerPlayer_ = player->shared_from_this();
    mixerFormat_ = format;
    if (running_) return startPlaybackLocked();
    return std::nullopt;
}

void PulseAudioEngine::setMainMixerOutputVolume(float volume) {
    if (!loop_) return;
    LoopLock lock(loop_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (playback_ && contextLocked()) {
        pa_cvolume v;
        pa_cvolume_set(&v, mixerFormat_.channelCount, pa_sw_volume_from_linear(volume_));
        if (auto* op = pa_context_set_sink_input_volume(contextLocked(), pa_stream_get_index(playback_), &v, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

float PulseAudioEngine::mainMixerOutputVolume() const {
    if (!loop_) return volume_;
    LoopLock lock(loop_);
    return volume_;
}

std::optional<AudioError> PulseAudioEngine::playLocked(Player& player) {
    if (!running_) return AudioError{PA_ERR_BADSTATE, "The engine is not running."};
    if (mixerPlayer_.get() != &player) return AudioError{PA_ERR_BADSTATE, "The player is not connected."};
    player.playing = true;
    return std::nullopt;
}

// The playback stream of the main mixer. It keeps a second of audio queued and asks for a quarter of
// it at a time, so a looping buffer costs a few small writes per second. The server gives the output
// what is left of the queue once two requests are taken out of it, half a second here; with requests
// of half the queue nothing would be left, and the server would run the output at its smallest
// latency (0.5 ms, thousands of wake-ups a second) for as long as the stream exists, corked or not.
std::optional<AudioError> PulseAudioEngine::startPlaybackLocked() {
    if (playback_ || !mixerPlayer_) return std::nullopt;
    if (auto failure = connectLocked()) return failure;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(mixerFormat_.sampleRate),
                        static_cast<std::uint8_t>(mixerFormat_.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    playback_ = pa_stream_new(contextLocked(), "Velmora keep-alive", &spec, &map);
    if (!playback_) return pulseError(contextLocked(), "Could not create the playback stream");
    pa_stream_set_state_callback(
        playback_, [](pa_stream*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
    pa_stream_set_write_callback(
        playback_,
        [](pa_stream* s, size_t bytes, void* userdata) { static_cast<PulseAudioEngine*>(userdata)->writePlayback(s, bytes); },
        this);
    const std::uint32_t second = static_cast<std::uint32_t>(pa_bytes_per_second(&spec));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = second;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = second / 4;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_cvolume volume;
    pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(volume_));
    if (pa_stream_connect_playback(playback_, nullptr, &attr, PA_STREAM_NOFLAGS, &volume, nullptr) < 0) {
        auto error = pulseError(contextLocked(), "Could not start playback");
        stopPlaybackLocked();
        return error;
    }
    const bool settled = connection_->waitLocked(
        [this] {
            const auto state = pa_stream_get_state(playback_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kServerTimeout);
    if (settled && pa_stream_get_state(playback_) == PA_STREAM_READY) {
        // PipeWire's session manager gives a new stream the volume it restores for the program,
        // whatever the stream asked for: the volume is set again once the stream is there.
        pa_cvolume again;
        pa_cvolume_set(&again, spec.channels, pa_sw_volume_from_linear(volume_));
        connection_->runLocked(
            pa_context_set_sink_input_volume(contextLocked(), pa_stream_get_index(playback_), &again,
                                             [](pa_context*, int, void* loop) { signalLoop(loop); }, loop_),
            kServerTimeout);
        applyPlaybackCorkLocked();
        return std::nullopt;
    }
    auto error = settled ? pulseError(contextLocked(), "Could not start playback")
                         : AudioError{PA_ERR_TIMEOUT, "The sound server did not answer."};
    stopPlaybackLocked();
    return error;
}

void PulseAudioEngine::stopPlaybackLocked() {
    if (mixerPlayer_) {
        mixerPlayer_->playing = false;
        mixerPlayer_->offset = 0;
    }
    if (!playback_) return;
    pa_stream_set_write_callback(playback_, nullptr, nullptr);
    pa_stream_set_state_callback(playback_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(playback_))) pa_stream_disconnect(playback_);
    pa_stream_unref(playback_);
    playback_ = nullptr;
    playbackCorked_ = false;
}

// Audio thread, loop lock held: the looping buffer while the player plays, silence otherwise.
void PulseAudioEngine::writePlayback(pa_stream* stream, std::size_t bytes) {
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
    auto* out = static_cast<float*>(data);
    const std::size_t samples = bytes / sizeof(float);
    Player* player = mixerPlayer_.get();
    const auto* loop = player && player->playing && player->loop ? &*player->loop : nullptr;
    const std::size_t loopSamples = loop ? std::size_t{loop->frameLength} * loop->format.channelCount : 0;
    if (loopSamples == 0 || loopSamples > loop->samples.size()) {
        std::fill(out, out + samples, 0.0f);
    } else {
        for (std::size_t i = 0; i < samples; ++i) {
            out[i] = loop->samples[player->offset];
            if (++player->offset == loopSamples) player->offset = 0;
        }
    }
    pa_stream_write(stream, data, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

// Audio thread, loop lock held.
void PulseAudioEngine::readAvailable(pa_stream* stream) {
    const std::size_t channels = streamFormat_.channelCount;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        // A hole (data == nullptr) is audio the server lost; it is not made up with silence.
        if (data && tap_) {
            const auto* samples = static_cast<const float*>(data);
            carry_.insert(carry_.end(), samples, samples + bytes / sizeof(float));
        }
        pa_stream_drop(stream);
    }
    if (!tap_ || channels == 0) {
        carry_.clear();
        return;
    }
    const std::size_t chunk = std::size_t{tapBufferSize_} * channels;
    std::size_t used = 0;
    while (carry_.size() - used >= chunk) {
        if (out_.format != streamFormat_ || out_.frameCapacity != tapBufferSize_) out_ = AudioPCMBuffer(streamFormat_, tapBufferSize_);
        std::copy_n(carry_.begin() + static_cast<std::ptrdiff_t>(used), chunk, out_.samples.begin());
        out_.frameLength = tapBufferSize_;
        used += chunk;
        tap_(out_);
        if (!tap_) break;  // defensive: a block that removed the tap
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(std::min(used, carry_.size())));
}

// Audio thread, loop lock held. Another program suspended the source (pasuspender, a pro-audio
// program taking the card, `pactl suspend-source`): an interruption that begins, and ends, with
// "should resume", when the source comes back. This program was not suspended itself, so the
// interruption does not say it was; an end is told only after its beginning.
void PulseAudioEngine::onCaptureSuspended(bool suspended) {
    if (suspended == interrupted_) return;
    interrupted_ = suspended;
    if (!notify_) return;
    namespace n = platform::audio_notifications;
    platform::NotificationUserInfo info;
    if (suspended) {
        info[n::interruptionTypeKey] = n::interruptionTypeBegan;
        info[n::interruptionWasSuspendedKey] = false;
    } else {
        info[n::interruptionTypeKey] = n::interruptionTypeEnded;
        info[n::interruptionOptionKey] = n::interruptionOptionShouldResume;
    }
    notify_(n::interruption, info);
}

// Audio thread: the stream now records from another source (the user chose another default
// microphone, or the device went away).
void PulseAudioEngine::onCaptureMoved() {
    if (notify_) notify_(platform::audio_notifications::engineConfigurationChange, {});
}

// Audio thread: the server ended the running stream (killed, or its device removed).
void PulseAudioEngine::onCaptureLost() {
    if (notify_) notify_(platform::audio_notifications::engineConfigurationChange, {});
}

namespace {

/// The one long-lived connection that follows the server's capture state, on its own thread.
class CaptureWatcher {
public:
    static CaptureWatcher& shared() {
        // Never destroyed: its thread may be inside a callback while the process exits.
        static auto* watcher = new CaptureWatcher;
        return *watcher;
    }

    CaptureState state(double waitForFirstAnswer) {
        std::unique_lock lock(mutex_);
        if (waitForFirstAnswer > 0)
            answered_.wait_for(lock, std::chrono::duration<double>(waitForFirstAnswer),
                               [this] { return state_.server != CaptureState::Server::unknown; });
        return state_;
    }

    void observe(std::function<void(const CaptureState&)> observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(observer));
    }

private:
    CaptureWatcher() : connection_("Velmora capture watcher", "velmora-pulse") {
        if (!connection_.loop()) {
            publish(CaptureState::Server::unreachable, false, std::nullopt);
            return;
        }
        PulseLoopLock lock(connection_.loop());
        connection_.setStateHandlerLocked([this](pa_context* c, pa_context_state_t s) { stateChanged(c, s); });
        // While the server is away, one attempt a second.
        connection_.keepConnectedLocked({std::chrono::seconds(1), std::chrono::seconds(1)});
    }

    // Loop thread, lock held.
    void stateChanged(pa_context* c, pa_context_state_t state) {
        if (state == PA_CONTEXT_READY) {
            pa_context_set_subscribe_callback(
                c,
                [](pa_context* context, pa_subscription_event_type_t, uint32_t, void* self) {
                    static_cast<CaptureWatcher*>(self)->refresh(context);
                },
                this);
            if (auto* op = pa_context_subscribe(
                    c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(op);
            refresh(c);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            publish(pa_context_errno(c) == PA_ERR_ACCESS ? CaptureState::Server::refused
                                                         : CaptureState::Server::unreachable,
                    false, std::nullopt);
        }
    }

    // Loop thread, lock held: asks `c` (the context that told us something changed) for the default source.
    void refresh(pa_context* c) {
        auto* op = pa_context_get_server_info(
            c,
            [](pa_context* context, const pa_server_info* info, void* userdata) {
                auto* self = static_cast<CaptureWatcher*>(userdata);
                if (!info || !info->default_source_name || !*info->default_source_name) {
                    self->publish(CaptureState::Server::connected, true, std::nullopt);
                    return;
                }
                auto* sourceOp = pa_context_get_source_info_by_name(
                    context, info->default_source_name,
                    [](pa_context*, const pa_source_info* source, int eol, void* watcher) {
                        if (eol != 0) return;
                        auto* me = static_cast<CaptureWatcher*>(watcher);
                        me->publish(CaptureState::Server::connected, true,
                                    source ? std::optional(captureSourceOf(*source)) : std::nullopt);
                    },
                    self);
                if (sourceOp) pa_operation_unref(sourceOp);
                else self->publish(CaptureState::Server::connected, true, std::nullopt);
            },
            this);
        if (op) pa_operation_unref(op);
    }

    /// `replaceSource` false keeps the last known source (the server went away; it may come back).
    void publish(CaptureState::Server server, bool replaceSource, std::optional<CaptureSourceInfo> source) {
        std::vector<std::function<void(const CaptureState&)>> observers;
        CaptureState now;
        {
            std::lock_guard lock(mutex_);
            const bool serverChanged = state_.server != server;
            state_.server = server;
            if (replaceSource) state_.source = std::move(source);
            now = state_;
            if (serverChanged) observers = observers_;
        }
        answered_.notify_all();
        for (auto& observer : observers) observer(now);
    }

    PulseConnection connection_;
    std::mutex mutex_;
    std::condition_variable answered_;
    CaptureState state_;
    std::vector<std::function<void(const CaptureState&)>> observers_;
};

}  // namespace

void observeCaptureServer(std::function<void(const CaptureState&)> observer) {
    CaptureWatcher::shared().observe(std::move(observer));
}

CaptureState captureState(double waitForFirstAnswer) { return CaptureWatcher::shared().state(waitForFirstAnswer); }

bool hasUsableCaptureSource() { return captureState(2.0).hasUsableSource(); }

bool soundServerRefusesCapture() { return captureState(1.0).server == CaptureState::Server::refused; }

}  // namespace velmora::linux_backend
