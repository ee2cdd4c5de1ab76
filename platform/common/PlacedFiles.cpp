/*
 * Reads a whole regular file, up to a size limit, and refuses FIFOs, directories and devices. A
 * change during the read is detected by comparing fstat results taken before and after it.
 * readPlacedFile retries once after a change. Through the log set with setPlacedFileRefusalLog, it
 * then reports each path and outcome pair only once, and never reports a missing file.
 */
#include "velmora/platform/PlacedFiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace velmora::platform {

int openRegularFile(const std::filesystem::path& file, struct stat& info) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // readOnce maps EINVAL to notRegular, so a failed fstat is reported the same way as a
        // non-regular file.
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored for the reads that follow; if F_GETFL fails, the descriptor stays
    // nonblocking.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string PlacedFileRead::problem() const {
    switch (outcome) {
    case Outcome::ok: return {};
    case Outcome::missing: return "there is no such file";
    case Outcome::notRegular: return "it is not a regular file";
    case Outcome::tooLarge: return "it is larger than expected";
    case Outcome::changed: return "it changed while it was read";
    case Outcome::failed: return "it cannot be read";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

namespace {

std::mutex refusalMutex;
std::function<void(const std::string&)> refusalLog;
// Pairs of path and outcome that have already been logged; the set is never cleared.
std::set<std::pair<std::string, int>> refusalsLogged;

void noteRefusal(const std::filesystem::path& file, const PlacedFileRead& read) {
    if (read.outcome == PlacedFileRead::Outcome::ok || read.outcome == PlacedFileRead::Outcome::missing) return;
    std::function<void(const std::string&)> log;
    {
        std::lock_guard lock(refusalMutex);
        // Nothing is recorded while no log is installed, so a refusal seen before the log exists
        // is still logged later. The log is copied and then called after the lock is released.
        if (!refusalLog || !refusalsLogged.emplace(file.string(), static_cast<int>(read.outcome)).second) return;
        log = refusalLog;
    }
    log("Refused " + file.string() + ": " + read.problem());
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    // Device and inode catch a file replaced by rename; size and the nanosecond mtime catch a
    // rewrite in place.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

PlacedFileRead readOnce(const std::filesystem::path& file, std::size_t maxBytes) {
    PlacedFileRead read;
    struct stat info {};
    const int fd = openRegularFile(file, info);
    if (fd < 0) {
        read.outcome = errno == ENOENT || errno == ENOTDIR ? PlacedFileRead::Outcome::missing
                       : errno == EINVAL                   ? PlacedFileRead::Outcome::notRegular
                                                           : PlacedFileRead::Outcome::failed;
        return read;
    }
    // Example: with maxBytes 100, a 100-byte file is read and a 101-byte file is tooLarge; a
    // negative size is also refused.
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        ::close(fd);
        read.outcome = PlacedFileRead::Outcome::tooLarge;
        return read;
    }
    // One byte more than the size asks for shows a file that grew after the check.
    read.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    while (got < read.bytes.size()) {
        const auto n = ::read(fd, read.bytes.data() + got, read.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {PlacedFileRead::Outcome::failed, {}};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    struct stat after {};
    // got must equal the size from before: a 10-byte file that reads 11 bytes (it grew) or 9 (it
    // shrank) is changed.
    const bool unchanged = ::fstat(fd, &after) == 0 && sameVersion(info, after) &&
                           got == static_cast<std::size_t>(info.st_size);
    ::close(fd);
    if (!unchanged) return {PlacedFileRead::Outcome::changed, {}};
    read.bytes.resize(got);
    read.outcome = PlacedFileRead::Outcome::ok;
    return read;
}

}  // namespace

void setPlacedFileRefusalLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(refusalMutex);
    refusalLog = std::move(log);
}

PlacedFileRead readPlacedFile(const std::filesystem::path& file, std::size_t maxBytes) {
    auto read = readOnce(file, maxBytes);
    // A writer that replaces the file in place (not by a rename) was caught in the middle: once more.
    if (read.outcome == PlacedFileRead::Outcome::changed) read = readOnce(file, maxBytes);
    noteRefusal(file, read);
    return read;
}

}  // namespace velmora::platform
