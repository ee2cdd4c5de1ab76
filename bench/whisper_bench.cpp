// The speech engines side by side: pocketsphinx and Whisper models of the real shapes (random
// weights, so the text is noise but the work is the real work). For each: creation (load and
// pre-warm), release → text for 4 s and 15 s of speech at every core and at 2 threads (median), and
// the process's peak memory. Each configuration runs in a process of its own.
//   velmora_whisper_bench [runs] [shape…]      shapes: base.en small.en large-v3-turbo (q8_0)
// Load mode: the decode time of a 4 s clip beside 0, 2, 4, 6 and 8 busy loops (programs of their
// own that keep a core each busy), for the engine's own thread choice, the choice it made before
// (the cores idle when a decode starts) and fixed 2, 4 and 8 threads, taken in turn (median):
//   velmora_whisper_bench --load [runs] [shape…]     default shapes: base.en large-v3-turbo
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
#include <string>
#include <thread>
#include <vector>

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
    int threads;         // 0 = all cores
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
    // "all" leaves the count to the engine (the idle cores at each decode): the median it took.
    const std::string threads = c.engine == "pocketsphinx" ? "1"
                                : c.threads > 0        ? std::to_string(c.threads)
                                                       : "all " + std::to_string(int(median(threadsUsed)));
    std::printf("%-16s %-5s %5s   %6.2f s   %6.2f s   %6.2f s   %6.0f MiB\n", c.engine.c_str(),
                c.engine == "pocketsphinx" ? "" : c.type.c_str(), threads.c_str(), creation, t4, t15,
                double(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    return 0;
}

/// The thread count the engine chose before its present policy: every core that no other program
/// was running on when the decode started (the least of three looks), two at the least.
int idleCoresAtStart() {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    int others = -1;
    for (int look = 0; look < 3; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = linux_backend::runnableElsewhere();
        if (now >= 0) others = others < 0 ? now : std::min(others, now);
    }
    return std::clamp(cores - std::max(0, others), std::min(2, cores), cores);
}

/// `count` programs that each keep a core busy until they are ended.
std::vector<pid_t> startBusyLoops(int count) {
    std::vector<pid_t> loops;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (unsigned long spin = 0;; ++spin) asm volatile("" : "+r"(spin));
        }
        if (pid > 0) loops.push_back(pid);
    }
    return loops;
}

void endBusyLoops(const std::vector<pid_t>& loops) {
    for (const pid_t pid : loops) kill(pid, SIGKILL);
    for (const pid_t pid : loops) waitpid(pid, nullptr, 0);
}

/// In the child: one engine of the shape; for each load, every thread choice in turn, `runs` times.
int measureUnderLoad(const std::string& shape, const std::string& type, const fs::path& modelFolder,
                     const std::vector<float>& clip, int runs) {
    const fs::path model = modelFolder / ("ggml-" + shape + "-" + type + ".bin");
    auto made = linux_backend::WhisperSpeechEngine::make(helper::DictationCoordinator::engineConfiguration(), model,
                                                         {0, true});
    auto* engine = std::get_if<std::shared_ptr<linux_backend::WhisperSpeechEngine>>(&made);
    if (!engine) {
        std::fprintf(stderr, "%s\n", std::get<platform::SpeechError>(made).localizedDescription.c_str());
        return 1;
    }
    auto& whisper = **engine;
    auto options = helper::DictationCoordinator::decodingOptions();
    options.temperatureFallbackCount = 0;
    // Random weights never end a segment: every decode runs to as many tokens as the clip's speech
    // gives (about 7 a second).
    whisper.setTokenLimit(int(double(clip.size()) / 16000.0 * 7.5));
    struct Choice {
        const char* name;
        int threads;  // 0: the engine's own; -1: the choice it made before
    };
    const Choice choices[] = {{"before", -1}, {"after", 0}, {"2", 2}, {"4", 4}, {"8", 8}};
    std::printf("\n%s %s, %.0f s clip, %d tokens; median of %d\n", shape.c_str(), type.c_str(),
                double(clip.size()) / 16000.0, int(double(clip.size()) / 16000.0 * 7.5), runs);
    std::printf("%4s %8s %14s %14s %9s %9s %9s\n", "load", "ambient", "before (thr)", "after (thr)", "2 thr", "4 thr",
                "8 thr");
    for (const int load : {0, 2, 4, 6, 8}) {
        const auto loops = startBusyLoops(load);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loops are running
        std::vector<std::vector<double>> times(std::size(choices)), threads(std::size(choices));
        std::vector<double> ambient;
        for (int run = 0; run < runs; ++run) {
            for (std::size_t c = 0; c < std::size(choices); ++c) {
                ambient.push_back(double(std::max(0, linux_backend::runnableElsewhere() - load)));
                whisper.setThreads(choices[c].threads < 0 ? idleCoresAtStart() : choices[c].threads);
                const auto start = Clock::now();
                (void)whisper.transcribeNow(clip, options);
                times[c].push_back(secondsSince(start));
                threads[c].push_back(double(whisper.lastThreadCount()));
            }
        }
        endBusyLoops(loops);
        auto cell = [&](std::size_t c) {
            char text[32];
            if (choices[c].threads > 0) std::snprintf(text, sizeof text, "%7.2f s", median(times[c]));
            else std::snprintf(text, sizeof text, "%7.2f s (%d)", median(times[c]), int(median(threads[c])));
            return std::string(text);
        };
        std::printf("%4d %8.1f %14s %14s %9s %9s %9s\n", load, median(ambient), cell(0).c_str(), cell(1).c_str(),
                    cell(2).c_str(), cell(3).c_str(), cell(4).c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
        std::printf("%u cores; load = busy loops beside the decodes; ambient = other programs' runnable threads "
                    "(median of the looks before each decode)\n",
                    std::thread::hardware_concurrency());
        int failures = 0;
        for (const auto& c : configs) {
            if (c.engine == "pocketsphinx" || c.threads != 0) continue;
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) _exit(measureUnderLoad(c.engine, c.type, models, four, runs));
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
        fs::remove_all(folder);
        return failures == 0 ? 0 : 1;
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
            std::printf("%-16s failed\n", c.engine.c_str());
            ++failures;
        }
    }
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
