#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>
#include <memory>

#include "App/SettingsState.hpp"

namespace velmora::screens {

/// The Settings tab's model: SettingsState for the QML. The grants and the Debug rows are read again
/// by `refresh()`, which the screen calls whenever it shows its list.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes it")
    Q_PROPERTY(QStringList engineOptions READ engineOptions CONSTANT)
    Q_PROPERTY(QString engine READ engine NOTIFY settingsChanged)
    Q_PROPERTY(bool autoSaveToShared READ autoSaveToShared NOTIFY settingsChanged)
    Q_PROPERTY(bool useAICleanup READ useAICleanup NOTIFY prefsChanged)
    /// "fn" or "custom": the mode stored in the shared suite.
    Q_PROPERTY(QString hotkeyMode READ hotkeyMode NOTIFY hotkeyModeChanged)
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY rowsChanged)
    Q_PROPERTY(bool speechGranted READ speechGranted NOTIFY rowsChanged)
    Q_PROPERTY(bool sessionActive READ sessionActive NOTIFY rowsChanged)
    Q_PROPERTY(bool appAlive READ appAlive NOTIFY rowsChanged)
    Q_PROPERTY(QString heartbeat READ heartbeat NOTIFY rowsChanged)
public:
    explicit SettingsModel(std::unique_ptr<SettingsState> state, QObject* parent = nullptr);
    ~SettingsModel() override;

    QStringList engineOptions() const;
    QString engine() const;
    bool autoSaveToShared() const { return state_->settings().autoSaveToShared; }
    bool useAICleanup() const { return state_->prefs().useAICleanup; }
    QString hotkeyMode() const;
    bool micGranted() const { return grants_.microphone; }
    bool speechGranted() const { return grants_.speechRecognition; }
    bool sessionActive() const { return rows_.sessionActive; }
    bool appAlive() const { return rows_.appAlive; }
    QString heartbeat() const { return QString::fromStdString(rows_.heartbeat); }

    Q_INVOKABLE void setEngine(const QString& engine);
    Q_INVOKABLE void setAutoSaveToShared(bool on);
    /// False when "prefs.json" could not be written; the value stays as it was.
    Q_INVOKABLE bool setUseAICleanup(bool on);
    Q_INVOKABLE void saveHotkeyMode(const QString& mode);
    /// Reads the helper's grants and the Debug rows again.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openPermissionSettings();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTermsOfService();
    Q_INVOKABLE void clearSharedTranscript();
    Q_INVOKABLE void clearAllHistory();
    Q_INVOKABLE void clearDebugLog();
    /// The shared debug log as it is now ("" when there is none).
    Q_INVOKABLE QString debugLog() const;

signals:
    void settingsChanged();
    void prefsChanged();
    void hotkeyModeChanged();
    void rowsChanged();

private:
    std::unique_ptr<SettingsState> state_;
    SettingsState::Grants grants_;
    SettingsState::DebugRows rows_;
};

}  // namespace velmora::screens
