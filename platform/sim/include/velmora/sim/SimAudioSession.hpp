#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "velmora/platform/AudioSession.hpp"
#include "velmora/platform/NotificationCenter.hpp"
#include "velmora/platform/PowerState.hpp"

namespace velmora::sim {

/// An audio session that a test scripts: which configurations it refuses, what inputs it lists.
class SimAudioSession : public platform::AudioSession {
public:
    struct Configuration {
        platform::AudioSessionCategory category;
        platform::AudioSessionMode mode;
        std::uint32_t options;
    };

    SimAudioSession();

    std::optional<platform::AudioError> setCategory(platform::AudioSessionCategory category,
                                                    platform::AudioSessionMode mode, std::uint32_t options) override;
    std::optional<platform::AudioError> setActive(bool active, std::uint32_t options) override;
    std::optional<std::vector<platform::AudioSessionPort>> availableInputs() override;
    std::optional<platform::AudioError> setPreferredInput(const platform::AudioSessionPort& port) override;
    platform::AudioSessionRoute currentRoute() override;

    // --- what a test does (set before the code under test runs) ---
    /// Decides each activation by the category set last; nullopt accepts. Default: accept all.
    std::function<std::optional<platform::AudioError>(const Configuration&)> activationRefusal;
    /// Refuses every activation.
    void refuseAll(int code = 561017449, const std::string& description = "The operation couldn't be completed.");
    /// Deactivations fail with this error.
    std::optional<platform::AudioError> deactivationError;
    /// nullopt: the inputs can't be read.
    std::optional<std::vector<platform::AudioSessionPort>> inputs;
    std::vector<platform::AudioSessionPort> outputs;
    std::optional<platform::AudioError> preferredInputError;

    // --- what a test observes ---
    bool isActive() const;
    std::vector<Configuration> activationAttempts() const;
    int deactivationCount() const;
    std::optional<platform::AudioSessionPort> preferredInput() const;

private:
    mutable std::mutex mutex_;
    std::optional<Configuration> category_;
    bool active_ = false;
    std::vector<Configuration> attempts_;
    int deactivations_ = 0;
    std::optional<platform::AudioSessionPort> preferred_;
};

/// Low Power Mode that a test switches; each change is posted as the real backend posts it.
class SimPowerState : public platform::PowerState {
public:
    explicit SimPowerState(platform::NotificationCenter& center) : center_(center) {}
    bool isLowPowerModeEnabled() const override;
    void setLowPowerMode(bool on);

private:
    platform::NotificationCenter& center_;
    mutable std::mutex mutex_;
    bool on_ = false;
};

}  // namespace velmora::sim
