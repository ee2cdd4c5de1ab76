#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "velmora/platform/Platform.hpp"

namespace velmora::linux_backend {

struct LinuxPlatformOptions {
    /// The program's identifier; its standard defaults domain.
    std::string identifier;
    /// Connect to the session bus for Darwin notifications.
    bool darwinNotifications = true;
    /// The audio session (PulseAudio) and Low Power Mode (power-profiles-daemon on the system bus).
    bool audioSession = false;
    /// Speech is authorised when an English model is installed, rather than once one has loaded.
    bool speechAuthorizedByInstalledModel = false;
    /// Live speech recognisers (pocketsphinx, English); each one loads its model on its own thread.
    bool speechRecognizer = false;
    /// A recogniser lets go of its model after this long without a recognition, and loads it again
    /// for the next one; none: it keeps it.
    std::optional<std::chrono::milliseconds> recognizerIdleRelease;
};

/// The real backends. Needs a QCoreApplication (or a subclass) for the main queue to run.
std::unique_ptr<platform::Platform> makeLinuxPlatform(const LinuxPlatformOptions& options);
/// The same without an HTTP client (`http` stays empty), in a translation unit of its own: a
/// program that never goes online loads no network or TLS library with it.
std::unique_ptr<platform::Platform> makeOfflineLinuxPlatform(const LinuxPlatformOptions& options);

}  // namespace velmora::linux_backend
