#include "velmora/linux/WhisperSpeechEngineFactory.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "velmora/linux/WhisperModelFile.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::SpeechError;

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
        state->file = std::fopen(state->path.c_str(), state->status == 206 ? "ab" : "wb");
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

WhisperFactoryOptions WhisperFactoryOptions::fromEnvironment() {
    WhisperFactoryOptions options;
    if (const char* hub = std::getenv("VELMORA_MODEL_HUB"); hub && *hub) {
        options.hub = hub;
        while (!options.hub.empty() && options.hub.back() == '/') options.hub.pop_back();
    }
    if (const char* threads = std::getenv("VELMORA_WHISPER_THREADS"); threads && *threads)
        options.settings.threads = std::clamp(std::atoi(threads), 0, 256);
    if (const char* full = std::getenv("VELMORA_WHISPER_FULL_CONTEXT"); full && std::string(full) == "1")
        options.settings.cutAudioContext = false;
    return options;
}

WhisperSpeechEngineFactory::WhisperSpeechEngineFactory(fs::path documentsDirectory, Log log,
                                                       std::unique_ptr<platform::SpeechEngineFactory> fallback,
                                                       WhisperFactoryOptions options)
    : documents_(std::move(documentsDirectory)),
      log_(std::move(log)),
      fallback_(std::move(fallback)),
      options_(std::move(options)) {}

fs::path WhisperSpeechEngineFactory::modelFolder(const std::string& variant) const {
    std::string safe = variant.empty() ? std::string("default") : variant;
    for (auto& c : safe)
        if (c == '/' || c == '\\') c = '_';
    if (safe == "." || safe == "..") safe = "default";
    return documents_ / "huggingface" / "models" / safe;
}

WhisperSpeechEngineFactory::Found WhisperSpeechEngineFactory::findModel(const fs::path& folder, const Log& log) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.rfind("ggml", 0) == 0 && entry.path().extension() == ".bin")
            candidates.push_back(entry.path());
    }
    std::sort(candidates.begin(), candidates.end());
    Found found;
    for (const auto& candidate : candidates) {
        const auto check = checkWhisperModelFile(candidate);
        if (check.info) return {candidate, {}};
        if (log) log("⚠️ Skipping " + candidate.string() + ": " + check.problem);
        if (found.problem.empty()) found.problem = check.problem;
    }
    return found;
}

void WhisperSpeechEngineFactory::create(platform::SpeechEngineConfiguration configuration, Completion completion) {
    worker_.post([this, configuration = std::move(configuration), completion = std::move(completion)]() mutable {
        auto log = [this](const std::string& line) {
            if (log_) log_(line);
        };
        const fs::path folder = modelFolder(configuration.model);
        log("🧠 Looking for a Whisper model in " + folder.string());
        const Found found = findModel(folder, log_);
        fs::path model = found.model;
        if (model.empty() && !found.problem.empty()) {
            // The user's own model is damaged or cut off: say so rather than quietly use another.
            completion(SpeechError{found.problem});
            return;
        }
        std::string unavailable;
        if (model.empty() && configuration.download) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            const fs::path target = folder / options_.fileName;
            const fs::path part = folder / (options_.fileName + ".part");
            const std::string url = options_.hub + "/" + options_.fileName;
            log("⬇️ Fetching " + options_.fileName + " from " + options_.hub +
                (fs::exists(part, ec) ? " (carrying on from " + std::to_string(fs::file_size(part, ec) >> 20) + " MB)" : ""));
            const std::string failure = fetchResumable(url, part, [&](double fraction, std::uintmax_t bytes) {
                log("⬇️ " + std::to_string(int(fraction * 100)) + " % (" + std::to_string(bytes >> 20) + " MB)");
            });
            if (!failure.empty()) {
                unavailable = "fetching " + url + " failed: " + failure;
            } else if (const auto check = checkWhisperModelFile(part); !check.info) {
                // Never used, never kept: the next start fetches it afresh.
                fs::remove(part, ec);
                unavailable = "the fetched model is not usable: " + check.problem;
            } else {
                fs::rename(part, target, ec);
                if (ec) unavailable = "can't move the fetched model into place: " + ec.message();
                else model = target;
            }
        } else if (model.empty()) {
            unavailable = "there is none in " + folder.string() + " and fetching is off";
        }
        if (model.empty()) {
            log("⚠️ No Whisper model (" + unavailable + "); dictation uses pocketsphinx instead.");
            if (fallback_) {
                fallback_->create(std::move(configuration), std::move(completion));
            } else {
                completion(SpeechError{"No Whisper model: " + unavailable + "."});
            }
            return;
        }
        log("🧠 Loading the Whisper model " + model.string());
        const auto started = std::chrono::steady_clock::now();
        auto made = WhisperSpeechEngine::make(configuration, model, options_.settings);
        if (auto* failure = std::get_if<SpeechError>(&made)) {
            completion(*failure);
            return;
        }
        char took[32];
        std::snprintf(took, sizeof took, "%.2f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        log(std::string("🧠 Whisper model loaded") + (configuration.prewarm ? " and pre-warmed" : "") + " in " + took + " s");
        completion(std::shared_ptr<platform::SpeechEngine>(std::get<std::shared_ptr<WhisperSpeechEngine>>(std::move(made))));
    });
}

}  // namespace velmora::linux_backend
