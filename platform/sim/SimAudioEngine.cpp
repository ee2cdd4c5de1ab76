/*
 * Simulates an audio engine with one input bus, at most one tap and any number of attached player
 * nodes; the engine's own mutex guards its state and each player has a separate mutex. Tests
 * control the engine: setInputFormat and setInputUnavailableReason describe the microphone,
 * failNextStart and refuseStarts make start fail, and simulateCaptureLost drops the running flag.
 * deliverSamples cuts interleaved samples into tap-sized buffers and passes each to deliver, which
 * calls the tap only while the engine runs and a tap is installed. Counters record prepares,
 * starts, stops, tap installs and duplicate taps. Players keep a pointer to their engine and check
 * isRunning before they play.
 */
#include "velmora/sim/SimAudioEngine.hpp"

#include <algorithm>

namespace velmora::sim {

using platform::AudioError;
using platform::AudioFormat;
using platform::AudioPCMBuffer;

SimAudioEngine::SimAudioEngine(AudioFormat inputFormat) : inputFormat_(inputFormat) {}

AudioFormat SimAudioEngine::inputFormat(std::uint32_t bus) {
    std::lock_guard lock(mutex_);
    // Only bus 0 exists; any other bus gets a default-constructed format.
    return bus == 0 ? inputFormat_ : AudioFormat{};
}

std::string SimAudioEngine::inputUnavailableReason() const {
    std::lock_guard lock(mutex_);
    // The stored reason is reported only while the input format is invalid; a valid format always
    // yields an empty string.
    return inputFormat_.isValid() ? std::string() : unavailableReason_;
}

void SimAudioEngine::setInputUnavailableReason(std::string reason) {
    std::lock_guard lock(mutex_);
    unavailableReason_ = std::move(reason);
}

void SimAudioEngine::setInputUse(platform::AudioInputUse use) {
    std::lock_guard lock(mutex_);
    use_ = use;
}

platform::AudioInputUse SimAudioEngine::inputUse() const {
    std::lock_guard lock(mutex_);
    return use_;
}

void SimAudioEngine::refuseStarts(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    startRefusal_ = std::move(description);
}

void SimAudioEngine::simulateCaptureLost() {
    std::lock_guard lock(mutex_);
    // Unlike stop, this clears only the running flag: players keep playing, and deliver returns
    // false from now on.
    running_ = false;
}

std::optional<AudioError> SimAudioEngine::installTap(std::uint32_t bus, std::uint32_t bufferSize, AudioFormat format,
                                                     platform::AudioTapBlock block) {
    std::lock_guard lock(mutex_);
    // Checks run in this order: bus, then an existing tap, then validity. A second install with
    // bad arguments therefore still counts as a duplicate.
    if (bus != 0) return AudioError{-10877, "The input node has no bus " + std::to_string(bus) + "."};
    if (tap_) {
        ++duplicateTaps_;
        return AudioError{-10868, "Bus 0 of the input node already has a tap."};
    }
    if (!format.isValid() || bufferSize == 0 || !block) return AudioError{-10875, "The tap's format or size is invalid."};
    tap_ = std::move(block);
    tapBufferSize_ = bufferSize;
    tapFormat_ = format;
    ++tapInstalls_;
    return std::nullopt;
}

// Calls for other buses are ignored, and tapInstallCount is not reduced.
void SimAudioEngine::removeTap(std::uint32_t bus) {
    std::lock_guard lock(mutex_);
    if (bus != 0) return;
    tap_ = nullptr;
    tapFormat_.reset();
    tapBufferSize_ = 0;
}

void SimAudioEngine::prepare() {
    std::lock_guard lock(mutex_);
    ++prepares_;
}

std::optional<AudioError> SimAudioEngine::start() {
    std::lock_guard lock(mutex_);
    ++starts_;
    // The one-shot error is consumed first and wins over the persistent refusal, which stays in
    // force until refuseStarts is called with nullopt. Every attempt is counted, including failed
    // ones.
    if (nextStartError_) {
        auto error = std::move(*nextStartError_);
        nextStartError_.reset();
        running_ = false;
        return error;
    }
    if (startRefusal_) {
        running_ = false;
        return AudioError{-1, *startRefusal_};
    }
    running_ = true;
    return std::nullopt;
}

void SimAudioEngine::stop() {
    // Players are collected under the engine lock and stopped after it is released, so the engine
    // mutex is never held while a player's mutex is taken.
    std::vector<std::shared_ptr<SimAudioPlayerNode>> players;
    {
        std::lock_guard lock(mutex_);
        ++stops_;
        running_ = false;
        for (auto& weak : players_)
            if (auto p = weak.lock()) players.push_back(std::move(p));
    }
    // A stopped engine stops its players, as the real one does.
    for (auto& p : players) p->stop();
}

std::shared_ptr<platform::AudioPlayerNode> SimAudioEngine::attachPlayer() {
    // The engine keeps only weak references, so a player that has been released disappears from
    // players() and is skipped by stop().
    auto player = std::make_shared<SimAudioPlayerNode>(this);
    std::lock_guard lock(mutex_);
    players_.push_back(player);
    return player;
}

std::optional<AudioError> SimAudioEngine::connectToMainMixer(platform::AudioPlayerNode& player, AudioFormat format) {
    // The cast rejects nodes of another type and nodes attached to a different engine. Connecting
    // again replaces the stored format.
    auto* sim = dynamic_cast<SimAudioPlayerNode*>(&player);
    if (!sim || sim->engine_ != this) return AudioError{-10879, "The player is not attached to this engine."};
    if (!format.isValid()) return AudioError{-10875, "The player's format is invalid."};
    std::lock_guard lock(sim->mutex_);
    sim->format_ = format;
    return std::nullopt;
}

void SimAudioEngine::setMainMixerOutputVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

float SimAudioEngine::mainMixerOutputVolume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::vector<std::shared_ptr<SimAudioPlayerNode>> SimAudioEngine::players() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SimAudioPlayerNode>> out;
    for (auto& weak : players_)
        if (auto p = weak.lock()) out.push_back(std::move(p));
    return out;
}

std::optional<AudioError> SimAudioPlayerNode::play() {
    // The engine's state is read before the player lock is taken, so the two mutexes are never
    // nested. If both checks fail, the message names the stopped engine.
    const bool engineRuns = engine_->isRunning();
    std::lock_guard lock(mutex_);
    if (!engineRuns || !format_) {
        ++refusedPlays_;
        return AudioError{-10851, engineRuns ? "The player is not connected." : "The engine is not running."};
    }
    playing_ = true;
    return std::nullopt;
}

void SimAudioPlayerNode::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
}

bool SimAudioPlayerNode::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

// Replaces any earlier buffer; the count grows with every call.
void SimAudioPlayerNode::scheduleLooping(AudioPCMBuffer buffer) {
    std::lock_guard lock(mutex_);
    buffer_ = std::move(buffer);
    ++schedules_;
}

bool SimAudioPlayerNode::isConnected() const {
    std::lock_guard lock(mutex_);
    return format_.has_value();
}

std::optional<AudioFormat> SimAudioPlayerNode::connectedFormat() const {
    std::lock_guard lock(mutex_);
    return format_;
}

std::optional<AudioPCMBuffer> SimAudioPlayerNode::loopingBuffer() const {
    std::lock_guard lock(mutex_);
    return buffer_;
}

int SimAudioPlayerNode::scheduleCount() const {
    std::lock_guard lock(mutex_);
    return schedules_;
}

int SimAudioPlayerNode::refusedPlays() const {
    std::lock_guard lock(mutex_);
    return refusedPlays_;
}

bool SimAudioEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void SimAudioEngine::setInputFormat(AudioFormat format) {
    std::lock_guard lock(mutex_);
    inputFormat_ = format;
}

void SimAudioEngine::failNextStart(std::string description, int code) {
    std::lock_guard lock(mutex_);
    nextStartError_ = AudioError{code, std::move(description)};
}

// Returning false when the engine is stopped or has no tap lets deliverSamples stop early.
bool SimAudioEngine::deliver(const AudioPCMBuffer& buffer) {
    platform::AudioTapBlock tap;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !tap_) return false;
        // The block is copied so that a removeTap during the call cannot destroy it while it runs.
        tap = tap_;
    }
    // Outside the lock, as a real audio thread would: the block may read the engine's state.
    tap(buffer);
    return true;
}

// Format and size are snapshots taken when the call starts, and a trailing partial frame is
// dropped. Example: 1200 stereo floats with a 256-frame tap give 600 frames, split as 256, 256 and
// 88, and the function returns 3. With no tap installed it returns 0.
std::size_t SimAudioEngine::deliverSamples(const std::vector<float>& interleaved) {
    AudioFormat format;
    std::uint32_t size = 0;
    {
        std::lock_guard lock(mutex_);
        if (!tapFormat_) return 0;
        format = *tapFormat_;
        size = tapBufferSize_;
    }
    const std::size_t totalFrames = interleaved.size() / format.channelCount;
    std::size_t delivered = 0;
    for (std::size_t first = 0; first < totalFrames; first += size) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(size, totalFrames - first));
        AudioPCMBuffer buffer(format, frames);
        buffer.frameLength = frames;
        const auto begin = interleaved.begin() + static_cast<std::ptrdiff_t>(first * format.channelCount);
        std::copy(begin, begin + static_cast<std::ptrdiff_t>(std::size_t{frames} * format.channelCount),
                  buffer.samples.begin());
        if (!deliver(buffer)) break;
        ++delivered;
    }
    return delivered;
}

bool SimAudioEngine::hasTap() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
}
int SimAudioEngine::tapInstallCount() const {
    std::lock_guard lock(mutex_);
    return tapInstalls_;
}
int SimAudioEngine::duplicateTapCount() const {
    std::lock_guard lock(mutex_);
    return duplicateTaps_;
}
std::uint32_t SimAudioEngine::tapBufferSize() const {
    std::lock_guard lock(mutex_);
    return tapBufferSize_;
}
std::optional<AudioFormat> SimAudioEngine::tapFormat() const {
    std::lock_guard lock(mutex_);
    return tapFormat_;
}
int SimAudioEngine::prepareCount() const {
    std::lock_guard lock(mutex_);
    return prepares_;
}
int SimAudioEngine::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
int SimAudioEngine::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

}  // namespace velmora::sim
