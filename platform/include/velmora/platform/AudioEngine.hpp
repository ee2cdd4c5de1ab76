#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/platform/AudioConverter.hpp"
#include "velmora/platform/AudioFormat.hpp"

namespace velmora::platform {

/// Called on the engine's audio thread with each captured buffer. The buffer is valid only during the
/// call. The block must not call back into the engine.
using AudioTapBlock = std::function<void(const AudioPCMBuffer& buffer)>;

/// One audio engine: an input node (the default capture source) whose bus 0 can carry one tap.
/// Output nodes (a player feeding a main mixer) come later; they will be added here as further
/// operations, so callers already hold the engine through this interface.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    /// The input node's output format on `bus`: the capture source's own rate and channel count.
    /// A zero format (rate 0, no channels) when there is no input device.
    virtual AudioFormat inputFormat(std::uint32_t bus) = 0;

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
    /// Stops capturing; no tap block runs once it returns. Taps stay installed.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

/// Makes engines and converters: each program gets one from its platform.
class AudioFactory {
public:
    virtual ~AudioFactory() = default;
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
    /// A streaming converter between the two formats; nullptr when it cannot be made.
    virtual std::unique_ptr<AudioConverter> makeConverter(AudioFormat from, AudioFormat to) = 0;
};

}  // namespace velmora::platform
