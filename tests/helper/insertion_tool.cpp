// Drives text insertion and the overlay against the real X server, and plays the text window they
// write into. Run inside scripts/desktop-session.
//   insertion-tool target OUTFILE [APP_ID]   a text field that writes its text to OUTFILE on every change
//   insertion-tool insert TEXT [SECONDS]     capture the focused app, insert TEXT, keep serving the clipboard
//   insertion-tool clipboard-get | clipboard-set TEXT SECONDS
//   insertion-tool overlay UNTIL [ERROR]     show the dictation overlay under the pointer until the file
//                                            UNTIL exists
//   insertion-tool pixel PNG X Y             print the colour of one pixel
//   insertion-tool empty-key-codes           print how many key codes the keyboard map leaves empty
// SIGTERM ends a command as its time running out would.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "HelperLog.hpp"
#include "OverlayWindow.hpp"
#include "TextInserter.hpp"
#include "velmora/helper/linux/LinuxHelperPlatform.hpp"
#include "velmora/helper/linux/X11Keyboard.hpp"
#include "velmora/helper/linux/X11TextInput.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/TerminationSignals.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace velmora;

namespace {

int usage() {
    std::fputs("usage: insertion-tool target OUTFILE [APP_ID] | insert TEXT [SECONDS] | clipboard-get |"
               " clipboard-set TEXT SECONDS | overlay UNTIL [ERROR] | empty-key-codes\n",
               stderr);
    return 2;
}

void runFor(double seconds) {
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
}

int target(const QString& outFile, const QString& appId) {
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Velmora target"));
    field.setAccessibleName(QStringLiteral("Velmora target field"));
    field.resize(700, 60);
    field.move(40, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [outFile](const QString& text) {
        QFile out(outFile);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(text.toUtf8());
    });
    field.show();
    if (!appId.isEmpty()) {
        // The application id as GTK programs publish it, which the helper reads as the identifier.
        Display* d = XOpenDisplay(nullptr);
        if (d) {
            auto bytes = appId.toUtf8();
            XChangeProperty(d, Window(field.winId()), XInternAtom(d, "_GTK_APPLICATION_ID", False),
                            XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
            XCloseDisplay(d);
        }
    }
    field.activateWindow();
    field.setFocus();
    std::printf("ready %lld\n", QCoreApplication::applicationPid());
    std::fflush(stdout);
    return QApplication::exec();
}

struct Helper {
    std::unique_ptr<platform::Platform> system;
    std::unique_ptr<helper::linux_backend::X11Connection> x11;
    helper::platform::HelperPlatform desktop;
    std::shared_ptr<helper::HelperLog> log;
    Helper() {
        linux_backend::LinuxPlatformOptions options;
        options.identifier = "com.vostrand.VelmoraMacHelper";
        system = linux_backend::makeLinuxPlatform(options);
        x11 = helper::linux_backend::X11Connection::open();
        desktop = helper::linux_backend::makeLinuxHelperPlatform(x11.get(), system->bundle.get());
        auto files = std::make_shared<helper::HelperFiles>(*system->containers);
        log = std::make_shared<helper::HelperLog>(files, *system->systemLog, *system->clock);
    }
};

int insert(const std::string& text, double seconds) {
    Helper h;
    auto inserter = helper::TextInserter::create({h.system->dispatch->main(), h.log, *h.desktop.workspace,
                                                  *h.desktop.pasteboard, *h.desktop.keyEvents, *h.desktop.elements,
                                                  *h.desktop.accessibility});
    if (auto* keys = dynamic_cast<helper::linux_backend::X11KeyEvents*>(h.desktop.keyEvents.get()))
        std::printf("spare key codes: %zu\n", keys->spareKeyCount());
    inserter->captureFocusTarget();
    inserter->insert(text);
    std::printf("inserting from %s\n", inserter->capturedAppName().c_str());
    std::fflush(stdout);
    runFor(seconds);
    // Steps the ended loop will not run go while the backends they use are still there.
    QCoreApplication::removePostedEvents(nullptr);
    return 0;
}

/// Whether the overlay's pulsing dot changes size within `seconds` (as soon as it does).
bool pulseMoves(double seconds) {
    QQuickItem* dot = nullptr;
    for (QWindow* w : QGuiApplication::allWindows())
        if (auto* view = qobject_cast<QQuickView*>(w); view && view->title() == QStringLiteral("Velmora Overlay"))
            if (view->rootObject()) dot = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("pulse"));
    if (!dot) return false;
    const double before = dot->scale();
    QElapsedTimer clock;
    clock.start();
    while (dot->scale() == before && clock.elapsed() < qint64(seconds * 1000)) runFor(0.02);
    return dot->scale() != before;
}

/// Runs the event loop until `file` exists (checked every 50 ms), at most a minute.
void runUntilExists(const std::string& file) {
    QElapsedTimer clock;
    clock.start();
    while (!std::filesystem::exists(file) && clock.elapsed() < 60000) runFor(0.05);
}

int overlay(const std::string& until, const char* error) {
    Helper h;
    std::optional<std::filesystem::path> logo;
    if (h.system->bundle) logo = h.system->bundle->urlForResource("VLLogo", "png");
    auto window = helper::OverlayWindow::create(*h.desktop.screens, h.system->dispatch->main(), logo);
    window->positionOnMouseScreen();
    window->orderFrontRegardless();
    window->update("Listening…");
    if (error) window->showError(error);
    auto f = window->panel()->frame();
    std::printf("overlay %g %g %g %g\n", f.x, f.y, f.width, f.height);
    std::fflush(stdout);
    // A busy machine may hold the animation back for a while: moving at all is what counts.
    std::printf("pulse while shown: %s\n", pulseMoves(10) ? "moving" : "still");
    std::fflush(stdout);
    runUntilExists(until);
    std::printf("visible %d\n", window->panel()->isVisible() ? 1 : 0);
    window->hide();
    runFor(0.5);
    std::printf("visible after hide %d\n", window->panel()->isVisible() ? 1 : 0);
    std::printf("pulse after hide: %s\n", pulseMoves(0.5) ? "moving" : "still");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    linux_backend::onTerminationSignals(app, [] { QCoreApplication::quit(); });
    if (command == "target" && argc >= 3) return target(QString::fromLocal8Bit(argv[2]), argc > 3 ? argv[3] : "");
    if (command == "insert" && argc >= 3) return insert(argv[2], argc > 3 ? std::atof(argv[3]) : 2.0);
    if (command == "clipboard-get") {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        std::printf("%s\n", data && data->hasText() ? data->text().toUtf8().constData() : "<none>");
        return 0;
    }
    if (command == "clipboard-set" && argc >= 4) {
        QApplication::clipboard()->setText(QString::fromUtf8(argv[2]));
        runFor(std::atof(argv[3]));
        return 0;
    }
    if (command == "pixel" && argc >= 5) {
        QImage image(QString::fromLocal8Bit(argv[2]));
        if (image.isNull()) return 3;
        QColor c = image.pixelColor(std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("%d %d %d\n", c.red(), c.green(), c.blue());
        return 0;
    }
    if (command == "empty-key-codes") {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return 3;
        int minCode = 0, maxCode = 0, perCode = 0, empty = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        for (int code = minCode; map && code <= maxCode; ++code) {
            bool none = true;
            for (int i = 0; i < perCode; ++i) none = none && map[(code - minCode) * perCode + i] == NoSymbol;
            empty += none ? 1 : 0;
        }
        if (map) XFree(map);
        XCloseDisplay(d);
        std::printf("%d\n", empty);
        return 0;
    }
    if (command == "overlay" && argc >= 3) return overlay(argv[2], argc > 3 ? argv[3] : nullptr);
    return usage();
}
