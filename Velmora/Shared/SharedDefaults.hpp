#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The app-group defaults suite that the app, the helper and the keyboard share, with the session
/// keys, the debug log and the shared folder.
class SharedDefaults {
public:
    static constexpr const char* appGroupIdentifier = "group.com.vostrand.VelmoraMac.shared";
    static constexpr const char* sharedFolderPath = "Library/Application Support/Velmora";

    // Suite keys.
    static constexpr const char* sessionActiveKey = "sessionActive";
    static constexpr const char* sessionHeartbeatKey = "sessionHeartbeat";
    static constexpr const char* bootIdKey = "bootId";
    static constexpr const char* isRecordingKey = "isRecording";
    static constexpr const char* audioLevelKey = "audioLevel";
    static constexpr const char* latestTranscriptKey = "latestTranscript";
    static constexpr const char* transcriptTimestampKey = "transcriptTimestamp";
    static constexpr const char* debugLogKey = "debugLog";

    // The dictation hotkey the app stores for the helper, which reads the first three: the mode
    // (exactly hotkeyModeCustom is the key combination, anything else or nothing the Fn key), the
    // combination's key code and modifier mask, and how the screens name it.
    static constexpr const char* globalHotkeyModeKey = "globalHotkeyMode";
    static constexpr const char* globalHotkeyKeyCodeKey = "globalHotkeyKeyCode";
    static constexpr const char* globalHotkeyModifiersKey = "globalHotkeyModifiers";
    static constexpr const char* globalHotkeyDescriptionKey = "globalHotkeyDescription";
    static constexpr const char* hotkeyModeFn = "fn";
    static constexpr const char* hotkeyModeCustom = "custom";
    // Key codes and modifier bits as stored: the Mac's virtual key codes and Carbon modifier mask.
    static constexpr std::uint32_t hotkeySpaceKeyCode = 49;
    static constexpr std::uint32_t hotkeyCommandBit = 1u << 8;
    static constexpr std::uint32_t hotkeyShiftBit = 1u << 9;
    static constexpr std::uint32_t hotkeyOptionBit = 1u << 11;
    static constexpr std::uint32_t hotkeyControlBit = 1u << 12;

    /// The debug log keeps at most this many lines; the append that would pass it keeps trimmedLines.
    static constexpr std::size_t maxDebugLogLines = 200;
    static constexpr std::size_t trimmedDebugLogLines = 150;
    static constexpr double sessionAliveSeconds = 10.0;

    /// The process-wide instance on the installed platform; stops the process when the suite cannot
    /// be opened.
    static SharedDefaults& shared();
    /// A new wrapper on the given platform; nullptr when the suite cannot be opened.
    static std::unique_ptr<SharedDefaults> open(platform::Platform& platform);
    /// A wrapper on a suite opened some other way (read only, for a tool that must not repair it).
    static std::unique_ptr<SharedDefaults> make(std::shared_ptr<platform::Defaults> suite, platform::Clock& clock);
    /// The fatal message for a suite that cannot be opened.
    static std::string notConfiguredMessage();

    std::shared_ptr<platform::Defaults> defaults;

    std::optional<platform::Date> sessionHeartbeat() const;
    platform::WriteFailure setSessionHeartbeat(std::optional<platform::Date> date);
    std::optional<platform::Date> transcriptTimestamp() const;
    platform::WriteFailure setTranscriptTimestamp(std::optional<platform::Date> date);
    platform::WriteFailure setBootId(std::optional<platform::Date> date);

    /// Appends "[time] message\n" to the debug log in one step, trimming it to keep it short.
    void appendDebugLog(std::string_view message);
    void clearSessionState();
    bool isSessionAlive() const;

    /// The shared folder, created (with its parents) when missing; creation errors are ignored.
    static std::filesystem::path sharedFolderURL(platform::Containers& containers);
    static std::filesystem::path sharedFolderURL();
    /// Opens this app's page of the system settings.
    static void openAppSettings(platform::UrlOpener& urls);
    static void openAppSettings();
    static constexpr const char* openSettingsURLString = "app-settings:";

    /// The debug log with `line` (already formatted, ending in a line feed) added, trimmed first
    /// when it already holds maxDebugLogLines lines.
    static std::string appendingDebugLine(std::string log, std::string_view line);

private:
    SharedDefaults(std::shared_ptr<platform::Defaults> suite, platform::Clock& clock);
    platform::WriteFailure setDate(const char* key, std::optional<platform::Date> date);
    platform::Clock& clock_;
};

}  // namespace velmora
