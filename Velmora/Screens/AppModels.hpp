#pragma once

#include <QObject>

namespace velmora::screens {

/// What the app's window reads: one object per screen model, made once for the life of the window
/// and handed to the QML as `models`. A screen shown without its model (tests, the gallery) shows its
/// initial state.
class AppModels : public QObject {
    Q_OBJECT
    /// Home: the helper's status and log (MacHelperStatusModel).
    Q_PROPERTY(QObject* helperStatus READ helperStatus CONSTANT)
    /// History: the transcript history store, as a list model with its actions.
    Q_PROPERTY(QObject* history READ history CONSTANT)
    /// Settings: user settings, prefs, grants, hotkey and the debug rows.
    Q_PROPERTY(QObject* settings READ settings CONSTANT)
    /// The shell: overlay visibility and identity, URL handling, scene phases.
    Q_PROPERTY(QObject* shell READ shell CONSTANT)
public:
    explicit AppModels(QObject* parent = nullptr) : QObject(parent) {}

    QObject* helperStatus() const { return helperStatus_; }
    QObject* history() const { return history_; }
    QObject* settings() const { return settings_; }
    QObject* shell() const { return shell_; }

    void setHelperStatus(QObject* model) { helperStatus_ = adopt(model); }
    void setHistory(QObject* model) { history_ = adopt(model); }
    void setSettings(QObject* model) { settings_ = adopt(model); }
    void setShell(QObject* model) { shell_ = adopt(model); }

private:
    QObject* adopt(QObject* model) {
        if (model) model->setParent(this);
        return model;
    }

    QObject* helperStatus_ = nullptr;
    QObject* history_ = nullptr;
    QObject* settings_ = nullptr;
    QObject* shell_ = nullptr;
};

}  // namespace velmora::screens
