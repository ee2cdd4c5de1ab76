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

/// What the window reads and does, as QML sees it (`ShellModel`). This one is empty: no overlay shown,
/// every action does nothing; the QML tests make their stand-ins from it.
class ShellModelBase : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ShellModel)
    Q_PROPERTY(bool showDictationActivation READ showDictationActivation NOTIFY showDictationActivationChanged)
    /// Changes whenever the shown overlay is to be replaced by a fresh one.
    Q_PROPERTY(QString overlayRefreshToken READ overlayRefreshToken NOTIFY overlayRefreshTokenChanged)
    Q_PROPERTY(bool didWarmUp READ didWarmUp NOTIFY didWarmUpChanged)
    /// The overlay's model.
    Q_PROPERTY(velmora::screens::DictationOverlayModelBase* overlay READ overlay CONSTANT)
public:
    explicit ShellModelBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual bool showDictationActivation() const { return false; }
    virtual QString overlayRefreshToken() const { return {}; }
    virtual bool didWarmUp() const { return false; }
    virtual DictationOverlayModelBase* overlay() { return nullptr; }

    Q_INVOKABLE virtual void handleOpenURL(const QString&) {}
    Q_INVOKABLE virtual void closeOverlay() {}

signals:
    void showDictationActivationChanged();
    void overlayRefreshTokenChanged();
    void didWarmUpChanged();
};

/// The window's shell: whether the activation overlay shows and which overlay it is, the app's URLs,
/// and the window's scene phases handed to the app.
class ShellModel : public ShellModelBase {
    Q_OBJECT
public:
    ShellModel(VelmoraApp& app, DictationOverlay& overlay, QObject* parent = nullptr);

    bool showDictationActivation() const override { return app_.showDictationActivation.get(); }
    QString overlayRefreshToken() const override { return QString::fromStdString(app_.overlayRefreshToken->string()); }
    bool didWarmUp() const override { return app_.didWarmUp(); }
    DictationOverlayModel* overlay() override { return &overlayModel_; }

    /// The phase of a window: background while it does not show (minimised or hidden), active while it
    /// has the focus, inactive otherwise.
    static ScenePhase scenePhaseFor(QWindow::Visibility visibility, bool active);

    /// Follows `window`'s phase from now on; its phase now is the initial one and is not reported.
    void followWindow(QWindow* window);
    /// Brings the followed window back from the task bar and in front, with the focus.
    void raiseWindow();

    void handleOpenURL(const QString& url) override;
    void closeOverlay() override;

private:
    void windowPhaseMayHaveChanged();

    VelmoraApp& app_;
    DictationOverlayModel overlayModel_;
    QPointer<QWindow> window_;
    ScenePhase phase_ = ScenePhase::background;
    Subscription showSubscription_, tokenSubscription_;
};

}  // namespace velmora::screens
