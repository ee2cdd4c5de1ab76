/*
 * Simulates the audio session and the low-power setting. The session records each activation
 * attempt with its configuration, which setCategory must supply first. Tests can refuse
 * activations through activationRefusal, fail deactivation through deactivationError and fail
 * input changes through preferredInputError. currentRoute reports the preferred input, or
 * otherwise the first available one. SimPowerState posts a change notification after updating its
 * flag.
 */
#include "velmora/sim/SimAudioSession.hpp"

namespace velmora::sim {

using platform::AudioError;
using platform::AudioSessionPort;

// Starts with one built-in microphone and one built-in speaker.
SimAudioSession::SimAudioSession()
    : inputs(std::vector<AudioSessionPort>{{"Built-in Microphone", platform::audio_port_type::builtInMic,
                                            "sim-builtin-mic", true}}),
      outputs{{"Built-in Speakers", platform::audio_port_type::builtInSpeaker, "sim-speakers", true}} {}

std::optional<AudioError> SimAudioSession::setCategory(platform::AudioSessionCategory category,
                                                       platform::AudioSessionMode mode, std::uint32_t options) {
    std::lock_guard lock(mutex_);
    category_ = Configuration{category, mode, options};
    return std::nullopt;
}

// The options argument is ignored. Deactivation is counted even when it fails, and a failed
// deactivation leaves active_ unchanged.
std::optional<AudioError> SimAudioSession::setActive(bool active, std::uint32_t) {
    std::lock_guard lock(mutex_);
    if (!active) {
        ++deactivations_;
        if (deactivationError) return deactivationError;
        active_ = false;
        return std::nullopt;
    }
    // Without a category nothing is recorded in attempts_.
    if (!category_) return AudioError{-50, "No category was set."};
    // The attempt is recorded before the refusal check, so refused attempts appear in
    // activationAttempts too.
    attempts_.push_back(*category_);
    if (activationRefusal)
        if (auto refusal = activationRefusal(*category_)) return refusal;
    active_ = true;
    return std::nullopt;
}

void SimAudioSession::refuseAll(int code, const std::string& description) {
    // Refuses every activation, whatever its configuration, until activationRefusal is replaced.
    activationRefusal = [code, description](const Configuration&) { return AudioError{code, description}; };
}

std::optional<std::vector<AudioSessionPort>> SimAudioSession::availableInputs() {
    std::lock_guard lock(mutex_);
    return inputs;
}

std::optional<AudioError> SimAudioSession::setPreferredInput(const AudioSessionPort& port) {
    std::lock_guard lock(mutex_);
    if (preferredInputError) return preferredInputError;
    preferred_ = port;
    return std::nullopt;
}

platform::AudioSessionRoute SimAudioSession::currentRoute() {
    std::lock_guard lock(mutex_);
    platform::AudioSessionRoute route;
    // A preferred port is reported even if it is not in the inputs list.
    if (preferred_)
        route.inputs.push_back(*preferred_);
    else if (inputs && !inputs->empty())
        route.inputs.push_back(inputs->front());
    route.outputs = outputs;
    return route;
}

bool SimAudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::vector<SimAudioSession::Configuration> SimAudioSession::activationAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

int SimAudioSession::deactivationCount() const {
    std::lock_guard lock(mutex_);
    return deactivations_;
}

std::optional<AudioSessionPort> SimAudioSession::preferredInput() const {
    std::lock_guard lock(mutex_);
    return preferred_;
}

bool SimPowerState::isLowPowerModeEnabled() const {
    std::lock_guard lock(mutex_);
    return on_;
}

void SimPowerState::setLowPowerMode(bool on) {
    {
        std::lock_guard lock(mutex_);
        on_ = on;
    }
    // The post happens outside the lock, so observers can call isLowPowerModeEnabled. It fires
    // even when the value has not changed.
    center_.post(PowerState::powerStateDidChangeNotification);
}

}  // namespace velmora::sim
