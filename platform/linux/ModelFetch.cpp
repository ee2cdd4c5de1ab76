#include "velmora/linux/ModelFetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::linux_backend {

namespace fs = std::filesystem;

namespace {

struct FetchState {
    std::filesystem::path path;
    std::FILE* file = nullptr;   // opened at the first byte of a body worth keeping
    std::uintmax_t already = 0;  // bytes kept from an earlier fetch
    bool writeFailed = false;
    const std::function<void(double, std::uintmax_t)>* progress = nullptr;
    int lastTenth = -1;
    long status = 0;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const size_t bytes = size * count;
    // Only the file's own bytes are kept: a whole file (200) or the rest asked for (206).
    if (state->status != 200 && state->status != 206) return bytes;
    if (!state->file) {
        // The model's bytes are the user's alone, whatever the umask.
        const int fd = ::open(state->path.c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | (state->status == 206 ? O_APPEND : O_TRUNC), 0600);
        if (fd >= 0) ::fchmod(fd, 0600);
        state->file = fd >= 0 ? ::fdopen(fd, state->status == 206 ? "ab" : "wb") : nullptr;
        if (fd >= 0 && !state->file) ::close(fd);
        if (state->status == 200) state->already = 0;
        if (!state->file) {
            state->writeFailed = true;
            return 0;
        }
    }
    if (std::fwrite(data, 1, bytes, state->file) != bytes) {
        state->writeFailed = true;
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* state = static_cast<FetchState*>(user);
    if (total <= 0 || !state->progress || !*state->progress) return 0;
    const double whole = double(state->already) + double(total);
    const double fraction = (double(state->already) + double(now)) / whole;
    const int tenth = int(fraction * 10);
    if (tenth != state->lastTenth) {
        state->lastTenth = tenth;
        (*state->progress)(fraction, state->already + std::uintmax_t(now));
    }
    return 0;
}

size_t readStatus(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const std::string line(data, size * count);
    // Every answer of a redirect chain starts with its status line; the last one counts.
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        state->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    }
    return size * count;
}

/// One request: from `offset` on when it is not zero.
CURLcode fetchOnce(const std::string& url, FetchState& state, long stallSeconds) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);  // the hub answers with a redirect to its storage
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (state.already > 0) {
        // A plain Range header: a server that ignores it answers 200 with the whole file, which
        // then replaces what was kept (libcurl's own resume would fail the transfer instead).
        curl_easy_setopt(curl, CURLOPT_RANGE, (std::to_string(state.already) + "-").c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readStatus);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

}  // namespace

std::string fetchResumable(const std::string& url, const fs::path& partFile,
                           const std::function<void(double, std::uintmax_t)>& progress, long stallSeconds) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return "the network library could not start";
    std::error_code ec;
    FetchState state;
    state.path = partFile;
    state.already = fs::exists(partFile, ec) ? fs::file_size(partFile, ec) : 0;
    state.progress = &progress;
    const CURLcode code = fetchOnce(url, state, stallSeconds);
    const bool closed = !state.file || std::fclose(state.file) == 0;
    // What arrived stays for the next try, unless it is nothing at all.
    if (fs::exists(partFile, ec) && fs::file_size(partFile, ec) == 0) fs::remove(partFile, ec);
    if (state.status == 416) return {};  // the kept part is the whole file
    if (state.writeFailed || !closed) return "can't write " + partFile.string();
    if (code != CURLE_OK) return curl_easy_strerror(code);
    if (state.status != 200 && state.status != 206) return "the server answered " + std::to_string(state.status);
    return {};
}

}  // namespace velmora::linux_backend
