#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>
#include <memory>

#include "App/SettingsState.hpp"

namespace velmora::screens {

/// What the Settings tab reads and does, as QML sees it (`SettingsModel`). This one is empty: every value
/// empty or false, every action does nothing; the QML tests and the gallery make their stand-ins from
/// it, declaring the values they show and the actions they record.
class SettingsModelBase : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsModel)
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
    explicit SettingsModelBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual QStringList engineOptions() const { return {}; }
    virtual QString engine() const { return {}; }
    virtual bool autoSaveToShared() const { return false; }
    virtual bool useAICleanup() const { return false; }
    virtual QString hotkeyMode() const { return {}; }
    virtual bool micGranted() const { return false; }
    virtual bool speechGranted() const { return false; }
    virtual bool sessionActive() const { return false; }
    virtual bool appAlive() const { return false; }
    virtual QString heartbeat() const { return {}; }

    Q_INVOKABLE virtual void setEngine(const QString&) {}
    Q_INVOKABLE virtual void setAutoSaveToShared(bool) {}
    /// False when "prefs.json" could not be written; the value stays as it was.
    Q_INVOKABLE virtual bool setUseAICleanup(bool) { return false; }
    Q_INVOKABLE virtual void saveHotkeyMode(const QString&) {}
    /// Reads the helper's grants and the Debug rows again.
    Q_INVOKABLE virtual void refresh() {}
    Q_INVOKABLE virtual void openPermissionSettings() {}
    Q_INVOKABLE virtual void openPrivacyPolicy() {}
    Q_INVOKABLE virtual void openTermsOfService() {}
    Q_INVOKABLE virtual void clearSharedTranscript() {}
    Q_INVOKABLE virtual void clearAllHistory() {}
    Q_INVOKABLE virtual void clearDebugLog() {}
    /// The shared debug log as it is now ("" when there is none).
    Q_INVOKABLE virtual QString debugLog() const { return {}; }

signals:
    void settingsChanged();
    void prefsChanged();
    void hotkeyModeChanged();
    void rowsChanged();
};

/// The Settings tab's model: SettingsState for the QML. The grants and the Debug rows are read again
/// by `refresh()`, which the screen calls whenever it shows its list.
class SettingsModel : public SettingsModelBase {
    Q_OBJECT
public:
    explicit SettingsModel(std::unique_ptr<SettingsState> state, QObject* parent = nullptr);
    ~SettingsModel() override;

    QStringList engineOptions() const override;
    QString engine() const override;
    bool autoSaveToShared() const override { return state_->settings().autoSaveToShared; }
    bool useAICleanup() const override { return state_->prefs().useAICleanup; }
    QString hotkeyMode() const override;
    bool micGranted() const override { return grants_.microphone; }
    bool speechGranted() const override { return grants_.speechRecognition; }
    bool sessionActive() const override { return rows_.sessionActive; }
    bool appAlive() const override { return rows_.appAlive; }
    QString heartbeat() const override { return QString::fromStdString(rows_.heartbeat); }

    void setEngine(const QString& engine) override;
    void setAutoSaveToShared(bool on) override;
    bool setUseAICleanup(bool on) override;
    void saveHotkeyMode(const QString& mode) override;
    void refresh() override;
    void openPermissionSettings() override;
    void openPrivacyPolicy() override;
    void openTermsOfService() override;
    void clearSharedTranscript() override;
    void clearAllHistory() override;
    void clearDebugLog() override;
    QString debugLog() const override;

private:
    std::unique_ptr<SettingsState> state_;
    SettingsState::Grants grants_;
    SettingsState::DebugRows rows_;
};

}  // namespace velmora::screens
