/*
 * Adapts a SettingsState, which the model owns, to the QML Settings tab. The getters read the
 * state's settings, prefs and hotkey mode afresh on each call, while the helper grants and Debug
 * rows are cached copies taken by refresh. The setters write through to the state and emit the
 * notify signal of the property they touch, so bound QML reads it again. The remaining actions
 * pass straight to the state.
 */
#include "SettingsModel.hpp"

namespace velmora::screens {

SettingsModel::SettingsModel(std::unique_ptr<SettingsState> state, QObject* parent)
    : SettingsModelBase(parent), state_(std::move(state)) {
    // Fills the cached grants and rows before QML first reads them; without this the grant and
    // Debug properties would show the structs' default values until the screen calls refresh.
    refresh();
}

SettingsModel::~SettingsModel() = default;

QStringList SettingsModel::engineOptions() const {
    QStringList options;
    // Lists each engine's raw value in the order of transcription_engine::allCases, converting the
    // byte view as UTF-8 with its explicit size.
    for (auto engine : transcription_engine::allCases)
        options << QString::fromUtf8(transcription_engine::rawValue(engine).data(),
                                     static_cast<qsizetype>(transcription_engine::rawValue(engine).size()));
    return options;
}

QString SettingsModel::engine() const {
    const auto raw = transcription_engine::rawValue(state_->settings().transcriptionEngine);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString SettingsModel::hotkeyMode() const {
    const auto raw = hotkey_mode::rawValue(state_->hotkeyMode());
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void SettingsModel::setEngine(const QString& engine) {
    const auto chosen = transcription_engine::fromRawValue(engine.toStdString());
    // A name fromRawValue does not know, or the engine already chosen, is ignored, so
    // settingsChanged fires only on a real change.
    if (!chosen || *chosen == state_->settings().transcriptionEngine) return;
    state_->setTranscriptionEngine(*chosen);
    emit settingsChanged();
}

void SettingsModel::setAutoSaveToShared(bool on) {
    if (on == state_->settings().autoSaveToShared) return;
    state_->setAutoSaveToShared(on);
    emit settingsChanged();
}

bool SettingsModel::setUseAICleanup(bool on) {
    const bool written = state_->setUseAICleanup(on);
    // Also when the write failed: the switch has moved on screen and must go back to the stored value.
    emit prefsChanged();
    return written;
}

void SettingsModel::saveHotkeyMode(const QString& mode) {
    // Unlike the other setters, this saves and notifies on every call, with no check against the
    // current mode.
    state_->saveHotkeyMode(hotkey_mode::fromStored(mode.toStdString()));
    emit hotkeyModeChanged();
}

void SettingsModel::refresh() {
    grants_ = state_->readHelperGrants();
    rows_ = state_->debugRows();
    // A single rowsChanged covers both the grants and the rows, because every grant and Debug
    // property notifies on it.
    emit rowsChanged();
}

void SettingsModel::openPermissionSettings() { state_->openPermissionSettings(); }

void SettingsModel::openPrivacyPolicy() { state_->openPrivacyPolicy(); }

void SettingsModel::openTermsOfService() { state_->openTermsOfService(); }

void SettingsModel::clearSharedTranscript() { state_->clearSharedTranscript(); }

void SettingsModel::clearAllHistory() { state_->clearAllHistory(); }

void SettingsModel::clearDebugLog() { state_->clearDebugLog(); }

QString SettingsModel::debugLog() const { return QString::fromStdString(state_->debugLog()); }

}  // namespace velmora::screens
