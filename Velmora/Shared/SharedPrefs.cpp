#include "SharedPrefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include "velmora/platform/PlacedFiles.hpp"

namespace velmora {

std::optional<SharedPrefs> SharedPrefs::fromJson(const json::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("useAICleanup");
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return SharedPrefs{it->get<bool>()};
}

SharedPrefs SharedPrefs::read(const std::filesystem::path& folder) {
    // Only a regular file within the records' limit is read: a FIFO or a huge file in its place
    // reads as missing.
    auto file = platform::readPlacedFile(folder / fileName, json::recordLimits.maxBytes);
    if (!file.ok()) return {};
    auto j = json::parse(file.bytes);
    if (!j) return {};
    return fromJson(*j).value_or(SharedPrefs{});
}

bool SharedPrefs::write(const std::filesystem::path& folder, std::string* why) const {
    return writeFileAtomically(folder / fileName, json::dumpPretty(toJson()), why);
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents, std::string* why) {
    auto failed = [why](const char* step) {
        if (why) *why = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return failed("cannot create a temporary file");
    const char* p = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    const char* step = nullptr;
    auto fail = [&](const char* what) {
        ok = false;
        step = what;
    };
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            fail("cannot write");
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && fchmod(fd, 0600) != 0) fail("cannot set the mode");
    if (ok && fsync(fd) != 0) fail("cannot flush");
    int saved = errno;
    if (close(fd) != 0 && ok) {
        fail("cannot close");
        saved = errno;
    }
    if (ok && std::rename(tmpl.c_str(), file.c_str()) == 0) return true;
    if (ok) {
        step = "cannot move into place";
        saved = errno;
    }
    std::remove(tmpl.c_str());
    errno = saved;
    return failed(step);
}

}  // namespace velmora
