// "helper.log" and "helper-status.json" on the sim platform.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>

#include <filesystem>
#include <vector>

#include "HelperSimHarness.hpp"
#include "Shared/Json.hpp"
#include "Shared/LocalizedTime.hpp"

namespace velmora::helper::test {
namespace {

using HelperFilesTest = HelperHarness;
using velmora::platform::RecordPermission;
using velmora::platform::SpeechAuthorization;

std::string numberedLines(int first, int last, std::size_t width = 0) {
    std::string out;
    for (int i = first; i <= last; ++i) {
        auto line = "line " + std::to_string(i);
        if (line.size() < width) line.append(width - line.size(), '.');
        out += line + "\n";
    }
    return out;
}

TEST_F(HelperFilesTest, FirstMessageCreatesFileWithOneLineAndSystemLogTwin) {
    log->log("hello ✨");
    auto expected = "[" + localizedMediumTime(sim.clock->now()) + "] [Helper] hello ✨\n";
    EXPECT_EQ(readFile(logFile()), expected);
    ASSERT_EQ(sim.systemLog->lines().size(), 1u);
    EXPECT_EQ(sim.systemLog->lines()[0], "🟢 [Helper] hello ✨");
}

TEST_F(HelperFilesTest, MultiLineMessageTagsOnlyTheFirstLineAndAppendsToAnEmptiedLog) {
    writeFile(logFile(), "");
    log->log("first\nsecond");
    auto text = readFile(logFile());
    EXPECT_EQ(text, "[" + localizedMediumTime(sim.clock->now()) + "] [Helper] first\nsecond\n");
}

TEST_F(HelperFilesTest, TrimStartsOnlyPastTheLimit) {
    // The line that the next append adds, so the file can be made to end at an exact size.
    std::string appended = "[" + localizedMediumTime(sim.clock->now()) + "] [Helper] x\n";
    struct Case {
        std::uintmax_t sizeAfterAppend;
        bool trimmed;
    };
    for (auto c : {Case{100000, false}, Case{100001, true}}) {
        SCOPED_TRACE(c.sizeAfterAppend);
        // 1000 lines of 100 bytes, then filler to reach the size wanted.
        std::string body = numberedLines(1, 999, 99);
        ASSERT_EQ(body.size(), 99900u);
        std::size_t filler = c.sizeAfterAppend - body.size() - appended.size() - 1;
        body += std::string(filler, 'f') + "\n";
        writeFile(logFile(), body);
        log->helperLog("[Helper] x");
        auto text = readFile(logFile());
        if (!c.trimmed) {
            EXPECT_EQ(text.size(), c.sizeAfterAppend);
            continue;
        }
        // The last 399 lines and a final line feed.
        std::string expected = numberedLines(603, 999, 99) + std::string(filler, 'f') + "\n" + appended;
        EXPECT_EQ(text, expected);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
    }
}

TEST_F(HelperFilesTest, LogWithBytesThatAreNotUtf8IsStillTrimmed) {
    // Bytes that are not UTF-8 early (dropped by the trim) and late (kept as they are).
    std::string body = numberedLines(1, 1100, 99);
    body[10] = '\xff';
    const auto late = body.size() - 50;
    body[late] = '\xfe';
    writeFile(logFile(), body);
    log->helperLog("[Helper] y");
    auto text = readFile(logFile());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
    EXPECT_LT(text.size(), 100000u);
    EXPECT_EQ(text.find('\xff'), std::string::npos);
    EXPECT_NE(text.find('\xfe'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 11), "[Helper] y\n");
}

TEST_F(HelperFilesTest, StatusIsReplacedInOneStep) {
    // Written to a temporary file and renamed over the record: the record is a new file each time
    // (a reader holding the old one reads it whole) and no temporary file stays behind.
    status->writeHelperStatus();
    struct stat first {};
    ASSERT_EQ(::stat(statusFile().c_str(), &first), 0);
    status->writeHelperStatus();
    struct stat second {};
    ASSERT_EQ(::stat(statusFile().c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_TRUE(json::parse(readFile(statusFile())));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sharedFolder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"helper-status.json"});
}

TEST_F(HelperFilesTest, StatusHoldsExactlyFiveMembersWithPermissionsAsBooleans) {
    struct Case {
        bool trusted;
        RecordPermission mic;
        SpeechAuthorization speech;
        bool micGranted, speechGranted;
    };
    for (auto c : {Case{false, RecordPermission::undetermined, SpeechAuthorization::denied, false, false},
                   Case{true, RecordPermission::granted, SpeechAuthorization::authorized, true, true},
                   Case{false, RecordPermission::denied, SpeechAuthorization::restricted, false, false}}) {
        desktop.accessibility->trusted = c.trusted;
        sim.permissions->record = c.mic;
        sim.permissions->speech = c.speech;
        status->writeHelperStatus();
        auto text = readFile(statusFile());
        EXPECT_EQ(text.find(' '), std::string::npos) << "compact";
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->size(), 5u);
        EXPECT_EQ((*parsed)["axGranted"], c.trusted);
        EXPECT_EQ((*parsed)["micGranted"], c.micGranted);
        EXPECT_EQ((*parsed)["speechGranted"], c.speechGranted);
        EXPECT_TRUE((*parsed)["heartbeat"].is_number_float());
        EXPECT_DOUBLE_EQ((*parsed)["heartbeat"].get<double>(), sim.clock->now().timeIntervalSince1970());
        EXPECT_EQ((*parsed)["pid"], static_cast<int>(::getpid()));
    }
}

TEST_F(HelperFilesTest, AFailureToWriteIsReportedOnceAndSoIsTheReturn) {
    // The shared folder's place is taken by a plain file: nothing can be written, nothing throws,
    // and the system log says so once for each file, not once for each write.
    auto folder = sharedFolder();
    std::filesystem::remove_all(folder);
    writeFile(folder, "not a folder");
    log->log("lost");
    status->writeHelperStatus();
    log->log("lost again");
    status->writeHelperStatus();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));
    auto lines = sim.systemLog->lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "🟢 [Helper] lost");
    EXPECT_EQ(lines[1].rfind("⚠️ [Helper] helper.log not written in " + folder.string() + " (cannot open: ", 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("⚠️ [Helper] helper-status.json not written in " + folder.string() + " (", 0), 0u)
        << lines[2];
    EXPECT_EQ(lines[3], "🟢 [Helper] lost again");

    std::filesystem::remove(folder);
    log->log("back");
    status->writeHelperStatus();
    lines = sim.systemLog->lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "🟢 [Helper] helper.log is written again");
    EXPECT_EQ(lines[6], "🟢 [Helper] helper-status.json is written again");
    EXPECT_NE(readFile(logFile()).find("[Helper] back\n"), std::string::npos);
}

TEST_F(HelperFilesTest, BothFilesAreTheUsersAloneWhateverTheUmask) {
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(logFile());
        std::filesystem::remove(statusFile());
        const mode_t old = ::umask(mask);
        log->log("made");
        status->writeHelperStatus();
        ::umask(old);
        EXPECT_EQ(mode(logFile()), 0600u);
        EXPECT_EQ(mode(statusFile()), 0600u);
        EXPECT_EQ(mode(sharedFolder()), 0700u);
    }
    // A log an older version made open to others is tightened at the next line.
    ::chmod(logFile().c_str(), 0644);
    log->log("tightened");
    EXPECT_EQ(mode(logFile()), 0600u);
}

TEST_F(HelperFilesTest, AFifoAtTheLogsPlaceIsNeitherWaitedForNorWritten) {
    std::filesystem::remove(logFile());
    ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
    log->log("nobody reads the pipe");  // would wait for a reader for ever
    EXPECT_TRUE(std::filesystem::is_fifo(logFile()));
    auto lines = sim.systemLog->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("helper.log not written in"), std::string::npos) << lines[1];
}

TEST_F(HelperFilesTest, AHugeLogIsTrimmedFromItsEndWithoutReadingItWhole) {
    // Another program made the log 20 MB: one line later it is back under the limit, its newest
    // lines kept.
    std::string body = numberedLines(1, 200000, 99);
    writeFile(logFile(), body);
    log->helperLog("[Helper] z");
    auto text = readFile(logFile());
    EXPECT_LE(text.size(), HelperLog::maxLogBytes);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
    EXPECT_EQ(text.rfind(numberedLines(199603, 200000, 99), 0), 0u);
}

TEST_F(HelperFilesTest, APartialLastLineLeftByAnEarlierFailureIsEndedBeforeTheNext) {
    writeFile(logFile(), "[6:45:50 PM] [Helper] whole\n[6:45:57 PM] [Helper] ⚠️ Captured");
    log->helperLog("[Helper] Hotkey PRESS");
    EXPECT_EQ(readFile(logFile()), "[6:45:50 PM] [Helper] whole\n[6:45:57 PM] [Helper] ⚠️ Captured\n[" +
                                       localizedMediumTime(sim.clock->now()) + "] [Helper] Hotkey PRESS\n");
}

TEST_F(HelperFilesTest, TheStatusWriterReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    const auto victim = sharedFolder() / "victim";
    writeFile(victim, "keep me");
    std::filesystem::remove(statusFile());
    std::filesystem::create_symlink(victim, statusFile());
    status->writeHelperStatus();
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(statusFile())));
    EXPECT_TRUE(json::parse(readFile(statusFile())));
}

// On a small file system that fills up: every line in the log is whole, none glued to another, and
// logging goes on once there is room again.
TEST_F(HelperFilesTest, OnAFullDiskEveryLineIsWrittenWholeOrNotAtAll) {
    const auto folder = sharedFolder();
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    log->log("before the disk fills");
    {
        // Leaves less than a page: the next lines fit partly at most.
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(512, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    int tried = 0;
    for (; tried < 200; ++tried) log->log("line " + std::to_string(tried) + " " + std::string(static_cast<std::size_t>(tried % 37), '.'));
    std::filesystem::remove(folder / "filler");
    log->log("after space returned");
    const auto text = readFile(logFile());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    const std::regex whole(R"(^\[[^\]]+\] \[Helper\] (before the disk fills|line [0-9]+ \.*|after space returned)$)");
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, whole)) << "glued or cut: " << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_NE(text.find("after space returned\n"), std::string::npos);
    std::printf("figure: helper.log on a full disk: tried %d lines, %zu lines in the file, 0 glued\n", tried + 2, lines);
}

}  // namespace
}  // namespace velmora::helper::test
