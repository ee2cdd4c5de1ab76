/*
 * Mirrors the dictation service's activation error, pipeline status and debug log into Qt
 * properties for the overlay, and passes the overlay's actions on. Following starts lazily on the
 * first action: follow copies the current values before subscribing, so the model is right before
 * any change arrives. Each setter compares against its stored value and emits only on a real
 * change.
 */
#include "DictationOverlayModel.hpp"

namespace velmora::screens {

using PipelineStatus = BackgroundDictationService::PipelineStatus;

DictationOverlayModel::DictationOverlayModel(DictationOverlay& overlay, std::function<void()> onClose, QObject* parent)
    : DictationOverlayModelBase(parent), overlay_(overlay), onClose_(std::move(onClose)) {
    // Only the signal is raised here. The getter reads the overlay's flag itself, so nothing is
    // cached.
    toastSubscription_ = overlay_.showCopiedToast.observe([this](bool) { emit showCopiedToastChanged(); });
}

QString DictationOverlayModel::pipelineStatusName(PipelineStatus status) {
    switch (status) {
    case PipelineStatus::rebuilding: return QStringLiteral("rebuilding");
    case PipelineStatus::ready: return QStringLiteral("ready");
    // Falls through to the return after the switch, which also covers a value outside the enum.
    case PipelineStatus::idle: break;
    }
    return QStringLiteral("idle");
}

void DictationOverlayModel::follow() {
    // Guards against subscribing twice. Every action except openSettings calls this.
    if (following_) return;
    following_ = true;
    auto& service = overlay_.service();
    setError(service.activationError.get());
    setStatus(service.pipelineStatus.get());
    setLog(service.debugLog.get());
    errorSubscription_ = service.activationError.observe([this](const auto& error) { setError(error); });
    statusSubscription_ = service.pipelineStatus.observe([this](PipelineStatus status) { setStatus(status); });
    logSubscription_ = service.debugLog.observe([this](const std::string& log) { setLog(log); });
}

void DictationOverlayModel::setError(const std::optional<std::string>& error) {
    const QString text = error ? QString::fromStdString(*error) : QString();
    // Both presence and text are compared. For example, going from no error to an error of ""
    // gives the same empty QString, but hasError_ flips, so the signal still fires.
    if (error.has_value() == hasError_ && text == error_) return;
    hasError_ = error.has_value();
    error_ = text;
    emit activationErrorChanged();
}

void DictationOverlayModel::setStatus(PipelineStatus status) {
    const QString name = pipelineStatusName(status);
    if (name == status_) return;
    status_ = name;
    emit pipelineStatusChanged();
}

void DictationOverlayModel::setLog(const std::string& log) {
    const QString text = QString::fromStdString(log);
    if (text == log_) return;
    log_ = text;
    emit debugLogChanged();
}

void DictationOverlayModel::appear() {
    follow();
    overlay_.appear();
}

void DictationOverlayModel::close() {
    follow();
    overlay_.close(onClose_);
}

void DictationOverlayModel::retry() {
    follow();
    overlay_.retry();
}

void DictationOverlayModel::openSettings() { overlay_.openSettings(); }

void DictationOverlayModel::copyLog() {
    follow();
    overlay_.copyLog();
}

void DictationOverlayModel::clearLog() {
    follow();
    overlay_.clearLog();
}

}  // namespace velmora::screens
