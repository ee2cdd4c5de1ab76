#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <functional>

#include "App/DictationOverlay.hpp"
#include "Shared/Observable.hpp"

namespace velmora::screens {

/// What the activation overlay reads and does, as QML sees it (`DictationOverlayModel`). This one is
/// empty: every value empty or false, every action does nothing; the QML tests and the gallery make
/// their stand-ins from it.
class DictationOverlayModelBase : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DictationOverlayModel)
    Q_PROPERTY(bool hasActivationError READ hasActivationError NOTIFY activationErrorChanged)
    Q_PROPERTY(QString activationError READ activationError NOTIFY activationErrorChanged)
    /// "idle", "rebuilding" or "ready".
    Q_PROPERTY(QString pipelineStatus READ pipelineStatus NOTIFY pipelineStatusChanged)
    Q_PROPERTY(QString debugLog READ debugLog NOTIFY debugLogChanged)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY showCopiedToastChanged)
public:
    explicit DictationOverlayModelBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual bool hasActivationError() const { return false; }
    virtual QString activationError() const { return {}; }
    virtual QString pipelineStatus() const { return {}; }
    virtual QString debugLog() const { return {}; }
    virtual bool showCopiedToast() const { return false; }

    /// The overlay came on screen (once per appearance).
    Q_INVOKABLE virtual void appear() {}
    Q_INVOKABLE virtual void close() {}
    Q_INVOKABLE virtual void retry() {}
    Q_INVOKABLE virtual void openSettings() {}
    Q_INVOKABLE virtual void copyLog() {}
    Q_INVOKABLE virtual void clearLog() {}

signals:
    void activationErrorChanged();
    void pipelineStatusChanged();
    void debugLogChanged();
    void showCopiedToastChanged();
};

/// The activation overlay's view of the dictation service: its activation error, the state of its
/// audio pipeline and its debug log, plus the overlay's actions. The service's fields are followed
/// from the overlay's first appearance on; each signal fires only when its value really changed.
class DictationOverlayModel : public DictationOverlayModelBase {
    Q_OBJECT
public:
    /// `onClose` is the presenter's close action, run after the session was deactivated.
    DictationOverlayModel(DictationOverlay& overlay, std::function<void()> onClose, QObject* parent = nullptr);

    bool hasActivationError() const override { return hasError_; }
    QString activationError() const override { return error_; }
    QString pipelineStatus() const override { return status_; }
    QString debugLog() const override { return log_; }
    bool showCopiedToast() const override { return overlay_.showCopiedToast.get(); }

    static QString pipelineStatusName(BackgroundDictationService::PipelineStatus status);

    void appear() override;
    void close() override;
    void retry() override;
    void openSettings() override;
    void copyLog() override;
    void clearLog() override;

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
