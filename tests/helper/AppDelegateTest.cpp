// The application delegate on the sim platform: launch, menu, hotkey and dictation handlers,
// notifications from the app, banner and termination.
#include <gtest/gtest.h>

#include "HelperSimHarness.hpp"
#include "Shared/Json.hpp"

namespace velmora::helper::test {
namespace {

using velmora::platform::RecordPermission;
using velmora::platform::SpeechAuthorization;
namespace flags = platform::modifier_flags;
using Lines = std::vector<std::string>;

using AppDelegateTest = HelperHarness;

// Each case starts from an empty log file so the captured messages cover one launch only. The mic
// and speech requests appear only when their permission is still undecided. The status-file check
// runs before run() delivers any permission answer. The trailing run() drains pending work before
// the delegate goes out of scope and the next case begins.
TEST_F(AppDelegateTest, LaunchSequenceLogsInOrder) {
    struct Case {
        const char* name;
        bool trusted, button;
        RecordPermission mic;
        SpeechAuthorization speech;
        Lines expected;
    };
    const std::string done = "applicationDidFinishLaunching DONE — bundle com.vostrand.VelmoraMacHelper";
    Case cases[] = {
        {"fresh",
         false,
         true,
         RecordPermission::undetermined,
         SpeechAuthorization::notDetermined,
         {"applicationDidFinishLaunching START", "AX trusted: false", "Status bar item created",
          "Hotkey registered — AX trusted = false", "Requesting mic permission at startup",
          "Requesting speech recognition at startup", done}},
        {"decided, no tray",
         true,
         false,
         RecordPermission::denied,
         SpeechAuthorization::authorized,
         {"applicationDidFinishLaunching START", "AX trusted: true",
          "🔴 Status bar button is NIL — menu bar item won't appear!", "Hotkey registered — AX trusted = true", done}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        desktop.accessibility->trusted = c.trusted;
        desktop.accessibility->prompts = 0;
        desktop.statusBar->itemsHaveButtons = c.button;
        sim.permissions->record = c.mic;
        sim.permissions->speech = c.speech;
        auto delegate = launch();
        EXPECT_EQ(loggedMessages(), c.expected);
        EXPECT_EQ(desktop.accessibility->prompts, 1);
        EXPECT_EQ(desktop.statusBar->lastLength, -1.0);
        // With no button, the red warning replaces "Status bar item created", yet the five-entry
        // menu is still attached to the item.
        EXPECT_EQ(desktop.statusBar->last->menu.size(), 5u) << "the menu is attached even without a button";
        EXPECT_TRUE(desktop.application->accessory);
        EXPECT_TRUE(std::filesystem::exists(statusFile())) << "written before any permission answer";
        run();
    }
}

// A tray that cannot give a button at launch gets its icon, tooltip and menu once buttonAppears()
// fires. The single "Status bar item created" line shows that the late button fills in the
// existing item rather than creating a second one.
TEST_F(AppDelegateTest, ATrayThatComesLaterGetsTheIconAndItsMenu) {
    desktop.statusBar->itemsHaveButtons = false;
    auto delegate = launch();
    auto* item = desktop.statusBar->last;
    EXPECT_EQ(item->symbol, "");
    item->buttonAppears();
    EXPECT_EQ(item->symbol, "waveform.circle.fill");
    EXPECT_EQ(item->toolTip, "Velmora — hold Fn to dictate");
    EXPECT_EQ(item->menu.size(), 5u);
    EXPECT_EQ(count("Status bar item created"), 1);
}

TEST_F(AppDelegateTest, StatusItemAndMenu) {
    auto delegate = launch();
    auto* item = desktop.statusBar->last;
    EXPECT_EQ(item->symbol, "waveform.circle.fill");
    EXPECT_EQ(item->description, "Velmora");
    EXPECT_TRUE(item->imageIsTemplate);
    EXPECT_EQ(item->toolTip, "Velmora — hold Fn to dictate");
    Lines shape;
    // Flattens the menu into "title|key" strings, with "---" for separators, so one comparison
    // checks order, titles and the q shortcut.
    for (auto& m : item->menu) shape.push_back(m.isSeparator ? "---" : m.title + "|" + m.keyEquivalent);
    EXPECT_EQ(shape, (Lines{"Start Dictation|", "---", "Open Velmora…|", "---", "Quit Helper|q"}));

    // The workspace maps an installed bundle identifier to its path; with no entry, choosing the
    // item opens nothing, and after the entry is added the same choice opens that path.
    item->choose("Open Velmora…");  // nothing installed: nothing happens
    EXPECT_TRUE(desktop.workspace->opened.empty());
    desktop.workspace->installed["com.vostrand.VelmoraiOS"] = "/apps/Velmora.app";
    item->choose("Open Velmora…");
    EXPECT_EQ(desktop.workspace->opened, std::vector<std::filesystem::path>{"/apps/Velmora.app"});

    item->choose("Start Dictation");
    EXPECT_EQ(count("menuDictate (manual test)"), 1);
    EXPECT_EQ(dictationRecord->starts, 1);

    item->choose("Quit Helper");
    EXPECT_EQ(desktop.application->terminateRequests, 1);
}

// The heartbeat is read back from the JSON status file. At 1.9 s it is unchanged, and at 2.0 s it
// has moved by exactly 2. Four more seconds give launched + 6, so each 2-second tick rewrites it
// with the scheduler's time. After delegate.reset() the same 4 seconds leave it at +6, so the
// repeating timer stops with the delegate.
TEST_F(AppDelegateTest, StatusFileRewrittenEveryTwoSecondsUntilTheDelegateIsGone) {
    sim.permissions->record = RecordPermission::granted;
    sim.permissions->speech = SpeechAuthorization::authorized;
    auto delegate = launch();
    auto heartbeat = [&] { return json::parse(readFile(statusFile())).value()["heartbeat"].get<double>(); };
    double launched = heartbeat();
    world.scheduler.advanceSeconds(1.9);
    EXPECT_DOUBLE_EQ(heartbeat(), launched);
    world.scheduler.advanceSeconds(0.1);
    EXPECT_DOUBLE_EQ(heartbeat(), launched + 2.0);
    world.scheduler.advanceSeconds(4.0);
    EXPECT_DOUBLE_EQ(heartbeat(), launched + 6.0);
    delegate.reset();
    world.scheduler.advanceSeconds(4.0);
    EXPECT_DOUBLE_EQ(heartbeat(), launched + 6.0);
}

// The simulated permission answers arrive only when run() drains the queue; the status file must
// then be rewritten with both grants set to true.
TEST_F(AppDelegateTest, PermissionAnswersRewriteTheStatus) {
    sim.permissions->recordAnswer = true;
    sim.permissions->speechAnswer = SpeechAuthorization::authorized;
    auto delegate = launch();
    run();
    auto parsed = json::parse(readFile(statusFile())).value();
    EXPECT_EQ(parsed["micGranted"], true);
    EXPECT_EQ(parsed["speechGranted"], true);
}

TEST_F(AppDelegateTest, HotkeyPressBeginsAndReleaseStopsWithOneReusedOverlay) {
    auto delegate = launch();
    // Two full press-and-release rounds of Fn, each drained by run(). Every press captures for
    // insertion and positions the overlay and brings it to the front, but overlaysMade stays 1
    // because the second round reuses the first overlay.
    for (int round = 0; round < 2; ++round) {
        desktop.flags->down(flags::function);
        run();
        desktop.flags->up(flags::function);
        run();
    }
    EXPECT_EQ(count("Hotkey PRESS"), 2);
    EXPECT_EQ(count("Hotkey RELEASE"), 2);
    EXPECT_EQ(dictationRecord->starts, 2);
    EXPECT_EQ(dictationRecord->stops, 2);
    EXPECT_EQ(overlaysMade, 1);
    EXPECT_EQ(overlay->calls, (Lines{"position", "front", "position", "front"}));
    EXPECT_EQ(inserter->calls, (Lines{"capture", "capture"}));

    // The recognizer callbacks fire after both rounds: a partial changes nothing checked here, and
    // an error is logged. The final hides the overlay and inserts the text. "héllo 👋🏽" counts as
    // 7: h, é, l, l, o, the space, and the waving hand with its skin-tone modifier as one
    // character.
    dictationRecord->partial("Listening…");
    dictationRecord->error("no audio");
    dictationRecord->final("héllo 👋🏽");
    EXPECT_EQ(count("🔴 Dictation error: no audio"), 1);
    EXPECT_EQ(count("Final transcript captured (7 chars), inserting…"), 1);
    EXPECT_EQ(overlay->calls.back(), "hide");
    EXPECT_EQ(inserter->calls.back(), "insert:héllo 👋🏽");
}

TEST_F(AppDelegateTest, HandlersAfterTheDelegateIsGone) {
    auto delegate = launch();
    delegate->menuDictate();
    auto record = dictationRecord;
    // The handlers are built from the delegate before it is released. After reset they still write
    // their log lines through the log they were given, but they no longer drive dictation. starts
    // stays at the 1 from menuDictate, and stops stays 0.
    auto press = AppDelegate::handleHotkeyPress(delegate, log);
    auto release = AppDelegate::handleHotkeyRelease(delegate, log);
    auto changed = AppDelegate::handleHotkeyChanged(delegate, log);
    auto overlayCalls = overlay->calls.size();
    delegate.reset();

    press();
    release();
    changed();
    // The recognizer record outlives the delegate. Its late callbacks leave the overlay alone, but
    // a final transcript still reaches the inserter.
    record->partial("late");
    record->error("late error");
    record->final("still here");
    EXPECT_EQ(count("Hotkey PRESS"), 1);
    EXPECT_EQ(count("Hotkey RELEASE"), 1);
    EXPECT_EQ(count("hotkey-changed darwin notification — reloading binding"), 1);
    EXPECT_EQ(record->starts, 1);
    EXPECT_EQ(record->stops, 0);
    EXPECT_EQ(overlay->calls.size(), overlayCalls) << "the overlay is not touched";
    EXPECT_EQ(inserter->calls.back(), "insert:still here") << "the final text is still inserted";
}

// Changing the stored mode and broadcasting the notification rebinds the hotkey in the running
// delegate. In custom mode, Fn presses produce nothing while the registered key combination does.
// Switching back to fn makes that combination's press report false and restores the Fn path,
// bringing PRESS and RELEASE to 2 each.
TEST_F(AppDelegateTest, HotkeyChangedNotificationSwitchesModeWithoutRestart) {
    auto delegate = launch();
    suite()->setString(SharedDefaults::globalHotkeyModeKey, "custom");
    world.broadcast(DarwinNotificationCenter::hotkeyChangedNotification);
    run();
    EXPECT_EQ(count("hotkey-changed darwin notification — reloading binding"), 1);
    desktop.flags->down(flags::function);
    desktop.flags->up(flags::function);
    run();
    EXPECT_EQ(count("Hotkey PRESS"), 0);
    desktop.hotkeys->press(49, 768);
    desktop.hotkeys->release(49, 768);
    run();
    EXPECT_EQ(count("Hotkey PRESS"), 1);
    EXPECT_EQ(count("Hotkey RELEASE"), 1);

    suite()->setString(SharedDefaults::globalHotkeyModeKey, "fn");
    world.broadcast(DarwinNotificationCenter::hotkeyChangedNotification);
    run();
    EXPECT_FALSE(desktop.hotkeys->press(49, 768));
    desktop.flags->down(flags::function);
    desktop.flags->up(flags::function);
    run();
    EXPECT_EQ(count("Hotkey PRESS"), 2);
    EXPECT_EQ(count("Hotkey RELEASE"), 2);
}

// The editor comes to the front at once, late, or never (then the line goes where the focus is, as
// the first look would have sent it): the capture waits for it, then the line follows a tenth later.
TEST_F(AppDelegateTest, TestPasteOpensTheTextEditorAndCapturesOnceItIsInFrontThenInsertsATenthLater) {
    struct Case {
        const char* name;
        std::optional<double> editorInFrontAfter;  // seconds after the request; none: never
        double captureAt;
        bool toldItDidNotCome;
    };
    // One delegate serves all three cases, so the log counts and editor opens are compared against
    // their values before each broadcast.
    auto delegate = launch();
    for (const auto& c : {Case{"at once", 0.5, 1.2, false}, Case{"late", 4.1, 4.2, false},
                          Case{"never", std::nullopt, 11.2, true}}) {
        SCOPED_TRACE(c.name);
        desktop.workspace->running.clear();
        // The app itself is put in front when the request arrives, so the capture has to wait
        // until the editor (pid 200) takes the front.
        desktop.workspace->launch(100, "Velmora", "com.vostrand.VelmoraiOS");  // in front when asked
        inserter->calls.clear();
        const auto opensBefore = desktop.workspace->textEditorOpens;
        const auto requestsBefore = count("🧪 test-paste requested");
        world.broadcast(DarwinNotificationCenter::testPasteNotification);
        run();
        EXPECT_EQ(count("🧪 test-paste requested"), requestsBefore + 1);
        EXPECT_EQ(desktop.workspace->textEditorOpens, opensBefore + 1);
        double now = 0;
        // Times in a case are measured from the broadcast; until() advances the scheduler only by
        // the gap from the last checkpoint.
        auto until = [&](double t) {
            world.scheduler.advanceSeconds(t - now);
            now = t;
        };
        if (c.editorInFrontAfter) {
            until(*c.editorInFrontAfter);
            desktop.workspace->launch(200, "Text Editor", "org.gnome.TextEditor");
        }
        // The capture is bracketed at ±0.01 s around the case's expected moment. The insert must
        // follow within 0.11 s and begin with the test text. For "never", capture happens at 11.2
        // s, and the delegate logs that the editor did not come to the front.
        until(c.captureAt - 0.01);
        EXPECT_TRUE(inserter->calls.empty());
        until(c.captureAt + 0.01);
        EXPECT_EQ(inserter->calls, Lines{"capture"});
        until(c.captureAt + 0.11);
        ASSERT_EQ(inserter->calls.size(), 2u);
        EXPECT_EQ(inserter->calls[1].rfind("insert:Velmora test insertion at ", 0), 0u);
        EXPECT_EQ(count("🧪 The text editor did not come to the front — inserting where the focus is") > 0,
                  c.toldItDidNotCome);
    }
}

// When no editor can be opened, the failure is logged once and, even after 3 more seconds, neither
// capture nor insert happens.
TEST_F(AppDelegateTest, TestPasteWithoutATextEditorInsertsNothing) {
    auto delegate = launch();
    desktop.workspace->hasTextEditor = false;
    world.broadcast(DarwinNotificationCenter::testPasteNotification);
    run();
    world.scheduler.advanceSeconds(3);
    EXPECT_EQ(count("🧪 No text editor could be opened — nothing inserted"), 1);
    EXPECT_TRUE(inserter->calls.empty());
}

// The banner is 360×56, centred horizontally and 12 points below the visible frame's origin y. For
// the 1440-wide frame at y 25, x = (1440 − 360) / 2 = 540 and y = 25 + 12 = 37. For the frame at x
// 1280, x = 1280 + (1920 − 360) / 2 = 2060 and y = 12. With no main screen it sits at 0, 0.
TEST_F(AppDelegateTest, LaunchBannerAtTopCentreForFourSeconds) {
    struct Case {
        bool withLogo;
        std::optional<platform::Rect> screen;
        double x, y;
    };
    for (auto c : {Case{true, platform::Rect{0, 25, 1440, 875}, 540, 37},
                   Case{false, platform::Rect{1280, 0, 1920, 1080}, 2060, 12}, Case{false, std::nullopt, 0, 0}}) {
        // An unreadable logo resource still yields a logo path in the content, while a removed
        // resource leaves the logo empty.
        if (c.withLogo)
            sim.bundle->setUnreadable("VLLogo", "png");
        else
            sim.bundle->removeResource("VLLogo", "png");
        desktop.screens->mainVisibleFrame = c.screen;
        desktop.screens->panels.clear();
        desktop.screens->contents.clear();
        auto delegate = makeDelegate();
        delegate->showLaunchBanner();
        ASSERT_EQ(desktop.screens->panels.size(), 1u);
        auto panel = desktop.screens->panels[0].lock();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->frame(), (platform::Rect{c.x, c.y, 360, 56}));
        EXPECT_TRUE(panel->isVisible());
        auto& content = desktop.screens->contents[0];
        EXPECT_EQ(content.primaryGray, (platform::Color{95, 94, 96}));
        EXPECT_EQ(content.tertiaryPurple, (platform::Color{100, 89, 120}));
        EXPECT_EQ(content.accentOrange, (platform::Color{253, 165, 74}));
        EXPECT_EQ(content.logo.has_value(), c.withLogo);
        if (c.withLogo) {
            EXPECT_EQ(content.logo->filename(), "VLLogo.png");
        }
        // The panel stays visible at 3.9 s and hides at 4.0 s, having been shown once. The
        // registry holds it only weakly, so dropping the test's reference frees it.
        world.scheduler.advanceSeconds(3.9);
        EXPECT_TRUE(panel->isVisible());
        world.scheduler.advanceSeconds(0.1);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(panel->timesShown, 1);
        panel.reset();
        EXPECT_TRUE(desktop.screens->panels[0].expired()) << "nothing keeps the panel after its removal";
    }
}

// Custom mode makes launch register a hotkey and its handler, and a running engine makes a tap
// removal expected. Termination logs last, clears both registrations, removes the tap and clears
// the recognizer once. It leaves the status file byte-for-byte unchanged and has the inserter give
// the clipboard back.
TEST_F(AppDelegateTest, TerminationUnregistersAndStopsCapture) {
    suite()->setString(SharedDefaults::globalHotkeyModeKey, "custom");
    auto delegate = launch();
    dictationRecord->engineRunning = true;
    auto before = readFile(statusFile());
    delegate->applicationWillTerminate();
    EXPECT_EQ(loggedMessages().back(), "Helper terminating");
    EXPECT_EQ(desktop.hotkeys->hotKeyCount(), 0u);
    EXPECT_EQ(desktop.hotkeys->handlerCount(), 0u);
    EXPECT_EQ(dictationRecord->tapRemovals, 1);
    EXPECT_EQ(dictationRecord->clears, 1);
    EXPECT_EQ(readFile(statusFile()), before) << "the status keeps its last content";
    EXPECT_EQ(inserter->calls, Lines{"give back"}) << "an insertion under way returns the clipboard's text now";
}

// Counts grapheme clusters, not bytes or code points: e plus a combining acute is 1, and a flag
// pair plus a zero-width-joined family sequence is 2.
TEST(CharacterCount, CountsUserPerceivedCharacters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("e\xCC\x81"), 1u);  // e + combining acute
    EXPECT_EQ(characterCount("🇫🇷👨‍👩‍👧"), 2u);
}

}  // namespace
}  // namespace velmora::helper::test
