#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioEngine.hpp"

namespace velmora::sim {

/// An audio engine whose "microphone" is the test: it injects buffers, which reach the tap at once,
/// on the test's thread (standing in for the audio thread), while the engine runs.
class SimAudioEngine : public platform::AudioEngine {
public:
    explicit SimAudioEngine(platform::AudioFormat inputFormat = {48000, 1});

    platform::AudioFormat inputFormat(std::uint32_t bus) override;
    std::optional<platform::AudioError> installTap(std::uint32_t bus, std::uint32_t bufferSize,
                                                   platform::AudioFormat format, platform::AudioTapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    void prepare() override;
    std::optional<platform::AudioError> start() override;
    void stop() override;
    bool isRunning() const override;

    // --- what a test does ---
    /// The format the input reports from now on (a zero format plays "no input device").
    void setInputFormat(platform::AudioFormat format);
    /// The next start fails with this description (and code).
    void failNextStart(std::string description, int code = -1);
    /// Hands one buffer to the tap. False (and nothing happens) unless the engine runs with a tap.
    bool deliver(const platform::AudioPCMBuffer& buffer);
    /// Cuts interleaved samples in the tap's format into buffers of the tap's size (the last one may
    /// be short) and delivers them. Returns the number of buffers delivered.
    std::size_t deliverSamples(const std::vector<float>& interleaved);

    // --- what a test observes ---
    bool hasTap() const;
    /// Installs that succeeded, over the engine's life.
    int tapInstallCount() const;
    /// Installs refused because bus 0 already carried a tap.
    int duplicateTapCount() const;
    std::uint32_t tapBufferSize() const;
    std::optional<platform::AudioFormat> tapFormat() const;
    int prepareCount() const;
    int startCount() const;
    int stopCount() const;

private:
    mutable std::mutex mutex_;
    platform::AudioFormat inputFormat_;
    platform::AudioTapBlock tap_;
    std::uint32_t tapBufferSize_ = 0;
    std::optional<platform::AudioFormat> tapFormat_;
    std::optional<platform::AudioError> nextStartError_;
    bool running_ = false;
    int tapInstalls_ = 0;
    int duplicateTaps_ = 0;
    int prepares_ = 0;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace velmora::sim
