#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QWindow>

#include "App/DictationOverlay.hpp"
#include "App/VelmoraApp.hpp"
#include "DictationOverlayModel.hpp"

namespace velmora::screens {

/// The window's shell: whether the activation overlay shows and which overlay it is, the app's URLs,
/// and the window's scene phases handed to the app.
class ShellModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes it")
    Q_PROPERTY(bool showDictationActivation READ showDictationActivation NOTIFY showDictationActivationChanged)
    /// Changes whenever the shown overlay is to be replaced by a fresh one.
    Q_PROPERTY(QString overlayRefreshToken READ overlayRefreshToken NOTIFY overlayRefreshTokenChanged)
    Q_PROPERTY(bool didWarmUp READ didWarmUp NOTIFY didWarmUpChanged)
    /// The overlay's model.
    Q_PROPERTY(DictationOverlayModel* overlay READ overlay CONSTANT)
public:
    ShellModel(VelmoraApp& app, DictationOverlay& overlay, QObject* parent = nullptr);

    bool showDictationActivation() const { return app_.showDictationActivation.get(); }
    QString overlayRefreshToken() const { return QString::fromStdString(app_.overlayRefreshToken->string()); }
    bool didWarmUp() const { return app_.didWarmUp(); }
    DictationOverlayModel* overlay() { return &overlayModel_; }

    /// The phase of a window: background while it does not show (minimised or hidden), active while it
    /// has the focus, inactive otherwise.
    static ScenePhase scenePhaseFor(QWindow::Visibility visibility, bool active);

    /// Follows `window`'s phase from now on; its phase now is the initial one and is not reported.
    void followWindow(QWindow* window);
    /// Brings the followed window back from the task bar and in front, with the focus.
    void raiseWindow();

    Q_INVOKABLE void handleOpenURL(const QString& url);
    Q_INVOKABLE void closeOverlay();

signals:
    void showDictationActivationChanged();
    void overlayRefreshTokenChanged();
    void didWarmUpChanged();

private:
    void windowPhaseMayHaveChanged();

    VelmoraApp& app_;
    DictationOverlayModel overlayModel_;
    QPointer<QWindow> window_;
    ScenePhase phase_ = ScenePhase::background;
    Subscription showSubscription_, tokenSubscription_;
};

}  // namespace velmora::screens
