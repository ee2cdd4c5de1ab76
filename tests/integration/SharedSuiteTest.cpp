// The shared suite on real SQLite files, written and read by several processes at once.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <unordered_map>

#include "ProcessHarness.hpp"
#include "Shared/Json.hpp"
#include "Shared/LocalizedTime.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/SharedPrefs.hpp"
#include "Shared/TranscriptHistoryStore.hpp"
#include "Shared/UserSettings.hpp"
#include "TypedValues.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/SqliteDefaults.hpp"

namespace velmora::integration {
namespace {

namespace fs = std::filesystem;

const std::string kWorker = VELMORA_SUITE_WORKER;

std::unique_ptr<platform::Platform> makePlatform(const std::string& identifier = "com.vostrand.VelmoraIntegration") {
    linux_backend::LinuxPlatformOptions options;
    options.identifier = identifier;
    options.darwinNotifications = false;
    return linux_backend::makeLinuxPlatform(options);
}

struct Suite {
    std::unique_ptr<platform::Platform> platform = makePlatform();
    std::unique_ptr<SharedDefaults> shared = SharedDefaults::open(*platform);
    platform::Defaults& defaults() { return *shared->defaults; }
};

double nowSeconds() { return static_cast<double>(std::time(nullptr)); }

// ---------------------------------------------------------------------------------------------
// Debug log

/// Lines the log holds after `appended` appends to an empty log: it grows to 200, and the append
/// that would make line 201 leaves 150 (the 149 newest and the new one).
std::size_t expectedLogLines(std::size_t appended) {
    if (appended <= SharedDefaults::maxDebugLogLines) return appended;
    return 150 + (appended - 201) % 51;
}

/// Stitches successive snapshots of the log into the history of every line ever committed.
/// Each snapshot must be a contiguous run of that history ending at its newest line, overlap what
/// was seen before, and hold exactly as many lines as the trimming rule gives for the appends so
/// far. A line lost to an interleaved read-modify-write either vanishes from a later snapshot or
/// never shows up, and the completeness check after the run finds it.
class LogHistory {
public:
    explicit LogHistory(std::set<std::string> validTimes) : times_(std::move(validTimes)) {}

    // Returns an empty string when the snapshot fits, else what is wrong with it.
    std::string absorb(const std::string& log) {
        ++snapshots_;
        if (log.empty()) return history_.empty() ? "" : "the log went empty after " + std::to_string(history_.size()) + " appends";
        if (log.back() != '\n') return "the log does not end in a line feed";
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < log.size();) {
            std::size_t end = log.find('\n', start);
            lines.push_back(log.substr(start, end - start));
            start = end + 1;
        }
        if (lines.size() > SharedDefaults::maxDebugLogLines) return "the log holds " + std::to_string(lines.size()) + " lines";
        std::size_t first = 0;
        if (!history_.empty()) {
            auto it = index_.find(lines.front());
            if (it == index_.end())
                return "snapshot does not overlap the one before (" + std::to_string(history_.size()) +
                       " lines seen): lines were lost, or the monitor fell more than 149 appends behind";
            first = it->second;
        }
        if (first + lines.size() < history_.size()) return "the log lost its newest lines";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (first + i < history_.size()) {
                if (lines[i] != history_[first + i]) return "line changed or went missing: '" + history_[first + i] + "'";
                continue;
            }
            if (auto problem = checkFormat(lines[i]); !problem.empty()) return problem;
            if (!index_.emplace(lines[i], history_.size()).second) return "line appears twice: " + lines[i];
            history_.push_back(lines[i]);
        }
        if (lines.size() != expectedLogLines(history_.size()))
            return "after " + std::to_string(history_.size()) + " appends the log holds " + std::to_string(lines.size()) +
                   " lines, expected " + std::to_string(expectedLogLines(history_.size()));
        return "";
    }

    const std::vector<std::string>& history() const { return history_; }
    std::size_t snapshots() const { return snapshots_; }

private:
    std::string checkFormat(const std::string& line) const {
        static const std::regex shape(R"(\[([^\]]*)\] (P\d) t(\d) #(\d+) ok)");
        std::smatch m;
        if (!std::regex_match(line, m, shape)) return "malformed line: '" + line + "'";
        if (!times_.count(m[1].str())) return "time is not a medium-style time of the run: '" + line + "'";
        return "";
    }
    std::set<std::string> times_;
    std::vector<std::string> history_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t snapshots_ = 0;
};

TEST(SharedSuiteIntegration, DebugLogKeepsEveryAppendFromTwoProcessesOfFourThreads) {
    TempHome home;
    constexpr int kThreads = 4, kPerThread = 260;
    // The monitor must read the log at least once every ~149 appends to see every line. Each writer
    // thread rests a little between appends, and a leash holds every thread within kAhead appends of
    // what the monitor has seen per thread, so a busy machine that keeps the monitor off a core for
    // a while slows the writers instead of hiding lines: at most 8 × (kAhead + 1) appends are unseen.
    constexpr int kWriters = 2 * kThreads, kAhead = 15;
    static_assert(kWriters * (kAhead + 1) < int(SharedDefaults::trimmedDebugLogLines) - 1);
    const std::string pauseUs = "6000";
    const fs::path go = home.path() / "go";
    const fs::path leash = home.path() / "leash";
    auto letOut = [&leash](std::size_t seen) {
        const fs::path next = leash.string() + ".next";
        std::ofstream(next) << seen / kWriters + kAhead << '\n';
        fs::rename(next, leash);
    };
    letOut(0);
    const double start = nowSeconds();

    Suite monitor;
    ChildProcess p1(kWorker, {"append", "P1", std::to_string(kThreads), std::to_string(kPerThread), pauseUs, go, leash},
                    home.path());
    ChildProcess p2(kWorker, {"append", "P2", std::to_string(kThreads), std::to_string(kPerThread), pauseUs, go, leash},
                    home.path());
    ASSERT_TRUE(p1.started() && p2.started());

    // Every second the run can span, formatted the way the writers format it (same locale and zone).
    std::set<std::string> times;
    for (double s = start - 1; s <= start + 60; s += 1) times.insert(localizedMediumTime(platform::Date::fromUnix(s)));
    LogHistory log(times);

    std::ofstream(go).put('\n');
    std::string problem;
    auto deadline = std::chrono::steady_clock::now() + 40s;
    while ((p1.running() || p2.running()) && problem.empty() && std::chrono::steady_clock::now() < deadline) {
        problem = log.absorb(monitor.defaults().stringForKey(SharedDefaults::debugLogKey).value_or(""));
        letOut(log.history().size());
    }
    ASSERT_EQ(problem, "");
    ASSERT_EQ(p1.wait(120s), 0) << p1.err();
    ASSERT_EQ(p2.wait(120s), 0) << p2.err();
    EXPECT_EQ((p1.err() + p2.err()).substr(0, 400), "") << "the writers logged failures";
    ASSERT_EQ(log.absorb(monitor.defaults().stringForKey(SharedDefaults::debugLogKey).value_or("")), "");

    // Every append of every thread is there once, in the order each thread made them.
    const auto& history = log.history();
    ASSERT_EQ(history.size(), std::size_t{2 * kThreads * kPerThread}) << "after " << log.snapshots() << " snapshots";
    std::map<std::string, int> next;
    int switches = 0;
    std::string lastTag;
    static const std::regex shape(R"(\[[^\]]*\] (P\d) (t\d) #(\d+) ok)");
    for (const auto& line : history) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int& expected = next[m[1].str() + m[2].str()];
        ASSERT_EQ(std::stoi(m[3].str()), expected) << "out of order or missing before: " << line;
        ++expected;
        if (m[1].str() != lastTag) ++switches;
        lastTag = m[1].str();
    }
    EXPECT_EQ(next.size(), std::size_t{2 * kThreads});
    // The two processes really did write at the same time.
    EXPECT_GT(switches, 4);
}

// ---------------------------------------------------------------------------------------------
// Large values

TEST(SharedSuiteIntegration, ReaderNeverSeesAHalfWrittenValue) {
    TempHome home;
    constexpr std::size_t kSize = 1 << 20;
    const fs::path stop = home.path() / "stop";
    ChildProcess writer(kWorker, {"flip", "big", std::to_string(kSize), stop}, home.path());
    ASSERT_TRUE(writer.waitForOutput("ready", 120s)) << writer.err();

    Suite reader;
    int reads = 0, changes = 0;
    char last = 0;
    std::string problem;
    for (; reads < 2000 && problem.empty(); ++reads) {
        auto value = reader.defaults().stringForKey("big");
        if (!value) {
            problem = "value absent";
        } else if (value->size() != kSize) {
            problem = "value of " + std::to_string(value->size()) + " bytes";
        } else {
            char c = value->front();
            if ((c != 'a' && c != 'b') || value->find_first_not_of(c) != std::string::npos)
                problem = std::string("mixed value starting with '") + c + "'";
            changes += (last && c != last) ? 1 : 0;
            last = c;
        }
    }
    std::ofstream(stop).put('\n');
    EXPECT_EQ(problem, "") << "at read " << reads;
    ASSERT_EQ(writer.wait(120s), 0);
    EXPECT_EQ(writer.err(), "");
    // The writes overlapped the reads.
    EXPECT_GT(changes, 10) << writer.out();
}

// ---------------------------------------------------------------------------------------------
// Typed values

TEST(SharedSuiteIntegration, EveryTypedValueRoundTripsBetweenProcesses) {
    TempHome home;
    Suite suite;
    const auto table = typedValueTable();

    ChildProcess writer(kWorker, {"write-typed"}, home.path());
    ASSERT_EQ(writer.wait(120s), 0) << writer.err();
    for (const auto& [key, value] : table) {
        auto stored = suite.defaults().object(key);
        ASSERT_TRUE(stored.has_value()) << key;
        EXPECT_TRUE(sameStoredValue(*stored, value)) << key << ": wrote " << describe(value) << ", read " << describe(*stored);
    }

    for (const auto& entry : table) suite.defaults().remove(entry.key);
    for (const auto& entry : table) ASSERT_FALSE(suite.defaults().object(entry.key)) << entry.key;
    for (const auto& [key, value] : table) suite.defaults().set(key, value);
    ChildProcess checker(kWorker, {"check-typed"}, home.path());
    EXPECT_EQ(checker.wait(120s), 0) << checker.out() << checker.err();
}

TEST(SharedSuiteIntegration, StoredSettingsRecordLoadsInAnotherProcess) {
    const std::string app = "com.vostrand.VelmoraiOS";
    UserSettings custom;
    custom.transcriptionEngine = TranscriptionEngine::remote;
    custom.hasCompletedOnboarding = true;
    custom.useAICleanup = false;

    std::mt19937 random(7);
    platform::Bytes garbage(50u << 20);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());

    struct Case {
        const char* what;
        platform::Bytes stored;
        UserSettings expected;
    } cases[] = {
        {"a saved record", json::toBytes(json::dump(custom.toJson())), custom},
        {"50 MB of garbage", garbage, UserSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        {
            auto p = makePlatform(app);
            auto standard = p->defaults->standard();
            ASSERT_TRUE(standard);
            standard->setData(UserSettings::storageKey, c.stored);
            ASSERT_EQ(standard->dataForKey(UserSettings::storageKey).value_or(platform::Bytes{}).size(), c.stored.size());
        }
        ChildProcess loader(kWorker, {"settings", app}, home.path());
        ASSERT_EQ(loader.wait(120s), 0) << loader.err();
        EXPECT_EQ(loader.out(), json::dump(c.expected.toJson()) + "\n");
    }
}

// A write that finds another process holding the lock longer than SQLite's usual patience (10 s)
// waits until it can land; it is never dropped as "database is locked".
TEST(SharedSuiteIntegration, AWriteBlockedByALongLockLandsOnceTheLockIsGone) {
    TempHome home;
    Suite suite;
    suite.defaults().setString("before", "1");
    ChildProcess holder(kWorker, {"hold", "11"}, home.path());
    ASSERT_TRUE(holder.waitForOutput("holding", 120s)) << holder.err();
    suite.shared->appendDebugLog("queued behind the lock");
    suite.defaults().setString("landed", "yes");  // waits out the holder
    EXPECT_EQ(suite.defaults().stringForKey("landed"), "yes");
    EXPECT_NE(suite.defaults().stringForKey(SharedDefaults::debugLogKey).value_or("").find("queued behind the lock"),
              std::string::npos);
    EXPECT_EQ(holder.wait(120s), 0);
    EXPECT_EQ(suite.defaults().stringForKey("held"), "released");
}

// ---------------------------------------------------------------------------------------------
// File modes

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 01000;  // no such file: matches no mode
    return st.st_mode & 0777;
}

/// Sets the umask for its lifetime.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved); }
    mode_t saved;
};

// Everything that holds the user's words is the user's alone, whatever the umask, and files made
// by an older version with the umask's modes are tightened when opened.
TEST(SharedSuiteIntegration, FilesHoldingUserTextAreTheUsersAlone) {
    ScopedUmask umask(022);
    for (bool laxBefore : {false, true}) {
        SCOPED_TRACE(laxBefore ? "files made 0644/0755 before" : "fresh files");
        TempHome home;
        const fs::path suiteFile = home.sharedSuiteFile();
        const fs::path preferences = home.path() / "config" / "Velmora" / "Preferences";
        const fs::path standardFile = preferences / "com.vostrand.VelmoraIntegration.sqlite";
        fs::path shared;
        auto use = [&] {
            Suite suite;
            suite.defaults().setString(SharedDefaults::latestTranscriptKey, "meet me at five");
            auto standard = suite.platform->defaults->standard();
            standard->setData(TranscriptHistoryStore::storageKey, json::toBytes("[{not json"));
            TranscriptHistoryStore history(standard, *suite.platform->clock, suite.platform->containers.get(), nullptr);
            history.ensureLoaded();  // keeps a copy of the unreadable bytes
            shared = SharedDefaults::sharedFolderURL(*suite.platform->containers);
            SharedPrefs{false}.write(shared);
            // Checked while the connections are open, so the -wal and -shm files exist.
            std::vector<std::pair<fs::path, unsigned>> expected = {
                {suiteFile, 0600}, {suiteFile.string() + "-wal", 0600}, {suiteFile.string() + "-shm", 0600},
                {standardFile, 0600}, {standardFile.string() + "-wal", 0600}, {standardFile.string() + "-shm", 0600},
                {suiteFile.parent_path(), 0700}, {preferences, 0700}, {shared, 0700},
                {shared / SharedPrefs::fileName, 0600},
            };
            for (const auto& entry : fs::directory_iterator(preferences))
                if (entry.path().filename().string().rfind("transcriptHistory-unreadable-", 0) == 0)
                    expected.emplace_back(entry.path(), 0600);
            EXPECT_EQ(expected.size(), 11u) << "the unreadable history was kept once";
            for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << std::oct << path;
        };
        if (laxBefore) {
            use();
            for (const auto& entry : fs::directory_iterator(preferences))
                if (entry.path().filename().string().rfind("transcriptHistory-unreadable-", 0) == 0) fs::remove(entry.path());
            for (const auto& entry : fs::recursive_directory_iterator(home.path()))
                fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        }
        use();
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged database

TEST(SharedSuiteIntegration, AWriteOnAFullDiskSaysWhyAndChangesNothing) {
    // The domain on a small file system of its own, filled up by another file: a write that needs
    // new space fails with SQLite's reason and the old value stays; once there is space it lands.
    TempHome home;
    const fs::path disk = home.path() / "small";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    auto defaults = linux_backend::SqliteDefaults::open(disk / "d.sqlite", "d", nullptr);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->setString("latestTranscript", "first"), std::nullopt);
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    const std::string large(256 * 1024, 's');  // more than the write-ahead log holds yet
    EXPECT_EQ(defaults->setString("latestTranscript", large), "database or disk is full");
    EXPECT_EQ(defaults->update("latestTranscript", [&](auto) { return platform::DefaultsValue(large); }),
              "database or disk is full");
    EXPECT_EQ(defaults->stringForKey("latestTranscript"), "first");
    fs::remove(disk / "filler");
    EXPECT_EQ(defaults->setString("latestTranscript", large), std::nullopt);
    EXPECT_EQ(defaults->stringForKey("latestTranscript"), large);
}

// The app's own defaults file cannot be had: a folder in its place, a file in place of its folder,
// its folder on a read-only file system. The program runs on defaults in memory and says why.
TEST(SharedSuiteIntegration, StandardDefaultsThatCannotBeOpenedLiveInMemoryAndSaySo) {
    struct Variant {
        const char* name;
        std::function<bool(const fs::path& preferences, const fs::path& file)> make;  // false: skip
        const char* why;
    };
    const std::vector<Variant> variants = {
        {"a folder at the file's path", [](const fs::path&, const fs::path& file) { return fs::create_directories(file); },
         "is a folder"},
        {"a file at the folder's path",
         [](const fs::path& preferences, const fs::path&) {
             fs::create_directories(preferences.parent_path());
             std::ofstream(preferences) << "not a folder";
             return true;
         },
         "is a file, not a folder"},
        {"the folder on a read-only mount",
         [](const fs::path& preferences, const fs::path&) {
             fs::create_directories(preferences);
             return ::mount("tmpfs", preferences.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
         },
         "is not writable"},
    };
    int tried = 0;
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        TempHome home;
        const fs::path preferences = home.path() / "config" / "Velmora" / "Preferences";
        const fs::path file = preferences / "com.vostrand.VelmoraIntegration.sqlite";
        if (!variant.make(preferences, file)) {
            std::printf("skipped: %s (a tmpfs cannot be mounted here)\n", variant.name);
            continue;
        }
        ++tried;
        struct Unmount {
            fs::path path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{preferences};
        Suite suite;
        auto standard = suite.platform->defaults->standard();
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->setString("kept for this run", "yes"), std::nullopt);
        EXPECT_EQ(standard->stringForKey("kept for this run"), "yes");
        EXPECT_EQ(suite.platform->defaults->standard(), standard) << "one domain for the whole run";
        auto why = suite.platform->defaults->standardNotKept();
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(variant.why), std::string::npos) << *why;
        // The shared suite lives elsewhere and is stored as ever.
        EXPECT_EQ(suite.defaults().setString("latestTranscript", "stored"), std::nullopt);
    }
    std::printf("figure: unopenable standard defaults: tried %d, failed %d\n", tried,
                ::testing::Test::HasFailure() ? 1 : 0);
}

// The write-ahead log stays small while the debug log is rewritten line after line, and a
// compaction after a dictation's writes empties it.
TEST(SharedSuiteIntegration, TheWriteAheadLogStaysBounded) {
    TempHome home;
    Suite suite;
    const fs::path wal = home.sharedSuiteFile().string() + "-wal";
    std::uintmax_t largest = 0;
    for (int i = 0; i < 600; ++i) {
        suite.shared->appendDebugLog("APP: line " + std::to_string(i) + " " + std::string(80, 'x'));
        if (i % 10 == 0) suite.defaults().setString(SharedDefaults::latestTranscriptKey, "text " + std::to_string(i));
        std::error_code ec;
        largest = std::max(largest, fs::file_size(wal, ec));
    }
    EXPECT_LT(largest, 1024u * 1024u);
    suite.defaults().compact();
    std::error_code ec;
    EXPECT_EQ(fs::file_size(wal, ec), 0u);
    EXPECT_EQ(suite.defaults().stringForKey(SharedDefaults::latestTranscriptKey), "text 590");
    std::printf("figure: write-ahead log over 600 debug-log appends: at most %ju bytes\n", largest);
}

TEST(SharedSuiteIntegration, DamagedDatabaseIsMovedAsideAndReplaced) {
    // Garbage from this offset to the end: the whole file, everything past the file header, and
    // every page past the first (the header and schema stay sound; only a check of the pages sees it).
    for (std::size_t offset : {std::size_t{0}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE("garbage from byte " + std::to_string(offset));
        TempHome home;
        const fs::path file = home.sharedSuiteFile();
        {
            Suite suite;
            suite.defaults().setString("before", "stored");
            suite.defaults().setString("filler", std::string(20000, 'f'));
        }
        ASSERT_FALSE(fs::exists(file.string() + "-wal")) << "closing the last connection folds the journal in";
        std::string bytes = readFile(file);
        ASSERT_GE(bytes.size(), std::size_t{3 * 4096});
        std::mt19937 random(static_cast<unsigned>(offset) + 1);
        for (std::size_t i = offset; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        const std::time_t before = std::time(nullptr);
        ChildProcess opener(kWorker, {"probe", "before"}, home.path());
        ASSERT_EQ(opener.wait(120s), 0) << opener.err();
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(opener.out(), "before=(absent)\n");

        // Exactly one aside file, holding the damaged bytes, named with the local time of the move.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        static const std::regex name(R"(group\.com\.vostrand\.VelmoraMac\.shared\.sqlite\.corrupt-(\d{8}-\d{6}))");
        std::smatch m;
        const std::string asideName = aside[0].filename().string();
        ASSERT_TRUE(std::regex_match(asideName, m, name)) << asideName;
        std::tm tm{};
        ASSERT_NE(strptime(m[1].str().c_str(), "%Y%m%d-%H%M%S", &tm), nullptr);
        tm.tm_isdst = -1;
        const std::time_t stamped = std::mktime(&tm);
        EXPECT_GE(stamped, before - 1);
        EXPECT_LE(stamped, after + 1);
        EXPECT_TRUE(readFile(aside[0]) == bytes) << "the aside file holds the damaged bytes";

        // One line on standard error names both files.
        const std::string err = opener.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;
        EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;
        EXPECT_EQ(err.find("not an error"), std::string::npos) << "the reason is the finding itself: " << err;

        // The fresh database works and holds only what was written after the move.
        Suite fresh;
        EXPECT_EQ(fresh.defaults().stringForKey("after"), "written");
        EXPECT_FALSE(fresh.defaults().object("before"));
        EXPECT_FALSE(fresh.defaults().object("filler"));
    }
}

std::vector<fs::path> asideCopies(const fs::path& file) {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".corrupt-") != std::string::npos && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            aside.push_back(entry.path());
    }
    return aside;
}

// A process that finds the suite damaged moves it aside and starts a fresh one; a process that
// already had the old file open must follow, or its writes land in a file nobody else reads.
TEST(SharedSuiteIntegration, ADamagedSuiteMovedAsideByOneProcessIsFollowedByTheOthers) {
    struct Damage {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    auto garbageFrom = [](std::size_t offset) {
        return [offset](const fs::path& file) {
            std::string bytes = readFile(file);
            std::mt19937 random(static_cast<unsigned>(offset) + 7);
            for (std::size_t i = offset; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
            std::ofstream(file, std::ios::binary | std::ios::in).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
    };
    const Damage damages[] = {
        {"garbage from byte 0", garbageFrom(0)},
        {"garbage from byte 100", garbageFrom(100)},
        {"garbage past the first page", garbageFrom(4096)},
        {"emptied with its log", [](const fs::path& file) {
             std::error_code ec;
             fs::resize_file(file, 0);
             fs::resize_file(file.string() + "-wal", 0, ec);
         }},
    };
    int tried = 0, split = 0;
    for (const auto& damage : damages) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(damage.name) + ", round " + std::to_string(round));
            TempHome home;
            const fs::path file = home.sharedSuiteFile();
            {
                Suite first;  // the last connection to close folds the log into the file
                first.defaults().setString("filler", std::string(20000, 'f'));
                first.defaults().setString("before", "stored");
            }
            Suite running;  // a process that keeps the suite open from here on
            ASSERT_EQ(running.defaults().stringForKey("before"), "stored");
            damage.apply(file);

            ChildProcess opener(kWorker, {"probe", "before"}, home.path());
            ASSERT_EQ(opener.wait(120s), 0) << opener.err();

            ++tried;
            running.defaults().setString("fromRunning", "kept");
            const bool seesOthers = running.defaults().stringForKey("after") == "written";
            ChildProcess reader(kWorker, {"probe", "fromRunning"}, home.path());
            ASSERT_EQ(reader.wait(120s), 0) << reader.err();
            const bool othersSee = reader.out() == "fromRunning=kept\n";
            EXPECT_TRUE(seesOthers) << "the running process still reads the moved-aside file";
            EXPECT_TRUE(othersSee) << reader.out();
            if (!seesOthers || !othersSee) ++split;
            EXPECT_EQ(asideCopies(file).size(), 1u) << "moved aside once, by one process";
        }
    }
    std::printf("damaged-suite splits: tried %d, failed %d\n", tried, split);
}

// A database file cut to nothing opens as a valid empty database: it must count as damaged, kept
// aside with a log line, not silently replace everything with nothing.
TEST(SharedSuiteIntegration, AnEmptiedSuiteIsCaughtAsDamaged) {
    TempHome home;
    const fs::path file = home.sharedSuiteFile();
    {
        Suite suite;
        suite.defaults().setString("before", "stored");
    }
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    fs::resize_file(file, 0);
    ChildProcess opener(kWorker, {"probe", "before"}, home.path());
    ASSERT_EQ(opener.wait(120s), 0) << opener.err();
    EXPECT_EQ(opener.out(), "before=(absent)\n");
    EXPECT_NE(opener.err().find("damaged (the file is empty)"), std::string::npos) << opener.err();
    EXPECT_EQ(asideCopies(file).size(), 1u);
}

TEST(SharedSuiteIntegration, EachDamagedDatabaseKeepsItsOwnAsideCopy) {
    // Two damaged files moved aside within one second must not overwrite each other.
    TempHome home;
    const fs::path file = home.sharedSuiteFile();
    std::vector<std::string> damaged;
    for (char fill : {'x', 'y'}) {
        { Suite suite; suite.defaults().setString("k", "v"); }
        std::string bytes(8192, fill);
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        damaged.push_back(bytes);
        ChildProcess opener(kWorker, {"probe", "k"}, home.path());
        ASSERT_EQ(opener.wait(120s), 0) << opener.err();
    }
    std::multiset<std::string> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) kept.insert(readFile(entry.path()));
    EXPECT_EQ(kept, (std::multiset<std::string>(damaged.begin(), damaged.end())));
}

}  // namespace
}  // namespace velmora::integration
