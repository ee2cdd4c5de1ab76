#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioEngine.hpp"

namespace velmora::sim {

class SimAudioEngine;

/// A player of a sim engine: plays only while its engine runs; a test reads what it was given.
class SimAudioPlayerNode : public platform::AudioPlayerNode {
public:
    explicit SimAudioPlayerNode(SimAudioEngine* engine) : engine_(engine) {}
    std::optional<platform::AudioError> play() override;
    void stop() override;
    bool isPlaying() const override;
    void scheduleLooping(platform::AudioPCMBuffer buffer) override;

    const SimAudioEngine* engine() const { return engine_; }
    bool isConnected() const;
    std::optional<platform::AudioFormat> connectedFormat() const;
    /// The looping buffer, if one was scheduled.
    std::optional<platform::AudioPCMBuffer> loopingBuffer() const;
    int scheduleCount() const;
    int refusedPlays() const;
    /// A test: the player stops by itself (as an output's failure would stop it).
    void simulateStop() { stop(); }

private:
    friend class SimAudioEngine;
    SimAudioEngine* engine_;
    mutable std::mutex mutex_;
    bool playing_ = false;
    std::optional<platform::AudioFormat> format_;
    std::optional<platform::AudioPCMBuffer> buffer_;
    int schedules_ = 0;
    int refusedPlays_ = 0;
};

/// An audio engine whose "microphone" is the test: it injects buffers, which reach the tap at once,
/// on the test's thread (standing in for the audio thread), while the engine runs.
class SimAudioEngine : public platform::AudioEngine {
public:
    explicit SimAudioEngine(platform::AudioFormat inputFormat = {48000, 1});

    platform::AudioFormat inputFormat(std::uint32_t bus) override;
    std::string inputUnavailableReason() const override;
    void setInputUse(platform::AudioInputUse use) override;
    std::optional<platform::AudioError> installTap(std::uint32_t bus, std::uint32_t bufferSize,
                                                   platform::AudioFormat format, platform::AudioTapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    void prepare() override;
    std::optional<platform::AudioError> start() override;
    void stop() override;
    bool isRunning() const override;
    std::shared_ptr<platform::AudioPlayerNode> attachPlayer() override;
    std::optional<platform::AudioError> connectToMainMixer(platform::AudioPlayerNode& player,
                                                          platform::AudioFormat format) override;
    void setMainMixerOutputVolume(float volume) override;
    float mainMixerOutputVolume() const override;

    // --- what a test does ---
    /// The format the input reports from now on (a zero format plays "no input device").
    void setInputFormat(platform::AudioFormat format);
    /// The next start fails with this description (and code).
    void failNextStart(std::string description, int code = -1);
    /// What `inputUnavailableReason` says while the input format is the zero one.
    void setInputUnavailableReason(std::string reason);
    /// The capture ends by itself (the sound server went away): the engine no longer runs and
    /// delivers nothing; its tap stays installed.
    void simulateCaptureLost();
    /// Every start fails with this description while it is set (the sound server is away).
    void refuseStarts(std::optional<std::string> description);
    /// Hands one buffer to the tap. False (and nothing happens) unless the engine runs with a tap.
    bool deliver(const platform::AudioPCMBuffer& buffer);
    /// Cuts interleaved samples in the tap's format into buffers of the tap's size (the last one may
    /// be short) and delivers them. Returns the number of buffers delivered.
    std::size_t deliverSamples(const std::vector<float>& interleaved);

    // --- what a test observes ---
    bool hasTap() const;
    platform::AudioInputUse inputUse() const;
    /// Installs that succeeded, over the engine's life.
    int tapInstallCount() const;
    /// Installs refused because bus 0 already carried a tap.
    int duplicateTapCount() const;
    std::uint32_t tapBufferSize() const;
    std::optional<platform::AudioFormat> tapFormat() const;
    int prepareCount() const;
    int startCount() const;
    int stopCount() const;
    /// Players attached over the engine's life that still exist.
    std::vector<std::shared_ptr<SimAudioPlayerNode>> players() const;

private:
    friend class SimAudioPlayerNode;
    mutable std::mutex mutex_;
    platform::AudioFormat inputFormat_;
    platform::AudioTapBlock tap_;
    std::uint32_t tapBufferSize_ = 0;
    std::optional<platform::AudioFormat> tapFormat_;
    std::optional<platform::AudioError> nextStartError_;
    std::string unavailableReason_;
    std::optional<std::string> startRefusal_;
    platform::AudioInputUse use_ = platform::AudioInputUse::recording;
    bool running_ = false;
    int tapInstalls_ = 0;
    int duplicateTaps_ = 0;
    int prepares_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    float volume_ = 1.0f;
    std::vector<std::weak_ptr<SimAudioPlayerNode>> players_;
};

}  // namespace velmora::sim
