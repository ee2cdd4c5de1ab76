#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioFormat.hpp"

namespace velmora::platform {

/// What the program means to do with audio while its session is active.
enum class AudioSessionCategory { playAndRecord, record };
enum class AudioSessionMode { measurement };

/// Category options (bit flags).
namespace audio_session_options {
inline constexpr std::uint32_t mixWithOthers = 0x1;
inline constexpr std::uint32_t allowBluetooth = 0x4;
inline constexpr std::uint32_t defaultToSpeaker = 0x8;
/// Activation option of a deactivation: tell other programs that the audio is free again.
inline constexpr std::uint32_t notifyOthersOnDeactivation = 0x1;
}  // namespace audio_session_options

/// One input or output of the session's route.
struct AudioSessionPort {
    /// What a person calls it ("Built-in Audio Analog Stereo").
    std::string portName;
    /// One of the port types below.
    std::string portType;
    /// Stable identifier of the device behind the port.
    std::string uid;
    /// The input the user chose as the desktop's default.
    bool isSystemDefault = false;

    bool operator==(const AudioSessionPort&) const = default;
};

namespace audio_port_type {
inline constexpr const char* builtInMic = "internal";
inline constexpr const char* builtInSpeaker = "internal";
inline constexpr const char* usb = "usb";
inline constexpr const char* bluetooth = "bluetooth";
/// Made by software (a loopback, a filter, a remap of a monitor).
inline constexpr const char* virtualDevice = "virtual";
/// Any other hardware (a jack, line in, HDMI).
inline constexpr const char* wired = "wired";
}  // namespace audio_port_type

struct AudioSessionRoute {
    std::vector<AudioSessionPort> inputs;
    std::vector<AudioSessionPort> outputs;
};

/// The program's one audio session: its category, whether it is active, its inputs and route.
/// Every call may block for a round trip to the sound server; none may be made under a lock.
class AudioSession {
public:
    virtual ~AudioSession() = default;

    virtual std::optional<AudioError> setCategory(AudioSessionCategory category, AudioSessionMode mode,
                                                  std::uint32_t options) = 0;
    /// Activating needs a usable capture source and, for play-and-record, an output. A refusal
    /// carries the sound server's error number and a sentence.
    virtual std::optional<AudioError> setActive(bool active, std::uint32_t options) = 0;
    /// The inputs that can record now; nullopt when they cannot be read.
    virtual std::optional<std::vector<AudioSessionPort>> availableInputs() = 0;
    /// The input this program's own streams record from. Never changes the desktop's default.
    virtual std::optional<AudioError> setPreferredInput(const AudioSessionPort& port) = 0;
    virtual AudioSessionRoute currentRoute() = 0;
};

}  // namespace velmora::platform

namespace velmora::platform {
/// What a notice carries (the platform's user information): values by key.
using NotificationUserInfo = std::map<std::string, std::any>;
}  // namespace velmora::platform

namespace velmora::platform::audio_notifications {
/// Posted on the program's notification center, on the thread that noticed the event.
inline constexpr const char* interruption = "AVAudioSessionInterruptionNotification";
inline constexpr const char* engineConfigurationChange = "AVAudioEngineConfigurationChangeNotification";
inline constexpr const char* mediaServicesWereReset = "AVAudioSessionMediaServicesWereResetNotification";
inline constexpr const char* mediaServicesWereLost = "AVAudioSessionMediaServicesWereLostNotification";

/// The interruption notice's user information: the type (std::uint64_t: 1 began, 0 ended), the
/// options of an end (std::uint64_t; bit 0x1 = should resume) and whether the session was suspended
/// (bool).
inline constexpr const char* interruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* interruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
inline constexpr const char* interruptionWasSuspendedKey = "AVAudioSessionInterruptionWasSuspendedKey";
inline constexpr std::uint64_t interruptionTypeBegan = 1;
inline constexpr std::uint64_t interruptionTypeEnded = 0;
inline constexpr std::uint64_t interruptionOptionShouldResume = 0x1;
}  // namespace velmora::platform::audio_notifications
