// The one writer of our small files and the reader of files another program can put in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "velmora/platform/AtomicFile.hpp"
#include "velmora/platform/PlacedFiles.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    // lstat looks at a link itself rather than its target; on failure 01000 is returned, a value
    // that no mode masked with 0777 can equal, so any mode check fails.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

TEST(AtomicFile, ReplacesTheFileWholePrivateAndNeverThroughALink) {
    test::TempDir tmp;
    const auto file = tmp.path() / "prefs.json";
    const auto victim = tmp.path() / "victim";
    test::writeFile(victim, "keep me");
    // The target path starts out as a link to another file; the write must replace the link itself
    // and leave the other file's bytes alone.
    fs::create_symlink(victim, file);
    // With the umask cleared, the 0600 checked below must come from the writer itself and not from
    // the process mask; the old mask is restored right after.
    const mode_t saved = ::umask(0);
    std::string why;
    EXPECT_TRUE(platform::writeFileAtomically(file, "{\"useAICleanup\":false}", &why)) << why;
    ::umask(saved);
    EXPECT_EQ(test::readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(test::readFile(file), "{\"useAICleanup\":false}");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(test::entriesOf(tmp.path()), (std::set<std::string>{"prefs.json", "victim"})) << "no temporary file left";
}

TEST(AtomicFile, AFailureSaysWhyAndLeavesNothingBehind) {
    test::TempDir tmp;
    std::string why;
    // The parent folder does not exist, so the first step, creating the temporary file, fails and
    // the reason starts with that prefix.
    EXPECT_FALSE(platform::writeFileAtomically(tmp.path() / "missing" / "file", "x", &why));
    EXPECT_EQ(why.rfind("cannot create a temporary file: ", 0), 0u) << why;
    // A folder in the file's place: the rename fails and the temporary file goes.
    fs::create_directories(tmp.path() / "taken" / "inside");
    EXPECT_FALSE(platform::writeFileAtomically(tmp.path() / "taken", "x", &why));
    EXPECT_EQ(why.rfind("cannot move into place: ", 0), 0u) << why;
    EXPECT_EQ(test::entriesOf(tmp.path()), (std::set<std::string>{"taken"}));
}

TEST(PlacedFiles, EachRefusalIsLoggedOncePerFileAndWhy) {
    test::TempDir tmp;
    std::vector<std::string> lines;
    platform::setPlacedFileRefusalLog([&lines](const std::string& line) { lines.push_back(line); });
    const auto fifo = tmp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = tmp.path() / "big";
    // 2000 bytes against the 1000-byte limit passed below gives tooLarge.
    test::writeFile(big, std::string(2000, 'x'));
    const auto fine = tmp.path() / "fine";
    test::writeFile(fine, "hello");
    struct Case {
        fs::path file;
        platform::PlacedFileRead::Outcome outcome;
    };
    const std::vector<Case> cases = {
        {fifo, platform::PlacedFileRead::Outcome::notRegular},
        {big, platform::PlacedFileRead::Outcome::tooLarge},
        {fine, platform::PlacedFileRead::Outcome::ok},
        {tmp.path() / "missing", platform::PlacedFileRead::Outcome::missing},
    };
    // Three rounds over the same files: the log must still hold one line per refused file, and
    // missing or readable files add none.
    for (int round = 0; round < 3; ++round)
        for (const auto& c : cases) EXPECT_EQ(platform::readPlacedFile(c.file, 1000).outcome, c.outcome) << c.file;
    EXPECT_EQ(platform::readPlacedFile(fine, 1000).bytes, "hello");
    // Unset before the vector leaves scope, since the callback holds a reference to it.
    platform::setPlacedFileRefusalLog(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"Refused " + fifo.string() + ": it is not a regular file",
                                               "Refused " + big.string() + ": it is larger than expected"}));
}

}  // namespace
