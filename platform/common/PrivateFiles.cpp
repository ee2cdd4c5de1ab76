/*
 * Creates directories and files that only their owner can access, and takes group and other
 * permission bits away from ones that already exist.
 */
#include "velmora/platform/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::platform {

namespace fs = std::filesystem;

void restrictToOwner(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    // Only the owner bits are kept, so the setuid, setgid and sticky bits go too; for example,
    // 0755 becomes 0700.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
}

bool createPrivateDirectories(const fs::path& folder) {
    if (folder.empty()) return false;
    fs::path partial;
    // Each prefix from the first component down is made with mode 0700; existing ones are
    // accepted, and only the final folder is tightened.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    restrictToOwner(folder);
    return true;
}

bool createPrivateFile(const fs::path& file) {
    // O_EXCL makes creation fail on an existing path; EEXIST then counts as success after the mode
    // is tightened.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    restrictToOwner(file);
    return true;
}

}  // namespace velmora::platform
