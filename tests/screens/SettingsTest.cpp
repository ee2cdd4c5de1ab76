// The Settings tab's logic on the sim platform: the hotkey binding, the helper's grants, "prefs.json",
// the Debug rows and the clearing actions; and the Qt model over it.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/HotkeyMode.hpp"
#include "App/SettingsState.hpp"
#include "Shared/HelperGrants.hpp"
#include "SettingsModel.hpp"
#include "TempDir.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Date;
using platform::DefaultsValue;

namespace {

// Reads the whole file as raw bytes, so newlines and other characters come back exactly as
// written; a file that cannot be opened yields an empty string.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first so a file can be placed before the app has made its shared
// folder; truncating replaces whatever an earlier case left, and an empty text leaves an empty
// file rather than none.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

/// The app on a simulated machine, with a helper process listening for the hotkey change.
class SettingsTest : public ::testing::Test {
protected:
    // The members above are built before this body runs, so the helper's notification center is
    // already live. The app's shared defaults are opened before the shared state manager, which
    // takes them by reference. The helper's observer only counts deliveries, standing in for the
    // helper reloading its hotkey.
    SettingsTest() {
        shared = SharedDefaults::open(app.platform());
        notifications = std::make_unique<DarwinNotificationCenter>(*app.darwin, app.dispatch->main());
        helperCenter.observe(DarwinNotificationCenter::hotkeyChangedNotification, [this] { ++helperReloads; });
        sharedState = std::make_unique<SharedStateManager>(*shared);
        history = std::make_unique<TranscriptHistoryStore>(app.platform().defaults->standard(), *app.clock);
    }

    // A fresh state per call lets a test check what a newly opened screen reads back from storage
    // rather than what an existing one cached.
    std::unique_ptr<SettingsState> makeState() {
        return std::make_unique<SettingsState>(app.platform(), *shared, *notifications, *sharedState, *history);
    }
    // The app group's folder inside the app's simulated containers, where prefs.json and the
    // helper's grants file live.
    std::filesystem::path folder() { return SharedDefaults::sharedFolderURL(*app.containers); }
    // Reads the app group domain straight from the simulated world, so assertions see what was
    // stored, not what the app's own objects hold.
    std::shared_ptr<sim::SimDefaults> suite() { return world.domain(SharedDefaults::appGroupIdentifier); }
    std::shared_ptr<sim::SimDefaults> standard() { return world.domain("com.vostrand.VelmoraiOS"); }
    // Counts every post of the hotkey notification in the whole world since the fixture was built;
    // the count only grows, so tests compare it against a count taken earlier.
    std::size_t hotkeyPosts() const {
        std::size_t n = 0;
        for (const auto& name : world.posted()) n += name == DarwinNotificationCenter::hotkeyChangedNotification;
        return n;
    }

    // Declaration order matters: the temporary folder and the world must exist before the two
    // platforms, and the helper platform before its notification center.
    test::TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app{world, tmp.path() / "app", "app"};
    sim::SimPlatform helper{world, tmp.path() / "helper", "helper"};
    DarwinNotificationCenter helperCenter{*helper.darwin, helper.dispatch->main()};
    int helperReloads = 0;
    std::unique_ptr<SharedDefaults> shared;
    std::unique_ptr<DarwinNotificationCenter> notifications;
    std::unique_ptr<SharedStateManager> sharedState;
    std::unique_ptr<TranscriptHistoryStore> history;
};

}  // namespace

// ---- hotkey binding ----

TEST_F(SettingsTest, SavingAHotkeyModeWritesItsKeysAndPostsOncePerSave) {
    using Keys = std::vector<std::pair<const char*, std::optional<DefaultsValue>>>;
    // An expected value of absent means the key must not be stored at all, since a missing key
    // reads back as an empty optional.
    const std::optional<DefaultsValue> absent;
    // The stored names spelled out: stored files and the helper rely on them as they are.
    const char* const modeKey = "globalHotkeyMode";
    const char* const keyCodeKey = "globalHotkeyKeyCode";
    const char* const modifiersKey = "globalHotkeyModifiers";
    const char* const descriptionKey = "globalHotkeyDescription";
    struct Case {
        const char* what;
        Keys before;                    // stored before the saves
        std::vector<HotkeyMode> saves;  // pressed "Save" with these modes, in order
        Keys after;                     // every binding key afterwards (absent = not stored)
    };
    // The third and last cases show that saving fn never removes a key code or modifiers already
    // stored; it rewrites only the mode and the description.
    const std::vector<Case> cases{
        {"custom writes all four keys",
         {},
         {HotkeyMode::custom},
         {{modeKey, DefaultsValue(std::string("custom"))},
          {keyCodeKey, DefaultsValue(std::int64_t{49})},
          {modifiersKey, DefaultsValue(std::int64_t{768})},
          {descriptionKey, DefaultsValue(std::string("⌘⇧Space"))}}},
        {"fn writes two keys",
         {},
         {HotkeyMode::fn},
         {{modeKey, DefaultsValue(std::string("fn"))},
          {keyCodeKey, absent},
          {modifiersKey, absent},
          {descriptionKey, DefaultsValue(std::string("Fn"))}}},
        {"fn keeps a key code and modifiers stored earlier",
         {{keyCodeKey, DefaultsValue(std::int64_t{12})},
          {modifiersKey, DefaultsValue(std::int64_t{256})}},
         {HotkeyMode::fn},
         {{modeKey, DefaultsValue(std::string("fn"))},
          {keyCodeKey, DefaultsValue(std::int64_t{12})},
          {modifiersKey, DefaultsValue(std::int64_t{256})},
          {descriptionKey, DefaultsValue(std::string("Fn"))}}},
        {"saving the same mode twice posts twice",
         {},
         {HotkeyMode::custom, HotkeyMode::custom},
         {{modeKey, DefaultsValue(std::string("custom"))},
          {keyCodeKey, DefaultsValue(std::int64_t{49})},
          {modifiersKey, DefaultsValue(std::int64_t{768})},
          {descriptionKey, DefaultsValue(std::string("⌘⇧Space"))}}},
        {"custom, then back to fn",
         {},
         {HotkeyMode::custom, HotkeyMode::fn},
         {{modeKey, DefaultsValue(std::string("fn"))},
          {keyCodeKey, DefaultsValue(std::int64_t{49})},
          {modifiersKey, DefaultsValue(std::int64_t{768})},
          {descriptionKey, DefaultsValue(std::string("Fn"))}}},
    };
    // All cases share one fixture, so each case first removes the four binding keys and records
    // the post and reload counters, then asserts only on differences.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* key : {modeKey, keyCodeKey, modifiersKey, descriptionKey}) suite()->remove(key);
        // Every entry in a case's before list must hold a value, because it is dereferenced
        // without a check.
        for (const auto& [key, value] : c.before) suite()->set(key, *value);
        const auto postsBefore = hotkeyPosts();
        const int reloadsBefore = helperReloads;
        auto state = makeState();
        for (auto mode : c.saves) state->saveHotkeyMode(mode);
        // Runs the simulated scheduler until nothing is queued, so deliveries to the helper's
        // observer have happened before the reload counter is compared.
        world.scheduler.runUntilIdle();
        for (const auto& [key, value] : c.after) EXPECT_EQ(suite()->object(key), value) << key;
        // One post per save, even when the same mode is saved twice in a row; nothing is skipped
        // for an unchanged value.
        EXPECT_EQ(hotkeyPosts() - postsBefore, c.saves.size());
        EXPECT_EQ(helperReloads - reloadsBefore, static_cast<int>(c.saves.size()));
        // The last save wins, both in the state object and when the mode is read back from
        // defaults.
        EXPECT_EQ(state->hotkeyMode(), c.saves.back());
        EXPECT_EQ(hotkey_mode::current(*app.platform().defaults), c.saves.back());
    }
}

// Only the exact string custom gives the combination; a missing key, another letter case, a
// trailing blank, an empty string or a number all read as fn.
TEST_F(SettingsTest, OnlyAStoredCustomReadsAsTheCombination) {
    struct Case {
        const char* what;
        std::optional<DefaultsValue> stored;
        HotkeyMode expected;
    };
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, HotkeyMode::fn},
        {"custom", DefaultsValue(std::string("custom")), HotkeyMode::custom},
        {"fn", DefaultsValue(std::string("fn")), HotkeyMode::fn},
        {"another letter case", DefaultsValue(std::string("Custom")), HotkeyMode::fn},
        {"custom with a blank", DefaultsValue(std::string("custom ")), HotkeyMode::fn},
        {"empty", DefaultsValue(std::string("")), HotkeyMode::fn},
        {"a number", DefaultsValue(std::int64_t{1}), HotkeyMode::fn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets or removes the key explicitly, since the previous case's value would
        // otherwise carry over.
        if (c.stored)
            suite()->set(SharedDefaults::globalHotkeyModeKey, *c.stored);
        else
            suite()->remove(SharedDefaults::globalHotkeyModeKey);
        EXPECT_EQ(hotkey_mode::current(*app.platform().defaults), c.expected);
        EXPECT_EQ(makeState()->hotkeyMode(), c.expected);
    }
}

TEST_F(SettingsTest, WithoutTheSuiteTheHotkeyGoesToTheStandardDefaultsAndIsStillAnnounced) {
    // From here on the world refuses to open the app group suite, so saving has to fall back to
    // the standard domain.
    world.unopenableSuites.insert(SharedDefaults::appGroupIdentifier);
    hotkey_mode::save(HotkeyMode::custom, *app.platform().defaults, *notifications);
    EXPECT_EQ(standard()->stringForKey(SharedDefaults::globalHotkeyModeKey), "custom");
    EXPECT_FALSE(suite()->contains(SharedDefaults::globalHotkeyModeKey));
    EXPECT_EQ(hotkey_mode::current(*app.platform().defaults), HotkeyMode::custom);
    // The post is counted at the moment of posting, so no scheduler run is needed here.
    EXPECT_EQ(hotkeyPosts(), 1u);
}

// ---- the helper's grants ----

TEST_F(SettingsTest, GrantsCountOnlyStoredTruesAndTheButtonOpensTheMissingGrantsPane) {
    // Only a stored JSON true counts as a grant; a text or a number does not, and a file that is
    // missing, unparseable, empty or not an object grants nothing. The button opens the microphone
    // pane whenever the microphone is missing, otherwise the speech pane if speech is missing, and
    // nothing when both are granted; axGranted plays no part.
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no file
        SettingsState::Grants expected;
        std::optional<std::string> opened;  // what "Open Settings" opens
    };
    const std::string mic = SettingsState::microphonePrivacyURL;
    const std::string speech = SettingsState::speechPrivacyURL;
    const std::vector<Case> cases{
        {"no file", std::nullopt, {false, false}, mic},
        {"both granted", R"({"micGranted": true, "speechGranted": true, "axGranted": false})", {true, true},
         std::nullopt},
        {"speech missing", R"({"micGranted": true})", {true, false}, speech},
        {"microphone refused", R"({"micGranted": false, "speechGranted": true})", {false, true}, mic},
        {"a text is no grant", R"({"micGranted": "true", "speechGranted": true})", {false, true}, mic},
        {"a number is no grant", R"({"micGranted": true, "speechGranted": 1})", {true, false}, speech},
        {"not JSON", "{\"micGranted\": tr", {false, false}, mic},
        {"not an object", "[true, true]", {false, false}, mic},
        {"empty file", "", {false, false}, mic},
    };
    // One state serves every case, which shows the grants file is read again on each call.
    auto state = makeState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder() / HelperGrants::fileName);
        if (c.file) writeFile(folder() / HelperGrants::fileName, *c.file);
        EXPECT_EQ(state->readHelperGrants(), c.expected);
        // Clearing the recorded openings makes each case see only the URL its own button press
        // opened.
        app.urls->opened.clear();
        state->openPermissionSettings();
        if (c.opened)
            EXPECT_EQ(app.urls->opened, std::vector<std::string>{*c.opened});
        else
            EXPECT_TRUE(app.urls->opened.empty());
    }
}

// ---- prefs.json and the settings record ----

TEST_F(SettingsTest, TheCleanupSwitchRewritesPrefsPrettyPrinted) {
    // With no prefs file the cleanup switch reads as on.
    auto state = makeState();
    EXPECT_TRUE(state->prefs().useAICleanup);  // no file yet
    // Ending on false matters: the final check can only pass if a new screen reads the file
    // instead of falling back to the default of on.
    for (bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        EXPECT_TRUE(state->setUseAICleanup(on));
        const std::string text = readFile(folder() / SharedPrefs::fileName);
        // A newline in the text shows the JSON is pretty printed; the parse check then requires
        // the file to hold exactly the one key.
        EXPECT_NE(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(json::json::parse(text), json::json({{"useAICleanup", on}}));
        EXPECT_EQ(SharedPrefs::read(folder()).useAICleanup, on);
        EXPECT_EQ(state->prefs().useAICleanup, on);
    }
    // A new screen starts from the file.
    EXPECT_FALSE(makeState()->prefs().useAICleanup);
}

// Writing true first makes sure a real prefs file exists before it is swapped for a directory.
TEST_F(SettingsTest, APrefsFileThatCannotBeWrittenKeepsTheOldValueAndSaysWhy) {
    auto state = makeState();
    ASSERT_TRUE(state->setUseAICleanup(true));
    // Something that is not a file stands where prefs.json goes: the new file can't be moved there.
    std::filesystem::remove(folder() / SharedPrefs::fileName);
    std::filesystem::create_directory(folder() / SharedPrefs::fileName);
    // The failed write returns false, keeps the old value in the state and leaves the directory
    // untouched.
    EXPECT_FALSE(state->setUseAICleanup(false));
    EXPECT_TRUE(state->prefs().useAICleanup);
    EXPECT_TRUE(std::filesystem::is_directory(folder() / SharedPrefs::fileName));
    const auto lines = app.systemLog->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("prefs.json"), std::string::npos) << lines[0];
    // The single log line must name the file, the system's reason for the failed move and the
    // value that remains.
    EXPECT_NE(lines[0].find("cannot move into place: Is a directory"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("stays on"), std::string::npos) << lines[0];
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        EXPECT_EQ(entry.path().filename().string().rfind(".prefs.json.", 0), std::string::npos);
}

TEST_F(SettingsTest, EngineAndAutoSaveStoreTheWholeRecordTheScreenHolds) {
    // Two fields set away from their defaults show that saving the engine rewrites the whole
    // record without losing the others.
    UserSettings stored;
    stored.keepKeyboardWarm = true;
    stored.hasCompletedOnboarding = true;
    stored.save(*standard());
    auto state = makeState();
    state->setTranscriptionEngine(TranscriptionEngine::remote);
    UserSettings expected = stored;
    expected.transcriptionEngine = TranscriptionEngine::remote;
    EXPECT_EQ(UserSettings::load(*standard()), expected);
    state->setAutoSaveToShared(false);
    expected.autoSaveToShared = false;
    EXPECT_EQ(UserSettings::load(*standard()), expected);
}

// ---- Debug rows ----

TEST_F(SettingsTest, DebugRowsReadTheSessionKeysAtEachCall) {
    // A fixed clock makes each heartbeat's age exact, so the boundary cases below are
    // deterministic.
    const Date now = Date::fromUnix(1765747000.75);
    app.clock->setNow(now);
    struct Case {
        const char* what;
        std::optional<DefaultsValue> sessionActive;
        std::optional<DefaultsValue> heartbeat;
        bool active, alive;
        std::string heartbeatText;
    };
    // Exactly 10 s is no longer alive, so the limit is strictly under 10 s; a future heartbeat
    // still counts as alive; a heartbeat stored as text is not a date, so it shows nil and is not
    // alive. Session active follows only a stored true, independent of the heartbeat.
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, false, false, "nil"},
        {"heartbeat 9.9 s old", DefaultsValue(true), DefaultsValue(now.addingTimeInterval(-9.9)), true, true,
         "2025-12-14 21:16:30 +0000"},
        {"heartbeat exactly 10 s old", DefaultsValue(true), DefaultsValue(now.addingTimeInterval(-10.0)), true, false,
         "2025-12-14 21:16:30 +0000"},
        {"heartbeat in the future", DefaultsValue(false), DefaultsValue(now.addingTimeInterval(60)), false, true,
         "2025-12-14 21:17:40 +0000"},
        {"heartbeat stored as a text", std::nullopt, DefaultsValue(std::string("2025-12-14")), false, false, "nil"},
    };
    // One state for all cases shows the rows are read from storage on each call, not cached.
    auto state = makeState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        suite()->remove(SharedDefaults::sessionActiveKey);
        suite()->remove(SharedDefaults::sessionHeartbeatKey);
        if (c.sessionActive) suite()->set(SharedDefaults::sessionActiveKey, *c.sessionActive);
        if (c.heartbeat) suite()->set(SharedDefaults::sessionHeartbeatKey, *c.heartbeat);
        const auto rows = state->debugRows();
        EXPECT_EQ(rows.sessionActive, c.active);
        EXPECT_EQ(rows.appAlive, c.alive);
        EXPECT_EQ(rows.heartbeat, c.heartbeatText);
    }
}

// ---- clearing ----

TEST_F(SettingsTest, ClearingActionsLeaveWhatTheirReadersExpect) {
    // Everything is seeded before the state is made, so the state starts from stored data.
    suite()->setString(SharedDefaults::debugLogKey, "[1:00:00 PM] APP: one\n");
    suite()->setString(SharedDefaults::latestTranscriptKey, "hello");
    shared->setTranscriptTimestamp(Date::fromUnix(1765747000));
    history->add("first");
    history->add("second");
    auto state = makeState();
    EXPECT_EQ(state->debugLog(), "[1:00:00 PM] APP: one\n");

    state->clearDebugLog();
    // Clearing stores an empty string rather than removing the key; readers of the log get an
    // empty text either way, as the last check shows.
    EXPECT_EQ(suite()->object(SharedDefaults::debugLogKey), DefaultsValue(std::string("")));
    EXPECT_EQ(state->debugLog(), "");

    // Refreshing first loads the seeded transcript into the shared state, so the check below
    // proves clearing also empties the loaded value.
    sharedState->refresh();
    state->clearSharedTranscript();
    EXPECT_FALSE(suite()->contains(SharedDefaults::latestTranscriptKey));
    EXPECT_FALSE(suite()->contains(SharedDefaults::transcriptTimestampKey));
    EXPECT_FALSE(sharedState->latestTranscript.get());

    state->clearAllHistory();
    EXPECT_TRUE(history->items.get().empty());
    TranscriptHistoryStore reread(app.platform().defaults->standard(), *app.clock);
    reread.load();
    EXPECT_TRUE(reread.items.get().empty());
    // Clearing history stores an empty list instead of removing the key, and a fresh store
    // reloading it sees no items.
    EXPECT_TRUE(standard()->contains(TranscriptHistoryStore::storageKey));

    suite()->remove(SharedDefaults::debugLogKey);
    EXPECT_EQ(state->debugLog(), "");
}

// ---- the Qt model ----

TEST_F(SettingsTest, ModelShowsTheStoredValuesAndPutsAFailedSwitchBack) {
    // The model takes ownership of the state; no prefs or grants file exists yet, so the defaults
    // show.
    screens::SettingsModel model(makeState());
    EXPECT_EQ(model.engineOptions(), QStringList({"Apple Speech", "Cloud API"}));
    EXPECT_EQ(model.engine(), "Apple Speech");
    EXPECT_EQ(model.hotkeyMode(), "fn");
    EXPECT_EQ(model.heartbeat(), "nil");
    EXPECT_FALSE(model.micGranted());

    QSignalSpy hotkey(&model, &screens::SettingsModel::hotkeyModeChanged);
    // One save gives exactly one change signal and one hotkey post.
    model.saveHotkeyMode("custom");
    EXPECT_EQ(model.hotkeyMode(), "custom");
    EXPECT_EQ(hotkey.count(), 1);
    EXPECT_EQ(hotkeyPosts(), 1u);

    model.setEngine("Cloud API");
    EXPECT_EQ(UserSettings::load(*standard()).transcriptionEngine, TranscriptionEngine::remote);
    // Engines are chosen by their exact label, so a label in another letter case is ignored.
    model.setEngine("cloud api");  // not an engine: nothing changes
    EXPECT_EQ(model.engine(), "Cloud API");

    // A directory where prefs.json goes makes the next write fail.
    std::filesystem::create_directory(folder() / SharedPrefs::fileName);
    QSignalSpy prefs(&model, &screens::SettingsModel::prefsChanged);
    EXPECT_FALSE(model.setUseAICleanup(false));
    EXPECT_TRUE(model.useAICleanup());
    // The signal fires even though the value did not change, so a switch bound to it moves back to
    // the stored on.
    EXPECT_EQ(prefs.count(), 1);  // the switch is told to show the stored value again

    writeFile(folder() / HelperGrants::fileName, R"({"micGranted": true, "speechGranted": true})");
    // Grants are cached by the model and read again only on refresh.
    EXPECT_FALSE(model.micGranted());  // read when the list is shown, not before
    model.refresh();
    EXPECT_TRUE(model.micGranted());
    EXPECT_TRUE(model.speechGranted());
}
