// The clipboard through Qt: the helper owns the X11 CLIPBOARD selection and serves it for as long
// as it runs (on X11 a selection is gone once its owner exits).
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "velmora/helper/linux/LinuxHelperPlatform.hpp"

// After Qt: Xlib defines macros (None, Bool, Status) that Qt headers use as names.
#include <X11/Xlib.h>

namespace velmora::helper::linux_backend {

namespace {

class QtPasteboard : public platform::Pasteboard {
public:
    std::optional<std::string> string() const override {
        auto* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::nullopt;
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    void clearContents() override {
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
    }
    bool setString(const std::string& text) override {
        auto* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return true;
    }
};

}  // namespace

std::unique_ptr<platform::Pasteboard> makeQtPasteboard() { return std::make_unique<QtPasteboard>(); }

ClipboardHandOver handOverClipboard(std::chrono::milliseconds limit) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->ownsClipboard()) return ClipboardHandOver::nothingOwned;
    // A connection of our own carries the request, so that the manager's answer comes to us and
    // not into Qt's connection, which serves the manager's reads meanwhile.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return ClipboardHandOver::noManager;
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    if (XGetSelectionOwner(display, manager) == None) {
        XCloseDisplay(display);
        return ClipboardHandOver::noManager;
    }
    Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The property names no targets (it does not exist): the manager keeps every target offered.
    XConvertSelection(display, manager, XInternAtom(display, "SAVE_TARGETS", False),
                      XInternAtom(display, "VELMORA_SAVE_TARGETS", False), requestor, CurrentTime);
    XFlush(display);

    auto result = ClipboardHandOver::timedOut;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The hand-over is done once the manager owns the clipboard (Qt has seen it taken); a refusal, or
    // a manager that went away, ends it early.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!clipboard->ownsClipboard()) {
            result = ClipboardHandOver::handedOver;
            loop.quit();
            return;
        }
        XEvent event;
        bool refused = XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event) &&
                       event.xselection.property == None;
        if (refused || XGetSelectionOwner(display, manager) == None) {
            result = ClipboardHandOver::refused;
            loop.quit();
        }
    });
    deadline.start(limit);
    check.start(10);
    loop.exec();

    if (result != ClipboardHandOver::handedOver && clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
    XDestroyWindow(display, requestor);
    XCloseDisplay(display);
    return result;
}

}  // namespace velmora::helper::linux_backend
