/*
 * Presents MacHelperStatusModel to QML. refresh and loadLog re-read the underlying model, then
 * signal only when a published value differs from the one last shown. The four status flags are
 * compared as one array, and the log and hotkey label are compared as strings. copyHelperLog and
 * the log property both use debugLog_.
 */
#include "HelperStatusModel.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "App/StoredHotkey.hpp"

namespace velmora::screens {

// logoSource_ is set only here. It stays empty when the platform has no bundle or the bundle has
// no VLLogo.png.
HelperStatusModel::HelperStatusModel(platform::Platform& platform, QObject* parent)
    : HelperStatusModelBase(parent), platform_(platform), model_(platform) {
    if (platform_.bundle) {
        if (auto logo = platform_.bundle->urlForResource("VLLogo", "png"))
            logoSource_ = QUrl::fromLocalFile(QString::fromStdString(logo->string())).toString();
    }
}

void HelperStatusModel::publishStatus() {
    const std::array<bool, 4> now{model_.helperRunning.get(), model_.micGranted.get(), model_.speechGranted.get(),
                                  model_.accessibilityGranted.get()};
    // If only micGranted flips to true, the arrays differ and statusChanged fires once; a later
    // refresh with nothing changed emits nothing.
    if (now == shown_) return;
    shown_ = now;
    emit statusChanged();
}

void HelperStatusModel::refresh() {
    model_.refresh();
    publishStatus();
    // Without stored defaults, the label keeps its initial "Fn".
    if (platform_.defaults) {
        const auto label = QString::fromStdString(StoredHotkey::load(*platform_.defaults).label());
        if (label != hotkeyLabel_) {
            hotkeyLabel_ = label;
            emit hotkeyLabelChanged();
        }
    }
}

void HelperStatusModel::loadLog() {
    model_.loadLog();
    publishLog();
}

void HelperStatusModel::publishLog() {
    const auto text = QString::fromStdString(model_.debugLog.get());
    if (text == debugLog_) return;
    debugLog_ = text;
    emit debugLogChanged();
}

void HelperStatusModel::launchHelper() { model_.launchHelper(); }

// Names other than these three are ignored.
void HelperStatusModel::openPrivacyPane(const QString& pane) {
    if (pane == QLatin1String("microphone"))
        model_.openPrivacyPane(PrivacyPane::microphone);
    else if (pane == QLatin1String("speechRecognition"))
        model_.openPrivacyPane(PrivacyPane::speechRecognition);
    else if (pane == QLatin1String("accessibility"))
        model_.openPrivacyPane(PrivacyPane::accessibility);
}

void HelperStatusModel::sendTestPaste() { model_.sendTestPaste(); }

void HelperStatusModel::copyHelperLog() {
    // Copies the text last published, so it is not re-read from the model.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(debugLog_);
}

void HelperStatusModel::clearHelperLog() {
    model_.clearHelperLog();
    publishLog();
}

}  // namespace velmora::screens
