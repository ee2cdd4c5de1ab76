#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <memory>

#include "App/MacHelperStatusModel.hpp"

namespace velmora::screens {

/// The Home screen's model for QML: the helper's status and log (MacHelperStatusModel) as properties
/// that signal only real changes, so a view that binds them re-renders, and keeps its text selection,
/// only when something changed.
class HelperStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes it")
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
    explicit HelperStatusModel(platform::Platform& platform, QObject* parent = nullptr);

    bool helperRunning() const { return model_.helperRunning.get(); }
    bool micGranted() const { return model_.micGranted.get(); }
    bool speechGranted() const { return model_.speechGranted.get(); }
    bool accessibilityGranted() const { return model_.accessibilityGranted.get(); }
    bool allGranted() const { return model_.allGranted(); }
    QString debugLog() const { return debugLog_; }
    QString hotkeyLabel() const { return hotkeyLabel_; }
    QString logoSource() const { return logoSource_; }

    /// The helper's state and grants, and the stored hotkey.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadLog();
    Q_INVOKABLE void launchHelper();
    /// `pane`: "microphone", "speechRecognition" or "accessibility"; anything else does nothing.
    Q_INVOKABLE void openPrivacyPane(const QString& pane);
    Q_INVOKABLE void sendTestPaste();
    /// Puts the log tail that is shown on the clipboard.
    Q_INVOKABLE void copyHelperLog();
    Q_INVOKABLE void clearHelperLog();

signals:
    void statusChanged();
    void debugLogChanged();
    void hotkeyLabelChanged();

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
