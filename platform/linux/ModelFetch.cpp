#include "velmora/linux/ModelFetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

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
    std::string linkedEtag;  // SHA-256 from "X-Linked-Etag", the first one of the chain
    std::string etag;        // SHA-256 from an "ETag", the first one of the chain
    std::string unlessPublished;  // stop before the file's first byte when this is still published
    bool unchanged = false;
};

std::string publishedSha256(const FetchState& state) { return state.linkedEtag.empty() ? state.etag : state.linkedEtag; }

/// The file's bytes answer this request: the whole file (200) or the rest asked for (206).
bool carriesTheFile(const FetchState& state) { return state.status == 200 || state.status == 206; }

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const size_t bytes = size * count;
    // Only the file's own bytes are kept, never an error page or a redirect's body.
    if (!carriesTheFile(*state)) return bytes;
    if (!state->file && !state->unlessPublished.empty()) {
        const std::string published = publishedSha256(*state);
        if (published.empty() || published == state->unlessPublished) {
            state->unchanged = true;
            return 0;  // ends the transfer before anything is written
        }
    }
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
    if (total <= 0 || !carriesTheFile(*state) || !state->progress || !*state->progress) return 0;
    const double whole = double(state->already) + double(total);
    const double fraction = (double(state->already) + double(now)) / whole;
    const int tenth = int(fraction * 10);
    if (tenth != state->lastTenth) {
        state->lastTenth = tenth;
        (*state->progress)(fraction, state->already + std::uintmax_t(now));
    }
    return 0;
}

/// The SHA-256 an entity tag holds (`"<64 hex digits>"`, weak or not), in lower case; else empty.
std::string sha256OfTag(std::string value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    value.erase(0, start);
    if (value.rfind("W/", 0) == 0) value.erase(0, 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.size() != 64) return {};
    for (auto& c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return value;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const std::string line(data, size * count);
    // Every answer of a redirect chain starts with its status line; the last one counts.
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        state->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The hub names the file's SHA-256 on the first answer (the redirect to its storage); the
    // storage's own tag may be anything, so the first of each kind counts.
    if (name == "x-linked-etag" && state->linkedEtag.empty()) state->linkedEtag = sha256OfTag(line.substr(colon + 1));
    if (name == "etag" && state->etag.empty()) state->etag = sha256OfTag(line.substr(colon + 1));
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
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

}  // namespace

std::string fileSha256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(in.gcount())) != 1) return {};
    }
    if (in.bad()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

FetchResult fetchResumable(const std::string& url, const fs::path& partFile,
                           const std::function<void(double, std::uintmax_t)>& progress, long stallSeconds,
                           const std::string& unlessPublished) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return {"the network library could not start", {}, {}};
    std::error_code ec;
    FetchState state;
    state.path = partFile;
    state.already = fs::exists(partFile, ec) ? fs::file_size(partFile, ec) : 0;
    // Whoever left it, and with whatever mode, what the fetch keeps is the user's alone: a part the
    // server calls whole (416) is never opened for writing.
    if (state.already > 0) ::chmod(partFile.c_str(), 0600);
    state.progress = &progress;
    state.unlessPublished = unlessPublished;
    const CURLcode code = fetchOnce(url, state, stallSeconds);
    const bool closed = !state.file || std::fclose(state.file) == 0;
    // What arrived stays for the next try, unless it is nothing at all.
    if (fs::exists(partFile, ec) && fs::file_size(partFile, ec) == 0) fs::remove(partFile, ec);
    FetchResult result;
    result.publishedSha256 = publishedSha256(state);
    if (state.unchanged) {
        result.unchanged = true;
        result.failure = result.publishedSha256.empty() ? "the server publishes no SHA-256 for it now"
                                                        : "the server still publishes the SHA-256 " + result.publishedSha256;
        return result;
    }
    if (state.status != 416) {  // 416: the kept part is the whole file
        if (state.writeFailed || !closed) result.failure = "can't write " + partFile.string();
        else if (code != CURLE_OK) result.failure = curl_easy_strerror(code);
        else if (!carriesTheFile(state)) result.failure = "the server answered " + std::to_string(state.status);
    }
    if (result.failure.empty()) {
        result.sha256 = fileSha256(partFile);
        if (result.sha256.empty()) result.failure = "can't read " + partFile.string();
    }
    return result;
}

}  // namespace velmora::linux_backend
