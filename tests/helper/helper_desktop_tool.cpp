// A test peer for the helper's integration suite, on the real backends:
//   helper-desktop-tool shared-folder              the helper's shared folder
//   helper-desktop-tool set-hotkey fn|custom       writes the hotkey keys as the app's picker saves them
//   helper-desktop-tool keycode KEYSYM             the key code that carries KEYSYM now (0: none)
//   helper-desktop-tool grab SECONDS               holds Control+Shift+Space grabbed on the root window
//   helper-desktop-tool screenshot FILE            the whole screen as a PNG
//   helper-desktop-tool banner FILE                exit 0 when the launch banner is at the top centre of FILE
//   helper-desktop-tool clipboard-manager SECONDS [hang]
//                                                  a clipboard manager for SECONDS (see clipboardManager)
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <poll.h>

#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace velmora;

namespace {

int usage() {
    std::fputs("usage: helper-desktop-tool shared-folder | set-hotkey fn|custom | keycode KEYSYM | grab SECONDS |"
               " screenshot FILE | banner FILE | watch-banner SECONDS FILE | clipboard-manager SECONDS [hang]\n",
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
/// texts) shows the gray-to-purple gradient. How many of the probes there show it, in an image whose
/// top edge is the screen's and whose centre column is `cx`.
int bannerHits(const QImage& image, int cx, int& probes) {
    int hits = 0;
    probes = 0;
    for (int x = cx + 110; x <= cx + 160; x += 10) {
        for (int y = 12 + 20; y <= 12 + 36; y += 8) {
            QColor c = image.pixelColor(x, y);
            ++probes;
            bool gradient = c.red() >= 90 && c.red() <= 105 && c.green() >= 84 && c.green() <= 98 && c.blue() >= 92 &&
                            c.blue() <= 124 && c.blue() >= c.green();
            hits += gradient;
        }
    }
    return hits;
}

int banner(const char* file) {
    QImage image(QString::fromLocal8Bit(file));
    if (image.isNull()) return 3;
    int probes = 0;
    int hits = bannerHits(image, image.width() / 2, probes);
    std::printf("%d of %d probes show the banner\n", hits, probes);
    return hits == probes ? 0 : 1;
}

/// Looks at the banner's part of the screen every 50 ms until the banner shows there (exit 0) or
/// SECONDS pass (exit 1); FILE gets the last look. One process grabbing a small region keeps up with
/// a banner that shows for a few seconds, where a new screenshot program per look may not on a busy
/// machine.
int watchBanner(int argc, char** argv, double seconds, const char* file) {
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 3;
    const int left = screen->geometry().width() / 2 - 180;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int looks = 0;
    for (;;) {
        QImage image = screen->grabWindow(0, left, 0, 360, 80).toImage();
        ++looks;
        int probes = 0;
        int hits = image.isNull() ? 0 : bannerHits(image, 180, probes);
        const bool shown = probes > 0 && hits == probes;
        if (shown || std::chrono::steady_clock::now() >= end) {
            image.save(QString::fromLocal8Bit(file), "PNG");
            std::printf("%s after %d looks\n", shown ? "banner shown" : "no banner", looks);
            return shown ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

/// A clipboard manager as desktops run one (freedesktop ClipboardManager): it owns CLIPBOARD_MANAGER;
/// when the owner of CLIPBOARD converts CLIPBOARD_MANAGER to SAVE_TARGETS, it copies every target
/// that owner offers, takes CLIPBOARD over, serves the copy and answers the request. With "hang" it
/// takes the request and never answers (nor copies anything). Prints "managing" once it owns the
/// selection, then one line per event: "save requested by 0x…", "saved N targets: \"text\"" (the
/// UTF8_STRING copy), "save failed", "clipboard taken".
class ClipboardManager {
public:
    explicit ClipboardManager(Display* d) : d_(d) {
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, window_, PropertyChangeMask);
        for (const char* name : {"CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP",
                                 "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "INCR", "UTF8_STRING", "ATOM_PAIR",
                                 "VELMORA_SAVED", "VELMORA_TIME"})
            atoms_[name] = XInternAtom(d_, name, False);
    }
    ~ClipboardManager() { XDestroyWindow(d_, window_); }

    bool own() {
        XSetSelectionOwner(d_, atom("CLIPBOARD_MANAGER"), window_, timestamp());
        return XGetSelectionOwner(d_, atom("CLIPBOARD_MANAGER")) == window_;
    }

    /// Serves requests until `seconds` have passed or another program takes CLIPBOARD_MANAGER.
    void run(double seconds, bool hang) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!XPending(d_)) {
                pollfd fd{ConnectionNumber(d_), POLLIN, 0};
                ::poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(d_, &event);
            if (event.type == SelectionClear) {
                if (event.xselectionclear.selection == atom("CLIPBOARD_MANAGER")) return;
                if (event.xselectionclear.selection == atom("CLIPBOARD")) {
                    saved_.clear();
                    say("clipboard taken");
                }
            } else if (event.type == SelectionRequest) {
                const auto& request = event.xselectionrequest;
                if (request.selection == atom("CLIPBOARD_MANAGER") && request.target == atom("SAVE_TARGETS")) {
                    char line[64];
                    std::snprintf(line, sizeof line, "save requested by 0x%lx", request.requestor);
                    say(line);
                    if (!hang) save(request);
                } else if (request.selection == atom("CLIPBOARD")) {
                    serve(request);
                } else {
                    answer(request, None);
                }
            }
        }
    }

private:
    struct Target {
        Atom type;
        int format;
        unsigned long items;
        std::vector<unsigned char> bytes;
    };

    Atom atom(const char* name) { return atoms_.at(name); }
    static void say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    /// A server time stamp: the time of a change to our own window's property.
    Time timestamp() {
        XChangeProperty(d_, window_, atom("VELMORA_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        do XWindowEvent(d_, window_, PropertyChangeMask, &event);
        while (event.xproperty.atom != atom("VELMORA_TIME"));
        return event.xproperty.time;
    }

    /// The whole property `property` of `window` (deleted when `remove`), or nothing.
    std::optional<Target> readProperty(Window window, Atom property, bool remove) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, window, property, 0, LONG_MAX / 4, remove ? True : False, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success ||
            type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        // Xlib hands 32-bit items over as longs.
        std::size_t size = items * (format == 32 ? sizeof(long) : std::size_t(format / 8));
        Target target{type, format, items, std::vector<unsigned char>(data, data + size)};
        XFree(data);
        return target;
    }

    /// CLIPBOARD converted to `target`, as its owner answers within 2 s.
    std::optional<Target> fetch(Atom target) {
        XConvertSelection(d_, atom("CLIPBOARD"), target, atom("VELMORA_SAVED"), window_, CurrentTime);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        XEvent event;
        while (!XCheckTypedWindowEvent(d_, window_, SelectionNotify, &event)) {
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        if (event.xselection.property == None) return std::nullopt;
        auto value = readProperty(window_, atom("VELMORA_SAVED"), true);
        if (!value || value->type == atom("INCR")) return std::nullopt;  // large transfers: not needed here
        return value;
    }

    void save(const XSelectionRequestEvent& request) {
        saved_.clear();
        // The targets to keep: those the request names, or else all the owner offers.
        std::vector<Atom> wanted;
        std::optional<Target> list;
        if (request.property != None) list = readProperty(request.requestor, request.property, false);
        if (!list || list->items == 0) list = fetch(atom("TARGETS"));
        if (list && list->format == 32)
            wanted.assign(reinterpret_cast<const long*>(list->bytes.data()),
                          reinterpret_cast<const long*>(list->bytes.data()) + list->items);
        for (Atom target : wanted) {
            if (target == atom("TARGETS") || target == atom("MULTIPLE") || target == atom("TIMESTAMP") ||
                target == atom("SAVE_TARGETS") || target == atom("DELETE") || target == atom("INSERT_SELECTION") ||
                target == atom("INSERT_PROPERTY"))
                continue;
            if (auto value = fetch(target)) saved_[target] = std::move(*value);
        }
        if (saved_.empty()) {
            say("save failed");
            answer(request, None);
            return;
        }
        XSetSelectionOwner(d_, atom("CLIPBOARD"), window_, timestamp());
        std::string text;
        if (auto it = saved_.find(atom("UTF8_STRING")); it != saved_.end())
            text.assign(it->second.bytes.begin(), it->second.bytes.end());
        say("saved " + std::to_string(saved_.size()) + " targets: \"" + text + "\"");
        answer(request, request.property == None ? request.target : request.property);
    }

    void serve(const XSelectionRequestEvent& request) {
        Atom property = request.property == None ? request.target : request.property;
        if (request.target == atom("TARGETS")) {
            std::vector<long> targets{long(atom("TARGETS")), long(atom("TIMESTAMP"))};
            for (const auto& [target, value] : saved_) targets.push_back(long(target));
            XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
        } else if (auto it = saved_.find(request.target); it != saved_.end()) {
            XChangeProperty(d_, request.requestor, property, it->second.type, it->second.format, PropModeReplace,
                            it->second.bytes.data(), int(it->second.items));
        } else {
            property = None;
        }
        answer(request, property);
    }

    void answer(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Display* d_;
    Window window_;
    std::map<std::string, Atom> atoms_;
    std::map<Atom, Target> saved_;
};

int clipboardManager(double seconds, bool hang) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    int rc = 0;
    {
        ClipboardManager manager(d);
        if (manager.own()) {
            std::printf("managing\n");
            std::fflush(stdout);
            manager.run(seconds, hang);
        } else {
            rc = 1;
        }
    }
    XCloseDisplay(d);
    return rc;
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
    if (command == "watch-banner" && argc > 3) return watchBanner(argc, argv, std::atof(argv[2]), argv[3]);
    if (command == "clipboard-manager") return clipboardManager(std::atof(argv[2]), argc > 3 && std::string(argv[3]) == "hang");
    return usage();
}
