// The Home screen's model on the sim platform: the helper's grants, its log tail, its actions, the
// stored hotkey, the start-up flags; the Qt model's signals; the desktop panels behind the pane URLs.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "App/MacHelperStatusModel.hpp"
#include "App/StoredHotkey.hpp"
#include "App/VelmoraApp.hpp"
#include "HelperStatusModel.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/Json.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/SharedPrefs.hpp"
#include "Shared/HelperGrants.hpp"
#include "TempDir.hpp"
#include "velmora/linux/DesktopSettingsPanels.hpp"
#include "velmora/linux/LinuxServices.hpp"
#include "velmora/sim/SimPlatform.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::RecordPermission;
using platform::SpeechAuthorization;

// Truncates and then writes the bytes as given, so a later call can replace a record with a
// shorter, partial one.
void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string numberedLines(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

// Each test gets a fresh temporary folder, a simulated world and a platform rooted there. Members
// initialize in declaration order, so the model is built after the platform it reads.
class HelperStatusFixture : public testing::Test {
protected:
    test::TempDir dir{"velmora-home"};
    sim::SimWorld world;
    sim::SimPlatform sim{world, dir.path()};
    MacHelperStatusModel model{sim.platform()};

    // This is the app-group shared folder where the status record, the helper log and the prefs
    // all live.
    fs::path shared() { return SharedDefaults::sharedFolderURL(*sim.containers); }
    fs::path statusFile() { return shared() / "helper-status.json"; }
    fs::path logFile() { return shared() / "helper.log"; }
    // Either adds the helper's bundle identifier to the running set or empties the set entirely.
    void helperRuns(bool runs) {
        if (runs)
            sim.runningApplications->running.insert("com.vostrand.VelmoraMacHelper");
        else
            sim.runningApplications->running.clear();
    }
    // This is the app's own permission state, which the model falls back to when a grant in the
    // record is not a boolean.
    void appHolds(bool mic, bool speech) {
        sim.permissions->record = mic ? RecordPermission::granted : RecordPermission::denied;
        sim.permissions->speech = speech ? SpeechAuthorization::authorized : SpeechAuthorization::denied;
    }
    // The order matches StatusCase::expected.
    std::array<bool, 5> shown() {
        return {model.helperRunning.get(), model.micGranted.get(), model.speechGranted.get(),
                model.accessibilityGranted.get(), model.allGranted()};
    }
};

// --- grants and the running helper

struct StatusCase {
    const char* name;
    std::optional<std::string> record;  // nullopt: no file
    // The app's own mic and speech permissions, and whether the helper is running.
    bool appMic, appSpeech, running;
    std::array<bool, 5> expected;       // running, mic, speech, accessibility, all granted
};

class StatusFallbacks : public HelperStatusFixture, public testing::WithParamInterface<StatusCase> {};

// Each case optionally writes the record, sets the app's permissions and the running helper, and
// then refreshes once.
TEST_P(StatusFallbacks, ReadTheRecordAndTheRunningHelper) {
    const auto& c = GetParam();
    if (c.record) writeFile(statusFile(), *c.record);
    appHolds(c.appMic, c.appSpeech);
    helperRuns(c.running);
    model.refresh();
    EXPECT_EQ(shown(), c.expected);
}

// In allGrantedButNotRunning every grant is true, yet the fifth flag is false, so "all granted"
// also requires the helper to be running.
INSTANTIATE_TEST_SUITE_P(Cases, StatusFallbacks, testing::Values(
    // No record: nothing is granted, whatever the app itself holds.
    StatusCase{"noFile", std::nullopt, true, true, true, {true, false, false, false, false}},
    StatusCase{"emptyFile", "", true, true, true, {true, false, false, false, false}},
    StatusCase{"topLevelArray", R"([{"axGranted":true,"micGranted":true,"speechGranted":true}])", true, true, true,
               {true, false, false, false, false}},
    StatusCase{"cutOff", R"({"axGranted":true,"micGranted":tr)", true, true, true, {true, false, false, false, false}},
    // A grant that is no boolean: the app's own permission (accessibility: not granted).
    StatusCase{"grantsAsStrings", R"({"axGranted":"true","micGranted":"true","speechGranted":"yes"})", true, false,
               true, {true, true, false, false, false}},
    StatusCase{"membersMissing", R"({"pid":12})", false, true, true, {true, false, true, false, false}},
    StatusCase{"recordBeatsTheAppsPermission", R"({"axGranted":true,"micGranted":false,"speechGranted":true})",
               true, true, true, {true, false, true, true, false}},
    StatusCase{"allGrantedButNotRunning", R"({"axGranted":true,"micGranted":true,"speechGranted":true})", false,
               false, false, {false, true, true, true, false}},
    StatusCase{"allGrantedAndRunning",
               R"({"axGranted":true,"micGranted":true,"speechGranted":true,"heartbeat":1.5,"pid":7})", false, false,
               true, {true, true, true, true, true}}),
    [](const testing::TestParamInfo<StatusCase>& param) { return param.param.name; });

// A record that fails to parse keeps the grants from the last good read. Deleting the file resets
// to nothing granted, so a later partial record has nothing to keep.
TEST_F(HelperStatusFixture, HalfWrittenRecordKeepsTheLastGoodGrantsUntilTheRecordIsGone) {
    helperRuns(true);
    appHolds(true, true);
    writeFile(statusFile(), R"({"axGranted":true,"micGranted":true,"speechGranted":false})");
    model.refresh();
    const auto good = shown();
    EXPECT_EQ(good, (std::array<bool, 5>{true, true, false, true, false}));
    // None of these parses as an object: an empty file, an unclosed brace, a cut-off member and an
    // opened array.
    for (const char* partial : {"", "{", R"({"axGranted":false,"micGr)", "[1,2"}) {
        writeFile(statusFile(), partial);
        model.refresh();
        EXPECT_EQ(shown(), good) << partial;
    }
    fs::remove(statusFile());
    model.refresh();
    // The app still holds mic and speech, yet a missing record shows them as not granted, matching
    // the noFile case.
    EXPECT_EQ(shown(), (std::array<bool, 5>{true, false, false, false, false}));
    writeFile(statusFile(), "{");
    model.refresh();
    EXPECT_EQ(shown(), (std::array<bool, 5>{true, false, false, false, false})) << "nothing good to keep";
}

TEST_F(HelperStatusFixture, OddFilesAtTheReadPathsAreNeitherWaitedForNorReadWhole) {
    // Another program of the user puts a FIFO (no writer: reading would wait for ever), a folder or
    // a file far over the record's size at each path the app reads. Each read returns at once with
    // the fallback of an unreadable file; a status too large is not read at all.
    helperRuns(true);
    appHolds(false, false);
    writeFile(statusFile(), R"({"axGranted":true,"micGranted":true,"speechGranted":true})");
    model.refresh();
    const auto good = shown();
    // One byte over the grants record limit.
    const std::string big(HelperGrants::maxRecordBytes + 1, ' ');
    struct Odd {
        const char* name;
        std::function<void(const fs::path&)> place;
    };
    // Three kinds of odd file: a FIFO with owner read/write and no writer, a folder, and an
    // oversized regular file.
    for (const auto& odd : {Odd{"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
                            Odd{"folder", [](const fs::path& p) { fs::create_directory(p); }},
                            Odd{"oversized", [&big](const fs::path& p) {
                                    // The file opens with members that would clear useAICleanup
                                    // and accessibility if it were parsed. The padding pushes it
                                    // past both the grants limit and the JSON record limit.
                                    writeFile(p, R"({"useAICleanup":false,"axGranted":false})" + big +
                                                     std::string(json::recordLimits.maxBytes, ' '));
                                }}}) {
        SCOPED_TRACE(odd.name);
        // remove_all comes first because an earlier round may have left a folder or FIFO at the
        // path.
        for (const char* name : {"helper-status.json", "prefs.json", "helper.log"}) {
            SCOPED_TRACE(name);
            fs::remove_all(shared() / name);
            odd.place(shared() / name);
        }
        model.refresh();
        EXPECT_EQ(shown(), good) << "the last good grants stay";
        // useAICleanup reads true here, which is the value prefs give when the file is treated as
        // missing.
        EXPECT_TRUE(SharedPrefs::read(shared()).useAICleanup) << "read as missing";
        // An oversized log still yields a tail, since logs are read from their end (see
        // BigLogIsReadFromItsEndOnly). Only the FIFO and folder cases must give an empty tail.
        if (std::string(odd.name) != "oversized") {
            EXPECT_EQ(MacHelperStatusModel::logTail(logFile()), "");
        }
    }
}

// A refresh assigns all four flags in a fixed order even when none changed, so observers fire on
// every assignment, not only on changes.
TEST_F(HelperStatusFixture, EveryRefreshAssignsTheFourFlagsInOrder) {
    std::vector<std::string> assigned;
    auto a = model.helperRunning.observe([&](bool) { assigned.push_back("running"); });
    auto b = model.micGranted.observe([&](bool) { assigned.push_back("mic"); });
    auto c = model.speechGranted.observe([&](bool) { assigned.push_back("speech"); });
    auto d = model.accessibilityGranted.observe([&](bool) { assigned.push_back("ax"); });
    model.refresh();
    model.refresh();
    EXPECT_EQ(assigned, (std::vector<std::string>{"running", "mic", "speech", "ax", "running", "mic", "speech", "ax"}));
}

// --- the log tail

struct TailCase {
    const char* name;
    std::optional<std::string> log;  // nullopt: no file
    std::string expected;
};

class LogTail : public HelperStatusFixture, public testing::WithParamInterface<TailCase> {};

// loadLog splits the file at line feeds and keeps the last forty pieces.
TEST_P(LogTail, KeepsTheLastFortyPieces) {
    const auto& c = GetParam();
    if (c.log) writeFile(logFile(), *c.log);
    model.loadLog();
    EXPECT_EQ(model.debugLog.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogTail, testing::Values(
    // 100 lines: lines 62 to 100, each with its line feed (the 40th piece is the empty one after it).
    TailCase{"hundredLines", numberedLines(1, 100), numberedLines(62, 100)},
    TailCase{"thirtyLines", numberedLines(1, 30), numberedLines(1, 30)},
    TailCase{"lastLineOpen", numberedLines(1, 50) + "partial", numberedLines(12, 50) + "partial"},
    TailCase{"exactlyFortyPieces", numberedLines(1, 39), numberedLines(1, 39)},
    TailCase{"empty", "", ""},
    TailCase{"missing", std::nullopt, ""},
    TailCase{"notUtf8", "caf\xe9 ok\n\xff\xfe\n\xe2\x82\n", "caf\xEF\xBF\xBD ok\n\xEF\xBF\xBD\xEF\xBF\xBD\n\xEF\xBF\xBD\n"},
    TailCase{"emojiKept", "🟢 [Helper] started — ok\n", "🟢 [Helper] started — ok\n"}),
    [](const testing::TestParamInfo<TailCase>& param) { return param.param.name; });

// 200000 lines is about five megabytes, far more than the tail window.
TEST_F(HelperStatusFixture, BigLogIsReadFromItsEndOnly) {
    // Five megabytes of lines: the same forty pieces as a short log's.
    {
        std::ofstream out(logFile(), std::ios::binary);
        for (int i = 1; i <= 200000; ++i) out << "[12:00:00] [Helper] line " << i << " of a long session\n";
    }
    std::string expected;
    for (int i = 199962; i <= 200000; ++i) expected += "[12:00:00] [Helper] line " + std::to_string(i) + " of a long session\n";
    model.loadLog();
    EXPECT_EQ(model.debugLog.get(), expected);

    // A line longer than what is read is left out rather than shown cut.
    writeFile(logFile(), "start\n" + std::string(MacHelperStatusModel::logTailLimit + 1000, 'x') + "\nlast\n");
    model.loadLog();
    EXPECT_EQ(model.debugLog.get(), "last\n");
    // When the whole file fits in the window, the first piece starts at the file's start and is
    // kept whole.
    writeFile(logFile(), "start\n" + std::string(1000, 'x') + "\nlast\n");
    model.loadLog();
    EXPECT_EQ(model.debugLog.get(), "start\n" + std::string(1000, 'x') + "\nlast\n");

    // A window that starts inside a character does not show half of it.
    std::string wide;
    while (wide.size() < MacHelperStatusModel::logTailLimit + 10) wide += "é";
    // A one-byte prefix before two-byte characters. Whatever byte the window starts at, no
    // replacement sequence may appear in the tail.
    writeFile(logFile(), "x" + wide);
    model.loadLog();
    EXPECT_EQ(model.debugLog.get().find("\xEF\xBF\xBD"), std::string::npos);
}

// validUtf8 replaces each ill-formed part with the sequence r, and these cases fix how many
// replacements each gets. A cut-off start gives one, even when ASCII follows. The later two-,
// three- and four-byte inputs give one per byte. Well-formed input, including an embedded NUL,
// passes through unchanged.
TEST(ValidUtf8, ReplacesEachIllFormedPart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const auto& c : {Case{"plain", "plain"}, Case{"\xc3\xa9", "\xc3\xa9"}, Case{"\xff", r},
                          Case{"\xe2\x82", r}, Case{"\xe2\x82x", r + "x"}, Case{"\xc0\xaf", r + r},
                          Case{"\xed\xa0\x80", r + r + r}, Case{"\xf4\x90\x80\x80", r + r + r + r},
                          Case{"\xf0\x9f\x9f\xa2", "\xf0\x9f\x9f\xa2"}, Case{std::string("a\0b", 3), std::string("a\0b", 3)}})
        EXPECT_EQ(MacHelperStatusModel::validUtf8(c.in), c.out);
}

// --- actions

TEST_F(HelperStatusFixture, ClearLeavesAnEmptyLogInOneStep) {
    // Runs once with no log and once with a ten-line log. In both cases the clear must leave an
    // empty regular file and an empty tail.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        if (existed) writeFile(logFile(), numberedLines(1, 10));
        model.loadLog();
        model.clearHelperLog();
        EXPECT_TRUE(fs::is_regular_file(logFile()));
        EXPECT_EQ(fs::file_size(logFile()), 0u);
        EXPECT_EQ(model.debugLog.get(), "");
        // The shared folder must hold only helper.log afterwards, with no extra file left beside
        // it.
        for (const auto& entry : fs::directory_iterator(shared()))
            EXPECT_EQ(entry.path().filename(), "helper.log") << "no temporary file left";
    }
}

// The helper is looked up inside the app bundle's login items folder.
TEST_F(HelperStatusFixture, LaunchHelperOpensTheBundleAndLogsWhatGoesWrong) {
    const auto helper = sim.bundle->bundleURL() / "Contents/Library/LoginItems/Velmora.app";
    // With no folder there, nothing is opened and a single warning is logged.
    model.launchHelper();
    EXPECT_TRUE(sim.urls->opened.empty());
    EXPECT_EQ(sim.systemLog->lines(), std::vector<std::string>{"⚠️ Couldn't find bundled helper at expected path"});

    fs::create_directories(helper);
    model.launchHelper();
    ASSERT_EQ(sim.urls->opened.size(), 1u);
    EXPECT_EQ(sim.urls->opened[0], "file://" + helper.string());
    EXPECT_EQ(sim.systemLog->lines().size(), 1u) << "a launch that works is not logged";

    // With the file scheme no longer handled, the open fails and the failure line is appended to
    // the log.
    sim.urls->handledSchemes.erase("file");
    model.launchHelper();
    EXPECT_EQ(sim.systemLog->lines().back(), "🔴 [Catalyst] Failed to launch bundled helper");
}

TEST_F(HelperStatusFixture, PanesAndTestInsertionGoThroughThePlatform) {
    // Each privacy pane maps to a fixed system-settings URL opened through the platform's URL
    // service.
    model.openPrivacyPane(PrivacyPane::microphone);
    model.openPrivacyPane(PrivacyPane::speechRecognition);
    model.openPrivacyPane(PrivacyPane::accessibility);
    EXPECT_EQ(sim.urls->opened,
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                                        "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition",
                                        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
    // The test paste is a notification posted through the simulated world under the name checked
    // below.
    model.sendTestPaste();
    EXPECT_EQ(world.posted(), std::vector<std::string>{"com.vostrand.VelmoraMac.testPaste"});
}

// --- the stored hotkey

TEST_F(HelperStatusFixture, HotkeyLabelNamesTheStoredBinding) {
    // Mode must be exactly "custom" to leave the Fn label, since "Custom" stays Fn. With custom,
    // unusable key code or modifier values fall back to the default custom label. A double key
    // code of 49.0 is accepted.
    struct Case {
        const char* name;
        std::optional<platform::DefaultsValue> mode, keyCode, modifiers;
        std::string label;
    };
    using V = platform::DefaultsValue;
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, "Fn"},
        {"fn", V{std::string("fn")}, V{std::int64_t{49}}, V{std::int64_t{768}}, "Fn"},
        {"letter case differs", V{std::string("Custom")}, std::nullopt, std::nullopt, "Fn"},
        {"custom, nothing else", V{std::string("custom")}, std::nullopt, std::nullopt, "⌘⇧Space"},
        {"custom as the picker saves it", V{std::string("custom")}, V{std::int64_t{49}}, V{std::int64_t{768}}, "⌘⇧Space"},
        {"custom, unusable numbers", V{std::string("custom")}, V{std::string("49")}, V{std::int64_t{-1}}, "⌘⇧Space"},
        {"custom, command only", V{std::string("custom")}, V{49.0}, V{std::int64_t{256}}, "⌘Space"},
    };
    // All three hotkey keys are removed before each case, so values from an earlier case never
    // leak in.
    auto suite = sim.platform().defaults->suite(SharedDefaults::appGroupIdentifier);
    for (const auto& c : cases) {
        for (const char* key : {SharedDefaults::globalHotkeyModeKey, SharedDefaults::globalHotkeyKeyCodeKey,
                                SharedDefaults::globalHotkeyModifiersKey})
            suite->remove(key);
        if (c.mode) suite->set(SharedDefaults::globalHotkeyModeKey, *c.mode);
        if (c.keyCode) suite->set(SharedDefaults::globalHotkeyKeyCodeKey, *c.keyCode);
        if (c.modifiers) suite->set(SharedDefaults::globalHotkeyModifiersKey, *c.modifiers);
        // StoredHotkey::load reads the same suite through the platform's defaults.
        EXPECT_EQ(StoredHotkey::load(*sim.platform().defaults).label(), c.label) << c.name;
    }
}

// --- start-up

TEST_F(HelperStatusFixture, StartUpClearsFlagsThatAnEarlierProcessLeft) {
    // Each case leaves recording and session flags as an earlier process might, plus an audio
    // level of 0.5, then starts a new app.
    struct Case {
        bool recording, session;
    };
    for (auto c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.recording) + std::to_string(c.session));
        auto defaults = SharedDefaults::open(sim.platform());
        ASSERT_TRUE(defaults);
        auto& suite = *defaults->defaults;
        suite.setBool(SharedDefaults::isRecordingKey, c.recording);
        suite.setBool(SharedDefaults::sessionActiveKey, c.session);
        suite.setFloat(SharedDefaults::audioLevelKey, 0.5f);
        // Built with default options; start() is what clears the stale flags.
        VelmoraApp app(sim.platform(), *defaults, {});
        app.start();
        EXPECT_FALSE(suite.boolForKey(SharedDefaults::isRecordingKey));
        EXPECT_FALSE(suite.boolForKey(SharedDefaults::sessionActiveKey));
        // The level is reset with a stale recording flag only.
        EXPECT_FLOAT_EQ(suite.floatForKey(SharedDefaults::audioLevelKey), c.recording ? 0.0f : 0.5f);
    }
}

// --- the Qt model

TEST_F(HelperStatusFixture, QtModelSignalsRealChangesAndCopiesTheShownTail) {
    // Wraps the same sim platform. The spies count how often each change signal fires.
    screens::HelperStatusModel qt(sim.platform());
    QSignalSpy status(&qt, &screens::HelperStatusModel::statusChanged);
    QSignalSpy log(&qt, &screens::HelperStatusModel::debugLogChanged);
    QSignalSpy hotkey(&qt, &screens::HelperStatusModel::hotkeyLabelChanged);
    qt.refresh();
    qt.loadLog();
    // A refresh that finds the same all-false status emits nothing.
    EXPECT_EQ(status.count(), 0) << "still all false";
    EXPECT_EQ(log.count(), 0) << "still empty";

    writeFile(statusFile(), R"({"axGranted":true,"micGranted":true,"speechGranted":true})");
    helperRuns(true);
    writeFile(logFile(), numberedLines(1, 3));
    // Three polls over unchanged files emit each signal once, so signals fire only on real
    // changes.
    for (int i = 0; i < 3; ++i) {
        qt.refresh();
        qt.loadLog();
    }
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(log.count(), 1);
    EXPECT_TRUE(qt.allGranted());
    EXPECT_EQ(qt.debugLog(), QString::fromStdString(numberedLines(1, 3)));
    EXPECT_EQ(qt.hotkeyLabel(), QStringLiteral("Fn"));
    // The label starts as Fn and has not changed, so no signal has fired.
    EXPECT_EQ(hotkey.count(), 0);

    sim.platform().defaults->suite(SharedDefaults::appGroupIdentifier)
        ->set(SharedDefaults::globalHotkeyModeKey, std::string("custom"));
    qt.refresh();
    EXPECT_EQ(qt.hotkeyLabel(), QStringLiteral("⌘⇧Space"));
    EXPECT_EQ(hotkey.count(), 1);

    writeFile(logFile(), numberedLines(1, 5));  // the file moved on since the last poll
    qt.copyHelperLog();
    // Copy uses the tail last shown (three lines), not the five lines now in the file.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(numberedLines(1, 3)));
    qt.clearHelperLog();
    EXPECT_EQ(qt.debugLog(), QString());
    // Clearing changes the shown tail, which is the second debugLogChanged.
    EXPECT_EQ(log.count(), 2);
    qt.copyHelperLog();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    qt.openPrivacyPane(QStringLiteral("accessibility"));
    // An unknown pane name opens nothing, so only the accessibility URL is recorded.
    qt.openPrivacyPane(QStringLiteral("camera"));
    EXPECT_EQ(sim.urls->opened,
              std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});
}

TEST_F(HelperStatusFixture, QtModelFindsTheBundlesLogo) {
    // With no logo in the bundle, the source is an empty string.
    EXPECT_EQ(screens::HelperStatusModel(sim.platform()).logoSource(), QString());
    // Once VLLogo.png is present, even marked unreadable, the source is a file URL ending in that
    // name.
    sim.bundle->setUnreadable("VLLogo", "png");
    const auto source = screens::HelperStatusModel(sim.platform()).logoSource();
    EXPECT_TRUE(source.startsWith(QStringLiteral("file:///"))) << source.toStdString();
    EXPECT_TRUE(source.endsWith(QStringLiteral("VLLogo.png"))) << source.toStdString();
}

// --- the desktop panels behind the system-settings URLs

TEST(DesktopSettingsPanels, NearestPanelForEachUrl) {
    using linux_backend::PanelCommand;
    const std::string mic = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    const std::string speech = "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
    const std::string ax = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    struct Case {
        std::string url;
        bool gnome, panels, mixer;
        std::optional<PanelCommand> panel;
    };
    // A panel command is a program name plus its arguments.
    const PanelCommand gnomeMic{"gnome-control-center", {"microphone"}};
    const PanelCommand gnomeAx{"gnome-control-center", {"universal-access"}};
    const PanelCommand mixer{"pavucontrol", {"--tab=4"}};
    // The mic URL prefers the settings program's microphone panel, falls back to the mixer, and
    // otherwise gets nothing. "app-settings:" is treated like the mic URL. Accessibility has no
    // mixer fallback. Speech, a URL without a Privacy query and a URL with another scheme get no
    // panel.
    const std::vector<Case> cases{
        {mic, true, true, true, gnomeMic},
        {mic, true, false, true, mixer},   // GNOME Settings without a microphone panel
        {mic, false, false, true, mixer},
        {mic, false, false, false, std::nullopt},
        {"app-settings:", true, true, false, gnomeMic},
        {"app-settings:", false, false, true, mixer},
        {ax, true, true, true, gnomeAx},
        {ax, false, false, true, std::nullopt},
        {speech, true, true, true, std::nullopt},
        {"x-apple.systempreferences:com.apple.preference.security", true, true, true, std::nullopt},
        {"https://example.com/?Privacy_Microphone", true, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        linux_backend::InstalledDesktop desktop;
        // Only these two programs count as installed, and each one only when its case flag is set.
        desktop.hasProgram = [&c](const std::string& program) {
            return (program == "gnome-control-center" && c.gnome) || (program == "pavucontrol" && c.mixer);
        };
        // Panel availability is answered the same for any name, from the case's panels flag.
        desktop.hasApplication = [&c](const std::string&) { return c.panels; };
        EXPECT_EQ(linux_backend::settingsPanelFor(c.url, desktop), c.panel) << c.url << c.gnome << c.panels << c.mixer;
    }
    // Speech is a system-settings URL with no panel anywhere, so the opener below must fail and
    // log why.
    EXPECT_TRUE(linux_backend::isSystemSettingsURL(speech));
    // No desktop has a speech panel: the opener says so in the system log and reports the failure.
    sim::SimSystemLog log;
    linux_backend::XdgUrlOpener opener(&log);
    EXPECT_FALSE(opener.open(speech));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No settings panel of this desktop can open " + speech});
    EXPECT_TRUE(linux_backend::isSystemSettingsURL("app-settings:"));
    EXPECT_FALSE(linux_backend::isSystemSettingsURL("file:///tmp/Velmora.app"));
}

// Opening a bundle folder starts its program: the one its Info.plist names (a bundle may carry
// programs of its own beside it), else the only one there.
TEST(HelperLaunch, ABundleFolderStartsTheProgramItsInfoNames) {
    struct Case {
        const char* name;
        const char* executable;  // CFBundleExecutable; nullptr: no Info.plist
        std::vector<std::string> programs;
        const char* started;  // nullptr: none of its programs starts
    } cases[] = {
        {"named beside another", "VelmoraMacHelper", {"VelmoraMacHelper", "velmora-fetch-model"}, "VelmoraMacHelper"},
        {"no Info.plist, one program", nullptr, {"VelmoraMacHelper"}, "VelmoraMacHelper"},
        {"no Info.plist, two programs", nullptr, {"a", "b"}, nullptr},
        {"a name that leaves the folder", "../../escape", {"a", "b"}, nullptr},
        {"a name with no program, one there", "Missing", {"only"}, "only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so marker files from one case never reach the next.
        test::TempDir dir;
        const auto bundle = dir.path() / "Velmora.app";
        fs::create_directories(bundle / "Contents" / "MacOS");
        // Gives the escaping executable name a real path to reach outside the bundle.
        fs::create_directories(dir.path() / "escape");
        if (c.executable) {
            std::ofstream(bundle / "Contents" / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                << "<key>CFBundleExecutable</key><string>" << c.executable << "</string></dict></plist>\n";
        }
        for (const auto& program : c.programs) {
            const auto path = bundle / "Contents" / "MacOS" / program;
            // Each program is a shell script that, when run, touches a marker file named after
            // itself.
            std::ofstream(path) << "#!/bin/sh\ntouch \"" << (dir.path() / (program + ".ran")).string() << "\"\n";
            // owner_all makes the script executable.
            fs::permissions(path, fs::perms::owner_all);
        }
        linux_backend::XdgUrlOpener opener(nullptr);
        // Without a program to start, the folder goes to xdg-open like any other file URL.
        const bool opened = opener.open("file://" + bundle.string());
        if (c.started) {
            EXPECT_TRUE(opened);
            const auto marker = dir.path() / (std::string(c.started) + ".ran");
            // The program starts asynchronously, so this polls for up to 500 × 10 ms = 5 s.
            for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(fs::exists(marker));
        }
        // Programs other than the one started must leave no marker. When none should start, every
        // marker must be absent.
        for (const auto& program : c.programs) {
            if (!c.started || program != c.started) {
                EXPECT_FALSE(fs::exists(dir.path() / (program + ".ran"))) << program;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
