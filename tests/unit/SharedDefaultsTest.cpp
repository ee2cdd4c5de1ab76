/*
 * Tests the wrapper around the app-group defaults suite and the small prefs.json file. The fixture
 * builds a simulated world and platform in a temporary folder. It keeps a direct handle on the
 * group suite from the world and opens the wrapper through the platform, so tests can seed and
 * inspect raw keys without going through the wrapper. The tests cover the capped, timestamped
 * debug log, the session keys and heartbeat, failure to open (nullptr or process exit), the shared
 * folder's location, the settings-page URL, and reading and whole-file writing of prefs.json.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Shared/SharedDefaults.hpp"
#include "Shared/SharedPrefs.hpp"
#include "TestSupport.hpp"
#include "Shared/LocalizedTime.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Date;
using platform::DefaultsValue;
using test::TempDir;

namespace {

class SharedDefaultsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, and app needs both world and tmp's path, so tmp,
    // world and app must stay declared before suite. The fixture's suite handle is taken from the
    // world by the group identifier, and the tests read it as the suite the wrapper writes.
    SharedDefaultsTest() : app(world, tmp.path()), suite(world.domain(SharedDefaults::appGroupIdentifier)) {
        shared = SharedDefaults::open(app.platform());
    }

    // An absent key shows as "<absent>", so a failure message tells a missing log apart from an
    // empty one.
    std::string debugLog() const { return suite->stringForKey(SharedDefaults::debugLogKey).value_or("<absent>"); }

    // Declared first, so the folder is destroyed last, after the platform that uses its path.
    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::shared_ptr<sim::SimDefaults> suite;
    std::unique_ptr<SharedDefaults> shared;
};

// Splits on line feeds and keeps only lines that end with one. Any text after the last feed is
// dropped, which is why the cap test separately checks that the log ends with a feed.
std::vector<std::string> linesOf(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = log.find('\n', start)) != std::string::npos; start = feed + 1)
        lines.push_back(log.substr(start, feed - start));
    return lines;
}

std::string numberedLines(int count) {
    std::string log;
    for (int i = 1; i <= count; ++i) log += "line " + std::to_string(i) + "\n";
    return log;
}

}  // namespace

// ---- debug log ----

TEST_F(SharedDefaultsTest, AppendWritesOneLineStampedWithTheClockTimeAndBlanksForFeeds) {
    // The clock is pinned, and the expected stamp is built with the same localizedMediumTime, so
    // the test holds under any locale. The feed in the message must become a space, so one append
    // always adds exactly one line.
    app.clock->setNow(Date::fromUnix(1700000000));
    shared->appendDebugLog("two\nwords");
    EXPECT_EQ(debugLog(), "[" + localizedMediumTime(Date::fromUnix(1700000000)) + "] two words\n");
}

TEST_F(SharedDefaultsTest, AppendKeepsAtMostTwoHundredLinesTrimmingToOneHundredFifty) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // nullopt: no log at all
        std::size_t linesAfter;
        std::string oldestAfter;
    };
    const std::vector<Case> cases{
        {"no log yet", std::nullopt, 1, "[*] new"},
        {"log emptied by a screen", "", 1, "[*] new"},
        {"one line", numberedLines(1), 2, "line 1"},
        {"199 lines grow to 200", numberedLines(199), 200, "line 1"},
        {"200 lines are cut to the newest 149 plus the new one", numberedLines(200), 150, "line 52"},
        {"an overlong log is cut the same way", numberedLines(300), 150, "line 152"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            suite->setString(SharedDefaults::debugLogKey, *c.before);
        else
            suite->remove(SharedDefaults::debugLogKey);
        shared->appendDebugLog("new");
        auto lines = linesOf(debugLog());
        ASSERT_EQ(lines.size(), c.linesAfter);
        EXPECT_EQ(debugLog().back(), '\n');
        // Every appended line ends with "] new" after its bracketed timestamp.
        EXPECT_TRUE(lines.back().ends_with("] new")) << lines.back();
        if (c.oldestAfter == "[*] new")
            EXPECT_EQ(lines.front(), lines.back());
        else
            EXPECT_EQ(lines.front(), c.oldestAfter);
    }
}

TEST_F(SharedDefaultsTest, TheAppendAfterTwoHundredLinesLeavesLine52AsTheOldest) {
    suite->setString(SharedDefaults::debugLogKey, numberedLines(199));
    shared->appendDebugLog("line 200");
    EXPECT_EQ(linesOf(debugLog()).size(), 200u);
    shared->appendDebugLog("line 201");
    auto lines = linesOf(debugLog());
    ASSERT_EQ(lines.size(), 150u);
    EXPECT_EQ(lines.front(), "line 52");
    EXPECT_TRUE(lines[148].ends_with("] line 200"));
    EXPECT_TRUE(lines[149].ends_with("] line 201"));
}

// 160 lines stay under the 200-line cap, so no trim runs. Any lost line would mean two appends
// raced on the same read and write.
TEST_F(SharedDefaultsTest, AppendsFromSeveralThreadsAtOnceAreAllKept) {
    constexpr int threads = 4;
    constexpr int perThread = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) shared->appendDebugLog("t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(linesOf(debugLog()).size(), static_cast<std::size_t>(threads * perThread));
}

// ---- session keys ----

namespace {

/// Passes everything to a real domain and writes down each change, in order.
class RecordingDefaults : public platform::Defaults {
public:
    // Reads pass straight through and are not recorded. Only set, remove and update are logged, in
    // call order, before each is forwarded.
    explicit RecordingDefaults(std::shared_ptr<platform::Defaults> inner) : inner_(std::move(inner)) {}
    std::string domain() const override { return inner_->domain(); }
    std::optional<DefaultsValue> object(const std::string& key) const override { return inner_->object(key); }
    platform::WriteFailure set(const std::string& key, const DefaultsValue& value) override {
        changes.push_back("set " + key);
        return inner_->set(key, value);
    }
    platform::WriteFailure remove(const std::string& key) override {
        changes.push_back("remove " + key);
        return inner_->remove(key);
    }
    platform::WriteFailure update(
        const std::string& key,
        const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) override {
        changes.push_back("update " + key);
        return inner_->update(key, change);
    }
    std::vector<std::string> changes;

private:
    std::shared_ptr<platform::Defaults> inner_;
};

class RecordingStore : public platform::DefaultsStore {
public:
    explicit RecordingStore(std::shared_ptr<RecordingDefaults> suite) : suite_(std::move(suite)) {}
    // Every suite name and the standard domain give the same recording suite, so all writes by the
    // wrapper under test are captured.
    std::shared_ptr<platform::Defaults> suite(const std::string&) override { return suite_; }
    std::shared_ptr<platform::Defaults> standard() override { return suite_; }

private:
    std::shared_ptr<RecordingDefaults> suite_;
};

}  // namespace

TEST_F(SharedDefaultsTest, ClearSessionStateResetsTheSessionKeysInOrderAndLeavesTheRest) {
    auto recording = std::make_shared<RecordingDefaults>(suite);
    // Only the wrapper opened next uses the recording store; the fixture's shared wrapper keeps
    // the original one.
    app.platform().defaults = std::make_unique<RecordingStore>(recording);
    auto wrapper = SharedDefaults::open(app.platform());
    ASSERT_TRUE(wrapper);

    // These writes go to the inner suite directly, so they do not appear in the recorded changes.
    suite->setDate("sessionHeartbeat", Date::fromReferenceDate(1));
    suite->setDate("bootId", Date::fromReferenceDate(2));
    suite->setBool("isRecording", true);
    suite->setBool("sessionActive", true);
    suite->setFloat("audioLevel", 0.7f);
    suite->setString("latestTranscript", "hello");
    suite->setDate("transcriptTimestamp", Date::fromReferenceDate(3));
    suite->setString("debugLog", "[1:00:00 PM] x\n");

    wrapper->clearSessionState();

    // Clearing removes the heartbeat first, sets the three flags, and removes bootId last. The
    // latest transcript, its timestamp and the debug log are left unchanged.
    EXPECT_EQ(recording->changes, (std::vector<std::string>{"remove sessionHeartbeat", "set isRecording",
                                                            "set sessionActive", "set audioLevel", "remove bootId"}));
    EXPECT_FALSE(suite->contains("sessionHeartbeat"));
    EXPECT_FALSE(suite->contains("bootId"));
    EXPECT_EQ(suite->object("isRecording"), DefaultsValue(false));
    EXPECT_EQ(suite->object("sessionActive"), DefaultsValue(false));
    EXPECT_EQ(suite->object("audioLevel"), DefaultsValue(0.0f));  // a 32-bit float, not a double
    EXPECT_EQ(suite->stringForKey("latestTranscript"), "hello");
    EXPECT_EQ(suite->dateForKey("transcriptTimestamp"), Date::fromReferenceDate(3));
    EXPECT_EQ(suite->stringForKey("debugLog"), "[1:00:00 PM] x\n");
}

TEST_F(SharedDefaultsTest, ClearSessionStateOnAnEmptySuiteWritesTheResetValues) {
    // The reset values are written even when the keys were never set, so afterwards they read as
    // false and 0 rather than as missing.
    shared->clearSessionState();
    EXPECT_EQ(suite->object("isRecording"), DefaultsValue(false));
    EXPECT_EQ(suite->object("sessionActive"), DefaultsValue(false));
    EXPECT_EQ(suite->object("audioLevel"), DefaultsValue(0.0f));
    EXPECT_FALSE(suite->contains("sessionHeartbeat"));
    EXPECT_FALSE(suite->contains("bootId"));
}

// Each setter stores a date, and setting nullopt removes the key. The getter accepts only a date
// value: a double stored under the same key reads as nullopt.
TEST_F(SharedDefaultsTest, DateKeysReadOnlyDatesAndSettingNothingRemovesThem) {
    const Date t = Date::fromReferenceDate(500);
    shared->setTranscriptTimestamp(t);
    shared->setSessionHeartbeat(t);
    shared->setBootId(t);
    EXPECT_EQ(shared->transcriptTimestamp(), t);
    EXPECT_EQ(shared->sessionHeartbeat(), t);
    // bootId is read raw from the suite here; the wrapper's setter is the only call made for it.
    EXPECT_EQ(suite->dateForKey("bootId"), t);

    shared->setTranscriptTimestamp(std::nullopt);
    shared->setSessionHeartbeat(std::nullopt);
    shared->setBootId(std::nullopt);
    EXPECT_FALSE(suite->contains("transcriptTimestamp"));
    EXPECT_FALSE(suite->contains("sessionHeartbeat"));
    EXPECT_FALSE(suite->contains("bootId"));
    EXPECT_EQ(shared->transcriptTimestamp(), std::nullopt);

    suite->setDouble("transcriptTimestamp", 500.0);
    EXPECT_EQ(shared->transcriptTimestamp(), std::nullopt);
}

TEST_F(SharedDefaultsTest, SessionIsAliveWhileTheHeartbeatIsYoungerThanTenSeconds) {
    struct Case {
        const char* what;
        std::function<void(sim::SimDefaults&, Date now)> store;
        double wait;  // virtual seconds between storing and asking
        bool alive;
    };
    // A session is alive when the heartbeat is a date less than 10 seconds old. At 9.9 s it is
    // alive; at exactly 10 s it is not. A heartbeat dated 60 s ahead is still -30 s old after a 30
    // s wait, so it counts as alive. A string or a number is never treated as a heartbeat.
    const std::vector<Case> cases{
        {"no heartbeat", [](sim::SimDefaults&, Date) {}, 0.0, false},
        {"fresh", [](sim::SimDefaults& d, Date now) { d.setDate("sessionHeartbeat", now); }, 0.0, true},
        {"9.9 s old", [](sim::SimDefaults& d, Date now) { d.setDate("sessionHeartbeat", now); }, 9.9, true},
        {"exactly 10 s old", [](sim::SimDefaults& d, Date now) { d.setDate("sessionHeartbeat", now); }, 10.0, false},
        {"an hour old", [](sim::SimDefaults& d, Date now) { d.setDate("sessionHeartbeat", now); }, 3600.0, false},
        {"dated in the future",
         [](sim::SimDefaults& d, Date now) { d.setDate("sessionHeartbeat", now.addingTimeInterval(60)); }, 30.0,
         true},
        {"a string, not a date",
         [](sim::SimDefaults& d, Date) { d.setString("sessionHeartbeat", "2001-01-01 00:00:00"); }, 0.0, false},
        {"a number, not a date",
         [](sim::SimDefaults& d, Date now) { d.setDouble("sessionHeartbeat", now.timeIntervalSinceReferenceDate()); },
         0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no heartbeat. Advancing the world's scheduler moves the clock that
        // both the stored date and isSessionAlive use.
        suite->remove("sessionHeartbeat");
        c.store(*suite, app.clock->now());
        world.scheduler.advanceSeconds(c.wait);
        EXPECT_EQ(shared->isSessionAlive(), c.alive);
    }
}

// ---- opening the suite ----

TEST(SharedDefaultsOpen, ASuiteThatCannotBeOpenedGivesNoWrapper) {
    TempDir tmp;
    sim::SimWorld world;
    // The suite is marked unopenable before the platform is built. open then returns nullptr
    // instead of stopping, and the message names the group.
    world.unopenableSuites.insert(SharedDefaults::appGroupIdentifier);
    sim::SimPlatform app(world, tmp.path());
    EXPECT_EQ(SharedDefaults::open(app.platform()), nullptr);
    EXPECT_EQ(SharedDefaults::notConfiguredMessage(),
              "App Group 'group.com.vostrand.VelmoraMac.shared' not configured. Add it to both targets.");
}

TEST(SharedDefaultsDeathTest, TheProcessStopsWhenTheSharedSuiteCannotBeOpened) {
    // The threadsafe style runs the statement in a fresh run of the test binary. There, a platform
    // that cannot open the suite is installed globally, and shared() must exit with "Fatal error:
    // " followed by the not-configured message. The dots are escaped because the expectation is a
    // regular expression.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::SimWorld world;
            world.unopenableSuites.insert(SharedDefaults::appGroupIdentifier);
            sim::SimPlatform app(world, "/nonexistent");
            platform::Platform::install(app.release());
            SharedDefaults::shared();
        },
        "Fatal error: App Group 'group\\.com\\.vostrand\\.VelmoraMac\\.shared' not configured\\. "
        "Add it to both targets\\.");
}

// ---- shared folder and settings page ----

TEST_F(SharedDefaultsTest, SharedFolderIsCreatedInTheGroupContainerOrElseInTheHomeFolder) {
    struct Case {
        const char* what;
        bool hasGroupContainer;
        std::filesystem::path expected;
    };
    // With a group container, the folder sits under containers/<group id>; without one, it sits
    // under the home folder. In both cases the tail is Library/Application Support/Velmora,
    // created on the first call.
    const std::vector<Case> cases{
        {"group container", true,
         tmp.path() / "containers" / SharedDefaults::appGroupIdentifier / "Library/Application Support/Velmora"},
        {"no group container", false, tmp.path() / "home" / "Library/Application Support/Velmora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.containers->hasGroupContainer = c.hasGroupContainer;
        auto folder = SharedDefaults::sharedFolderURL(*app.containers);
        EXPECT_EQ(folder, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // A second call finds the folder in place.
        EXPECT_EQ(SharedDefaults::sharedFolderURL(*app.containers), c.expected);
    }
}

TEST_F(SharedDefaultsTest, SharedFolderIsReturnedEvenWhenItCannotBeCreated) {
    app.containers->hasGroupContainer = false;
    // A plain file at the home path blocks creating the folder. The path is still returned even
    // though nothing exists there, so callers cannot tell from the return value that creation
    // failed.
    test::writeFile(tmp.path() / "home", "a file where the home folder should be");
    auto folder = SharedDefaults::sharedFolderURL(*app.containers);
    EXPECT_EQ(folder, tmp.path() / "home" / "Library/Application Support/Velmora");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SharedDefaultsTest, OpenAppSettingsOpensThisAppsSettingsPage) {
    SharedDefaults::openAppSettings(*app.urls);
    // Exactly one URL, "app-settings:", is opened.
    EXPECT_EQ(app.urls->opened, (std::vector<std::string>{"app-settings:"}));
}

// ---- prefs.json ----

TEST(SharedPrefsRead, OnlyAFileWithABooleanMemberCounts) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no file
        bool useAICleanup;
    };
    // Only a readable JSON object whose useAICleanup member is a boolean overrides the default of
    // true. Any JSON whitespace and other members are allowed, but every other shape reads as
    // true. The reader's limits apply too: a NUL byte, more than 1 MiB, or nesting past 32 levels
    // (here 41, the object plus 40 brackets) makes the file unreadable.
    const std::vector<Case> cases{
        {"no file", std::nullopt, true},
        {"false", R"({"useAICleanup":false})", false},
        {"true", R"({"useAICleanup":true})", true},
        {"any JSON whitespace", "\n\t{ \"useAICleanup\"\r\n :\tfalse }  \n", false},
        {"other members are ignored", R"({"other":1,"useAICleanup":false})", false},
        {"empty object", "{}", true},
        {"member is a string", R"({"useAICleanup":"false"})", true},
        {"member is a number", R"({"useAICleanup":0})", true},
        {"member is null", R"({"useAICleanup":null})", true},
        {"an array", "[false]", true},
        {"not JSON", "useAICleanup=false", true},
        {"cut short", R"({"useAICleanup":fal)", true},
        {"empty file", "", true},
        // Past the reader's limits: unreadable, so the default.
        {"a NUL byte and garbage after", std::string(R"({"useAICleanup":false})") + '\0' + "garbage", true},
        {"padded past 1 MiB", R"({"useAICleanup":false})" + std::string(1 << 20, ' '), true},
        {"a member nested 40 deep", R"({"x":)" + std::string(40, '[') + std::string(40, ']') + R"(,"useAICleanup":false})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // In the "no file" case nothing is written, so the folder stays empty.
        if (c.file) test::writeFile(dir.path() / "prefs.json", *c.file);
        EXPECT_EQ(SharedPrefs::read(dir.path()).useAICleanup, c.useAICleanup);
    }
}

TEST(SharedPrefsRead, AFolderInPlaceOfTheFileReadsAsTheDefault) {
    TempDir dir;
    // A directory at the file's path cannot be read as a file, so read falls back to true.
    std::filesystem::create_directories(dir.path() / "prefs.json");
    EXPECT_TRUE(SharedPrefs::read(dir.path()).useAICleanup);
}

TEST(SharedPrefsWrite, WritesPrettyPrintedJsonWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Alternating values make each write change the file. After every write the folder must hold
    // only prefs.json, so no temporary file is left behind. A line feed in the text shows that it
    // was pretty-printed.
    for (bool value : {false, true, false}) {
        ASSERT_TRUE(SharedPrefs{value}.write(dir.path()));
        auto text = test::readFile(dir.path() / "prefs.json");
        EXPECT_NE(text.find('\n'), std::string::npos) << "not pretty-printed: " << text;
        EXPECT_EQ(json::json::parse(text), (json::json{{"useAICleanup", value}}));
        EXPECT_EQ(SharedPrefs::read(dir.path()).useAICleanup, value);
        EXPECT_EQ(test::entriesOf(dir.path()), (std::set<std::string>{"prefs.json"}));
    }
}

namespace {

/// Makes writes to files past `bytes` fail (EFBIG) for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit is saved and SIGXFSZ is ignored. A write past the limit then fails with
        // EFBIG instead of ending the process. Only the soft limit is lowered.
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // Both the old limit and the old handler are put back, so later tests write normally.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace

TEST(SharedPrefsWrite, AFailedWriteLeavesTheOldFileUntouched) {
    TempDir dir;
    ASSERT_TRUE(SharedPrefs{false}.write(dir.path()));
    const auto before = test::readFile(dir.path() / "prefs.json");
    bool written = true;
    {
        // Four bytes cannot hold the new record, so the write must fail, and the file from the
        // first write must keep its bytes. The checks also require no leftover temporary file and
        // a read that still gives false.
        FileSizeLimit limit(4);  // the new file cannot be written whole
        written = SharedPrefs{true}.write(dir.path());
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(test::readFile(dir.path() / "prefs.json"), before);
    EXPECT_EQ(test::entriesOf(dir.path()), (std::set<std::string>{"prefs.json"}));
    EXPECT_FALSE(SharedPrefs::read(dir.path()).useAICleanup);
}

TEST(SharedPrefsWrite, AMissingFolderFailsQuietly) {
    TempDir dir;
    // write does not create a missing folder; it returns false and nothing appears on disk.
    EXPECT_FALSE(SharedPrefs{false}.write(dir.path() / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}
