#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "HelperStatusModel.hpp"
#include "SettingsModel.hpp"
#include "ShellModel.hpp"
#include "TranscriptHistoryModel.hpp"

namespace velmora::screens {

/// What the app's window reads: one object per screen model, made once for the life of the window
/// and handed to the QML as `models`. A screen shown without its model (tests, the gallery) shows its
/// initial state.
class AppModels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes it")
    /// Home: the helper's status and log (MacHelperStatusModel).
    Q_PROPERTY(velmora::screens::HelperStatusModelBase* helperStatus READ helperStatus CONSTANT)
    /// History: the transcript history store, as a list model with its actions.
    Q_PROPERTY(velmora::screens::TranscriptHistoryModelBase* history READ history CONSTANT)
    /// Settings: user settings, prefs, grants, hotkey and the debug rows.
    Q_PROPERTY(velmora::screens::SettingsModelBase* settings READ settings CONSTANT)
    /// The shell: overlay visibility and identity, URL handling, scene phases.
    Q_PROPERTY(velmora::screens::ShellModelBase* shell READ shell CONSTANT)
public:
    explicit AppModels(QObject* parent = nullptr) : QObject(parent) {}

    HelperStatusModel* helperStatus() const { return helperStatus_; }
    TranscriptHistoryModel* history() const { return history_; }
    SettingsModel* settings() const { return settings_; }
    ShellModel* shell() const { return shell_; }

    void setHelperStatus(HelperStatusModel* model) { helperStatus_ = adopt(model); }
    void setHistory(TranscriptHistoryModel* model) { history_ = adopt(model); }
    void setSettings(SettingsModel* model) { settings_ = adopt(model); }
    void setShell(ShellModel* model) { shell_ = adopt(model); }

private:
    template <typename Model>
    Model* adopt(Model* model) {
        if (model) model->setParent(this);
        return model;
    }

    HelperStatusModel* helperStatus_ = nullptr;
    TranscriptHistoryModel* history_ = nullptr;
    SettingsModel* settings_ = nullptr;
    ShellModel* shell_ = nullptr;
};

}  // namespace velmora::screens
