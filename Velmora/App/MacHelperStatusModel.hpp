#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Observable.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The three privacy panes of the system settings that the helper needs.
enum class PrivacyPane { microphone, speechRecognition, accessibility };

/// Whether the helper runs and holds its three permissions, and the newest lines of its log: what the
/// Home screen shows, and the actions behind its buttons. Main thread only.
class MacHelperStatusModel {
public:
    static constexpr std::size_t shownLogPieces = 40;
    /// At most this much of the end of "helper.log" is read for the pieces shown.
    static constexpr std::size_t logTailLimit = 256 * 1024;
    static constexpr const char* logFileName = "helper.log";

    explicit MacHelperStatusModel(platform::Platform& platform);

    Published<bool> helperRunning{false};
    Published<bool> micGranted{false};
    Published<bool> speechGranted{false};
    Published<bool> accessibilityGranted{false};
    Published<std::string> debugLog;

    bool allGranted() const {
        return helperRunning.get() && micGranted.get() && speechGranted.get() && accessibilityGranted.get();
    }

    /// Re-reads whether the helper runs and its status record. No record means nothing is granted;
    /// a record that doesn't parse (the helper caught mid-write) keeps the grants last read. A grant
    /// present but not a boolean falls back to the app's own permission (accessibility: false).
    void refresh();
    /// Re-reads the last pieces of "helper.log" into `debugLog`.
    void loadLog();
    /// Replaces "helper.log" with an empty file in one step (errors ignored), then re-reads it.
    void clearHelperLog();
    /// Asks the running helper to insert its test line (it opens a text editor first).
    void sendTestPaste();
    /// Opens the helper's bundle; a missing bundle and a failed open are logged.
    void launchHelper();
    void openPrivacyPane(PrivacyPane pane);

    static std::string privacyPaneURL(PrivacyPane pane);
    static bool isHelperRunning(platform::Platform& platform);

    /// The last `pieces` line-feed-separated pieces of the file, read from its end (at most `limit`
    /// bytes; a cut first line is left out), with bytes that are not UTF-8 replaced by U+FFFD.
    /// Empty when the file is missing or unreadable.
    static std::string logTail(const std::filesystem::path& file, std::size_t pieces = shownLogPieces,
                               std::size_t limit = logTailLimit);
    /// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
    static std::string validUtf8(std::string_view bytes);

private:
    std::filesystem::path sharedFile(const char* name) const;

    platform::Platform& platform_;
    /// The grants (microphone, speech, accessibility) of the last record that parsed.
    std::optional<std::array<bool, 3>> lastGood_;
};

}  // namespace velmora
