// The speech engines side by side: pocketsphinx and Whisper models of the real shapes (random
// weights, so the text is noise but the work is the real work). For each: creation (load and
// pre-warm), release → text for 4 s and 15 s of speech at the engine's thread choice and at 2
// threads (median), and the process's peak memory. Each configuration runs in a process of its own.
//   velmora_whisper_bench [runs] [shape…]      shapes: base.en small.en large-v3-turbo (q8_0)
// Load mode: the decode time of a 4 s clip beside 0, 2, 4, 6 and 8 busy loops (programs of their
// own that keep a core each busy), a row per wait policy of the compute threads: the engine's
// automatic thread count and fixed 2, 4 and 8 threads, and how far the automatic count is from the
// best of its row and from the best at that load. The counts take turns (median); each wait policy
// runs in a program of its own. The policies: VELMORA_BENCH_WAIT, e.g. "default passive spin=200"
// (see `waitPolicies`); the loads: VELMORA_BENCH_LOADS, e.g. "0 8", or "16~" for 16 loops that come
// and go in bursts (8 busy on average).
//   velmora_whisper_bench --load [runs] [shape…]     default shapes: base.en large-v3-turbo
// (at most three runs of large-v3-turbo; a decode is cut off at 15 s, large-v3-turbo's at 40 s)
// Models are made once into build/bench-models/. Needs espeak-ng and sox for the speech.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoops.hpp"
#include "DictationCoordinator.hpp"
#include "SpeechFixtures.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"
#include "velmora/linux/WhisperSpeechEngine.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using Clock = std::chrono::steady_clock;
using namespace velmora;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// How a measuring child that did not succeed ended: "crashed (signal N)" or "failed (status N)".
std::string outcomeOf(int status) {
    if (WIFSIGNALED(status)) return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<float> speech(double seconds, const fs::path& folder) {
    std::vector<float> audio;
    const auto& sentences = vt::everydaySentences();
    for (std::size_t i = 0; audio.size() < std::size_t(seconds * 16000); ++i) {
        const auto wav = folder / ("s" + std::to_string(i) + ".wav");
        if (!fs::exists(wav) && !vt::synthesize(sentences[i % sentences.size()], wav)) return {};
        const auto part = vt::readWav(wav);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    audio.resize(std::size_t(seconds * 16000));
    return audio;
}

struct Config {
    std::string engine;  // "pocketsphinx" or a Whisper shape
    std::string type;    // f16, q8_0
    int threads;         // 0 = the engine's choice
};

/// In the child: make the engine, time it, print one line.
int measure(const Config& c, const fs::path& modelFolder, const std::vector<float>& four,
            const std::vector<float>& fifteen, int runs) {
    auto options = helper::DictationCoordinator::decodingOptions();
    std::shared_ptr<platform::SpeechEngine> engine;
    std::shared_ptr<linux_backend::WhisperSpeechEngine> whisper;
    auto started = Clock::now();
    if (c.engine == "pocketsphinx") {
        linux_backend::PocketSphinxSpeechEngineFactory factory("/nonexistent");
        std::promise<platform::SpeechEngineOutcome> done;
        factory.create(helper::DictationCoordinator::engineConfiguration(),
                       [&](platform::SpeechEngineOutcome o) { done.set_value(std::move(o)); });
        auto outcome = done.get_future().get();
        if (auto* e = std::get_if<std::shared_ptr<platform::SpeechEngine>>(&outcome)) engine = *e;
    } else {
        const fs::path model = modelFolder / ("ggml-" + c.engine + "-" + c.type + ".bin");
        auto made = linux_backend::WhisperSpeechEngine::make(helper::DictationCoordinator::engineConfiguration(), model,
                                                             {c.threads, true});
        if (auto* e = std::get_if<std::shared_ptr<linux_backend::WhisperSpeechEngine>>(&made)) engine = whisper = *e;
        else std::fprintf(stderr, "%s\n", std::get<platform::SpeechError>(made).localizedDescription.c_str());
    }
    if (!engine) return 1;
    const double creation = secondsSince(started);
    // Random weights never end a segment and always ask for the fallback passes: decode as many
    // tokens as speech of that length gives (about 7 a second), in one pass.
    std::vector<double> threadsUsed;
    auto timeOf = [&](const std::vector<float>& audio) {
        if (whisper) {
            whisper->setTokenLimit(int(double(audio.size()) / 16000.0 * 7.5));
            options.temperatureFallbackCount = 0;
        }
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            std::promise<void> done;
            const auto start = Clock::now();
            engine->transcribe(audio, options, [&](platform::TranscriptionOutcome) { done.set_value(); });
            done.get_future().wait();
            times.push_back(secondsSince(start));
            if (whisper) threadsUsed.push_back(double(whisper->lastThreadCount()));
            if (whisper && whisper->lastPassCount() != 1) std::fprintf(stderr, "%d passes\n", whisper->lastPassCount());
        }
        return median(times);
    };
    const double t4 = timeOf(four), t15 = timeOf(fifteen);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // "auto" leaves the count to the engine (its choice at each decode): the median it took.
    const std::string threads = c.engine == "pocketsphinx" ? "1"
                                : c.threads > 0        ? std::to_string(c.threads)
                                                       : "auto " + std::to_string(int(median(threadsUsed)));
    std::printf("%-16s %-5s %5s   %6.2f s   %6.2f s   %6.2f s   %6.0f MiB\n", c.engine.c_str(),
                c.engine == "pocketsphinx" ? "" : c.type.c_str(), threads.c_str(), creation, t4, t15,
                double(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    return 0;
}

/// In a process of its own (the OpenMP runtime reads a wait policy of the environment as it loads): one engine of the
/// shape, the thread choices in turn, `runs` times. Prints "ambient <median>" and, per choice,
/// "<name> <median seconds> <median threads> <cut off: 0|1>".
int measureChoices(const fs::path& model, const fs::path& clipFile, int runs, double limit, int load,
                   const std::vector<std::string>& names) {
    std::vector<float> clip(fs::file_size(clipFile) / sizeof(float));
    if (std::FILE* in = std::fopen(clipFile.c_str(), "rb")) {
        if (std::fread(clip.data(), sizeof(float), clip.size(), in) != clip.size()) clip.clear();
        std::fclose(in);
    }
    auto made = linux_backend::WhisperSpeechEngine::make(helper::DictationCoordinator::engineConfiguration(), model,
                                                         {0, true});
    auto* engine = std::get_if<std::shared_ptr<linux_backend::WhisperSpeechEngine>>(&made);
    if (!engine || clip.empty()) {
        if (!engine) std::fprintf(stderr, "%s\n", std::get<platform::SpeechError>(made).localizedDescription.c_str());
        return 1;
    }
    auto& whisper = **engine;
    auto options = helper::DictationCoordinator::decodingOptions();
    options.temperatureFallbackCount = 0;
    // Random weights never end a segment: every decode runs to as many tokens as the clip's speech
    // gives (about 7 a second). A choice that stalls is cut off at the limit, once.
    whisper.setTokenLimit(int(double(clip.size()) / 16000.0 * 7.5));
    whisper.setTimeLimit(limit);
    const bool releaseOnly = std::getenv("VELMORA_BENCH_RELEASE_ONLY") != nullptr;
    std::vector<std::vector<double>> times(names.size()), threads(names.size());
    std::vector<double> ambient;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::size_t c = (k + std::size_t(run)) % names.size();  // each goes first in turn
            if (!times[c].empty() && times[c].back() >= limit) continue;
            // A pause, as between two dictations: beside busy programs a decode straight after
            // another (above all after one on 8 threads) took up to half as long again, whatever
            // its own count, which made each choice's figure depend on the one before it.
            // The engine reads the machine as a recording begins, as in the helper.
            if (!releaseOnly) (void)whisper.beginLookahead();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            ambient.push_back(double(std::max(0, linux_backend::runnableElsewhere() - load)));
            const auto& name = names[c];
            // "auto": the engine's own choice; else a fixed count.
            whisper.setThreads(name == "auto" ? 0 : std::atoi(name.c_str()));
            const auto start = Clock::now();
            const bool cut = std::holds_alternative<platform::SpeechError>(whisper.transcribeNow(clip, options));
            times[c].push_back(cut ? limit : secondsSince(start));
            threads[c].push_back(double(whisper.lastThreadCount()));
            // What the engine saw: others' runnable threads at the start, busy cores and the share of
            // time crowded while "recording", and the count it went by.
            const auto look = whisper.lastMachineLook();
            std::fprintf(stderr, "load %d, %s: %.2f s on %d threads, wait %d ms (start %d, during %.1f, crowded %.2f, busy %d)\n",
                         load, name.c_str(), times[c].back(), whisper.lastThreadCount(), whisper.lastComputeWait(),
                         look.atStart, look.during, look.crowded, look.busy);
        }
    }
    std::printf("ambient %.1f\n", median(ambient));
    for (std::size_t c = 0; c < names.size(); ++c)
        std::printf("%s %.3f %d %d\n", names[c].c_str(), median(times[c]), int(median(threads[c])),
                    median(times[c]) >= limit ? 1 : 0);
    return 0;
}

struct Cell {
    double seconds = 0;
    int threads = 0;
    bool cut = false;
};

/// A wait policy of the compute threads, as the environment of a program sets it.
struct WaitPolicy {
    std::string name;         // as in VELMORA_BENCH_WAIT
    std::string environment;  // for env(1)
};

/// The policies of VELMORA_BENCH_WAIT (blank-separated; default "default active passive"):
/// "default" = as the helper runs (the engine chooses the wait at each decode by how busy the
/// machine was while the user spoke and at the release), "release" = by the look at the release
/// alone (no recording begun), "active" and
/// "passive" = OMP_WAIT_POLICY, "spin=N" = KMP_BLOCKTIME=N (a spin of N ms, then asleep).
std::vector<WaitPolicy> waitPolicies() {
    const char* chosen = std::getenv("VELMORA_BENCH_WAIT");
    std::istringstream names(chosen && *chosen ? chosen : "default active passive");
    std::vector<WaitPolicy> policies;
    const std::string none = "env -u OMP_WAIT_POLICY -u KMP_BLOCKTIME -u KMP_LIBRARY ";
    for (std::string name; names >> name;) {
        if (name == "default") policies.push_back({name, none});
        else if (name == "release") policies.push_back({name, none + "VELMORA_BENCH_RELEASE_ONLY=1"});
        else if (name == "active" || name == "passive") policies.push_back({name, none + "OMP_WAIT_POLICY=" + name});
        else if (name.rfind("spin=", 0) == 0 && name.size() > 5 && name.find_first_not_of("0123456789", 5) == std::string::npos)
            policies.push_back({name, none + "KMP_BLOCKTIME=" + name.substr(5)});
        else std::fprintf(stderr, "unknown wait policy %s (default, active, passive, spin=N)\n", name.c_str());
    }
    return policies;
}

/// Runs `measureChoices` in a program of its own with the given wait policy. A program that does not
/// end well leaves `ended` with how it ended.
std::map<std::string, Cell> measureInChild(const WaitPolicy& policy, const fs::path& model, const fs::path& clipFile,
                                           int runs, double limit, int load, const std::string& names,
                                           double& ambient, std::string& ended) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return {};
    const std::string command = policy.environment + " '" + self + "' --measure '" + model.string() + "' '" +
                                clipFile.string() + "' " + std::to_string(runs) + " " + std::to_string(limit) + " " +
                                std::to_string(load) + " " + names;
    std::map<std::string, Cell> cells;
    std::FILE* child = ::popen(command.c_str(), "r");
    if (!child) return cells;
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
        char name[64] = {};
        Cell cell;
        int cut = 0;
        double value = 0;
        if (std::sscanf(line, "ambient %lf", &value) == 1) ambient = std::max(ambient, value);
        else if (std::sscanf(line, "%63s %lf %d %d", name, &cell.seconds, &cell.threads, &cut) == 4) {
            cell.cut = cut != 0;
            cells[name] = cell;
        }
    }
    const int status = ::pclose(child);
    ended.clear();
    if (status == -1) ended = "failed";
    // sh reports a program that a signal ended as 128 + the signal.
    else if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
        ended = "crashed (signal " + std::to_string(WEXITSTATUS(status) - 128) + ")";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ended = outcomeOf(status);
    return cells;
}

/// Beside 0, 2, 4, 6 and 8 busy loops, a row per wait policy: the engine's automatic thread count
/// and fixed 2, 4 and 8 threads; then how far the automatic count of each policy is from the best
/// cell of its row and from the best cell at that load.
void measureUnderLoad(const std::string& shape, const fs::path& model, const fs::path& clipFile, double clipSeconds,
                      int runs, double limit) {
    const auto policies = waitPolicies();
    const std::vector<std::string> counts{"auto", "2", "4", "8"};
    std::printf("\n%s, %.0f s clip, %d tokens; median of %d; a decode cut off at %.0f s shows as >%.0f\n", shape.c_str(),
                clipSeconds, int(clipSeconds * 7.5), runs, limit, limit);
    std::printf("%4s %7s  %-10s %-12s %7s %7s %7s   %s\n", "load", "ambient", "wait", "auto (thr)", "2", "4", "8",
                "auto: over its row's best / over the load's best");
    // A load "N" is N busy loops; "N~" N loops in bursts (`BusyLoops::Kind::bursts`).
    std::vector<std::string> loads{"0", "2", "4", "6", "8"};
    if (const char* chosen = std::getenv("VELMORA_BENCH_LOADS"); chosen && *chosen) {
        loads.clear();
        std::istringstream named(chosen);
        for (std::string load; named >> load;) loads.push_back(load);
    }
    for (const auto& loadName : loads) {
        const int load = std::max(0, std::atoi(loadName.c_str()));
        const bool bursts = loadName.back() == '~';
        std::optional<vt::BusyLoops> loops(std::in_place, load, bursts ? vt::BusyLoops::Kind::bursts : vt::BusyLoops::Kind::steady);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loops are running
        double ambient = 0;
        std::vector<std::map<std::string, Cell>> rows;
        std::vector<std::string> endings;
        for (const auto& policy : policies) {
            std::string ended;
            rows.push_back(measureInChild(policy, model, clipFile, runs, limit, bursts ? load / 2 : load, "auto 2 4 8",
                                          ambient, ended));
            endings.push_back(ended);
        }
        loops.reset();
        double bestAtLoad = 0;
        for (const auto& row : rows)
            for (const auto& [name, cell] : row)
                if (!cell.cut && (bestAtLoad == 0 || cell.seconds < bestAtLoad)) bestAtLoad = cell.seconds;
        for (std::size_t p = 0; p < policies.size(); ++p) {
            const auto& row = rows[p];
            std::string cells[4];
            double bestOfRow = 0;
            for (std::size_t c = 0; c < counts.size(); ++c) {
                auto it = row.find(counts[c]);
                if (it == row.end()) {
                    cells[c] = endings[p].empty() ? "failed" : endings[p];
                    continue;
                }
                char text[32];
                const char* above = it->second.cut ? ">" : "";
                if (c == 0) std::snprintf(text, sizeof text, "%s%.2f (%d)", above, it->second.seconds, it->second.threads);
                else std::snprintf(text, sizeof text, "%s%.2f", above, it->second.seconds);
                cells[c] = text;
                if (!it->second.cut && (bestOfRow == 0 || it->second.seconds < bestOfRow)) bestOfRow = it->second.seconds;
            }
            std::string verdict;
            if (auto it = row.find("auto"); it != row.end() && !it->second.cut && bestOfRow > 0 && bestAtLoad > 0) {
                char text[64];
                std::snprintf(text, sizeof text, "%+.0f %% / %+.0f %%", 100.0 * (it->second.seconds / bestOfRow - 1.0),
                              100.0 * (it->second.seconds / bestAtLoad - 1.0));
                verdict = text;
            }
            std::printf("%4s %7.1f  %-10s %-12s %7s %7s %7s   %s\n", loadName.c_str(), ambient, policies[p].name.c_str(),
                        cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), verdict.c_str());
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Side by side, the engines run as in the helper; the load mode sets each program's wait policy.
    if (argc >= 7 && std::string(argv[1]) == "--measure")
        return measureChoices(argv[2], argv[3], std::atoi(argv[4]), std::atof(argv[5]), std::atoi(argv[6]),
                              std::vector<std::string>(argv + 7, argv + argc));
    const bool underLoad = argc > 1 && std::string(argv[1]) == "--load";
    if (underLoad) {
        --argc;
        ++argv;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : underLoad ? 5 : 3;
    std::vector<std::string> shapes;
    for (int i = 2; i < argc; ++i) shapes.push_back(argv[i]);
    if (shapes.empty() && underLoad) shapes = {"base.en", "large-v3-turbo"};
    if (shapes.empty()) shapes = {"base.en", "small.en", "large-v3-turbo"};

    const fs::path models = fs::path(VELMORA_BUILD_DIR) / "bench-models";
    fs::create_directories(models);
    std::vector<Config> configs{{"pocketsphinx", "", 1}};
    for (const auto& shape : shapes) {
        const std::string type = shape == "large-v3-turbo" ? "q8_0" : "f16";
        const fs::path file = models / ("ggml-" + shape + "-" + type + ".bin");
        if (!fs::exists(file)) {
            std::fprintf(stderr, "making %s\n", file.c_str());
            const std::string command = std::string(VELMORA_MAKE_WHISPER_MODEL) + " " + file.string() + " --shape " +
                                        shape + " --type " + type;
            if (std::system(command.c_str()) != 0) return 1;
        }
        configs.push_back({shape, type, 0});
        configs.push_back({shape, type, 2});
    }

    const auto folder = vt::makeTempFolder("velmora-whisper-bench");
    const auto four = speech(4, folder), fifteen = speech(15, folder);
    if (four.empty() || fifteen.empty()) {
        std::fprintf(stderr, "could not synthesize speech (espeak-ng, sox)\n");
        return 1;
    }
    if (underLoad) {
        double loadAverage[3] = {};
        if (getloadavg(loadAverage, 3) != 3) loadAverage[0] = loadAverage[1] = loadAverage[2] = -1;
        std::printf("%u cores, load average %.2f %.2f %.2f at the start; load = busy loops beside the decodes; "
                    "ambient = other programs' runnable threads (median of the looks before each decode); seconds "
                    "per decode; wait = the compute threads' wait policy (default = the engine's choice at each decode)\n",
                    std::thread::hardware_concurrency(), loadAverage[0], loadAverage[1], loadAverage[2]);
        const fs::path clipFile = folder / "clip.f32";
        if (std::FILE* out = std::fopen(clipFile.c_str(), "wb")) {
            std::fwrite(four.data(), sizeof(float), four.size(), out);
            std::fclose(out);
        }
        for (const auto& c : configs) {
            if (c.engine == "pocketsphinx" || c.threads != 0) continue;
            // large-v3-turbo is slow: three runs of it where five of the others.
            const bool turbo = c.engine == "large-v3-turbo";
            measureUnderLoad(c.engine + " " + c.type, models / ("ggml-" + c.engine + "-" + c.type + ".bin"), clipFile,
                             4.0, turbo ? std::min(runs, 3) : runs, turbo ? 40.0 : 15.0);
        }
        fs::remove_all(folder);
        return 0;
    }
    std::printf("%u cores; median of %d; release → text is the whole decode of the clip\n",
                std::thread::hardware_concurrency(), runs);
    std::printf("%-16s %-5s %5s   %8s   %8s   %8s   %10s\n", "engine", "type", "thr", "create", "4 s", "15 s", "peak");
    int failures = 0;
    for (const auto& c : configs) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) _exit(measure(c, models, four, fifteen, runs));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-16s %s\n", c.engine.c_str(), outcomeOf(status).c_str());
            ++failures;
        }
    }
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
