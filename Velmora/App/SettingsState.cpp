/*
 * Holds the Settings tab's copies of the user settings, the shared prefs file and the hotkey mode,
 * each loaded once in the constructor. Each change is written back through the store that owns it.
 * The helper's grants, the debug rows and the debug log are read afresh on each call instead of
 * being kept.
 */
#include "App/SettingsState.hpp"

#include <cmath>
#include <ctime>

#include "Shared/HelperGrants.hpp"

namespace velmora {

SettingsState::SettingsState(platform::Platform& platform, SharedDefaults& shared,
                             DarwinNotificationCenter& notifications, SharedStateManager& sharedState,
                             TranscriptHistoryStore& history)
    : platform_(platform), shared_(shared), notifications_(notifications), sharedState_(sharedState),
      history_(history), permissions_(*platform.permissions),
      settings_(UserSettings::load(*platform.defaults->standard())),
      prefs_(SharedPrefs::read(SharedDefaults::sharedFolderURL(*platform.containers))),
      hotkeyMode_(hotkey_mode::current(*platform.defaults)) {
    permissions_.refresh();
}

void SettingsState::setTranscriptionEngine(TranscriptionEngine engine) {
    settings_.transcriptionEngine = engine;
    // The whole record is saved, so every other field is rewritten with the values held in
    // settings_.
    settings_.save(*platform_.defaults->standard());
}

void SettingsState::setAutoSaveToShared(bool on) {
    settings_.autoSaveToShared = on;
    settings_.save(*platform_.defaults->standard());
}

bool SettingsState::setUseAICleanup(bool on) {
    // The change goes to a copy first, so prefs_ takes the new value only after the file write
    // succeeded; on failure it keeps the last value read or written.
    SharedPrefs changed = prefs_;
    changed.useAICleanup = on;
    std::string why;
    if (!changed.write(SharedDefaults::sharedFolderURL(*platform_.containers), &why)) {
        platform_.systemLog->log(std::string("Settings: could not write ") + SharedPrefs::fileName + " (" + why +
                                 "); \"Clean up grammar with AI\" stays " + (prefs_.useAICleanup ? "on" : "off"));
        return false;
    }
    prefs_ = changed;
    return true;
}

void SettingsState::saveHotkeyMode(HotkeyMode mode) {
    hotkey_mode::save(mode, *platform_.defaults, notifications_);
    // The cached mode is set even when no suite could be written, since save reports no failure.
    hotkeyMode_ = mode;
}

SettingsState::Grants SettingsState::readHelperGrants() const {
    const auto grants = HelperGrants::read(SharedDefaults::sharedFolderURL(*platform_.containers));
    // A grant with no stored value counts as not granted.
    return Grants{grants.micGranted.value_or(false), grants.speechGranted.value_or(false)};
}

void SettingsState::openPermissionSettings() {
    const auto grants = readHelperGrants();
    if (!grants.microphone)
        platform_.urls->open(microphonePrivacyURL);
    else if (!grants.speechRecognition)
        platform_.urls->open(speechPrivacyURL);
}

void SettingsState::openPrivacyPolicy() { platform_.urls->open(privacyPolicyURL); }

void SettingsState::openTermsOfService() { platform_.urls->open(termsOfServiceURL); }

SettingsState::DebugRows SettingsState::debugRows() const {
    DebugRows rows;
    rows.sessionActive = shared_.defaults->boolForKey(SharedDefaults::sessionActiveKey);
    rows.appAlive = shared_.isSessionAlive();
    const auto heartbeat = shared_.sessionHeartbeat();
    rows.heartbeat = heartbeat ? dateDescription(*heartbeat) : "nil";
    return rows;
}

std::string SettingsState::debugLog() const {
    return shared_.defaults->stringForKey(SharedDefaults::debugLogKey).value_or("");
}

void SettingsState::clearDebugLog() { shared_.defaults->setString(SharedDefaults::debugLogKey, ""); }

void SettingsState::clearSharedTranscript() { sharedState_.clear(); }

void SettingsState::clearAllHistory() { history_.clear(); }

std::string SettingsState::dateDescription(platform::Date date) {
    // Fractional seconds are floored, so -0.5 s becomes -1 and reads as 1969-12-31 23:59:59 +0000.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime gives 0 when the text doesn't fit the 40 bytes, and "nil" is shown as for a missing
    // heartbeat.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc) == 0) return "nil";
    return text;
}

}  // namespace velmora
