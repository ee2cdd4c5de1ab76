/*
 * Binds the window shell to a VelmoraApp held by reference. Two observed app values become Qt
 * notify signals. The followed QWindow's visibility and focus are reduced to a scene phase, which
 * is handed to the app only when it changes. Phase reporting and raiseWindow do nothing until
 * followWindow has been given a window.
 */
#include "ShellModel.hpp"

namespace velmora::screens {

ShellModel::ShellModel(VelmoraApp& app, DictationOverlay& overlay, QObject* parent)
    : ShellModelBase(parent), app_(app), overlayModel_(overlay, [this] { closeOverlay(); }, this) {
    showSubscription_ = app_.showDictationActivation.observe([this](bool) { emit showDictationActivationChanged(); });
    tokenSubscription_ = app_.overlayRefreshToken.observe([this](const Uuid&) { emit overlayRefreshTokenChanged(); });
}

ScenePhase ShellModel::scenePhaseFor(QWindow::Visibility visibility, bool active) {
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized) return ScenePhase::background;
    return active ? ScenePhase::active : ScenePhase::inactive;
}

void ShellModel::followWindow(QWindow* window) {
    // Drops every connection from the previous window to this model, so a replaced window no
    // longer drives the phase.
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (!window) return;
    phase_ = scenePhaseFor(window->visibility(), window->isActive());
    connect(window, &QWindow::activeChanged, this, &ShellModel::windowPhaseMayHaveChanged);
    connect(window, &QWindow::visibilityChanged, this, &ShellModel::windowPhaseMayHaveChanged);
}

void ShellModel::windowPhaseMayHaveChanged() {
    if (!window_) return;
    const ScenePhase phase = scenePhaseFor(window_->visibility(), window_->isActive());
    if (phase == phase_) return;
    phase_ = phase;
    // didWarmUp has no change signal of its own, so it is compared around handleScenePhaseChange;
    // false before and true after emits didWarmUpChanged once.
    const bool warmedUp = app_.didWarmUp();
    app_.handleScenePhaseChange(phase);
    if (app_.didWarmUp() != warmedUp) emit didWarmUpChanged();
}

void ShellModel::raiseWindow() {
    if (!window_) return;
    // A minimised or hidden window is shown normally first, so the raise and activation act on a
    // shown window.
    if (window_->visibility() == QWindow::Minimized || window_->visibility() == QWindow::Hidden) window_->showNormal();
    window_->raise();
    window_->requestActivate();
}

void ShellModel::handleOpenURL(const QString& url) { app_.handleOpenURL(url.toStdString()); }

void ShellModel::closeOverlay() { app_.closeOverlay(); }

}  // namespace velmora::screens
