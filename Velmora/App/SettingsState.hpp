#pragma once

#include <string>

#include "App/HotkeyMode.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/PermissionsManager.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/SharedPrefs.hpp"
#include "Shared/SharedStateManager.hpp"
#include "Shared/TranscriptHistoryStore.hpp"
#include "Shared/UserSettings.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// What the Settings tab shows and changes: the stored transcription choices, the AI cleanup
/// preference, the helper's grants and hotkey, the clearing actions and the session's live values.
/// Each change is written through the store that owns the data. Main thread only.
class SettingsState {
public:
    /// The helper's grants as the settings screen counts them: anything but a stored true is false.
    struct Grants {
        bool microphone = false;
        bool speechRecognition = false;
        bool allGranted() const { return microphone && speechRecognition; }
        bool operator==(const Grants&) const = default;
    };

    /// The Debug section's rows.
    struct DebugRows {
        bool sessionActive = false;
        bool appAlive = false;
        /// The heartbeat's date ("2026-12-14 21:16:06 +0000"), or "nil" when there is none.
        std::string heartbeat;
    };

    // The privacy panes for the helper's two grants.
    static constexpr const char* microphonePrivacyURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr const char* speechPrivacyURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";

    static constexpr const char* privacyPolicyURL = "https://velmora.app/privacy";
    static constexpr const char* termsOfServiceURL = "https://velmora.app/terms";

    /// Reads the initial values: the settings record, "prefs.json" and the stored hotkey mode.
    SettingsState(platform::Platform& platform, SharedDefaults& shared, DarwinNotificationCenter& notifications,
                  SharedStateManager& sharedState, TranscriptHistoryStore& history);

    const UserSettings& settings() const { return settings_; }
    const SharedPrefs& prefs() const { return prefs_; }
    /// The mode stored when the screen was made or last saved through it.
    HotkeyMode hotkeyMode() const { return hotkeyMode_; }
    PermissionsManager& permissions() { return permissions_; }

    /// Stores the whole settings record with the new engine / auto-save value.
    void setTranscriptionEngine(TranscriptionEngine engine);
    void setAutoSaveToShared(bool on);
    /// Writes "prefs.json". When it can't be written the preference goes back to what the file
    /// holds, the system log says why, and the result is false.
    bool setUseAICleanup(bool on);

    /// Stores the mode and tells the helper (also when it did not change).
    void saveHotkeyMode(HotkeyMode mode);

    /// Read afresh from "helper-status.json" at every call.
    Grants readHelperGrants() const;
    /// Opens the privacy pane of the first grant the helper lacks (microphone first); nothing when
    /// both are granted.
    void openPermissionSettings();

    /// The product's web pages, opened with the desktop's browser.
    void openPrivacyPolicy();
    void openTermsOfService();

    DebugRows debugRows() const;
    /// The shared debug log, "" when there is none.
    std::string debugLog() const;
    /// Leaves the key present with an empty value.
    void clearDebugLog();
    void clearSharedTranscript();
    void clearAllHistory();

    /// A date as its standard description: "yyyy-MM-dd HH:mm:ss +0000" (UTC).
    static std::string dateDescription(platform::Date date);

private:
    platform::Platform& platform_;
    SharedDefaults& shared_;
    DarwinNotificationCenter& notifications_;
    SharedStateManager& sharedState_;
    TranscriptHistoryStore& history_;
    PermissionsManager permissions_;
    UserSettings settings_;
    SharedPrefs prefs_;
    HotkeyMode hotkeyMode_;
};

}  // namespace velmora
