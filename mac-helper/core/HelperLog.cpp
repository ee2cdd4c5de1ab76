#include "HelperLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "Shared/LocalizedTime.hpp"
#include "Shared/SharedDefaults.hpp"

namespace velmora::helper {

namespace fs = std::filesystem;

fs::path HelperFiles::folder() const { return SharedDefaults::sharedFolderURL(containers_); }

namespace {

bool writeWhole(const fs::path& file, std::string_view bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

void append(const fs::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::lseek(fd, 0, SEEK_END) >= 0) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

}  // namespace

bool HelperFiles::writeAtomically(const fs::path& file, std::string_view bytes) {
    auto temp = file;
    temp += ".tmp-" + std::to_string(::getpid());
    std::error_code ec;
    if (!writeWhole(temp, bytes)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, file, ec);
    if (!ec) return true;
    fs::remove(temp, ec);
    return false;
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

    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (!ec) writeWhole(file, line);
        return;
    }
    append(file, line);

    auto size = fs::file_size(file, ec);
    if (ec || size <= maxLogBytes) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    // Cut at line feeds on the bytes: a byte that is not UTF-8 must not stop the trim, or the log
    // would grow without end and be read whole after every line.
    HelperFiles::writeAtomically(file, trimmed(text));
}

}  // namespace velmora::helper
