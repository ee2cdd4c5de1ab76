#pragma once

#include "Observable.hpp"
#include "velmora/platform/Permissions.hpp"

namespace velmora {

/// The app's own microphone and speech permission state. Main thread only; asks for nothing.
class PermissionsManager {
public:
    explicit PermissionsManager(platform::Permissions& permissions);
    PermissionsManager();  // on the installed platform

    Published<bool> microphoneGranted{false};
    Published<platform::SpeechAuthorization> speechStatus{platform::SpeechAuthorization::notDetermined};

    void refresh();

private:
    platform::Permissions& permissions_;
};

}  // namespace velmora
