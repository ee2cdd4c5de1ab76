#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioEngine.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace velmora::linux_backend {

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
    PulseAudioEngine();
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    platform::AudioFormat inputFormat(std::uint32_t bus) override;
    std::optional<platform::AudioError> installTap(std::uint32_t bus, std::uint32_t bufferSize,
                                                   platform::AudioFormat format, platform::AudioTapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    void prepare() override;
    std::optional<platform::AudioError> start() override;
    void stop() override;
    bool isRunning() const override;

    /// The server's default source; nullopt when there is no server or no default source (`error`
    /// then says why).
    std::optional<CaptureSourceInfo> defaultSource(std::string* error = nullptr);

private:
    class LoopLock;
    std::optional<platform::AudioError> connectLocked();
    void dropContextLocked();
    std::optional<CaptureSourceInfo> defaultSourceLocked(std::string* error);
    void stopLocked();
    void readAvailable(pa_stream* stream);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> running_{false};

    // Everything below is touched only with the loop's lock held (the read callback holds it too).
    platform::AudioTapBlock tap_;
    std::uint32_t tapBufferSize_ = 0;
    std::optional<platform::AudioFormat> tapFormat_;
    platform::AudioFormat streamFormat_;
    std::vector<float> carry_;      // samples read but not yet handed out
    platform::AudioPCMBuffer out_;  // reused for every tap call
};

/// True when the sound server has a default source that can record (not the monitor of an output):
/// Linux's answer to "may this program use the microphone". Blocks for one round trip to the server.
bool hasUsableCaptureSource();

}  // namespace velmora::linux_backend
