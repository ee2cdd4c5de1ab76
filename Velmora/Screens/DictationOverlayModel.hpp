#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <functional>

#include "App/DictationOverlay.hpp"
#include "Shared/Observable.hpp"

namespace velmora::screens {

/// The activation overlay's view of the dictation service: its activation error, the state of its
/// audio pipeline and its debug log, plus the overlay's actions. The service's fields are followed
/// from the overlay's first appearance on; each signal fires only when its value really changed.
class DictationOverlayModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the shell makes it")
    Q_PROPERTY(bool hasActivationError READ hasActivationError NOTIFY activationErrorChanged)
    Q_PROPERTY(QString activationError READ activationError NOTIFY activationErrorChanged)
    /// "idle", "rebuilding" or "ready".
    Q_PROPERTY(QString pipelineStatus READ pipelineStatus NOTIFY pipelineStatusChanged)
    Q_PROPERTY(QString debugLog READ debugLog NOTIFY debugLogChanged)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY showCopiedToastChanged)
public:
    /// `onClose` is the presenter's close action, run after the session was deactivated.
    DictationOverlayModel(DictationOverlay& overlay, std::function<void()> onClose, QObject* parent = nullptr);

    bool hasActivationError() const { return hasError_; }
    QString activationError() const { return error_; }
    QString pipelineStatus() const { return status_; }
    QString debugLog() const { return log_; }
    bool showCopiedToast() const { return overlay_.showCopiedToast.get(); }

    static QString pipelineStatusName(BackgroundDictationService::PipelineStatus status);

    /// The overlay came on screen (once per appearance).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void close();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void copyLog();
    Q_INVOKABLE void clearLog();

signals:
    void activationErrorChanged();
    void pipelineStatusChanged();
    void debugLogChanged();
    void showCopiedToastChanged();

private:
    void follow();
    void setError(const std::optional<std::string>& error);
    void setStatus(BackgroundDictationService::PipelineStatus status);
    void setLog(const std::string& log);

    DictationOverlay& overlay_;
    std::function<void()> onClose_;
    bool following_ = false;
    bool hasError_ = false;
    QString error_;
    QString status_ = QStringLiteral("idle");
    QString log_;
    Subscription errorSubscription_, statusSubscription_, logSubscription_, toastSubscription_;
};

}  // namespace velmora::screens
