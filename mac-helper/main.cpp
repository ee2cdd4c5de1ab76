// VelmoraMacHelper: the tray agent. Builds the platform, the helper's services and its one
// application delegate, runs the event loop, and runs the termination steps when it ends.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "AppDelegate.hpp"
#include "OverlayWindow.hpp"
#include "TextInserter.hpp"
#include "DictationCoordinator.hpp"
#include "velmora/helper/linux/LinuxHelperPlatform.hpp"
#include "velmora/helper/linux/X11Keyboard.hpp"
#include "velmora/linux/LinuxPermissions.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/TerminationSignals.hpp"
#include "velmora/linux/WhisperSpeechEngineFactory.hpp"
#include "velmora/platform/PlacedFiles.hpp"
#include "velmora/platform/PrivateFiles.hpp"

// After Qt: Xlib defines macros (None, Bool, Status) that Qt headers use as names.
#include <X11/Xlib.h>

using namespace velmora;

namespace {

constexpr const char* helperIdentifier = "com.vostrand.VelmoraMacHelper";

// The one delegate of the process; the event loop only calls into it.
std::shared_ptr<helper::AppDelegate> theDelegate;

constexpr std::chrono::milliseconds clipboardHandOverLimit{2000};

/// Hands the clipboard the helper owns to the clipboard manager, and logs how that went and how long
/// it took on the helper's own clock (nothing when the helper owns no clipboard).
void handOverClipboard(helper::HelperLog& log) {
    using helper::linux_backend::ClipboardHandOver;
    const auto start = std::chrono::steady_clock::now();
    const auto result = helper::linux_backend::handOverClipboard(clipboardHandOverLimit);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::string took = " (" + std::to_string(ms.count()) + " ms)";
    switch (result) {
    case ClipboardHandOver::nothingOwned: return;
    case ClipboardHandOver::noManager: log.log("📋 Clipboard not handed over: no clipboard manager runs"); return;
    case ClipboardHandOver::handedOver: log.log("📋 Clipboard handed to the clipboard manager" + took); return;
    case ClipboardHandOver::refused: log.log("📋 Clipboard not handed over: the clipboard manager refused it" + took); return;
    case ClipboardHandOver::timedOut:
        log.log("📋 Clipboard not handed over: the clipboard manager did not answer within " +
                std::to_string(clipboardHandOverLimit.count()) + " ms" + took);
        return;
    }
}

/// The helper lives on an X11 desktop: without a display Qt would abort with a message of its own.
/// Says so in one line instead. An explicit other Qt platform (offscreen, for tests) is left alone.
bool haveDisplay() {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName && *platformName && std::strncmp(platformName, "xcb", 3) != 0) return true;
    if (Display* display = XOpenDisplay(nullptr)) {
        XCloseDisplay(display);
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "VelmoraMacHelper: cannot open the X display%s%s%s; it needs an X11 desktop session.\n",
                 name && *name ? " \"" : "", name && *name ? name : " (DISPLAY is not set)", name && *name ? "\"" : "");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!haveDisplay()) return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoraMacHelper"));
    QApplication::setQuitOnLastWindowClosed(false);

    linux_backend::LinuxPlatformOptions options;
    options.identifier = helperIdentifier;
    // The helper never goes online itself (a missing model is fetched by a program of its own).
    platform::Platform::install(linux_backend::makeOfflineLinuxPlatform(options));
    auto& system = platform::Platform::current();
    // Qt Quick keeps compiled QML under the cache folder with the umask's modes: the folder is ours.
    platform::createPrivateDirectories(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString());

    // The app tells that the helper runs by this name; a second copy finds it taken and leaves.
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto reply = bus.interface()->registerService(QString::fromLatin1(helperIdentifier),
                                                      QDBusConnectionInterface::DontQueueService,
                                                      QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            system.systemLog->log("VelmoraMacHelper is already running; this copy quits");
            return 0;
        }
    }

    auto x11 = helper::linux_backend::X11Connection::open();
    auto desktop = helper::linux_backend::makeLinuxHelperPlatform(x11.get(), system.bundle.get());
    auto files = std::make_shared<helper::HelperFiles>(*system.containers, system.systemLog.get());
    auto log = std::make_shared<helper::HelperLog>(files, *system.systemLog, *system.clock);
    // A FIFO, a device or an oversized file where the helper reads one: said once per file.
    platform::setPlacedFileRefusalLog([log](const std::string& line) { log->log("⚠️ " + line); });
    // Whisper when a model is in the user's folder or can be fetched; pocketsphinx otherwise. Each
    // step of finding the model goes to the helper's log.
    system.speech = std::make_unique<linux_backend::WhisperSpeechEngineFactory>(
        system.containers->documentsDirectory(), [log](const std::string& line) { log->log(line); },
        std::move(system.speech), linux_backend::WhisperFactoryOptions::fromEnvironment());
    auto status = std::make_shared<helper::HelperStatusWriter>(files, *desktop.accessibility, *system.permissions,
                                                               *system.clock);
    auto inserter = helper::TextInserter::create({system.dispatch->main(), log, *desktop.workspace, *desktop.pasteboard,
                                                 *desktop.keyEvents, *desktop.elements, *desktop.accessibility});
    auto makeOverlay = [&system, &desktop]() -> std::shared_ptr<helper::DictationOverlay> {
        std::optional<std::filesystem::path> logo;
        if (system.bundle) logo = system.bundle->urlForResource("VLLogo", "png");
        return helper::OverlayWindow::create(*desktop.screens, system.dispatch->main(), logo);
    };
    helper::AppDelegateServices services{system, desktop, log, status, inserter, makeOverlay};
    // Speech is authorised on Linux once the model has loaded; the status file says so at once.
    auto* permissions = dynamic_cast<linux_backend::LinuxPermissions*>(system.permissions.get());
    helper::DictationServices dictationServices{*system.dispatch, *system.clock, *system.permissions, *system.audio,
                                                *system.speech, log, [permissions, status](bool created) {
                                                    if (permissions) permissions->setSpeechModelLoaded(created);
                                                    status->writeHelperStatus();
                                                }};
    theDelegate = helper::AppDelegate::create(std::move(services),
                                              std::make_unique<helper::DictationCoordinator>(dictationServices));

    // SIGTERM, SIGINT and SIGHUP (the session ending) end the event loop, so the termination steps
    // run as for "Quit Helper".
    linux_backend::onTerminationSignals(app, [&app] { app.quit(); });
    auto* fnMonitor = dynamic_cast<helper::linux_backend::XInputFlagsMonitor*>(desktop.flags.get());
    QTimer::singleShot(0, &app, [fnMonitor, log] {
        theDelegate->applicationDidFinishLaunching();
        // Which key Fn mode listens to is a Linux choice the user may not expect: say it once.
        if (fnMonitor && fnMonitor->isAvailable()) {
            const auto& fn = fnMonitor->fnKey();
            log->log("⌨️ Fn key: " + fn.name + " (" + fn.reason + "; VELMORA_FN_KEY=<keysym> chooses another)");
        }
    });
    // The sound server going away and coming back (a restart of PipeWire or PulseAudio) is in the log.
    // The watcher outlives main(): the gate closes before the main queue goes away.
    struct Gate {
        std::mutex mutex;
        platform::Queue* main;
    };
    auto gate = std::make_shared<Gate>();
    gate->main = &system.dispatch->main();
    linux_backend::observeCaptureServer([gate, log](const linux_backend::CaptureState& state) {
        using Server = linux_backend::CaptureState::Server;
        const char* line = state.server == Server::connected     ? "🔊 Sound server connected"
                           : state.server == Server::unreachable ? "🔇 Sound server gone — dictation waits for it to come back"
                           : state.server == Server::refused     ? "🔇 The sound server refuses this program"
                                                                 : nullptr;
        std::lock_guard lock(gate->mutex);
        if (line && gate->main) gate->main->async([log, line] { log->log(line); });
    });
    int rc = app.exec();
    {
        std::lock_guard lock(gate->mutex);
        gate->main = nullptr;
    }
    theDelegate->applicationWillTerminate();
    // The clipboard text the helper gave back (or the transcript it left there) would go with the
    // helper: a clipboard manager, where one runs, keeps it. A manager that does not answer holds the
    // quit up for at most this long.
    handOverClipboard(*log);
    theDelegate.reset();
    platform::setPlacedFileRefusalLog(nullptr);
    // Tasks handed to the main queue that the ended loop will never run (the banner's removal holds
    // its window) go now: left to the application's destructor, a window destroyed there waits on a
    // lock that the destructor holds, and the process never ends.
    QCoreApplication::removePostedEvents(nullptr);
    // Work still queued (the banner's removal holds its window) must go while Qt is still up.
    platform::Platform::install(nullptr);
    // A delay that ended meanwhile (the banner's removal, when the quit came within its 4 s) may have
    // handed its task to the main queue before the platform's timer thread stopped: that goes too.
    QCoreApplication::removePostedEvents(nullptr);
    return rc;
}
