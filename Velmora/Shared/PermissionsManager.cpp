/*
 * Copies the platform's microphone and speech permission state into two published values. The
 * constructor refreshes once, so observers start from the current state.
 */
#include "PermissionsManager.hpp"

#include "velmora/platform/Platform.hpp"

namespace velmora {

PermissionsManager::PermissionsManager(platform::Permissions& permissions) : permissions_(permissions) { refresh(); }

PermissionsManager::PermissionsManager() : PermissionsManager(*platform::Platform::current().permissions) {}

void PermissionsManager::refresh() {
    // Only a granted record permission counts as true.
    microphoneGranted.set(permissions_.recordPermission() == platform::RecordPermission::granted);
    speechStatus.set(permissions_.speechAuthorizationStatus());
}

}  // namespace velmora
