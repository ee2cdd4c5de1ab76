/*
 * Replaces a file's contents in one step: the bytes go to a hidden temporary file beside the
 * target, are flushed to disk, and the temporary is then renamed over the target. The first step
 * that fails is reported with its errno text in `why` when that is given, and the temporary file
 * is removed.
 */
#include "velmora/platform/AtomicFile.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::platform {

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* why) {
    auto failed = [why](const char* step, int error) {
        if (why) *why = std::string(step) + ": " + std::strerror(error);
        return false;
    };
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name someone put there first (a file, a
    // FIFO, a symbolic link) is never opened; another name is tried.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed("cannot create a temporary file", errno);
    const char* step = nullptr;
    int error = 0;
    // Loops because write may store fewer bytes than asked; an interrupted call is retried, and a
    // write of zero bytes is treated as an I/O error.
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            step = "cannot write";
            error = n == 0 ? EIO : errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!step && ::fsync(fd) != 0) {
        step = "cannot flush";
        error = errno;
    }
    // The descriptor is closed on every path, but a close error is reported only when nothing
    // failed earlier, so the first failure's reason is kept.
    if (::close(fd) != 0 && !step) {
        step = "cannot close";
        error = errno;
    }
    // The temporary file lives in the target's directory, so the rename stays on one file system
    // and swaps the target in one step.
    if (!step && std::rename(temp.c_str(), file.c_str()) != 0) {
        step = "cannot move into place";
        error = errno;
    }
    if (!step) return true;
    ::unlink(temp.c_str());
    return failed(step, error);
}

}  // namespace velmora::platform
