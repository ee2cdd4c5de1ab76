// VelmoraiOS: the main app. One copy per session; it opens the shared state, launches the helper it
// carries, and runs the dictation service that the keyboard peer drives.
//
//   VelmoraiOS [velmora://activate | velmora://dictate]
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <future>

#include "App/DictationOverlay.hpp"
#include "App/VelmoraApp.hpp"
#include "BackgroundDictationService.hpp"
#include "Desktop/SingleInstance.hpp"
#include "ExpanderAccessible.hpp"
#include "ItemActionsAccessible.hpp"
#include "AppModels.hpp"
#include "HelperStatusModel.hpp"
#include "Screens.hpp"
#include "SettingsModel.hpp"
#include "ShellModel.hpp"
#include "Theme.hpp"
#include "TranscriptHistoryModel.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/TerminationSignals.hpp"
#include "velmora/platform/PlacedFiles.hpp"
#include "velmora/platform/PrivateFiles.hpp"

using namespace velmora;

namespace {

constexpr const char* appIdentifier = "com.vostrand.VelmoraiOS";

}  // namespace

int main(int argc, char** argv) {
    // The screens are flat (their shadows are drawn as rings, not shaders): Qt Quick's software
    // renderer draws them as they look with OpenGL, without loading OpenGL, the software rasteriser
    // and LLVM (some 100 MB resident in a session without a GPU). Before the first window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraiOS"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QStringList urls;
    for (const auto& argument : app.arguments().mid(1))
        if (argument.startsWith(QStringLiteral("velmora:"))) urls << argument;

    // A second copy hands its URL over and leaves before it touches anything shared.
    desktop::SingleInstance instance;
    if (desktop::SingleInstance::hasBus() && !instance.claim()) {
        if (desktop::SingleInstance::forward(urls)) return 0;
        std::fprintf(stderr, "VelmoraiOS: another copy owns %s but does not answer\n",
                     desktop::SingleInstance::serviceName);
        return 1;
    }

    linux_backend::LinuxPlatformOptions options;
    options.identifier = appIdentifier;
    options.audioSession = true;
    options.speechAuthorizedByInstalledModel = true;
    options.speechRecognizer = true;
    // The model is most of what the app holds (some 90 MB); between bursts of dictation it goes, and
    // the next recording's first second covers its load.
    options.recognizerIdleRelease = std::chrono::seconds(60);
    platform::Platform::install(linux_backend::makeLinuxPlatform(options));
    auto& system = platform::Platform::current();
    // Qt Quick keeps compiled QML under the cache folder with the umask's modes: the folder is ours.
    platform::createPrivateDirectories(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString());
    // A FIFO, a device or an oversized file where the app reads one: said once per file.
    platform::setPlacedFileRefusalLog([log = system.systemLog.get()](const std::string& line) { log->log(line); });

    // Stops the program with its message when the app group's suite can't be opened.
    auto& defaults = SharedDefaults::shared();
    VelmoraApp velmora(system, defaults,
                       {[] { BackgroundDictationService::shared(); },
                        [] { BackgroundDictationService::shared().handleForeground(); },
                        [] { BackgroundDictationService::shared().handleBackground(); },
                        [] { BackgroundDictationService::shared().warmUp(); }});
    velmora.start();
    DictationOverlay overlay([]() -> BackgroundDictationService& { return BackgroundDictationService::shared(); },
                             defaults, system.dispatch->main(),
                             {[](const std::string& text) {
                                  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                              },
                              [&system] { SharedDefaults::openAppSettings(*system.urls); }});

    // Transcripts that an earlier run could not store (a full disk) and kept in a recovery file.
    if (auto recovered = TranscriptHistoryStore::shared().recoverUnsaved())
        defaults.appendDebugLog("APP: ♻️ Recovered " + std::to_string(recovered) +
                                " transcript(s) that an earlier run could not store");
    if (TranscriptHistoryStore::shared().hasUnsavedChanges()) BackgroundDictationService::shared().scheduleHistoryRetry();

    // The window: the app's own theme over the plain control style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    screens::Theme theme;
    theme.followDesktop();
    screens::AppModels models;
    models.setHelperStatus(new screens::HelperStatusModel(system));
    models.setHistory(new screens::TranscriptHistoryModel(TranscriptHistoryStore::shared(), system.dispatch->main()));
    models.setSettings(new screens::SettingsModel(std::make_unique<SettingsState>(
        system, defaults, DarwinNotificationCenter::shared(), SharedStateManager::shared(), TranscriptHistoryStore::shared())));
    auto* shell = new screens::ShellModel(velmora, overlay);
    models.setShell(shell);
    QGuiApplication::setWindowIcon(screens::appIcon(*system.bundle));
    QQmlApplicationEngine engine;
    screens::registerScreens(engine, theme);
    engine.setInitialProperties({{QStringLiteral("models"), QVariant::fromValue(&models)}});
    engine.load(QUrl(QStringLiteral("qrc:/velmora/imports/Velmora/Screens/MainWindow.qml")));
    if (engine.rootObjects().isEmpty()) {
        system.systemLog->log("VelmoraiOS: the window could not be built");
        return 1;
    }
    // Qt Quick's own accessibility factory is in place now: ours go before it.
    screens::installExpanderAccessibility();
    screens::installItemActionsAccessibility();
    shell->followWindow(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
    // URLs handed over by a later start, and this start's own, once the window is there.
    instance.setHandlers([shell](const std::string& url) { shell->handleOpenURL(QString::fromStdString(url)); },
                         [shell] { shell->raiseWindow(); });
    for (const auto& url : urls) QTimer::singleShot(0, shell, [shell, url] { shell->handleOpenURL(url); });

    // SIGTERM, SIGINT and SIGHUP tell the app it is about to end (the dictation session is torn down)
    // and end the event loop.
    linux_backend::onTerminationSignals(app, [&app, &system] {
        system.notifications->post(BackgroundDictationService::willTerminateNotification);
        app.quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&system] {
        system.notifications->post(BackgroundDictationService::willTerminateNotification);
    });
    const int rc = app.exec();
    // Whatever the way out (quit, SIGTERM, SIGINT, SIGHUP): no transcript is left only in memory.
    BackgroundDictationService::shared().storeHistoryBeforeExit();

    // The teardown of the session's audio runs after whatever audio work was under way; let it finish.
    auto drained = std::make_shared<std::promise<void>>();
    BackgroundDictationService::shared().runAudioOperation([drained](OperationQueue::Done done) {
        drained->set_value();
        done();
    });
    drained->get_future().wait_for(std::chrono::seconds(3));
    BackgroundDictationService::releaseShared();
    platform::setPlacedFileRefusalLog(nullptr);
    platform::Platform::install(nullptr);
    return rc;
}
