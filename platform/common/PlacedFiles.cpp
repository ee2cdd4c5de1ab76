#include "velmora/platform/PlacedFiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {

int openRegularFile(const std::filesystem::path& file, struct stat& info) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string PlacedFileRead::problem() const {
    switch (outcome) {
    case Outcome::ok: return {};
    case Outcome::missing: return "there is no such file";
    case Outcome::notRegular: return "it is not a regular file";
    case Outcome::tooLarge: return "it is larger than expected";
    case Outcome::failed: return "it cannot be read";
    }
    return {};
}

PlacedFileRead readPlacedFile(const std::filesystem::path& file, std::size_t maxBytes) {
    PlacedFileRead read;
    struct stat info {};
    const int fd = openRegularFile(file, info);
    if (fd < 0) {
        read.outcome = errno == ENOENT || errno == ENOTDIR ? PlacedFileRead::Outcome::missing
                       : errno == EINVAL                   ? PlacedFileRead::Outcome::notRegular
                                                           : PlacedFileRead::Outcome::failed;
        return read;
    }
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        ::close(fd);
        read.outcome = PlacedFileRead::Outcome::tooLarge;
        return read;
    }
    // One byte more than the limit allows shows a file that grew after the check.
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
        if (got > maxBytes) {
            ::close(fd);
            return {PlacedFileRead::Outcome::tooLarge, {}};
        }
    }
    ::close(fd);
    read.bytes.resize(got);
    read.outcome = PlacedFileRead::Outcome::ok;
    return read;
}

}  // namespace velmora::platform
