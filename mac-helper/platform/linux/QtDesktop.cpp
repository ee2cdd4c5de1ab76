// Tray icon, floating panels, screens, workspace, application and trust on Qt and X11.
#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>

#include "Symbols.hpp"
#include "velmora/helper/linux/LinuxHelperPlatform.hpp"
#include "velmora/helper/linux/QtOverlayPanel.hpp"
#include "velmora/helper/linux/QuickPanelWindow.hpp"
#include "velmora/helper/linux/X11TextInput.hpp"
#include "velmora/helper/linux/X11Keyboard.hpp"
#include "velmora/platform/Environment.hpp"
#include "velmora/platform/PlacedFiles.hpp"

// Last: Xlib defines macros (None, Bool, Status) that Qt headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora::helper::linux_backend {

namespace {

// Desktop entries and mimeapps.list are a few KiB.
constexpr std::size_t kMaxDesktopFileBytes = 256 * 1024;

// Passes the three components to QColor unchanged; alpha stays fully opaque.
QColor qColor(const platform::Color& c) { return QColor(c.red, c.green, c.blue); }

// One tray icon with its menu. The menu is owned here because QSystemTrayIcon does not take
// ownership of its context menu.
class QtStatusItem : public platform::StatusItem {
public:
    QtStatusItem() : tray_(std::make_unique<QSystemTrayIcon>()) {}
    // Calling this again replaces watch_, which drops the earlier timer and its callback.
    void whenButtonAppears(std::function<void()> appeared) override {
        // Neither kind of tray (StatusNotifier on the session bus, XEmbed on the X screen) tells a
        // program that it arrived; asking once a second costs one small query.
        watch_ = std::make_unique<QTimer>();
        // Captures `this`, so the item must outlive the timer; the timer is owned by watch_ and
        // dies with the item.
        QObject::connect(watch_.get(), &QTimer::timeout, [this, appeared = std::move(appeared)] {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            watch_->stop();
            // Qt picks the kind of tray when the icon is made: make it again now that there is one.
            tray_ = std::make_unique<QSystemTrayIcon>();
            if (menu_) tray_->setContextMenu(menu_.get());
            appeared();
            // The reset is deferred because this code runs inside watch_'s own timeout handler,
            // and destroying the timer there would destroy the running lambda. With tray_ as the
            // context object, the reset is dropped if that icon is replaced first.
            QTimer::singleShot(0, tray_.get(), [this] { watch_.reset(); });
        });
        watch_->start(1000);
    }
    // Asked anew on each call, so the answer changes once a tray starts.
    bool hasButton() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // Must come before setMenu for the menu to get the accessible name, since only setMenu reads
    // description_.
    void setButtonSymbol(const std::string& symbolName, const std::string& description) override {
        // The tray has no template rendering and does not say what colour it is: the symbol is drawn
        // in a light grey ringed with a dark outline, which reads on light and dark panels alike.
        QIcon icon;
        // Six sizes, so the tray can pick the one nearest its panel height without rescaling a
        // single bitmap.
        for (int size : {16, 22, 24, 32, 48, 64})
            icon.addPixmap(QPixmap::fromImage(velmora::ui::outlinedSymbol(QString::fromStdString(symbolName), size,
                                                                          QColor(235, 235, 235), QColor(40, 40, 46))));
        tray_->setIcon(icon);
        description_ = QString::fromStdString(description);
        // The icon becomes visible only here; setMenu and setToolTip alone do not show it.
        tray_->show();
    }
    // Has no effect, because the symbol is always drawn with its own colours and outline.
    void setImageIsTemplate(bool) override {}
    void setToolTip(const std::string& toolTip) override { tray_->setToolTip(QString::fromStdString(toolTip)); }
    // Each call builds a whole new menu, replacing the earlier one and its actions.
    void setMenu(platform::Menu items) override {
        menu_ = std::make_unique<QMenu>();
        menu_->setAccessibleName(description_);
        for (auto& item : items) {
            if (item.isSeparator) {
                menu_->addSeparator();
                continue;
            }
            QAction* action = menu_->addAction(QString::fromStdString(item.title));
            // The command modifier becomes Ctrl: a keyEquivalent of "q" gives the shortcut Ctrl+Q.
            if (!item.keyEquivalent.empty())
                action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item.keyEquivalent).toUpper()));
            // A copy of the action is captured, so the connection owns it; an empty action makes
            // the menu entry do nothing.
            auto callback = item.action;
            QObject::connect(action, &QAction::triggered, [callback] {
                if (callback) callback();
            });
        }
        tray_->setContextMenu(menu_.get());
    }

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QTimer> watch_;
    QString description_;
};

class QtStatusBar : public platform::StatusBar {
public:
    // The length is ignored, and each call makes a separate tray icon.
    std::unique_ptr<platform::StatusItem> statusItem(double) override { return std::make_unique<QtStatusItem>(); }
};

/// Serves the banner's pictures: "logo" (the bundle's logo, scaled and rounded) and
/// "symbol/<name>/<#rrggbb>".
class BannerImages : public QQuickImageProvider {
public:
    // The QML engine takes ownership of the provider, so the logo copy lives as long as the
    // engine.
    explicit BannerImages(QImage logo) : QQuickImageProvider(QQuickImageProvider::Image), logo_(std::move(logo)) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        // At scale 2 the logo is drawn 64 px wide with a 16 px corner radius, and a symbol is
        // drawn 44 px wide.
        const int scale = 2;  // crisp on dense screens; QML scales it to its item
        QImage image;
        if (id == QLatin1String("logo")) {
            image = velmora::ui::roundedImage(logo_, 32 * scale, 8 * scale);
        } else if (id.startsWith(QLatin1String("symbol/"))) {
            // "symbol/<name>/<#rrggbb>" splits into exactly three parts; a name or colour with an
            // extra slash gives a null image, as does any unknown id.
            auto parts = id.split(QLatin1Char('/'));
            if (parts.size() == 3) image = velmora::ui::drawSymbol(parts[1], 22 * scale, QColor(parts[2]));
        }
        // Reports the size as drawn, before any scaling to the requested size.
        if (size) *size = image.size();
        // Scales to exactly the requested width and height, ignoring aspect ratio.
        if (requested.isValid() && !image.isNull()) image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }

private:
    QImage logo_;
};

class QuickPanel : public QuickPanelWindow<platform::Panel> {
public:
    QuickPanel(const platform::Rect& rect, const platform::LaunchBannerContent& content) {
        QImage logo;
        // A missing or unreadable PNG leaves the image null, and logoSource below is then empty.
        if (content.logo) logo.load(QString::fromStdString(content.logo->string()), "PNG");
        view_.engine()->addImageProvider(QStringLiteral("banner"), new BannerImages(logo));
        // Set before load so the QML root object has these values when it is created.
        view_.setInitialProperties({
            {"primaryGray", qColor(content.primaryGray)},
            {"tertiaryPurple", qColor(content.tertiaryPurple)},
            {"accentOrange", qColor(content.accentOrange)},
            {"logoSource", logo.isNull() ? QString() : QStringLiteral("image://banner/logo")},
            {"symbolSource",
             QStringLiteral("image://banner/symbol/waveform.circle.fill/") + qColor(content.accentOrange).name()},
        });
        load(QStringLiteral("qrc:/velmora/helper/LaunchBanner.qml"), QStringLiteral("Velmora"), rect);
    }

protected:
    QQuickView& view() override { return view_; }
    const QQuickView& view() const override { return view_; }

private:
    QQuickView view_;
};

class QtScreens : public platform::Screens {
public:
    // availableGeometry leaves out panels and docks, so this is the area a window may use.
    std::optional<platform::Rect> mainScreenVisibleFrame() const override {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        auto g = screen->availableGeometry();
        return platform::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    std::shared_ptr<platform::Panel> makeLaunchBannerPanel(const platform::Rect& rect,
                                                           const platform::LaunchBannerContent& content) override {
        // Without any screen, no window is created and the caller gets null.
        if (!QGuiApplication::primaryScreen()) return nullptr;
        return std::make_shared<QuickPanel>(rect, content);
    }
    // The first rect is the whole screen and the second is its usable part, both in Qt's logical
    // coordinates.
    static platform::Screen describe(const QScreen* screen) {
        auto f = screen->geometry();
        auto v = screen->availableGeometry();
        return {{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                {double(v.x()), double(v.y()), double(v.width()), double(v.height())}};
    }
    std::vector<platform::Screen> screens() const override {
        std::vector<platform::Screen> out;
        for (auto* screen : QGuiApplication::screens()) out.push_back(describe(screen));
        return out;
    }
    std::optional<platform::Screen> mainScreen() const override {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        return describe(screen);
    }
    platform::Point mouseLocation() const override {
        auto p = QCursor::pos();
        return {double(p.x()), double(p.y())};
    }
    std::shared_ptr<platform::OverlayPanel> makeOverlayPanel(const platform::Rect& rect,
                                                             const platform::OverlayCardStyle& style) override {
        if (!QGuiApplication::primaryScreen()) return nullptr;
        return makeQtOverlayPanel(rect, style);
    }
};

/// Applications are bundle folders. The app carries the helper inside its own bundle, so the app
/// that this helper belongs to is the bundle four levels up from the helper's.
class BundleWorkspace : public platform::Workspace {
public:
    // Without an X connection, apps_ stays null: frontmostApplication and runningApplication
    // return nullopt, and activate returns false.
    BundleWorkspace(const velmora::platform::Bundle* own, X11Connection* connection) : own_(own) {
        if (connection) apps_ = std::make_unique<X11Applications>(*connection);
    }
    std::optional<platform::RunningApplication> frontmostApplication() const override {
        return apps_ ? apps_->frontmostApplication() : std::nullopt;
    }
    std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) const override {
        return apps_ ? apps_->runningApplication(pid) : std::nullopt;
    }
    bool activate(std::int32_t pid) override { return apps_ && apps_->activate(pid); }
    // Only two identifiers resolve: this bundle's own, or the one in the enclosing bundle's
    // Info.plist.
    std::optional<std::filesystem::path> urlForApplication(const std::string& identifier) const override {
        if (!own_) return std::nullopt;
        auto ownURL = own_->bundleURL();
        if (own_->bundleIdentifier() == identifier) return ownURL;
        // Four parent steps take …/A.app/Contents/p/q/B.app to …/A.app. Any other layout fails the
        // .app extension check and yields nullopt.
        auto outer = ownURL.parent_path().parent_path().parent_path().parent_path();
        if (outer.extension() != ".app") return std::nullopt;
        auto info = own_->readDictionary(outer / "Contents" / "Info.plist");
        if (!info) return std::nullopt;
        auto it = info->find("CFBundleIdentifier");
        if (it == info->end()) return std::nullopt;
        auto* value = std::get_if<std::string>(&it->second);
        // A missing key or a non-string value yields nullopt, just like a different identifier.
        if (!value || *value != identifier) return std::nullopt;
        return outer;
    }
    // Starts the Contents/MacOS program of the bundle directly, with the filtered environment from
    // startWithoutSecrets.
    bool openApplication(const std::filesystem::path& bundleURL) override {
        std::error_code ec;
        auto macos = bundleURL / "Contents" / "MacOS";
        if (!std::filesystem::is_directory(macos, ec)) return false;
        std::string name;
        // Without own_, Info.plist is not read and the directory scan below picks the program.
        if (own_) {
            if (auto info = own_->readDictionary(bundleURL / "Contents" / "Info.plist")) {
                auto it = info->find("CFBundleExecutable");
                if (it != info->end())
                    if (auto* value = std::get_if<std::string>(&it->second)) name = *value;
            }
        }
        std::filesystem::path program;
        if (!name.empty()) {
            program = macos / name;
        } else {
            // Keeps the last regular file the iteration yields, and directory iteration order is
            // unspecified. A read error ends the loop and leaves program as far as it got.
            for (auto& entry : std::filesystem::directory_iterator(macos, ec))
                if (entry.is_regular_file()) program = entry.path();
        }
        // Fails when no candidate was found or it is not executable for this user.
        if (program.empty() || !QFileInfo(QString::fromStdString(program.string())).isExecutable()) return false;
        return startWithoutSecrets(QString::fromStdString(program.string()), {});
    }
    bool openTextEditor() override {
        // Tries the mimeapps.list handlers in priority order, stopping at the first one whose
        // program starts. Handlers without a usable Exec line are skipped.
        for (const auto& id : plainTextHandlers())
            if (auto command = desktopEntryCommand(id); !command.isEmpty())
                if (startWithoutSecrets(command.takeFirst(), command)) return true;
        // No handler registered: the usual editors, where installed.
        for (const char* name : {"gnome-text-editor", "gedit", "mousepad", "kate", "kwrite", "pluma", "xed",
                                 "featherpad", "l3afpad", "leafpad", "geany"})
            if (startWithoutSecrets(QString::fromLatin1(name), {})) return true;
        // Reached only when no handler and none of the listed names could be started.
        return false;
    }

    /// Starts a program on its own with our environment, less any secret of the deployment.
    static bool startWithoutSecrets(const QString& program, const QStringList& arguments) {
        // startDetached runs the child independently of this QProcess, so the child keeps running
        // when `process` goes out of scope here.
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        // Starts from an empty environment, so the child sees only the entries listed by
        // childEnvironmentEntries, not everything this process has.
        QProcessEnvironment environment;
        for (const auto& entry : velmora::platform::childEnvironmentEntries()) {
            // Splits at the first '=': "K=a=b" gives key K and value "a=b". An entry without '='
            // gets an empty value.
            auto eq = entry.find('=');
            environment.insert(QString::fromStdString(entry.substr(0, eq)),
                               QString::fromStdString(eq == std::string::npos ? "" : entry.substr(eq + 1)));
        }
        process.setProcessEnvironment(environment);
        return process.startDetached();
    }

private:
    /// The XDG configuration and data folders, most important first.
    static std::vector<std::filesystem::path> xdgDirs(const char* homeVariable, const char* homeDefault,
                                                      const char* dirsVariable, const char* dirsDefault) {
        // With XDG_DATA_HOME unset and HOME=/h, the data call yields /h/.local/share,
        // /usr/local/share and /usr/share. With HOME also unset, the user entry is left out.
        std::vector<std::filesystem::path> out;
        const char* home = std::getenv(homeVariable);
        const char* userHome = std::getenv("HOME");
        if (home && *home) out.emplace_back(home);
        else if (userHome) out.push_back(std::filesystem::path(userHome) / homeDefault);
        const char* dirs = std::getenv(dirsVariable);
        // An empty variable counts as unset, and empty entries such as "a::b" are skipped.
        auto list = QString::fromLocal8Bit(dirs && *dirs ? dirs : dirsDefault).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const auto& dir : list) out.emplace_back(dir.toStdString());
        return out;
    }
    static std::vector<std::filesystem::path> applicationDirs() {
        std::vector<std::filesystem::path> out;
        for (auto& dir : xdgDirs("XDG_DATA_HOME", ".local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
            out.push_back(dir / "applications");
        return out;
    }
    /// The desktop entries registered as the default handlers of text/plain (mimeapps.list), in order.
    static std::vector<std::string> plainTextHandlers() {
        // The order is config home, config dirs, then each applications folder. Handlers are tried
        // in this order, and an id found in several files stays in the list more than once.
        std::vector<std::filesystem::path> lists;
        for (auto& dir : xdgDirs("XDG_CONFIG_HOME", ".config", "XDG_CONFIG_DIRS", "/etc/xdg"))
            lists.push_back(dir / "mimeapps.list");
        for (auto& dir : applicationDirs()) lists.push_back(dir / "mimeapps.list");
        std::vector<std::string> out;
        for (auto& list : lists) {
            // Only a small regular file: a FIFO in its place would hold the test paste up for ever. The
            // bytes read are the ones parsed: the path is never opened again after the check.
            auto read = velmora::platform::readPlacedFile(list, kMaxDesktopFileBytes);
            // An unreadable, missing, oversized or non-regular file is skipped without failing the
            // whole search.
            if (!read.ok()) continue;
            for (auto& id : plainTextHandlersIn(QString::fromUtf8(read.bytes.data(), static_cast<qsizetype>(read.bytes.size()))))
                out.push_back(id.toStdString());
        }
        return out;
    }
    /// The ids that a mimeapps.list text lists for text/plain under [Default Applications], in order.
    static QStringList plainTextHandlersIn(const QString& text) {
        QStringList ids;
        bool inDefaults = false;
        for (const auto& raw : text.split(QLatin1Char('\n'))) {
            auto line = raw.trimmed();
            // Any other section header ends [Default Applications], so keys after it are ignored.
            if (line.startsWith(QLatin1Char('['))) {
                inDefaults = line == QStringLiteral("[Default Applications]");
                continue;
            }
            const auto equals = line.indexOf(QLatin1Char('='));
            if (!inDefaults || equals < 0 || line.left(equals).trimmed() != QStringLiteral("text/plain")) continue;
            // "text/plain=a.desktop;b.desktop," gives "a.desktop" and "b.desktop"; the empty
            // pieces are dropped.
            for (auto& id : line.mid(equals + 1).split(QRegularExpression(QStringLiteral("[;,]"))))
                if (!id.trimmed().isEmpty()) ids << id.trimmed();
        }
        return ids;
    }
    /// The command of a desktop entry (its Exec line without field codes), or empty.
    static QStringList desktopEntryCommand(const std::string& id) {
        // The first data folder holding a readable entry with an Exec line wins. A file without
        // one lets the search go on to the next folder.
        for (auto& dir : applicationDirs()) {
            auto entry = velmora::platform::readPlacedFile(dir / id, kMaxDesktopFileBytes);
            if (!entry.ok()) continue;
            bool inEntry = false;
            for (const auto& raw : QString::fromUtf8(entry.bytes.data(), static_cast<qsizetype>(entry.bytes.size()))
                                       .split(QLatin1Char('\n'))) {
                auto line = raw.trimmed();
                // A header line never starts with "Exec=", so the check below skips it too.
                if (line.startsWith(QLatin1Char('['))) inEntry = line == QStringLiteral("[Desktop Entry]");
                if (!inEntry || !line.startsWith(QStringLiteral("Exec="))) continue;
                QStringList command;
                for (auto& arg : QProcess::splitCommand(line.mid(5)))
                    if (!(arg.size() == 2 && arg[0] == QLatin1Char('%'))) command << arg;
                return command;
            }
        }
        return {};
    }

    // Not owned, and may be null: urlForApplication then returns nullopt, and openApplication
    // falls back to scanning the folder.
    const velmora::platform::Bundle* own_;
    std::unique_ptr<X11Applications> apps_;  // null without an X display
};

class QtApplication : public platform::Application {
public:
    // Only stops Qt from quitting when the last window closes; there is no dock or taskbar entry
    // to hide.
    void setActivationPolicyAccessory() override {
        // No main window; panels are tool windows that skip the taskbar and refuse focus.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    // Ends the Qt event loop; quitting happens once control returns to it.
    void terminate() override { QCoreApplication::quit(); }
};

/// Trusted when synthesized input (XTest) can be sent; Linux asks the user nothing.
class XTestTrust : public platform::AccessibilityTrust {
public:
    // Checked once at construction, so an X server that gains XTest later is not noticed. Without
    // a connection, the answer is always false.
    explicit XTestTrust(X11Connection* connection) {
        int event = 0, error = 0, major = 0, minor = 0;
        trusted_ = connection && XTestQueryExtension(connection->display(), &event, &error, &major, &minor);
    }
    // The argument is ignored, because nothing is ever shown to the user.
    bool isProcessTrusted(bool) override { return trusted_; }

private:
    bool trusted_ = false;
};

/// Without an X display: nothing registers.
class NoHotkeys : public platform::HotkeyRegistrar {
public:
    // Every registration returns 0, and removing it does nothing.
    Ref installEventHandler(Handler) override { return 0; }
    void removeEventHandler(Ref) override {}
    Ref registerHotKey(std::uint32_t, std::uint32_t, HotkeyID) override { return 0; }
    void unregisterHotKey(Ref) override {}
};

class NoKeyEvents : public platform::KeyEvents {
public:
    void willTypeUnicode(const std::u32string&) override {}
    // Returning false lets the caller see that no text was typed.
    bool postUnicodeKeyPair(const std::u16string&) override { return false; }
    void didTypeUnicode() override {}
    void postKeyPair(std::uint16_t, std::uint64_t) override {}
};

class NoFlags : public platform::FlagsMonitor {
public:
    // Returns token 0 for every monitor; the handlers are never called.
    Token addGlobalMonitor(std::uint64_t, Handler) override { return 0; }
    Token addLocalMonitor(std::uint64_t, Handler) override { return 0; }
    void removeMonitor(Token) override {}
};

}  // namespace

// Assembles the platform from parts. The X connection and bundle are borrowed by the workspace,
// hotkey, flags, key and trust objects, so they must outlive what is returned.
platform::HelperPlatform makeLinuxHelperPlatform(X11Connection* connection, const velmora::platform::Bundle* bundle) {
    // The two panels are small and flat: Qt Quick's software renderer draws them without loading
    // OpenGL, the software rasteriser and LLVM (some 70 MB resident). Before the first window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    platform::HelperPlatform p;
    if (connection) {
        p.hotkeys = std::make_unique<X11HotkeyRegistrar>(*connection);
        p.flags = std::make_unique<XInputFlagsMonitor>(*connection);
    } else {
        p.hotkeys = std::make_unique<NoHotkeys>();
        p.flags = std::make_unique<NoFlags>();
    }
    // The tray, screens and application parts come from Qt and need no X connection.
    p.statusBar = std::make_unique<QtStatusBar>();
    p.screens = std::make_unique<QtScreens>();
    p.workspace = std::make_unique<BundleWorkspace>(bundle, connection);
    p.application = std::make_unique<QtApplication>();
    p.accessibility = std::make_unique<XTestTrust>(connection);
    p.pasteboard = makeQtPasteboard();
    if (connection)
        p.keyEvents = std::make_unique<X11KeyEvents>(*connection);
    else
        p.keyEvents = std::make_unique<NoKeyEvents>();
    // Independent of the X connection. Building it starts the AT-SPI thread and waits up to two
    // seconds for the accessibility bus.
    p.elements = makeAtSpiAccessibility();
    return p;
}

}  // namespace velmora::helper::linux_backend
