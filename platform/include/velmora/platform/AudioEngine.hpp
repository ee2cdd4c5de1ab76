#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/platform/AudioConverter.hpp"
#include "velmora/platform/AudioFormat.hpp"

namespace velmora::platform {

/// Called on the engine's audio thread with each captured buffer. The buffer is valid only during the
/// call. The block must not call back into the engine.
using AudioTapBlock = std::function<void(const AudioPCMBuffer& buffer)>;

/// A player node of an engine: plays a scheduled buffer (looped) into the engine's main mixer.
class AudioPlayerNode {
public:
    virtual ~AudioPlayerNode() = default;
    /// Starts playing what is scheduled. On an engine that is not running nothing happens and the
    /// refusal is returned: it never throws and never brings the program down.
    virtual std::optional<AudioError> play() = 0;
    virtual void stop() = 0;
    /// True from a successful play until stop, or until the engine stops.
    virtual bool isPlaying() const = 0;
    /// Schedules the buffer to play over and over; it replaces anything scheduled before.
    virtual void scheduleLooping(AudioPCMBuffer buffer) = 0;
};

/// What an engine's input is for.
enum class AudioInputUse {
    /// Every buffer reaches the tap as soon as it can (the default).
    recording,
    /// The tap only keeps the input open and reads nothing: the platform may hand the audio over in
    /// large, rare pieces until the use is `recording` again, which is then as quick as a tap swap
    /// on a running engine.
    keepAlive,
};

/// One audio engine: an input node (a capture source) whose bus 0 can carry one tap, and a main
/// mixer into which player nodes play.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    /// The input node's output format on `bus`: the capture source's own rate and channel count.
    /// A zero format (rate 0, no channels) when there is no input device.
    virtual AudioFormat inputFormat(std::uint32_t bus) = 0;
    /// Why the last `inputFormat` gave the zero format, in words for a person (the sound server is
    /// unreachable, no input device, …); empty when it did not, or when the platform cannot say.
    virtual std::string inputUnavailableReason() const { return {}; }

    /// Installs the one tap of the input node's `bus`, delivering buffers of `bufferSize` frames in
    /// `format`. Fails when the bus already carries a tap (remove it first), or when the bus or the
    /// format is unusable.
    virtual std::optional<AudioError> installTap(std::uint32_t bus, std::uint32_t bufferSize, AudioFormat format,
                                                 AudioTapBlock block) = 0;
    /// Removes the tap of `bus`, if any. Once it returns the block is not called again.
    virtual void removeTap(std::uint32_t bus) = 0;

    /// Acquires what start needs (the sound-server connection); start prepares by itself if needed.
    virtual void prepare() = 0;
    /// Starts capturing. nullopt on success; otherwise what went wrong.
    virtual std::optional<AudioError> start() = 0;
    /// What the input is for; may change while the engine runs (before a tap swap). `recording`
    /// until set.
    virtual void setInputUse(AudioInputUse use) { (void)use; }
    /// Stops capturing; no tap block runs once it returns. Taps stay installed.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    /// A new player node attached to this engine; it plays only once connected to the main mixer.
    virtual std::shared_ptr<AudioPlayerNode> attachPlayer() = 0;
    /// Connects a player of this engine to the main mixer in `format`. Fails for a player of
    /// another engine or an unusable format.
    virtual std::optional<AudioError> connectToMainMixer(AudioPlayerNode& player, AudioFormat format) = 0;
    /// The main mixer's output volume, 0…1 (linear amplitude); 1 until set.
    virtual void setMainMixerOutputVolume(float volume) = 0;
    virtual float mainMixerOutputVolume() const = 0;
};

/// Makes engines and converters: each program gets one from its platform.
class AudioFactory {
public:
    virtual ~AudioFactory() = default;
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
    /// A streaming converter between the two formats; nullptr when it cannot be made.
    virtual std::unique_ptr<AudioConverter> makeConverter(AudioFormat from, AudioFormat to) = 0;
    /// The standard 32-bit float format for a rate and a channel count;
    /// nullopt when the platform cannot make it.
    virtual std::optional<AudioFormat> standardFormat(double sampleRate, std::uint32_t channelCount) {
        return AudioFormat::make(sampleRate, channelCount);
    }
    /// A silent buffer with room for `frameCapacity` frames; nullopt when it cannot be made.
    virtual std::optional<AudioPCMBuffer> makeBuffer(AudioFormat format, std::uint32_t frameCapacity) {
        if (!format.isValid() || frameCapacity == 0) return std::nullopt;
        return AudioPCMBuffer(format, frameCapacity);
    }
};

}  // namespace velmora::platform
