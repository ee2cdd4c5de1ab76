#include "velmora/linux/WhisperSpeechEngine.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "ggml-backend.h"
#include "velmora/linux/WhisperModelFile.hpp"
#include "whisper.h"

// LLVM's OpenMP runtime (ggml's compute modules are linked against it): the calling thread's wait
// for the parallel regions it starts.
extern "C" {
void kmp_set_blocktime(int milliseconds);
int kmp_get_blocktime(void);
void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags);
}

namespace velmora::linux_backend {

using platform::SpeechError;

double compressionRatio(const std::string& text) {
    if (text.empty()) return 0.0;
    uLongf packedSize = compressBound(uLong(text.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK ||
        packedSize == 0)
        return 0.0;
    return double(text.size()) / double(packedSize);
}

WhisperPassVerdict judgePass(const WhisperPassScore& score, const platform::DecodingOptions& options) {
    const bool unsure = options.logProbThreshold && score.averageLogProb < *options.logProbThreshold;
    if (options.noSpeechThreshold && score.noSpeechProb > *options.noSpeechThreshold && unsure)
        return WhisperPassVerdict::silence;
    if (options.compressionRatioThreshold && compressionRatio(score.text) > *options.compressionRatioThreshold)
        return WhisperPassVerdict::retry;
    if (unsure) return WhisperPassVerdict::retry;
    return WhisperPassVerdict::accept;
}

std::vector<float> passTemperatures(const platform::DecodingOptions& options) {
    std::vector<float> temperatures{options.temperature};
    if (options.temperatureIncrementOnFallback <= 0.0f) return temperatures;
    for (int i = 1; i <= options.temperatureFallbackCount; ++i) {
        const float t = options.temperature + options.temperatureIncrementOnFallback * float(i);
        if (t > 1.0f + 1e-6f) break;
        temperatures.push_back(t);
    }
    return temperatures;
}

int computeWaitMilliseconds(int cores, int busyElsewhere) {
    // A busy count that cannot be read is taken as an idle machine, as for the thread count.
    return busyElsewhere >= cores ? 0 : computeSpinMilliseconds;
}

int automaticThreadCount(int cores, int busyElsewhere) {
    // The threads wait for one another at every step of the computation, so one that shares its
    // core with another program holds all of them up, though only for a few tenths of a second
    // with the engine's wait (`computeWaitMilliseconds`). So every core other programs leave idle
    // is taken; two at the least, which on a machine busy everywhere still get twice the share of one.
    const int least = std::min(2, cores);
    return std::clamp(cores - std::max(0, busyElsewhere), least, std::max(least, cores));
}

int runnableElsewhere() {
    int system = -1;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        double ignored[3];
        if (std::fscanf(file, "%lf %lf %lf %d/", &ignored[0], &ignored[1], &ignored[2], &system) != 4) system = -1;
        std::fclose(file);
    }
    if (system < 0) return -1;
    return std::max(0, system - runnableOwnThreads());
}

int runnableOwnThreads() {
    int own = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');  // the name in parentheses may hold anything
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++own;
    }
    return own;
}

CpuTimes CpuTimes::now() {
    CpuTimes times;
    times.at = std::chrono::steady_clock::now();
    if (std::ifstream stat("/proc/stat"); stat) {
        std::string label;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal && label == "cpu")
            times.machineBusy = double(user + nice + system + irq + softirq + steal) / double(::sysconf(_SC_CLK_TCK));
    }
    if (std::ifstream pressure("/proc/pressure/cpu"); pressure) {
        // "some avg10=… avg60=… avg300=… total=<µs>"
        std::string kind, a10, a60, a300, total;
        if (pressure >> kind >> a10 >> a60 >> a300 >> total && kind == "some" && total.rfind("total=", 0) == 0)
            times.waited = std::strtod(total.c_str() + 6, nullptr) / 1e6;
    }
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        times.own = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return times;
}

double busyCoresElsewhere(const CpuTimes& from, const CpuTimes& to) {
    const double seconds = std::chrono::duration<double>(to.at - from.at).count();
    // The kernel counts in ticks (10 ms): over less than a few tenths a core's count is noise.
    if (from.machineBusy < 0 || to.machineBusy < 0 || seconds < 0.25) return -1;
    return std::max(0.0, (to.machineBusy - from.machineBusy - (to.own - from.own)) / seconds);
}

double crowdedShare(const CpuTimes& from, const CpuTimes& to) {
    const double seconds = std::chrono::duration<double>(to.at - from.at).count();
    if (from.waited < 0 || to.waited < 0 || seconds < 0.25) return -1;
    return std::clamp((to.waited - from.waited) / seconds, 0.0, 1.0);
}

MachineLook judgeMachine(int cores, int atStart, const std::optional<CpuTimes>& recording, const CpuTimes& now) {
    MachineLook look;
    look.atStart = atStart;
    look.busy = std::max(0, atStart);
    if (!recording || now.at - recording->at > recordingReadingLimit) return look;
    look.during = busyCoresElsewhere(*recording, now);
    look.crowded = crowdedShare(*recording, now);
    if (look.during >= 0) look.busy = std::max(look.busy, int(std::lround(look.during)));
    if (look.crowded >= crowdedFromShare) look.busy = std::max(look.busy, cores);
    return look;
}

namespace {

// whisper.cpp and ggml report through one process-wide log hook; only errors are worth a line.
void quietLog(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

/// The compute module for this CPU: ggml's CPU code comes in one module per level of vector
/// extensions, beside ggml's own library; ggml loads the best one this CPU can run. Once per process.
/// Empty when there is one, else why there is none.
std::string loadComputeModule() {
    static const std::string problem = [] {
        std::filesystem::path folder;
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) != 0 && info.dli_fname)
            folder = std::filesystem::path(info.dli_fname).parent_path();
        if (!folder.empty()) ggml_backend_load_all_from_path(folder.c_str());
        // Not found there: ggml's own places (the program's folder, the working folder).
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) ggml_backend_load_all();
        if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return std::string();
        return "Whisper's compute library (libggml-cpu-*.so) is missing from " +
               (folder.empty() ? std::string("the program's folder") : folder.string()) + ".";
    }();
    return problem;
}

int coreCount() { return std::max(1, int(std::thread::hardware_concurrency())); }

/// Whether the user set the compute threads' wait (OMP_WAIT_POLICY, KMP_BLOCKTIME, KMP_LIBRARY), as
/// the program's environment had it before the compute module was loaded; the engine then leaves it. ggml sets KMP_BLOCKTIME (200 ms) as it starts where the environment
/// has none, and the runtime takes that over OMP_WAIT_POLICY; so a policy the user named is put in
/// the runtime's own terms first.
bool waitLeftToUser() {
    static const bool user = [] {
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        const char* blocktime = std::getenv("KMP_BLOCKTIME");
        if (policy && *policy && !(blocktime && *blocktime)) {
            if (::strcasecmp(policy, "passive") == 0) ::setenv("KMP_BLOCKTIME", "0", 1);
            else if (::strcasecmp(policy, "active") == 0) ::setenv("KMP_BLOCKTIME", "infinite", 1);
        }
        for (const char* name : {"OMP_WAIT_POLICY", "KMP_BLOCKTIME", "KMP_LIBRARY"})
            if (const char* value = std::getenv(name); value && *value) return true;
        return false;
    }();
    return user;
}

/// Other programs' runnable threads just now: the fewest of a few looks, so that a thread that
/// runs for a moment (a kernel worker, a program waking for a tick) is not taken for a program that
/// wants its core for the whole decode. The most of three looks found one thread too many at every
/// third decode beside 4 busy loops, and a team one thread short of the idle cores took a third
/// longer (large-v3-turbo: 2.5 s on 3 threads, 1.9 s on 4). Programs that come and go are counted
/// by the recording's reading (`judgeMachine`).
int busyElsewhere() {
    int others = -1;
    for (int look = 0; look < 3; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int now = runnableElsewhere();
        if (now >= 0) others = others < 0 ? now : std::min(others, now);
    }
    return others;
}

}  // namespace

struct WhisperSpeechEngine::Context {
    whisper_context* whisper = nullptr;
    std::mutex mutex;  // one decode at a time on a context
    ~Context() {
        if (whisper) whisper_free(whisper);
    }
};

std::variant<std::shared_ptr<WhisperSpeechEngine>, SpeechError> WhisperSpeechEngine::make(
    const platform::SpeechEngineConfiguration& configuration, const std::filesystem::path& modelFile,
    WhisperSettings settings) {
    const auto check = checkWhisperModelFile(modelFile);
    if (!check.info) return SpeechError{check.problem};
    (void)waitLeftToUser();  // read before the compute module changes the environment
    static std::once_flag logHook;
    std::call_once(logHook, [] { whisper_log_set(quietLog, nullptr); });
    if (const auto problem = loadComputeModule(); !problem.empty()) return SpeechError{problem};

    auto context = std::make_shared<Context>();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    try {
        context->whisper = whisper_init_from_file_with_params(modelFile.c_str(), params);
    } catch (const std::exception& error) {
        // The loader throws on shapes it has no name for; it must not take the program with it.
        return SpeechError{"The Whisper model " + modelFile.string() + " could not be loaded (" + error.what() + ")."};
    }
    if (!context->whisper) return SpeechError{"The Whisper model " + modelFile.string() + " could not be loaded."};

    const auto& info = *check.info;
    std::string description = "Whisper " + info.shapeName + " (" + modelFile.filename().string() + ") for \"" +
                              configuration.model + "\"";
    std::shared_ptr<WhisperSpeechEngine> engine(new WhisperSpeechEngine(std::move(context), description, settings));
    if (configuration.prewarm) {
        // The first decode after loading pays for the compute buffers and for the engine thread's
        // team of compute threads; pay it now with a second of quiet.
        platform::DecodingOptions warm;
        warm.temperatureFallbackCount = 0;
        (void)engine->transcribeNow(std::vector<float>(16000, 0.0f), warm);
    }
    return engine;
}

WhisperSpeechEngine::WhisperSpeechEngine(std::shared_ptr<Context> context, std::string description,
                                         WhisperSettings settings)
    : context_(std::move(context)), description_(std::move(description)), settings_(settings) {}

WhisperSpeechEngine::~WhisperSpeechEngine() = default;

std::string WhisperSpeechEngine::description() const { return description_; }

namespace {
// The recording's samples are not worked on ahead: a whole decode reads them all.
class MachineWatch : public platform::SpeechLookahead {
public:
    void append(const float*, std::size_t) override {}
};
}  // namespace

std::shared_ptr<platform::SpeechLookahead> WhisperSpeechEngine::beginLookahead() {
    const auto now = CpuTimes::now();
    std::lock_guard lock(recordingMutex_);
    recordingStart_ = now;
    return std::make_shared<MachineWatch>();
}

void WhisperSpeechEngine::transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options,
                                     Completion completion) {
    worker_.post([this, audio = std::move(audio16kMono), options = std::move(options),
                  completion = std::move(completion)] { completion(decode(audio, options)); });
}

platform::TranscriptionOutcome WhisperSpeechEngine::transcribeNow(const std::vector<float>& audio,
                                                                  const platform::DecodingOptions& options) {
    // Every decode runs on the engine's thread. ggml computes on an OpenMP team that belongs to the
    // thread asking; a second asking thread brings a second team, and once the teams together hold
    // more threads than there are cores, OpenMP stops spinning at its barriers and puts its threads
    // to sleep at every one of them: a decode step on all cores became several times slower than
    // on two.
    if (worker_.isCurrentThread()) return decode(audio, options);
    std::promise<platform::TranscriptionOutcome> done;
    worker_.post([&] { done.set_value(decode(audio, options)); });
    return done.get_future().get();
}

platform::TranscriptionOutcome WhisperSpeechEngine::decode(const std::vector<float>& audio,
                                                           const platform::DecodingOptions& options) {
    std::lock_guard lock(context_->mutex);
    whisper_context* ctx = context_->whisper;
    if (options.task == platform::DecodingTask::translate)
        return SpeechError{"This speech engine transcribes only; it does not translate."};

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const bool waitSetByUser = waitLeftToUser();
    const int cores = coreCount();
    // Other programs now, or on average while the user spoke if more: a load that comes and goes
    // can look idle at the moment of the look, and a team sized and spinning for that moment stalls.
    std::optional<CpuTimes> recording;
    {
        std::lock_guard taken(recordingMutex_);
        recording.swap(recordingStart_);
    }
    int busy = 0;
    if (!(settings_.threads > 0 && waitSetByUser)) {
        lastMachineLook_ = judgeMachine(cores, busyElsewhere(), recording, CpuTimes::now());
        busy = lastMachineLook_.busy;
    }
    params.n_threads = settings_.threads > 0 ? settings_.threads : automaticThreadCount(cores, busy);
    lastThreadCount_ = params.n_threads;
    // Set on this thread, the one whose parallel regions the decode's steps are.
    if (!waitSetByUser) kmp_set_blocktime(computeWaitOverride_.value_or(computeWaitMilliseconds(cores, busy)));
    // Once the decode is done its compute threads have nothing left to wait for: they go to sleep
    // at once instead of spinning out their wait (a whole team for 200 ms after each dictation,
    // which the next recording's reading of the machine would also count as another program's).
    // An empty parallel region with no wait leaves them asleep.
    struct SleepAfter {
        bool enabled;
        int threads;
        ~SleepAfter() {
            if (!enabled) return;
            kmp_set_blocktime(0);
            GOMP_parallel([](void*) {}, nullptr, unsigned(threads), 0);
        }
    } sleepAfter{!waitSetByUser, params.n_threads};
    lastComputeWait_ = kmp_get_blocktime();
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = options.withoutTimestamps;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = options.wordTimestamps;
    params.language = options.language.empty() || options.detectLanguage ? "auto" : options.language.c_str();
    params.detect_language = false;
    params.suppress_blank = options.suppressBlank;
    params.greedy.best_of = std::max(1, options.topK);
    // Our passes do the fallback (whisper.cpp's own would run up to five): one temperature each.
    params.temperature_inc = 0.0f;
    params.logprob_thold = options.logProbThreshold.value_or(-INFINITY);
    params.no_speech_thold = options.noSpeechThreshold.value_or(1.0f);
    params.entropy_thold = 1e9f;
    params.max_tokens = tokenLimit_;
    if (options.maxInitialTimestamp) params.max_initial_ts = *options.maxInitialTimestamp;
    std::vector<whisper_token> prompt;
    if (options.promptTokens && !options.promptTokens->empty()) {
        prompt.assign(options.promptTokens->begin(), options.promptTokens->end());
        params.prompt_tokens = prompt.data();
        params.prompt_n_tokens = int(prompt.size());
    }
    if (settings_.cutAudioContext) {
        // 50 encoder frames a second of audio; a little room after the end.
        const int frames = int(std::ceil(double(audio.size()) / 320.0)) + 16;
        params.audio_ctx = std::min(frames, whisper_n_audio_ctx(ctx));
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    if (timeLimit_ > 0.0) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit_));
        params.abort_callback = [](void* at) { return Clock::now() > *static_cast<Clock::time_point*>(at); };
        params.abort_callback_user_data = &deadline;
    }

    std::vector<platform::TranscriptionResult> results;
    const auto temperatures = passTemperatures(options);
    lastPassCount_ = 0;
    for (std::size_t pass = 0; pass < temperatures.size(); ++pass) {
        params.temperature = temperatures[pass];
        ++lastPassCount_;
        int status = -1;
        try {
            status = whisper_full(ctx, params, audio.data(), int(audio.size()));
        } catch (const std::exception& error) {
            return SpeechError{std::string("Whisper could not decode the recording (") + error.what() + ")."};
        }
        if (status != 0) return SpeechError{"Whisper could not decode the recording."};
        results.clear();
        WhisperPassScore score;
        double logProbSum = 0.0;
        int tokens = 0;
        const int segments = whisper_full_n_segments(ctx);
        const whisper_token firstSpecial = whisper_token_eot(ctx);
        for (int s = 0; s < segments; ++s) {
            const char* text = whisper_full_get_segment_text(ctx, s);
            results.push_back({text ? text : ""});
            score.text += text ? text : "";
            if (s == 0) score.noSpeechProb = whisper_full_get_segment_no_speech_prob(ctx, s);
            for (int t = 0, n = whisper_full_n_tokens(ctx, s); t < n; ++t) {
                const auto data = whisper_full_get_token_data(ctx, s, t);
                if (data.id > firstSpecial) continue;  // start, language, task and timestamp tokens
                logProbSum += data.plog;
                ++tokens;
            }
        }
        score.averageLogProb = tokens > 0 ? logProbSum / tokens : 0.0;
        const auto verdict = judgePass(score, options);
        if (verdict == WhisperPassVerdict::silence) return std::vector<platform::TranscriptionResult>{};
        if (verdict == WhisperPassVerdict::accept) break;
    }
    return results;
}

}  // namespace velmora::linux_backend
