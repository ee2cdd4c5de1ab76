/*
 * Finds, fetches and loads a Whisper speech model on a worker, handing over to a fallback factory
 * when none can be used. `create` posts a job that looks in a per-variant folder under the
 * documents directory and takes the first usable ggml*.bin in name order. Failing that, it fetches
 * the configured file through a child process into a ".part" file, which must pass the hub's
 * published SHA-256 and a structure check before it is renamed into place. Two note files carry
 * state across starts: a ".mismatch" note holds back refetching a file whose hash did not match,
 * and a loading note marks a model whose load took the process down. Cancellation, set by the
 * destructor, cuts a fetch short and ends the job without calling the completion.
 */
#include "velmora/linux/WhisperSpeechEngineFactory.hpp"

#include "velmora/platform/PrivateFiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "velmora/linux/WhisperModelFile.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::SpeechError;

namespace {

/// What identifies a file's present content without reading it: device, inode, size, change time.
std::string fileIdentity(const fs::path& file) {
    struct stat info {};
    // A file that can't be stat'ed yields an empty identity, which `diedLoading` never treats as a
    // match.
    if (::stat(file.c_str(), &info) != 0) return {};
    std::ostringstream text;
    // Device and inode change when the file is replaced, and size or either timestamp changes when
    // it is rewritten, so any such change breaks the match with a stored identity.
    text << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
         << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
    return text.str();
}

/// A file of a few lines, written whole (a new file moved into place), 0600.
bool writeNote(const fs::path& file, const std::string& text) {
    // The sibling ".new" file lies in the same folder, so the rename below replaces the note in
    // one step: readers see the old note or the new one, never half of it.
    const fs::path temporary = file.string() + ".new";
    platform::createPrivateFile(temporary);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // An existing note at `file` is replaced by this rename.
    fs::rename(temporary, file, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

// Minute precision is enough for the log lines that quote refusal and retry times; the format fits
// well inside 32 bytes.
std::string utcTime(std::int64_t seconds) {
    const std::time_t at = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// Wall-clock seconds since the epoch, on the same scale as `refusedAt`, so the two can be compared
// and passed to `utcTime`.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The note sits inside the model folder, so each variant folder has its own.
ModelLoadGuard::ModelLoadGuard(fs::path folder) : note_(std::move(folder) / ".velmora-loading") {}

// True only when a note from an earlier `begin` survived without `end` and names this same path
// with the file's current identity. A missing note or a missing line reads as false.
bool ModelLoadGuard::diedLoading(const fs::path& model) const {
    std::ifstream in(note_);
    std::string path, identity;
    if (!std::getline(in, path) || !std::getline(in, identity)) return false;
    return path == model.string() && !identity.empty() && identity == fileIdentity(model);
}

// The note holds two lines: the model path, then its identity.
bool ModelLoadGuard::begin(const fs::path& model) { return writeNote(note_, model.string() + "\n" + fileIdentity(model) + "\n"); }

// Errors are ignored, so calling this with no note present is harmless.
void ModelLoadGuard::end() {
    std::error_code ec;
    fs::remove(note_, ec);
}

// The note sits beside the target, e.g. "ggml-x.bin" gets "ggml-x.bin.mismatch".
fs::path FetchMismatch::note(const fs::path& target) { return target.string() + ".mismatch"; }

std::optional<FetchMismatch> FetchMismatch::read(const fs::path& target) {
    std::ifstream in(note(target));
    FetchMismatch mismatch;
    // The note must parse as a hash followed by an integer, and the hash must be 64 characters
    // long (a hex SHA-256). Anything else reads as no note, and the fetch then proceeds normally.
    if (!(in >> mismatch.publishedSha256 >> mismatch.refusedAt) || mismatch.publishedSha256.size() != 64) return std::nullopt;
    return mismatch;
}

void FetchMismatch::write(const fs::path& target, const FetchMismatch& mismatch) {
    writeNote(note(target), mismatch.publishedSha256 + " " + std::to_string(mismatch.refusedAt) + "\n");
}

void FetchMismatch::clear(const fs::path& target) {
    std::error_code ec;
    fs::remove(note(target), ec);
}

// Trailing slashes are stripped so that the URL built as hub + "/" + file has exactly one slash
// there. Threads come from `atoi`, so a non-number gives 0, and the clamp maps "999" to 256 and
// "-3" to 0. Full context is chosen only by the exact value "1".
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

WhisperSpeechEngineFactory::~WhisperSpeechEngineFactory() {
    // The worker is joined next (it is the last member): a fetch must not keep it, and with it the
    // helper's quit, waiting for a download of hundreds of megabytes.
    cancellation_.cancel();
}

// Separators become '_', so "org/name" maps to "org_name". An empty name, ".", or ".." maps to
// "default", which keeps the folder exactly one level under "models".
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
    // The error_code form makes a missing folder yield no candidates: the result is an empty model
    // with no problem, which `create` takes as a cue to fetch.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.rfind("ggml", 0) == 0 && entry.path().extension() == ".bin")
            candidates.push_back(entry.path());
    }
    // Sorting makes the choice deterministic when several files qualify; the lexicographically
    // first valid one wins.
    std::sort(candidates.begin(), candidates.end());
    Found found;
    for (const auto& candidate : candidates) {
        const auto check = checkWhisperModelFile(candidate);
        if (check.info) return {candidate, {}};
        if (log) log("⚠️ Skipping " + candidate.string() + ": " + check.problem);
        // Only the first problem is kept. It reaches the caller only when no candidate is valid,
        // and `create` then reports it instead of fetching.
        if (found.problem.empty()) found.problem = check.problem;
    }
    return found;
}

// Returns an empty string when the part file was moved into place, otherwise the reason it was
// not. The order is hash check, structure check, rename, then owner-only permissions, then
// clearing any mismatch note.
std::string WhisperSpeechEngineFactory::adoptFetched(const FetchResult& fetched, const fs::path& part,
                                                     const fs::path& target, const Log& log) {
    std::error_code ec;
    const std::string name = target.filename().string();
    if (fetched.publishedSha256.empty()) {
        log("⚠️ The hub published no SHA-256 for " + name + "; only its structure is checked.");
    } else if (fetched.sha256 != fetched.publishedSha256) {
        // Damaged on the way or not what the hub publishes: never loaded. Kept aside (not in the
        // part file, which the next start would carry on from) for whoever wants to look at it.
        const fs::path aside = target.parent_path() / (name + ".rejected");
        fs::rename(part, aside, ec);
        // If moving aside fails, the part file is deleted anyway, so the next fetch does not
        // resume from bytes known to be wrong.
        if (ec) fs::remove(part, ec);
        else platform::restrictToOwner(aside);
        // Fetched again at the next start, it would most likely be the same again (hundreds of
        // megabytes each time): not before the hub publishes another SHA-256, or a day has passed.
        const FetchMismatch mismatch{fetched.publishedSha256, secondsNow()};
        FetchMismatch::write(target, mismatch);
        log("⚠️ The fetched " + name + " does not match the hub's SHA-256 (published " + fetched.publishedSha256 +
            ", fetched " + fetched.sha256 + "); " + (ec ? "deleted" : "moved aside to " + aside.string()) +
            ", not loaded. It is fetched again once the hub publishes another SHA-256 for it, or after " +
            utcTime(mismatch.retryAt()) + ".");
        return "the fetched model does not match the hub's SHA-256";
    } else {
        log("🔒 " + name + " matches the hub's SHA-256 " + fetched.sha256);
    }
    // The structure check runs even after a hash match, and it is the only check when the hub
    // published no hash.
    if (const auto check = checkWhisperModelFile(part); !check.info) {
        // Never used, never kept: the next start fetches it afresh.
        fs::remove(part, ec);
        return "the fetched model is not usable: " + check.problem;
    }
    fs::rename(part, target, ec);
    if (ec) return "can't move the fetched model into place: " + ec.message();
    platform::restrictToOwner(target);
    // A good adoption lifts any earlier hold-back, so later refetches are not delayed.
    FetchMismatch::clear(target);
    return {};
}

std::string WhisperSpeechEngineFactory::fetchModel(const fs::path& folder, const Log& log) {
    std::error_code ec;
    // The first ggml file in the folder wins: nobody else may put one there.
    platform::createPrivateDirectories(folder);
    const fs::path target = folder / options_.fileName;
    const fs::path part = folder / (options_.fileName + ".part");
    const std::string url = options_.hub + "/" + options_.fileName;
    std::string unlessPublished;
    // While a mismatch note exists and its retry time has not come, the refused hash is passed to
    // the child as `unlessPublished`. The child can then report the file unchanged instead of
    // downloading it again.
    const auto mismatch = FetchMismatch::read(target);
    if (mismatch && secondsNow() < mismatch->retryAt()) {
        unlessPublished = mismatch->publishedSha256;
        log("⬇️ Asking " + options_.hub + " whether it publishes another SHA-256 for " + options_.fileName +
            " than the one its last fetch did not match (" + utcTime(mismatch->refusedAt) + ")");
    }
    log("⬇️ Fetching " + options_.fileName + " from " + options_.hub +
        (fs::exists(part, ec) ? " (carrying on from " + std::to_string(fs::file_size(part, ec) >> 20) + " MB)" : ""));
    fs::path program = options_.fetchProgram;
    // With no configured program, the fetch helper is looked up beside the running executable,
    // whose path comes from /proc/self/exe.
    if (program.empty()) program = fs::read_symlink("/proc/self/exe", ec).parent_path() / kFetchProgramName;
    const FetchResult fetched = fetchInChildProcess(
        program, url, part,
        [&](double fraction, std::uintmax_t bytes) {
            // The percentage is truncated, so a fraction of 0.999 logs as 99.
            log("⬇️ " + std::to_string(int(fraction * 100)) + " % (" + std::to_string(bytes >> 20) + " MB)");
        },
        30, &cancellation_, unlessPublished);
    // Cancellation is checked first, so a stop is not reported as a fetch failure.
    if (cancellation_.cancelled()) return "the fetch was stopped";
    // An unchanged answer counts only when a mismatch note was read; otherwise it falls through to
    // the failure check.
    if (fetched.unchanged && mismatch) {
        log("⏸️ Not fetching " + options_.fileName + " again: its last fetch (" + utcTime(mismatch->refusedAt) +
            ") did not match the hub's SHA-256 " + mismatch->publishedSha256 + ", and " + fetched.failure +
            ". It is fetched again once the hub publishes another, or after " + utcTime(mismatch->retryAt()) + ".");
        return "the hub still publishes the SHA-256 its last fetch did not match";
    }
    if (!fetched.failure.empty()) return "fetching " + url + " failed: " + fetched.failure;
    return adoptFetched(fetched, part, target, log);
}

void WhisperSpeechEngineFactory::create(platform::SpeechEngineConfiguration configuration, Completion completion) {
    worker_.post([this, configuration = std::move(configuration), completion = std::move(completion)]() mutable {
        // `adoptFetched` and `fetchModel` call their log unconditionally, so this wrapper absorbs
        // an empty `log_`. `findModel` receives `log_` itself and checks it.
        const Log log = [this](const std::string& line) {
            if (log_) log_(line);
        };
        const fs::path folder = modelFolder(configuration.model);
        log("🧠 Looking for a Whisper model in " + folder.string());
        const Found found = findModel(folder, log_);
        fs::path model = found.model;
        // No model plus a problem means every candidate in the folder failed its check.
        if (model.empty() && !found.problem.empty()) {
            // The user's own model is damaged or cut off: say so rather than quietly use another.
            completion(SpeechError{found.problem});
            return;
        }
        std::string unavailable;
        if (model.empty() && configuration.download) {
            unavailable = fetchModel(folder, log);
            // The factory is going away: no fallback engine to load, no one to answer.
            if (cancellation_.cancelled()) return;
            if (unavailable.empty()) model = folder / options_.fileName;
        } else if (model.empty()) {
            unavailable = "there is none in " + folder.string() + " and fetching is off";
        }
        // The guard applies to both a found model and a freshly fetched one.
        ModelLoadGuard guard(folder);
        if (!model.empty() && guard.diedLoading(model)) {
            log("⚠️ The helper stopped while loading the Whisper model " + model.string() +
                " at its last start; it is not loaded again until the file changes (or " + guard.note().string() +
                " is removed).");
            unavailable = "the last start died loading " + model.filename().string();
            model.clear();
        }
        // A fallback factory, when present, answers the completion itself; otherwise the reason
        // gathered above is reported.
        if (model.empty()) {
            log("⚠️ No Whisper model (" + unavailable + "); dictation uses pocketsphinx instead.");
            if (fallback_) {
                fallback_->create(std::move(configuration), std::move(completion));
            } else {
                completion(SpeechError{"No Whisper model: " + unavailable + "."});
            }
            return;
        }
        // The note is written before the load. If `make` takes the process down, the note
        // survives, and the next start skips this file until it changes.
        guard.begin(model);
        log("🧠 Loading the Whisper model " + model.string());
        const auto started = std::chrono::steady_clock::now();
        auto made = WhisperSpeechEngine::make(configuration, model, options_.settings);
        // The load ended without taking the program down, ready or refused.
        guard.end();
        if (auto* failure = std::get_if<SpeechError>(&made)) {
            completion(*failure);
            return;
        }
        char took[32];
        std::snprintf(took, sizeof took, "%.2f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        log(std::string("🧠 Whisper model loaded") + (configuration.prewarm ? " and pre-warmed" : "") + " in " + took + " s");
        // The engine is moved out of the variant and converted to the platform base type the
        // completion expects.
        completion(std::shared_ptr<platform::SpeechEngine>(std::get<std::shared_ptr<WhisperSpeechEngine>>(std::move(made))));
    });
}

}  // namespace velmora::linux_backend
