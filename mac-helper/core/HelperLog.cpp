#include "HelperLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "Shared/LocalizedTime.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/AtomicFile.hpp"
#include "velmora/platform/PlacedFiles.hpp"

namespace velmora::helper {

namespace fs = std::filesystem;

fs::path HelperFiles::folder() const { return SharedDefaults::sharedFolderURL(containers_); }

namespace {

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Made 0600 whatever the umask (the log holds the user's words); an existing file is tightened.
// Never a FIFO or device: opening does not wait, and only a regular file is written.
int openPrivate(const fs::path& file, int flags, std::string& why) {
    const int access = (flags & O_ACCMODE) == O_RDWR ? 0 : O_WRONLY;
    const int fd = ::open(file.c_str(), flags | access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        why = failure("cannot open");
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return -1;
    }
    if ((info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
    return fd;
}

bool writeAll(int fd, std::string_view bytes, std::string& why) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            why = failure("cannot write");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends `line` (ending in a line feed) to `file` whole or not at all: a write cut short (a full
// disk) is taken back, and a partial last line that an earlier failure could not take back is ended
// first, so two lines are never glued together.
bool appendLine(const fs::path& file, std::string_view line, std::string& why) {
    // Read and write: the last byte tells whether an earlier line was left unended.
    const int fd = openPrivate(file, O_CREAT | O_APPEND | O_RDWR, why);
    if (fd < 0) return false;
    struct stat info {};
    std::string bytes;
    off_t before = 0;
    if (::fstat(fd, &info) == 0) before = info.st_size;
    char last = '\n';
    if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n') bytes = "\n";
    bytes.append(line);
    bool ok = writeAll(fd, bytes, why);
    if (!ok && ::fstat(fd, &info) == 0 && info.st_size > before) {
        // Cutting back needs no space; it leaves the file as it was before this line.
        if (::ftruncate(fd, before) != 0) why += "; the part written stays";
    }
    if (::close(fd) != 0 && ok) {
        why = failure("cannot close");
        ok = false;
    }
    return ok;
}

// The last `limit` bytes of the log from the first line that starts in them: a log that another
// program made huge costs no more to trim than one of ours.
std::optional<std::string> tail(const fs::path& file, std::size_t limit) {
    struct stat info {};
    const int fd = velmora::platform::openRegularFile(file, info);
    if (fd < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    const std::size_t from = size > limit ? size - limit : 0;
    std::string text(size - from, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const auto n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    if (from > 0) {
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    return text;
}

}  // namespace

bool HelperFiles::writeAtomically(const fs::path& file, std::string_view bytes, std::string* why) {
    return velmora::platform::writeFileAtomically(file, bytes, why);
}

void HelperFiles::noteWrite(const char* name, bool ok, const std::string& why) {
    // One line when writing starts to fail and one when it works again, not one per attempt.
    auto& failing = failing_[name];
    if (ok == !failing) return;
    failing = !ok;
    if (!log_) return;
    if (ok)
        log_->log(std::string("🟢 [Helper] ") + name + " is written again");
    else
        log_->log(std::string("⚠️ [Helper] ") + name + " not written in " + folder().string() + " (" + why + ")");
}

HelperLog::HelperLog(std::shared_ptr<HelperFiles> files, velmora::platform::SystemLog& systemLog,
                     velmora::platform::Clock& clock)
    : files_(std::move(files)), systemLog_(systemLog), clock_(clock) {}

void HelperLog::log(std::string_view message) {
    systemLog_.log("🟢 [Helper] " + std::string(message));
    helperLog("[Helper] " + std::string(message));
}

std::string HelperLog::trimmed(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    std::size_t first = pieces.size() > keptPieces ? pieces.size() - keptPieces : 0;
    std::string out;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (i != first) out += '\n';
        out += pieces[i];
    }
    return out;
}

void HelperLog::helperLog(std::string_view taggedMessage) {
    std::string line = "[" + localizedMediumTime(clock_.now()) + "] " + std::string(taggedMessage) + "\n";
    std::lock_guard lock(files_->lock());
    auto file = files_->folder() / HelperFiles::logFileName;

    std::string why;
    const bool ok = appendLine(file, line, why);
    files_->noteWrite(HelperFiles::logFileName, ok, why);
    if (!ok) return;

    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec || size <= maxLogBytes) return;
    auto text = tail(file, maxLogBytes);
    if (!text) return;
    // Cut at line feeds on the bytes: a byte that is not UTF-8 must not stop the trim, or the log
    // would grow without end and be read whole after every line.
    if (!HelperFiles::writeAtomically(file, trimmed(*text), &why)) files_->noteWrite(HelperFiles::logFileName, false, why);
}

}  // namespace velmora::helper
