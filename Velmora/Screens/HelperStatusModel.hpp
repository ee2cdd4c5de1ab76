#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <memory>

#include "App/MacHelperStatusModel.hpp"

namespace velmora::screens {

/// What the Home screen reads and does, as QML sees it (`HelperStatusModel`). This one is empty: every
/// value empty or false, every action does nothing; the QML tests and the gallery make their
/// stand-ins from it.
class HelperStatusModelBase : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HelperStatusModel)
    Q_PROPERTY(bool helperRunning READ helperRunning NOTIFY statusChanged)
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY statusChanged)
    Q_PROPERTY(bool speechGranted READ speechGranted NOTIFY statusChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY statusChanged)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY statusChanged)
    Q_PROPERTY(QString debugLog READ debugLog NOTIFY debugLogChanged)
    /// How the stored dictation hotkey is named: "Fn" or "⌘⇧Space".
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel NOTIFY hotkeyLabelChanged)
    /// The app bundle's logo image ("file:…/Resources/VLLogo.png"), empty when the bundle has none.
    Q_PROPERTY(QString logoSource READ logoSource CONSTANT)
public:
    explicit HelperStatusModelBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual bool helperRunning() const { return false; }
    virtual bool micGranted() const { return false; }
    virtual bool speechGranted() const { return false; }
    virtual bool accessibilityGranted() const { return false; }
    virtual bool allGranted() const { return false; }
    virtual QString debugLog() const { return {}; }
    virtual QString hotkeyLabel() const { return {}; }
    virtual QString logoSource() const { return {}; }

    /// The helper's state and grants, and the stored hotkey.
    Q_INVOKABLE virtual void refresh() {}
    Q_INVOKABLE virtual void loadLog() {}
    Q_INVOKABLE virtual void launchHelper() {}
    /// `pane`: "microphone", "speechRecognition" or "accessibility"; anything else does nothing.
    Q_INVOKABLE virtual void openPrivacyPane(const QString&) {}
    Q_INVOKABLE virtual void sendTestPaste() {}
    /// Puts the log tail that is shown on the clipboard.
    Q_INVOKABLE virtual void copyHelperLog() {}
    Q_INVOKABLE virtual void clearHelperLog() {}

signals:
    void statusChanged();
    void debugLogChanged();
    void hotkeyLabelChanged();
};

/// The Home screen's model for QML: the helper's status and log (MacHelperStatusModel) as properties
/// that signal only real changes, so a view that binds them re-renders, and keeps its text selection,
/// only when something changed.
class HelperStatusModel : public HelperStatusModelBase {
    Q_OBJECT
public:
    explicit HelperStatusModel(platform::Platform& platform, QObject* parent = nullptr);

    bool helperRunning() const override { return model_.helperRunning.get(); }
    bool micGranted() const override { return model_.micGranted.get(); }
    bool speechGranted() const override { return model_.speechGranted.get(); }
    bool accessibilityGranted() const override { return model_.accessibilityGranted.get(); }
    bool allGranted() const override { return model_.allGranted(); }
    QString debugLog() const override { return debugLog_; }
    QString hotkeyLabel() const override { return hotkeyLabel_; }
    QString logoSource() const override { return logoSource_; }

    void refresh() override;
    void loadLog() override;
    void launchHelper() override;
    void openPrivacyPane(const QString& pane) override;
    void sendTestPaste() override;
    void copyHelperLog() override;
    void clearHelperLog() override;

private:
    void publishStatus();
    void publishLog();

    platform::Platform& platform_;
    MacHelperStatusModel model_;
    std::array<bool, 4> shown_{false, false, false, false};
    QString debugLog_;
    QString hotkeyLabel_ = QStringLiteral("Fn");
    QString logoSource_;
};

}  // namespace velmora::screens
