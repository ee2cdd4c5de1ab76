/*
 * Assembles the offline Linux Platform. Services are built in order because later ones take
 * pointers to earlier ones: the system log, the containers and the notification center. Options
 * turn on the optional parts: Darwin notifications, speech authorization from the installed model,
 * the audio session with its power state, and the recognizer factory. Audio notices go through a
 * serial worker onto the notification center.
 */
#include "velmora/linux/LinuxPlatform.hpp"

#include "velmora/linux/LinuxAudioFactory.hpp"
#include "velmora/linux/LinuxBundle.hpp"
#include "velmora/linux/LinuxDispatch.hpp"
#include "velmora/linux/LinuxPermissions.hpp"
#include "velmora/linux/LinuxServices.hpp"
#include "velmora/linux/PocketSphinxRecognizer.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"
#include "velmora/linux/PowerProfilesState.hpp"
#include "velmora/linux/PulseAudioSession.hpp"
#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"
#include "velmora/linux/SdBusRunningApplications.hpp"
#include "velmora/linux/SerialWorker.hpp"
#include "velmora/linux/SqliteDefaults.hpp"

namespace velmora::linux_backend {

std::unique_ptr<platform::Platform> makeOfflineLinuxPlatform(const LinuxPlatformOptions& options) {
    auto p = std::make_unique<platform::Platform>();
    p->systemLog = std::make_unique<StderrSystemLog>();
    p->dispatch = std::make_unique<LinuxDispatch>();
    p->clock = std::make_unique<LinuxClock>();
    p->containers = std::make_unique<XdgContainers>();
    // Needs the containers and the log built above.
    p->defaults = std::make_unique<SqliteDefaultsStore>(*p->containers, p->systemLog.get(), options.identifier);
    if (options.darwinNotifications) p->darwin = std::make_unique<SdBusDarwinNotifyCenter>(p->systemLog.get());
    p->notifications = std::make_unique<platform::NotificationCenter>();
    p->urls = std::make_unique<XdgUrlOpener>(p->systemLog.get());
    p->runningApplications = std::make_unique<SdBusRunningApplications>();
    // Recording counts as granted on each query unless the sound server refuses capture.
    auto permissions = std::make_unique<LinuxPermissions>([] { return !soundServerRefusesCapture(); });
    if (options.speechAuthorizedByInstalledModel) {
        // The documents directory is fixed now; the probe checks that folder for the English model
        // on each query.
        permissions->setSpeechModelProbe([documents = p->containers->documentsDirectory()] {
            return PocketSphinxSpeechEngineFactory::englishModelInstalled(documents);
        });
    }
    p->permissions = std::move(permissions);
    p->bundle = std::make_unique<LinuxBundle>(options.identifier);
    if (options.audioSession) {
        // One choice is shared by the engine factory and the session, so engines follow the
        // session's selection.
        auto choice = std::make_shared<CaptureSourceChoice>();
        // Audio notices leave the sound server's thread at once and reach the program in order.
        auto worker = std::make_shared<SerialWorker>("velmora-audio-notices");
        auto* center = p->notifications.get();
        auto notify = [worker, center](const char* name, std::any info) {
            worker->post([center, name, info = std::move(info)] { center->post(name, info); });
        };
        p->audio = std::make_unique<LinuxAudioFactory>(choice, notify);
        p->audioSession = std::make_unique<PulseAudioSession>(choice, notify);
        // Power profile state is only provided along with the audio session.
        p->powerState = std::make_unique<PowerProfilesState>(*p->notifications);
    } else {
        // Without a session, engines get an empty choice callback.
        p->audio = std::make_unique<LinuxAudioFactory>();
    }
    if (options.speechRecognizer) {
        auto recognizers = std::make_unique<PocketSphinxRecognizerFactory>(
            p->containers->documentsDirectory(), [log = p->systemLog.get()](const std::string& line) { log->log(line); });
        recognizers->setIdleRelease(options.recognizerIdleRelease);
        p->recognizers = std::move(recognizers);
    }
    // The speech engine factory is always built, whatever speechRecognizer says.
    p->speech = std::make_unique<PocketSphinxSpeechEngineFactory>(
        p->containers->documentsDirectory(), [log = p->systemLog.get()](const std::string& line) { log->log(line); });
    return p;
}

}  // namespace velmora::linux_backend
