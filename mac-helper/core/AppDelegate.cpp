/*
 * Runs the helper's menu-bar side: launching sets up the status item and menu, binds the hotkey so
 * that a press starts dictation and a release stops it, observes the app's hotkey-changed and
 * test-paste notifications, writes the helper status on a timer, shows a banner and asks for
 * startup permissions. Dictation text flows back through handlers: partial text updates the
 * overlay, final text hides it and goes to the inserter, and errors show on it. Every closure
 * handed out locks a weak pointer taken from `weak_from_this`, so the delegate must already be
 * owned by the `shared_ptr` from `create` before `applicationDidFinishLaunching` runs. Termination
 * unregisters the hotkey, stops the engine and hands the clipboard back.
 */
#include "AppDelegate.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Shared/LocalizedTime.hpp"

namespace velmora::helper {

namespace {
// Gives the literal words that the log lines print for the accessibility state.
const char* text(bool b) { return b ? "true" : "false"; }
// The test line's looks for the text editor in front after the first, a quarter second apart.
constexpr int testPasteExtraPolls = 40;
}  // namespace

// Counts grapheme clusters with ICU's character break iterator under the root locale. For example,
// "e" followed by U+0301 counts as 1, though it is 2 code points. Empty text gives 0, because the
// first `next()` returns DONE.
std::size_t characterCount(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    // If the iterator cannot be made, the count falls back to Unicode code points, which is larger
    // for combined characters.
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(u.countChar32());
    it->setText(u);
    std::size_t count = 0;
    // Each `next()` returns the boundary after one more cluster, and the opening boundary at 0 is
    // never returned, so the number of boundaries equals the number of clusters.
    for (auto pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
    return count;
}

std::shared_ptr<AppDelegate> AppDelegate::create(AppDelegateServices services,
                                                 std::unique_ptr<DictationDriver> dictation) {
    // A plain `new` is used because the constructor is private and `make_shared` could not reach
    // it. Shared ownership from the start is what lets the later `weak_from_this` calls return a
    // usable pointer.
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(services), std::move(dictation)));
}

AppDelegate::AppDelegate(AppDelegateServices services, std::unique_ptr<DictationDriver> dictation)
    : services_(std::move(services)),
      hotkey_(*services_.system.defaults, *services_.desktop.hotkeys, *services_.desktop.flags,
              services_.system.dispatch->main()),
      dictation_(dictation ? std::move(dictation) : std::make_unique<IdleDictationDriver>()) {}

AppDelegate::~AppDelegate() {
    if (statusTimer_) statusTimer_->cancel();
}

void AppDelegate::applicationDidFinishLaunching() {
    auto& log = *services_.log;
    auto& desktop = services_.desktop;
    auto& main = services_.system.dispatch->main();
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    log.log("applicationDidFinishLaunching START");
    // The result of this call with `true` is dropped; the logged state comes from a separate call
    // that passes `false`.
    desktop.accessibility->isProcessTrusted(true);
    log.log(std::string("AX trusted: ") + text(desktop.accessibility->isProcessTrusted(false)));

    statusItem_ = desktop.statusBar->statusItem(platform::StatusBar::variableLength);
    // The lambda locks its own weak pointer, so it can run now or be stored by `whenButtonAppears`
    // without keeping the delegate alive.
    auto dressButton = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->statusItem_->setButtonSymbol("waveform.circle.fill", "Velmora");
        self->statusItem_->setImageIsTemplate(true);
        self->statusItem_->setToolTip("Velmora — hold Fn to dictate");
        self->services_.log->log("Status bar item created");
    };
    if (statusItem_ && statusItem_->hasButton()) {
        dressButton();
    } else {
        log.log("🔴 Status bar button is NIL — menu bar item won't appear!");
        // A desktop's tray often comes after its autostarted programs: the icon comes with it.
        if (statusItem_) statusItem_->whenButtonAppears(dressButton);
    }
    // The menu is attached even when the button is still missing, so it is already in place when
    // the button appears.
    if (statusItem_) statusItem_->setMenu(buildMenu());

    hotkey_.onPress = handleHotkeyPress(weak, services_.log);
    hotkey_.onRelease = handleHotkeyRelease(weak, services_.log);
    // Both callbacks are assigned before the binding is loaded, so the first press already reaches
    // `beginDictation`.
    hotkey_.reloadBinding();
    log.log(std::string("Hotkey registered — AX trusted = ") + text(desktop.accessibility->isProcessTrusted(false)));

    // Without a darwin service, neither notification is observed: hotkey changes from the app and
    // test pastes are ignored.
    if (services_.system.darwin) {
        notifications_ = std::make_unique<DarwinNotificationCenter>(*services_.system.darwin, main);
        notifications_->observe(DarwinNotificationCenter::hotkeyChangedNotification,
                                handleHotkeyChanged(weak, services_.log));
        notifications_->observe(DarwinNotificationCenter::testPasteNotification, runTestPaste(services_));
    }

    desktop.application->setActivationPolicyAccessory();
    showLaunchBanner();
    requestStartupPermissions();
    services_.status->writeHelperStatus();

    // Every `statusInterval` (2.0 s) the status is written again, on top of the write at launch.
    // Once the delegate is gone, each tick does nothing.
    statusTimer_ = std::make_unique<velmora::platform::TimerSource>(
        main, velmora::platform::seconds(statusInterval), [weak] {
            if (auto self = weak.lock()) self->services_.status->writeHelperStatus();
        });
    statusTimer_->start();

    std::string identifier;
    if (services_.system.bundle) identifier = services_.system.bundle->bundleIdentifier();
    log.log("applicationDidFinishLaunching DONE — bundle " + (identifier.empty() ? std::string("?") : identifier));
}

void AppDelegate::applicationWillTerminate() {
    services_.log->log("Helper terminating");
    hotkey_.unregister();
    // The engine is stopped only when it is running, but the collected samples are cleared either
    // way.
    if (dictation_->isEngineRunning()) dictation_->stopEngineAndRemoveTap();
    dictation_->clearCollectedSamples();
    // The delayed restore of an insertion under way would never run.
    services_.inserter->giveClipboardBackNow();
}

platform::Menu AppDelegate::buildMenu() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Turns a member-function pointer into a menu action that holds the delegate weakly, so a menu
    // outliving the delegate calls nothing.
    auto call = [weak](void (AppDelegate::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock()) ((*self).*action)();
        };
    };
    platform::Menu menu;
    menu.push_back({"Start Dictation", call(&AppDelegate::menuDictate), "", false});
    menu.push_back(platform::MenuItem::separator());
    menu.push_back({"Open Velmora…", call(&AppDelegate::menuOpenApp), "", false});
    menu.push_back(platform::MenuItem::separator());
    menu.push_back({"Quit Helper", call(&AppDelegate::menuQuit), "q", false});
    return menu;
}

void AppDelegate::menuDictate() {
    services_.log->log("menuDictate (manual test)");
    beginDictation();
}

void AppDelegate::menuOpenApp() {
    auto& workspace = *services_.desktop.workspace;
    // The app is installed under its own identifier; the shorter one is looked up first.
    auto url = workspace.urlForApplication(primaryAppIdentifier);
    if (!url) url = workspace.urlForApplication(mainAppIdentifier);
    // If neither identifier resolves to an application, the menu item does nothing and logs
    // nothing.
    if (!url) return;
    workspace.openApplication(*url);
}

void AppDelegate::menuQuit() { services_.desktop.application->terminate(); }

void AppDelegate::beginDictation() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    services_.inserter->captureFocusTarget();
    // The overlay is made once and then reused. If the factory is empty or returns null, a hidden
    // overlay stands in, so `overlay_` is non-null after these two lines.
    if (!overlay_) overlay_ = services_.makeOverlay ? services_.makeOverlay() : nullptr;
    if (!overlay_) overlay_ = std::make_shared<HiddenOverlayWindow>();
    overlay_->positionOnMouseScreen();
    overlay_->orderFrontRegardless();
    // Each start passes fresh handlers, so a second press replaces the handlers of the first.
    dictation_->start(handlePartialText(weak), handleFinalText(weak, services_.log, services_.inserter),
                      handleDictationError(weak, services_.log));
}

std::function<void()> AppDelegate::handleHotkeyPress(std::weak_ptr<AppDelegate> delegate,
                                                     std::shared_ptr<HelperLog> log) {
    return [delegate, log] {
        log->log("Hotkey PRESS");
        if (auto self = delegate.lock()) self->beginDictation();
    };
}

std::function<void()> AppDelegate::handleHotkeyRelease(std::weak_ptr<AppDelegate> delegate,
                                                       std::shared_ptr<HelperLog> log) {
    return [delegate, log] {
        log->log("Hotkey RELEASE");
        // A release only stops the driver. Whatever comes of that arrives through the handlers
        // given in `beginDictation`.
        if (auto self = delegate.lock()) self->dictation_->stop();
    };
}

DictationDriver::TextHandler AppDelegate::handlePartialText(std::weak_ptr<AppDelegate> delegate) {
    return [delegate](const std::string& partial) {
        auto self = delegate.lock();
        // `overlay_` is still null if no dictation has begun, and then the partial text is
        // dropped.
        if (self && self->overlay_) self->overlay_->update(partial);
    };
}

DictationDriver::TextHandler AppDelegate::handleFinalText(std::weak_ptr<AppDelegate> delegate,
                                                               std::shared_ptr<HelperLog> log,
                                                               std::shared_ptr<TextInsertion> inserter) {
    return [delegate, log, inserter](const std::string& final) {
        log->log("Final transcript captured (" + std::to_string(characterCount(final)) + " chars), inserting…");
        auto self = delegate.lock();
        // The overlay is hidden before the text is inserted.
        if (self && self->overlay_) self->overlay_->hide();
        inserter->insert(final);
    };
}

DictationDriver::TextHandler AppDelegate::handleDictationError(std::weak_ptr<AppDelegate> delegate,
                                                                    std::shared_ptr<HelperLog> log) {
    return [delegate, log](const std::string& message) {
        log->log("🔴 Dictation error: " + message);
        auto self = delegate.lock();
        if (self && self->overlay_) self->overlay_->showError(message);
    };
}

std::function<void()> AppDelegate::handleHotkeyChanged(std::weak_ptr<AppDelegate> delegate,
                                                       std::shared_ptr<HelperLog> log) {
    return [delegate, log] {
        log->log("hotkey-changed darwin notification — reloading binding");
        if (auto self = delegate.lock()) self->hotkey_.reloadBinding();
    };
}

std::function<void()> AppDelegate::runTestPaste(AppDelegateServices services) {
    return [services] {
        services.log->log("🧪 test-paste requested");
        std::optional<std::int32_t> before;
        // If no application is in front now, `before` stays empty. Any application found in front
        // later then counts as the editor.
        if (auto front = services.desktop.workspace->frontmostApplication()) before = front->processIdentifier;
        // The desktop's own text editor stands for TextEdit. Without one, the test line would land in
        // whatever window is in front: nothing is inserted then.
        if (!services.desktop.workspace->openTextEditor()) {
            services.log->log("🧪 No text editor could be opened — nothing inserted");
            return;
        }
        // The first look comes 1.2 s after the editor is asked for. With 40 more looks at 0.25 s
        // each, the fallback comes at about 11.2 s.
        services.system.dispatch->main().asyncAfter(velmora::platform::seconds(1.2), [services, before] {
            insertTestLineOnceTheEditorIsInFront(services, before, testPasteExtraPolls);
        });
    };
}

// An editor that starts slowly (a busy machine, a first start) is not in front after 1.2 s: the
// test line waits for it, looking again every quarter second for 10 s, rather than landing in the
// window that was in front before. After that it goes wherever the focus is, as it always did.
void AppDelegate::insertTestLineOnceTheEditorIsInFront(AppDelegateServices services, std::optional<std::int32_t> before,
                                                        int polls) {
    auto& main = services.system.dispatch->main();
    const auto front = services.desktop.workspace->frontmostApplication();
    // The editor counts as in front only when some application is in front and its process
    // identifier differs from `before`. If no application is in front, this is false.
    const bool editorInFront = front && front->processIdentifier != before;
    // Each reschedule passes `polls - 1`, so 40 becomes 39 and so on. At 0 the insertion goes
    // ahead whether or not the editor came up.
    if (!editorInFront && polls > 0) {
        main.asyncAfter(velmora::platform::seconds(0.25), [services, before, polls] {
            insertTestLineOnceTheEditorIsInFront(services, before, polls - 1);
        });
        return;
    }
    if (!editorInFront) services.log->log("🧪 The text editor did not come to the front — inserting where the focus is");
    services.inserter->captureFocusTarget();
    // The focus target is captured first and the line is inserted 0.1 s later, stamped with the
    // clock's current time in the medium localized format.
    main.asyncAfter(velmora::platform::seconds(0.1), [services] {
        services.inserter->insert("Velmora test insertion at " + localizedMediumTime(services.system.clock->now()));
    });
}

void AppDelegate::showLaunchBanner() {
    auto& screens = *services_.desktop.screens;
    platform::LaunchBannerContent content;
    content.primaryGray = {95, 94, 96};
    content.tertiaryPurple = {100, 89, 120};
    content.accentOrange = {253, 165, 74};
    if (services_.system.bundle) content.logo = services_.system.bundle->urlForResource("VLLogo", "png");

    auto panel = screens.makeLaunchBannerPanel({0, 0, 360, 56}, content);
    // If no panel can be made, nothing is shown and no removal is scheduled.
    if (!panel) return;
    // Centred, its top edge 12 points below the top of the main screen's visible frame.
    if (auto visible = screens.mainScreenVisibleFrame()) panel->setFrameOrigin(visible->midX() - 180, visible->y + 12);
    panel->orderFrontRegardless();
    // The pending removal is the only reference to the panel.
    services_.system.dispatch->main().asyncAfter(velmora::platform::seconds(bannerSeconds),
                                                 [panel] { panel->orderOut(); });
}

void AppDelegate::requestStartupPermissions() {
    using velmora::platform::RecordPermission;
    using velmora::platform::SpeechAuthorization;
    auto& permissions = *services_.system.permissions;
    auto status = services_.status;
    // The microphone is asked for only while its permission is undetermined. The request is made
    // from the pool queue, and its answer writes the status straight from the callback, whatever
    // the answer is.
    if (permissions.recordPermission() == RecordPermission::undetermined) {
        services_.log->log("Requesting mic permission at startup");
        // A raw pointer is enough here because the header's services outlive the delegate. The
        // closure holds neither the delegate nor a weak pointer to it.
        auto* perms = &permissions;
        services_.system.dispatch->pool().async([perms, status] {
            perms->requestRecordPermission([status](bool) { status->writeHelperStatus(); });
        });
    }
    if (permissions.speechAuthorizationStatus() == SpeechAuthorization::notDetermined) {
        services_.log->log("Requesting speech recognition at startup");
        auto* main = &services_.system.dispatch->main();
        permissions.requestSpeechAuthorization(
            [main, status](SpeechAuthorization) { main->async([status] { status->writeHelperStatus(); }); });
    }
}

}  // namespace velmora::helper
