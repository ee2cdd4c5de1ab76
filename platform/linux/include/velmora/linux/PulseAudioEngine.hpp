#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioEngine.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace velmora::linux_backend {

class PulseConnection;

/// The default capture source as the sound server describes it.
struct CaptureSourceInfo {
    std::string name;
    platform::AudioFormat format;
    /// The monitor of an output (what a sink plays), not a microphone. A remap of a monitor counts
    /// as a source of its own.
    bool isMonitor = false;
};

/// Captures the default PulseAudio source. The input node's format is the source's own sample spec
/// (rate and channels), read from the server; the record stream asks for that spec in 32-bit float,
/// so the server converts nothing but the sample type. Tap buffers of the requested frame count are
/// delivered on the connection's own thread (the audio thread).
class PulseAudioEngine : public platform::AudioEngine {
public:
    /// `preferredSource` names the source to record from (empty: the server's default); it is asked
    /// at each start, so a later choice of the program's audio session applies to the next start.
    /// Hands a notice (name, user information) to the program; called on the audio thread.
    using Notify = std::function<void(const char* name, std::any info)>;

    explicit PulseAudioEngine(std::function<std::string()> preferredSource = {}, Notify notify = {});
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    platform::AudioFormat inputFormat(std::uint32_t bus) override;
    std::string inputUnavailableReason() const override;
    std::optional<platform::AudioError> installTap(std::uint32_t bus, std::uint32_t bufferSize,
                                                   platform::AudioFormat format, platform::AudioTapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    void prepare() override;
    std::optional<platform::AudioError> start() override;
    void setInputUse(platform::AudioInputUse use) override;
    void stop() override;
    bool isRunning() const override;
    std::shared_ptr<platform::AudioPlayerNode> attachPlayer() override;
    std::optional<platform::AudioError> connectToMainMixer(platform::AudioPlayerNode& player,
                                                          platform::AudioFormat format) override;
    void setMainMixerOutputVolume(float volume) override;
    float mainMixerOutputVolume() const override;

    /// The server's default source; nullopt when there is no server or no default source (`error`
    /// then says why).
    std::optional<CaptureSourceInfo> defaultSource(std::string* error = nullptr);

private:
    class Player;
    friend class Player;
    std::optional<platform::AudioError> startPlaybackLocked();
    void stopPlaybackLocked();
    void writePlayback(pa_stream* stream, std::size_t bytes);
    std::optional<platform::AudioError> playLocked(Player& player);
    std::optional<platform::AudioError> connectLocked();
    pa_context* contextLocked() const;
    /// The source of that name (empty: the server's default); nullopt with the reason otherwise.
    std::optional<CaptureSourceInfo> sourceByNameLocked(const std::string& name, platform::AudioError* error);
    void stopLocked();
    void readAvailable(pa_stream* stream);
    platform::AudioFormat readInputFormat(std::string* why);

    // Held by every call that waits for the server (and gives up the loop lock meanwhile) or ends
    // streams: such calls of this engine never interleave, whatever threads they come from.
    std::mutex callMutex_;

    std::unique_ptr<PulseConnection> connection_;
    pa_threaded_mainloop* loop_ = nullptr;  // the connection's loop
    pa_stream* stream_ = nullptr;
    pa_stream* playback_ = nullptr;
    std::atomic<bool> running_{false};
    std::function<std::string()> preferredSource_;
    // The capture stream's suspension, move or loss reaches the program as the platform's audio
    // notices: an interruption (suspended, then resumed) or an engine configuration change.
    Notify notify_;
    void onCaptureSuspended(bool suspended);
    void onCaptureMoved();
    void onCaptureLost();
    // Lets players find out that their engine is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Everything below is touched only with the loop's lock held (the read callback holds it too).
    platform::AudioTapBlock tap_;
    std::uint32_t tapBufferSize_ = 0;
    std::optional<platform::AudioFormat> tapFormat_;
    platform::AudioFormat streamFormat_;
    bool interrupted_ = false;      // an interruption began and has not ended
    std::string inputError_;        // why the last `inputFormat` gave the zero format
    platform::AudioInputUse use_ = platform::AudioInputUse::recording;
    bool playbackCorked_ = false;
    void applyInputUseLocked();
    void applyPlaybackCorkLocked();
    std::vector<float> carry_;      // samples read but not yet handed out
    platform::AudioPCMBuffer out_;  // reused for every tap call
    // The main mixer: the one player connected to it plays through one playback stream.
    std::shared_ptr<Player> mixerPlayer_;
    platform::AudioFormat mixerFormat_;
    float volume_ = 1.0f;
};

/// What the sound server last said about capture. One long-lived connection on a thread of its own
/// keeps it up to date (it follows the server's source and default-source changes, and reconnects
/// when the server comes back), so reading it never waits for the server.
struct CaptureState {
    enum class Server {
        unknown,      ///< no answer yet
        connected,    ///< `source` is what the server reported last
        unreachable,  ///< no server now (not running, or gone); `source` is the last one known
        refused,      ///< the server refuses this program (access denied)
    };
    Server server = Server::unknown;
    /// The default source; nullopt when the server has none.
    std::optional<CaptureSourceInfo> source;

    /// A default source that can record (not the monitor of an output).
    bool hasUsableSource() const {
        return source && !source->isMonitor && source->format.isValid();
    }
};

/// The last known capture state. `waitForFirstAnswer` (seconds) lets the very first call wait that
/// long for the connection's first answer; later calls never wait.
CaptureState captureState(double waitForFirstAnswer = 0);

/// Calls `observer` (on the watcher's thread) each time the server's state changes: connected,
/// gone, refusing. For the program's log.
void observeCaptureServer(std::function<void(const CaptureState&)> observer);

/// True when the sound server has a default source that can record. Waits at most 2 s, and only for
/// the first answer after the program starts.
bool hasUsableCaptureSource();

/// Linux's answer to "may this program record": nothing is denied unless the sound server refuses
/// this program. A missing capture source is not a refusal: starting the capture reports it.
bool soundServerRefusesCapture();

}  // namespace velmora::linux_backend
