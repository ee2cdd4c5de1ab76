// A test peer for the helper's integration suite, on the real backends:
//   helper-desktop-tool shared-folder              the helper's shared folder
//   helper-desktop-tool set-hotkey fn|custom       writes the hotkey keys as the app's picker saves them
//   helper-desktop-tool keycode KEYSYM             the key code that carries KEYSYM now (0: none)
//   helper-desktop-tool grab SECONDS               holds Control+Shift+Space grabbed on the root window
//   helper-desktop-tool screenshot FILE            the whole screen as a PNG
//   helper-desktop-tool banner FILE                exit 0 when the launch banner is at the top centre of FILE
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace velmora;

namespace {

int usage() {
    std::fputs("usage: helper-desktop-tool shared-folder | set-hotkey fn|custom | keycode KEYSYM | grab SECONDS |"
               " screenshot FILE | banner FILE\n",
               stderr);
    return 2;
}

std::unique_ptr<platform::Platform> makePlatform() {
    linux_backend::LinuxPlatformOptions options;
    options.identifier = "com.vostrand.VelmoraHelperTests";
    options.darwinNotifications = false;
    return linux_backend::makeLinuxPlatform(options);
}

int setHotkey(const std::string& mode) {
    if (mode != "fn" && mode != "custom") return usage();
    auto p = makePlatform();
    auto suite = p->defaults->suite(SharedDefaults::appGroupIdentifier);
    if (!suite) return 3;
    suite->setString("globalHotkeyMode", mode);
    if (mode == "custom") {
        suite->setInteger("globalHotkeyKeyCode", 49);
        suite->setInteger("globalHotkeyModifiers", 768);
    }
    suite->setString("globalHotkeyDescription", mode == "custom" ? "⌘⇧Space" : "Fn");
    return 0;
}

int keycode(const char* name) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    KeySym sym = XStringToKeysym(name);
    std::printf("%d\n", sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym));
    XCloseDisplay(d);
    return 0;
}

int grab(double seconds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XGrabKey(d, XKeysymToKeycode(d, XK_space), ControlMask | ShiftMask, DefaultRootWindow(d), True, GrabModeAsync,
             GrabModeAsync);
    XSync(d, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    XCloseDisplay(d);
    return 0;
}

int screenshot(int argc, char** argv, const char* file) {
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 3;
    return screen->grabWindow(0).save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

/// The banner's card spans 360 × 56 at the top centre, 12 below the top; its right part (past the
/// texts) shows the gray-to-purple gradient.
int banner(const char* file) {
    QImage image(QString::fromLocal8Bit(file));
    if (image.isNull()) return 3;
    int cx = image.width() / 2;
    int hits = 0, probes = 0;
    for (int x = cx + 110; x <= cx + 160; x += 10) {
        for (int y = 12 + 20; y <= 12 + 36; y += 8) {
            QColor c = image.pixelColor(x, y);
            ++probes;
            bool gradient = c.red() >= 90 && c.red() <= 105 && c.green() >= 84 && c.green() <= 98 && c.blue() >= 92 &&
                            c.blue() <= 124 && c.blue() >= c.green();
            hits += gradient;
        }
    }
    std::printf("%d of %d probes show the banner\n", hits, probes);
    return hits == probes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "shared-folder") {
        auto p = makePlatform();
        std::printf("%s\n", SharedDefaults::sharedFolderURL(*p->containers).c_str());
        return 0;
    }
    if (argc < 3) return usage();
    if (command == "set-hotkey") return setHotkey(argv[2]);
    if (command == "keycode") return keycode(argv[2]);
    if (command == "grab") return grab(std::atof(argv[2]));
    if (command == "screenshot") return screenshot(argc, argv, argv[2]);
    if (command == "banner") return banner(argv[2]);
    return usage();
}
