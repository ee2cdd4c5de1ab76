// The window's shell on the simulated platform: the app's URLs, the window's phases handed to the
// dictation service, and the activation overlay's actions and state, in virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWindow>
#include <string>
#include <vector>

#include "../dictation/DictationFixture.hpp"
#include "App/DictationOverlay.hpp"
#include "App/VelmoraApp.hpp"
#include "DictationOverlayModel.hpp"
#include "ShellModel.hpp"

namespace velmora::test {
namespace {

using screens::DictationOverlayModel;
using screens::ShellModel;
using PipelineStatus = BackgroundDictationService::PipelineStatus;

/// Counts the emissions of one signal.
struct SignalCount {
    // Any signal of any object can be counted, because the lambda takes none of the signal's
    // arguments and Qt lets a functor drop them.
    template <class Object, class Signal>
    SignalCount(Object* object, Signal signal) {
        // The member QObject is the connection's context, so the connection ends when this
        // SignalCount is destroyed and the lambda cannot run on a dead `this`.
        QObject::connect(object, signal, &context, [this] { ++n; });
    }
    int count() const { return n; }
    QObject context;
    int n = 0;
};

/// The app with a service that records what the shell asks of it.
class ShellTest : public ::testing::Test {
protected:
    // The app's four hooks record "obtain", "handleForeground", "handleBackground" and the warm-up
    // in the order they are called. Members are built in declaration order, so tmp, world,
    // platform, defaults and calls all exist before app, whose hooks capture `this` and use calls
    // and platform.
    ShellTest()
        : platform(world, tmp.path() / "app"), defaults(SharedDefaults::open(platform.platform())),
          app(platform.platform(), *defaults,
              {[this] { calls.push_back("obtain"); },
               [this] { calls.push_back("handleForeground"); },
               [this] { calls.push_back("handleBackground"); },
               [this] {
                   // Recording the thread, not just the call, lets the phase test show that the
                   // warm-up runs on the dispatch pool and only once the scheduler runs.
                   calls.push_back(platform.dispatch->pool().isCurrent() ? "warmUp on the pool" : "warmUp elsewhere");
               }}) {}

    // rfind(name, 0) == 0 is a prefix test, so "warmUp" matches both "warmUp on the pool" and
    // "warmUp elsewhere"; matches keep the order of calls.
    std::vector<std::string> callsNamed(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(name, 0) == 0) out.push_back(c);
        return out;
    }

    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform platform;
    std::unique_ptr<SharedDefaults> defaults;
    std::vector<std::string> calls;
    // Declared last, the app is built after, and destroyed before, the members its hooks touch.
    VelmoraApp app;
};

// The table covers case in the scheme and host, hosts that only begin with "activate",
// percent-encoding, URLs with no authority or an empty host, and paths, queries and fragments
// after a matching host, which still show the overlay.
TEST_F(ShellTest, OnlyVelmoraUrlsWithTheActivateOrDictateHostShowTheOverlay) {
    const struct {
        const char* url;
        bool shows;
    } cases[] = {
        {"velmora://activate", true},
        {"velmora://dictate", true},
        {"velmora://activate/start/now?source=keyboard&x=1#top", true},
        {"velmora://dictate?lang=en", true},
        {"velmora://dictate/", true},
        {"velmora://ACTIVATE", false},
        {"velmora://Activate", false},
        {"velmora://activatex", false},
        {"velmora://dictation", false},
        {"velmora://%61ctivate", false},  // the raw text counts, not its decoded form
        {"velmora:activate", false},      // no host: "activate" is the path
        {"velmora:/activate", false},
        {"velmora:///activate", false},
        {"velmora://", false},
        {"velmora://?activate", false},
        {"VELMORA://activate", false},
        {"Velmora://activate", false},
        {"velmorax://activate", false},
        {"https://activate", false},
        {"activate", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A fresh app with no hooks for each case, so one case's shown overlay cannot turn the
        // next case's URL into a replacement.
        VelmoraApp fresh(platform.platform(), *defaults, {});
        // Only replacing an overlay that already shows makes a new token; showing a hidden one
        // must leave this value as it was.
        const auto token = fresh.overlayRefreshToken.get();
        fresh.handleOpenURL(c.url);
        EXPECT_EQ(fresh.showDictationActivation.get(), c.shows);
        EXPECT_EQ(fresh.overlayRefreshToken.get(), token) << "showing a hidden overlay keeps its identity";
    }
}

TEST_F(ShellTest, AUrlWhileTheOverlayShowsReplacesItAndAnIgnoredOneLeavesIt) {
    std::vector<std::string> tokens;
    // The list is still empty after the first show, so neither subscribing nor showing a hidden
    // overlay reports a token.
    auto subscription = app.overlayRefreshToken.observe([&](const Uuid& t) { tokens.push_back(t.string()); });
    app.handleOpenURL("velmora://activate");
    ASSERT_TRUE(app.showDictationActivation.get());
    EXPECT_TRUE(tokens.empty());

    // A matching URL while the overlay shows replaces it: exactly one new token, and the overlay
    // stays shown.
    app.handleOpenURL("velmora://dictate?again=1");
    EXPECT_TRUE(app.showDictationActivation.get());
    ASSERT_EQ(tokens.size(), 1u) << "one fresh overlay, not a second one";

    // Wrong host case, no authority and another scheme are each ignored: no token, and the overlay
    // stays as it was.
    for (const char* ignored : {"velmora://ACTIVATE", "velmora:activate", "other://activate"}) app.handleOpenURL(ignored);
    EXPECT_EQ(tokens.size(), 1u);

    // Closed, then opened again: shown afresh.
    app.closeOverlay();
    EXPECT_FALSE(app.showDictationActivation.get());
    EXPECT_EQ(tokens.size(), 1u) << "closing keeps the identity";
    app.handleOpenURL("velmora://activate");
    EXPECT_TRUE(app.showDictationActivation.get());
}

// Each phase change first calls "obtain"; inactive stops there, active adds handleForeground and,
// the first time only, queues the warm-up on the dispatch pool, and background adds
// handleBackground.
TEST_F(ShellTest, PhasesReachTheServiceAndTheFirstActiveStartsOneWarmUp) {
    app.handleScenePhaseChange(ScenePhase::inactive);
    EXPECT_EQ(calls, (std::vector<std::string>{"obtain"})) << "inactive only makes the service";
    EXPECT_FALSE(app.didWarmUp());

    app.handleScenePhaseChange(ScenePhase::active);
    // didWarmUp is already true although the queued warm-up has not run, so the flag tracks the
    // request, not its completion.
    EXPECT_TRUE(app.didWarmUp());
    EXPECT_TRUE(callsNamed("warmUp").empty()) << "the warm-up is not run on the main thread";
    world.scheduler.runUntilIdle();
    EXPECT_EQ(callsNamed("warmUp"), (std::vector<std::string>{"warmUp on the pool"}));

    app.handleScenePhaseChange(ScenePhase::background);
    app.handleScenePhaseChange(ScenePhase::active);
    world.scheduler.runUntilIdle();
    // Trace: inactive gives obtain; active gives obtain, handleForeground and the pooled warm-up;
    // background gives obtain, handleBackground; the second active gives obtain, handleForeground
    // and no second warm-up.
    EXPECT_EQ(calls, (std::vector<std::string>{"obtain", "obtain", "handleForeground", "warmUp on the pool", "obtain",
                                               "handleBackground", "obtain", "handleForeground"}));
    EXPECT_EQ(callsNamed("warmUp").size(), 1u);
    EXPECT_EQ(callsNamed("handleForeground").size(), 2u);
}

// Only a change to active while the overlay shows makes a new token; active with nothing shown,
// and inactive or background with it shown, leave the token alone.
TEST_F(ShellTest, BecomingActiveWhileTheOverlayShowsReplacesItOtherPhasesLeaveIt) {
    const auto hidden = app.overlayRefreshToken.get();
    app.handleScenePhaseChange(ScenePhase::active);
    EXPECT_EQ(app.overlayRefreshToken.get(), hidden) << "no overlay shows: nothing to replace";
    EXPECT_FALSE(app.showDictationActivation.get());

    app.handleOpenURL("velmora://activate");
    const auto shown = app.overlayRefreshToken.get();
    app.handleScenePhaseChange(ScenePhase::inactive);
    app.handleScenePhaseChange(ScenePhase::background);
    EXPECT_EQ(app.overlayRefreshToken.get(), shown);
    app.handleScenePhaseChange(ScenePhase::active);
    EXPECT_NE(app.overlayRefreshToken.get(), shown);
    EXPECT_TRUE(app.showDictationActivation.get());
}

// Hidden and Minimized map to background whatever the focus; every other visibility in the table
// maps to active with the focus and inactive without it, AutomaticVisibility included.
TEST(ShellModelPhases, AWindowIsInTheBackgroundUnlessItShowsAndActiveOnlyWithTheFocus) {
    const struct {
        QWindow::Visibility visibility;
        bool active;
        ScenePhase phase;
    } cases[] = {
        {QWindow::Hidden, false, ScenePhase::background},    {QWindow::Hidden, true, ScenePhase::background},
        {QWindow::Minimized, false, ScenePhase::background}, {QWindow::Minimized, true, ScenePhase::background},
        {QWindow::Windowed, false, ScenePhase::inactive},    {QWindow::Windowed, true, ScenePhase::active},
        {QWindow::Maximized, false, ScenePhase::inactive},   {QWindow::Maximized, true, ScenePhase::active},
        {QWindow::FullScreen, true, ScenePhase::active},     {QWindow::AutomaticVisibility, false, ScenePhase::inactive},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellModel::scenePhaseFor(c.visibility, c.active), c.phase) << c.visibility << " " << c.active;
}

TEST_F(ShellTest, TheWindowsOwnChangesAreItsPhasesButNotTheOneItHadWhenFollowed) {
    // The service provider aborts the process if called, so any attempt by the shell to reach the
    // overlay's service while following the window ends the test run.
    DictationOverlay overlay([]() -> BackgroundDictationService& { std::abort(); }, *defaults,
                             platform.dispatch->main(), {});
    ShellModel shell(app, overlay);
    QWindow window;
    window.resize(200, 200);
    // The window is hidden when followed; that starting phase is taken as known and is not
    // reported.
    shell.followWindow(&window);
    EXPECT_TRUE(calls.empty()) << "the phase at the start is not reported";

    // The offscreen platform gives a shown window the focus.
    window.show();
    // Visibility and activation changes arrive as events, so they must be processed before the
    // shell can see the new phase.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isActive());
    // Becoming active reaches the service once; the warm-up is only requested, as the scheduler is
    // not run here.
    EXPECT_EQ(callsNamed("handleForeground").size(), 1u);
    EXPECT_TRUE(shell.didWarmUp());

    window.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_EQ(window.visibility(), QWindow::Minimized);
    EXPECT_EQ(callsNamed("handleBackground").size(), 1u);

    window.hide();
    QCoreApplication::processEvents();
    // Minimized and hidden both map to background, so the hide reports nothing new.
    EXPECT_EQ(callsNamed("handleBackground").size(), 1u) << "still in the background: no new phase";
}

// ---------------------------------------------------------------------------------------------
// The overlay, on a real service

class OverlayTest : public DictationFixture {
protected:
    // The overlay reaches the fixture's service through a provider called when needed; its two
    // system actions record the copied text and count settings openings.
    OverlayTest()
        : overlay([this]() -> BackgroundDictationService& { return *service; }, *defaults, app.dispatch->main(),
                  {[this](const std::string& text) { clipboard.push_back(text); }, [this] { ++settingsOpened; }}) {}

    std::vector<std::string> clipboard;
    int settingsOpened = 0;
    DictationOverlay overlay;
};

// The session is active in memory as soon as appear() returns, but the service's log line about it
// only shows after a second of virtual time.
TEST_F(OverlayTest, EachAppearanceActivatesTheSessionOnce) {
    overlay.appear();
    EXPECT_TRUE(service->isSessionActive.get());
    advance(1);
    EXPECT_EQ(count("🟢 activateSession() called — inMemory.isSessionActive=false defaults.sessionActive=false "
                    "defaults.isRecording=false"),
              1u);
    // A second appear finds the session already active and takes the heartbeat-only path.
    overlay.appear();  // a fresh overlay
    advance(1);
    EXPECT_EQ(count("  session already active (in-memory) — writing heartbeat only (handleForeground owns refresh)"), 1u);
}

// close() deactivates first and only then calls the presenter, so inside it the session is off in
// memory and in the shared defaults, and the heartbeat is cleared.
TEST_F(OverlayTest, CloseDeactivatesTheSessionBeforeThePresenterHidesTheOverlay) {
    overlay.appear();
    advance(1);
    ASSERT_TRUE(suite().boolForKey(SharedDefaults::sessionActiveKey));
    int closes = 0;
    overlay.close([&] {
        ++closes;
        EXPECT_FALSE(service->isSessionActive.get());
        EXPECT_FALSE(suite().boolForKey(SharedDefaults::sessionActiveKey));
        EXPECT_FALSE(defaults->sessionHeartbeat()) << "the heartbeat is gone before the overlay is";
    });
    EXPECT_EQ(closes, 1);
    // A presenter that does nothing leaves the session inactive all the same.
    overlay.appear();
    // An empty presenter is accepted; the deactivation does not depend on it.
    overlay.close({});
    EXPECT_FALSE(service->isSessionActive.get());
}

// Timeline: copy at 0 s shows the toast and schedules its hide at 1.5 s; the copy at 1.0 s copies
// the current log but moves no hide, so the toast is still up at 1.49 s and gone at 1.51 s.
TEST_F(OverlayTest, TheToastHidesOneAndAHalfSecondsAfterTheFirstCopyInVirtualTime) {
    service->debugLog.set("first line");
    overlay.appear();
    overlay.copyLog();
    EXPECT_TRUE(overlay.showCopiedToast.get());
    EXPECT_EQ(clipboard, (std::vector<std::string>{"first line"}));

    advance(1.0);
    service->debugLog.set("first line\nsecond line");
    overlay.copyLog();  // within 1.5 s: shown still, not extended
    EXPECT_EQ(clipboard.back(), "first line\nsecond line") << "the log at the moment of the tap";
    advance(0.49);
    EXPECT_TRUE(overlay.showCopiedToast.get());
    advance(0.02);  // 1.51 s after the first tap
    EXPECT_FALSE(overlay.showCopiedToast.get());
    advance(1.5);  // the second hide finds it hidden
    EXPECT_FALSE(overlay.showCopiedToast.get());
}

// Timeline: copy at 0 s (hide due 1.5 s), fresh overlay at 1.0 s clears the toast, copy at 1.2 s
// (hide due 2.7 s). At 1.6 s the old hide has passed yet the toast stays, so a hide only acts on
// the overlay that scheduled it; at 2.71 s it is hidden.
TEST_F(OverlayTest, AFreshOverlayStartsWithoutTheToastAndAnOldHideLeavesItsToastAlone) {
    overlay.appear();
    overlay.copyLog();
    advance(1.0);
    overlay.appear();  // replaced by a fresh overlay
    EXPECT_FALSE(overlay.showCopiedToast.get());
    advance(0.2);
    overlay.copyLog();
    advance(0.4);  // the first overlay's hide is due now
    EXPECT_TRUE(overlay.showCopiedToast.get());
    advance(1.11);
    EXPECT_FALSE(overlay.showCopiedToast.get());
}

// Clearing sets the service's log and the stored value to an empty string rather than removing the
// key; the next logged line comes back with the "APP: " prefix.
TEST_F(OverlayTest, ClearEmptiesTheStoredLogKeepingItsKeyAndTheLogComesBackWithTheNextLine) {
    overlay.appear();
    advance(1);
    ASSERT_FALSE(service->debugLog.get().empty());
    overlay.clearLog();
    EXPECT_EQ(service->debugLog.get(), "");
    auto stored = suite().object(SharedDefaults::debugLogKey);
    ASSERT_TRUE(stored) << "the key stays";
    EXPECT_EQ(suite().stringForKey(SharedDefaults::debugLogKey), std::optional<std::string>(""));

    service->log("next line");
    settle();
    EXPECT_NE(service->debugLog.get().find("APP: next line"), std::string::npos);
}

// Retry goes to the service, which logs the request; openSettings goes only to the system hook
// given to the overlay.
TEST_F(OverlayTest, RetryAndOpenSettingsReachTheServiceAndTheSystem) {
    overlay.appear();
    advance(1);
    overlay.retry();
    settle();
    EXPECT_TRUE(logged("🔄 Retry activation requested"));
    overlay.openSettings();
    EXPECT_EQ(settingsOpened, 1);
}

// ---------------------------------------------------------------------------------------------
// The overlay's model as the screens see it

class OverlayModelTest : public OverlayTest {
protected:
    // The presenter's close action just counts calls, so tests can check it ran once and after the
    // deactivation.
    OverlayModelTest() : model(overlay, [this] { ++closed; }) {}
    int closed = 0;
    DictationOverlayModel model;
};

// Before appear() the model reads nothing from the service; from then on it mirrors the service
// and emits a signal only when a mirrored value really changes.
TEST_F(OverlayModelTest, FollowsTheServiceFromItsFirstAppearanceAndSignalsOnlyRealChanges) {
    service->activationError.set("before");
    EXPECT_FALSE(model.hasActivationError()) << "nothing is followed before the overlay shows";
    model.appear();
    EXPECT_TRUE(model.hasActivationError());
    EXPECT_EQ(model.activationError(), "before");

    SignalCount errors(&model, &DictationOverlayModel::activationErrorChanged);
    SignalCount statuses(&model, &DictationOverlayModel::pipelineStatusChanged);
    SignalCount logs(&model, &DictationOverlayModel::debugLogChanged);

    const struct {
        std::optional<std::string> error;
        PipelineStatus status;
        std::string log;
        bool hasError;
        const char* errorText;
        const char* statusName;
    } states[] = {
        {std::nullopt, PipelineStatus::idle, "", false, "", "idle"},
        {std::string(""), PipelineStatus::idle, "", true, "", "idle"},  // present but empty: still a card
        {std::string("Couldn't start microphone. Tap Retry."), PipelineStatus::ready, " ", true,
         "Couldn't start microphone. Tap Retry.", "ready"},
        {std::string("<b>not bold</b>"), PipelineStatus::rebuilding, "a\nb", true, "<b>not bold</b>", "rebuilding"},
        {std::nullopt, PipelineStatus::ready, "a\nb", false, "", "ready"},
    };
    // Each step sets all three service values and reads them back: an absent error means no card,
    // an empty one still counts as an error, markup is passed through as text, and the status
    // comes back as its lowercase name.
    for (const auto& s : states) {
        service->activationError.set(s.error);
        service->pipelineStatus.set(s.status);
        service->debugLog.set(s.log);
        EXPECT_EQ(model.hasActivationError(), s.hasError);
        EXPECT_EQ(model.activationError(), QString::fromUtf8(s.errorText));
        EXPECT_EQ(model.pipelineStatus(), QString::fromLatin1(s.statusName));
        EXPECT_EQ(model.debugLog(), QString::fromStdString(s.log));
    }
    // A signal for each real change only: the error changed at every step, the status three times
    // (idle → ready → rebuilding → ready), the log twice (" ", then "a\nb").
    EXPECT_EQ(errors.count(), 5);
    EXPECT_EQ(statuses.count(), 3);
    EXPECT_EQ(logs.count(), 2);

    // The same values again: no signal, so a view keeps its selection and scroll position.
    service->debugLog.set("a\nb");
    service->pipelineStatus.set(PipelineStatus::ready);
    service->activationError.set(std::nullopt);
    EXPECT_EQ(errors.count(), 5);
    EXPECT_EQ(statuses.count(), 3);
    EXPECT_EQ(logs.count(), 2);
}

// The toast signals twice, once when shown and once when hidden, and it is hidden after exactly
// copiedToastSeconds of virtual time.
TEST_F(OverlayModelTest, CloseRunsThePresentersActionAfterTheDeactivationAndTheToastIsSignalled) {
    model.appear();
    advance(1);
    SignalCount toast(&model, &DictationOverlayModel::showCopiedToastChanged);
    model.copyLog();
    EXPECT_TRUE(model.showCopiedToast());
    advance(DictationOverlay::copiedToastSeconds);
    EXPECT_FALSE(model.showCopiedToast());
    EXPECT_EQ(toast.count(), 2);

    model.close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(service->isSessionActive.get());
}

// The first URL shows the overlay without a new token; the second replaces it, giving one token
// signal and no second shown signal.
TEST_F(OverlayModelTest, TheShellHidesTheOverlayOnlyAfterItsCloseButton) {
    VelmoraApp shellApp(app.platform(), *defaults, {});
    ShellModel shell(shellApp, overlay);
    SignalCount shown(&shell, &ShellModel::showDictationActivationChanged);
    SignalCount tokens(&shell, &ShellModel::overlayRefreshTokenChanged);
    shell.handleOpenURL(QStringLiteral("velmora://activate"));
    EXPECT_TRUE(shell.showDictationActivation());
    shell.handleOpenURL(QStringLiteral("velmora://dictate"));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(tokens.count(), 1);

    // The shell hands out its overlay as a QObject; the cast checks it is the overlay's model.
    auto* overlayModel = qobject_cast<DictationOverlayModel*>(shell.overlay());
    ASSERT_TRUE(overlayModel);
    overlayModel->appear();
    // Starts true so the check fails if the shown signal never fires.
    bool activeWhenHidden = true;
    QObject::connect(&shell, &ShellModel::showDictationActivationChanged, [&] {
        activeWhenHidden = service->isSessionActive.get();
    });
    // Closing from the model hides the overlay in the shell; by the time the shell signals that,
    // the session is already inactive.
    overlayModel->close();
    EXPECT_FALSE(shell.showDictationActivation());
    EXPECT_FALSE(activeWhenHidden);
}

}  // namespace
}  // namespace velmora::test
