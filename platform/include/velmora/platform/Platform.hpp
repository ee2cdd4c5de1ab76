#pragma once

#include <memory>
#include <string>

#include "velmora/platform/AudioEngine.hpp"
#include "velmora/platform/AudioSession.hpp"
#include "velmora/platform/Bundle.hpp"
#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Containers.hpp"
#include "velmora/platform/DarwinNotifyCenter.hpp"
#include "velmora/platform/HttpClient.hpp"
#include "velmora/platform/Defaults.hpp"
#include "velmora/platform/Dispatch.hpp"
#include "velmora/platform/NotificationCenter.hpp"
#include "velmora/platform/Permissions.hpp"
#include "velmora/platform/PowerState.hpp"
#include "velmora/platform/RunningApplications.hpp"
#include "velmora/platform/SpeechEngine.hpp"
#include "velmora/platform/SpeechRecognizer.hpp"
#include "velmora/platform/SystemLog.hpp"
#include "velmora/platform/UrlOpener.hpp"

namespace velmora::platform {

/// The operating-system services one program uses. Each program builds one at start-up (linux
/// backends) and installs it; tests build their own (sim backends) and hand it to the objects under
/// test directly.
struct Platform {
    std::unique_ptr<Dispatch> dispatch;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Containers> containers;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<DarwinNotifyCenter> darwin;
    std::unique_ptr<NotificationCenter> notifications;
    std::unique_ptr<UrlOpener> urls;
    std::unique_ptr<SystemLog> systemLog;
    std::unique_ptr<Permissions> permissions;
    /// The shared HTTP session; its completions run on dispatch's pool.
    std::unique_ptr<HttpClient> http;
    /// The program's own bundle and its resources.
    std::unique_ptr<Bundle> bundle;
    /// Audio engines and sample-rate converters.
    std::unique_ptr<AudioFactory> audio;
    /// Live speech recognisers (the app's dictation service); may be null where unused.
    std::unique_ptr<SpeechRecognizerFactory> recognizers;
    /// The program's audio session (the app's dictation service); may be null where unused.
    std::unique_ptr<AudioSession> audioSession;
    /// Low Power Mode; may be null where unused.
    std::unique_ptr<PowerState> powerState;
    /// The on-device speech engine.
    std::unique_ptr<SpeechEngineFactory> speech;
    /// Which of our programs run; may be null where unused (then none is seen running).
    std::unique_ptr<RunningApplications> runningApplications;

    /// The program's installed platform. Calling it before install() is a programming error.
    static Platform& current();
    static bool isInstalled();
    static void install(std::unique_ptr<Platform> platform);
};

/// Logs the message to the system log and ends the process.
[[noreturn]] void fatalError(SystemLog* log, const std::string& message);

}  // namespace velmora::platform
