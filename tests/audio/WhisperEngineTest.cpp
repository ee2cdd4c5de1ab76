// The Whisper engine on models that the test makes: the real file format and shapes, random weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <atomic>
#include <cmath>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "BusyLoops.hpp"
#include "TempDir.hpp"
#include "velmora/linux/WhisperModelFile.hpp"
#include "velmora/linux/WhisperSpeechEngine.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::linux_backend;

namespace {

/// One small model for the whole suite (made once: the tool takes a fraction of a second).
const fs::path& microModel() {
    static const fs::path path = [] {
        const fs::path file = fs::temp_directory_path() / ("velmora-whisper-micro-" + std::to_string(::getpid()) + ".bin");
        const std::string command = std::string(VELMORA_MAKE_WHISPER_MODEL) + " " + file.string() + " --shape micro";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make the model";
        return file;
    }();
    return path;
}

fs::path copyWith(const fs::path& folder, const std::string& name, std::uintmax_t keepBytes,
                  std::optional<std::pair<std::size_t, char>> poke = std::nullopt) {
    std::ifstream in(microModel(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::min<std::uintmax_t>(bytes.size(), keepBytes));
    if (poke && poke->first < bytes.size()) bytes[poke->first] = poke->second;
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

platform::SpeechEngineConfiguration configuration() {
    platform::SpeechEngineConfiguration c;
    c.model = "openai_whisper-large-v3-v20240930_turbo_632MB";
    return c;
}

TEST(WhisperModelFile, AMadeModelChecksOut) {
    const auto check = checkWhisperModelFile(microModel());
    ASSERT_TRUE(check.info) << check.problem;
    EXPECT_EQ(check.info->audioState, 64);
    EXPECT_EQ(check.info->tensorCount, 7 + 15 * 4 + 4 + 24 * 4);
    EXPECT_EQ(check.info->fileType, 1);
}

TEST(WhisperModelFile, DamagedFilesAreDescribedNotLoaded) {
    velmora::test::TempDir dir;
    const auto size = fs::file_size(microModel());
    struct Case {
        const char* name;
        std::uintmax_t keep;
        std::optional<std::pair<std::size_t, char>> poke;
        const char* says;
    } cases[] = {
        {"empty", 0, std::nullopt, "not a Whisper model"},
        {"header cut", 20, std::nullopt, "header is cut off"},
        {"vocabulary cut", 70000, std::nullopt, "vocabulary is cut off"},
        {"last tensor cut", size - 10, std::nullopt, "is cut off"},
        {"half", size / 2, std::nullopt, "is cut off"},
        {"wrong magic", size, std::pair<std::size_t, char>{0, 'X'}, "not a Whisper model"},
        {"impossible vocabulary size", size, std::pair<std::size_t, char>{7, char(0x7f)}, "impossible sizes"},
    };
    for (const auto& c : cases) {
        const fs::path file = copyWith(dir.path(), std::string(c.name) + ".bin", c.keep, c.poke);
        const auto check = checkWhisperModelFile(file);
        EXPECT_FALSE(check.info) << c.name;
        EXPECT_NE(check.problem.find(c.says), std::string::npos) << c.name << ": " << check.problem;
        // The engine refuses it the same way, without loading it.
        const auto made = WhisperSpeechEngine::make(configuration(), file);
        ASSERT_TRUE(std::holds_alternative<platform::SpeechError>(made)) << c.name;
        EXPECT_EQ(std::get<platform::SpeechError>(made).localizedDescription, check.problem);
    }
    EXPECT_FALSE(checkWhisperModelFile(dir.path() / "missing.bin").info);
}

TEST(WhisperEngine, LoadsAndTranscribesAWholeRecording) {
    auto made = WhisperSpeechEngine::make(configuration(), microModel(), WhisperSettings{2, true});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WhisperSpeechEngine>>(made))
        << std::get<platform::SpeechError>(made).localizedDescription;
    auto engine = std::get<std::shared_ptr<WhisperSpeechEngine>>(made);
    EXPECT_NE(engine->description().find("Whisper"), std::string::npos);

    // Two seconds of a tone: random weights make noise of it, but the decode runs end to end.
    std::vector<float> audio(32000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    platform::DecodingOptions options;
    options.temperatureFallbackCount = 2;
    const auto outcome = engine->transcribeNow(audio, options);
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::TranscriptionResult>>(outcome));
    EXPECT_GE(engine->lastPassCount(), 1);
    EXPECT_LE(engine->lastPassCount(), 3);

    // The asynchronous form calls back once, off the caller's thread.
    std::promise<platform::TranscriptionOutcome> done;
    const auto caller = std::this_thread::get_id();
    std::thread::id calledOn;
    engine->transcribe(audio, options, [&](platform::TranscriptionOutcome result) {
        calledOn = std::this_thread::get_id();
        done.set_value(std::move(result));
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(calledOn, caller);

    options.task = platform::DecodingTask::translate;
    EXPECT_TRUE(std::holds_alternative<platform::SpeechError>(engine->transcribeNow(audio, options)));
}

int threadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(WhisperEngine, EveryDecodeRunsOnOneTeamOfComputeThreads) {
    // Whoever asks (the thread that makes the engine and pre-warms it, a caller waiting for a
    // decode, the asynchronous form), the engine decodes on its own thread, so the process gains
    // that thread and one team of compute threads, never a team per asking thread (more teams
    // than cores make every compute thread sleep at every step).
    constexpr int computeThreads = 4;
    std::vector<float> audio(16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    platform::DecodingOptions options;
    options.temperatureFallbackCount = 0;
    int before = 0, afterMaking = 0, afterDecodes = 0;
    std::thread asker([&] {  // its own thread: a team made for it would live as long as it does
        before = threadsOfThisProcess();
        auto made = WhisperSpeechEngine::make(configuration(), microModel(), WhisperSettings{computeThreads, true});
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WhisperSpeechEngine>>(made));
        auto engine = std::get<std::shared_ptr<WhisperSpeechEngine>>(made);
        afterMaking = threadsOfThisProcess();
        EXPECT_TRUE(std::holds_alternative<std::vector<platform::TranscriptionResult>>(engine->transcribeNow(audio, options)));
        std::promise<void> done;
        engine->transcribe(audio, options, [&](platform::TranscriptionOutcome) { done.set_value(); });
        done.get_future().wait();
        afterDecodes = threadsOfThisProcess();
    });
    asker.join();
    EXPECT_EQ(afterMaking - before, 1 + (computeThreads - 1));  // the engine's thread and its team
    EXPECT_EQ(afterDecodes, afterMaking);
}

/// A model of the micro shape with the given weight type, made once per type for the suite.
const fs::path& microModelOfType(const std::string& type) {
    static std::map<std::string, fs::path> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& path = made[type];
    if (path.empty()) {
        path = fs::temp_directory_path() /
               ("velmora-whisper-micro-" + type + "-" + std::to_string(::getpid()) + ".bin");
        const std::string command =
            std::string(VELMORA_MAKE_WHISPER_MODEL) + " " + path.string() + " --shape micro --type " + type;
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make the " << type << " model";
    }
    return path;
}

struct ProbeRun {
    std::string output;
    std::string ended;  // "exit 0", "exit 1", "signal 11", …
};

/// Runs the decode probe with `arguments`, under `prefix` (an emulator) when given.
ProbeRun runDecodeProbe(const std::string& arguments, const std::string& prefix = {}) {
    ProbeRun run;
    // exec: the probe itself is the shell's child, so its signal is the status.
    std::FILE* probe = ::popen(("exec " + prefix + (prefix.empty() ? "" : " ") + VELMORA_DECODE_PROBE + " " +
                                arguments + " 2>&1").c_str(), "r");
    if (!probe) return {"", "not started"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, probe)) run.output += buffer;
    const int status = ::pclose(probe);
    run.ended = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return run;
}

// Every weight type the engine accepts loads, pre-warms and decodes, each in a program of its own so
// that one that takes the engine down is a failure with its signal, not the end of the suite. (The
// q8_0 model the helper fetches by default crashed every load on Xeons with AMX tiles.)
TEST(WhisperEngine, EveryWeightTypeLoadsAndDecodesAClip) {
    for (const std::string type : {"q8_0", "f16", "f32"}) {
        const auto run = runDecodeProbe(microModelOfType(type).string());
        EXPECT_EQ(run.ended, "exit 0") << type << ":\n" << run.output;
        EXPECT_NE(run.output.find("decoded 1 passes"), std::string::npos) << type << ":\n" << run.output;
    }
}

// A build runs on CPUs older than the one that built it: under an emulated CPU of each generation,
// the engine picks the compute module that CPU can run (never one with extensions it lacks: SIGILL)
// and decodes a q8_0 and an f16 model.
TEST(WhisperEngine, OlderCpusDecodeWithTheirOwnComputeModule) {
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0) GTEST_SKIP() << "qemu-user is not installed";
    struct Case {
        const char* cpu;
        std::vector<const char*> has, lacks;  // extensions of the module it must pick
    } cases[] = {
        {"qemu64", {}, {"SSSE3", "AVX", "AVX2"}},
        {"Nehalem", {"SSSE3"}, {"AVX", "F16C", "AVX2"}},
        {"SandyBridge", {"AVX"}, {"F16C", "AVX2"}},
        {"Haswell", {"AVX", "F16C", "FMA", "AVX2"}, {"AVX512"}},
    };
    for (const auto& c : cases) {
        for (const std::string type : {"q8_0", "f16"}) {
            const auto run = runDecodeProbe(microModelOfType(type).string(), std::string("qemu-x86_64 -cpu ") + c.cpu);
            EXPECT_EQ(run.ended, "exit 0") << c.cpu << ", " << type << ":\n" << run.output;
            EXPECT_NE(run.output.find("decoded 1 passes"), std::string::npos) << c.cpu << ", " << type << ":\n" << run.output;
            // The probe's line of the module's features (qemu warns on the same output).
            const auto at = run.output.find("features");
            const auto line = at == std::string::npos ? std::string() : run.output.substr(at, run.output.find('\n', at) - at) + " ";
            for (const char* feature : c.has)
                EXPECT_NE(line.find(std::string(" ") + feature + " "), std::string::npos) << c.cpu << ": " << line;
            for (const char* feature : c.lacks)
                EXPECT_EQ(line.find(std::string(" ") + feature + " "), std::string::npos) << c.cpu << ": " << line;
        }
    }
}

TEST(WhisperThreads, TheIdleCoresTwoAtTheLeast) {
    struct Case {
        int cores, busyElsewhere, threads;
    } cases[] = {
        {8, 0, 8}, {8, 1, 7}, {8, 4, 4}, {8, 6, 2}, {8, 7, 2}, {8, 30, 2}, {8, -1, 8},  // unreadable: as idle
        {4, 0, 4}, {2, 0, 2}, {2, 3, 2}, {1, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(automaticThreadCount(c.cores, c.busyElsewhere), c.threads) << c.cores << " cores, " << c.busyElsewhere;
}

TEST(WhisperThreads, TheComputeThreadsSleepAtOnceOnlyWhenOtherProgramsFillEveryCore) {
    struct Case {
        int cores, busyElsewhere, wait;
    } cases[] = {
        {8, 0, computeSpinMilliseconds}, {8, 6, computeSpinMilliseconds}, {8, 7, computeSpinMilliseconds},
        {8, 8, 0}, {8, 30, 0}, {1, 1, 0},
        {8, -1, computeSpinMilliseconds},  // unreadable: as idle
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeWaitMilliseconds(c.cores, c.busyElsewhere), c.wait) << c.cores << " cores, " << c.busyElsewhere << " busy";
}

// Other programs that kept every core busy while the user spoke, and stopped at the release (a build's
// compilers come and go): one look at the release finds the machine idle, but the decode counts
// what the recording saw and takes the fewest threads, asleep at once, not a spinning team of every
// core that the next burst would stall.
TEST(WhisperThreads, AMachineBusyWhileTheUserSpokeCountsThoughItLooksIdleAtTheRelease) {
    auto made = WhisperSpeechEngine::make(configuration(), microModel(), WhisperSettings{0, true});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WhisperSpeechEngine>>(made))
        << std::get<platform::SpeechError>(made).localizedDescription;
    auto engine = std::get<std::shared_ptr<WhisperSpeechEngine>>(made);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    if (cores < 3) GTEST_SKIP() << "two cores: the engine takes both whatever it sees";
    std::vector<float> audio(16000, 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    platform::DecodingOptions options;
    options.temperatureFallbackCount = 0;

    auto ahead = engine->beginLookahead();
    ASSERT_TRUE(ahead);
    ahead->append(audio.data(), audio.size());  // takes samples and does nothing with them
    {
        velmora::testing::BusyLoops loops(cores);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::TranscriptionResult>>(engine->transcribeNow(audio, options)));
    EXPECT_EQ(engine->lastThreadCount(), 2);
    const char* userWait[] = {"OMP_WAIT_POLICY", "KMP_BLOCKTIME", "KMP_LIBRARY"};
    if (std::none_of(std::begin(userWait), std::end(userWait), [](const char* name) { return std::getenv(name); })) {
        EXPECT_EQ(engine->lastComputeWait(), 0);
    }
}

// The busy count a decode goes by, from the look at its start and the recording's readings.
TEST(WhisperThreads, TheRecordingsReadingCountsUnlessItIsCrowdedUnreadableOrStale) {
    CpuTimes start;
    start.at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    start.machineBusy = 1000;
    start.own = 10;
    start.waited = 50;
    // Over `seconds`, other programs kept `busyCores` busy and some thread waited `crowded` of the time.
    auto after = [&](double seconds, double busyCores, double crowded, double ownCores = 0) {
        CpuTimes now = start;
        now.at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        now.own += ownCores * seconds;
        now.machineBusy += (busyCores + ownCores) * seconds;
        now.waited += crowded * seconds;
        return now;
    };
    struct Case {
        const char* what;
        int atStart;
        bool recorded;
        double seconds, busyCores, crowded, ownCores;
        int busy;
    } cases[] = {
        {"no recording: the look alone", 3, false, 4, 7, 0.5, 0, 3},
        {"the look unreadable, no recording: as idle", -1, false, 4, 0, 0, 0, 0},
        {"busier while the user spoke", 1, true, 4, 5.6, 0, 0, 6},
        {"busier now", 6, true, 4, 2, 0, 0, 6},
        {"our own time is not another program's", 0, true, 4, 1, 0, 6, 1},
        {"crowded while the user spoke: every core", 0, true, 4, 3, crowdedFromShare + 0.01, 0, 8},
        {"a little crowded", 0, true, 4, 3, crowdedFromShare / 2, 0, 3},
        {"readings too close together", 2, true, 0.1, 8, 1, 0, 2},
        {"a look-ahead never decoded, long ago", 2, true, 61, 8, 1, 0, 2},
    };
    for (const auto& c : cases) {
        const auto recording = c.recorded ? std::optional<CpuTimes>(start) : std::nullopt;
        EXPECT_EQ(judgeMachine(8, c.atStart, recording, after(c.seconds, c.busyCores, c.crowded, c.ownCores)).busy, c.busy)
            << c.what;
    }
    CpuTimes unreadable = after(4, 8, 1);
    unreadable.machineBusy = unreadable.waited = -1;
    auto blind = start;
    blind.machineBusy = blind.waited = -1;
    EXPECT_EQ(judgeMachine(8, 2, blind, unreadable).busy, 2) << "no CPU figures: the look alone";
}

// A decode's compute threads go to sleep as it ends: left to spin out their wait they would keep
// every core busy for a fifth of a second after each dictation.
TEST(WhisperThreads, TheComputeThreadsSleepOnceADecodeIsDone) {
    for (const char* name : {"OMP_WAIT_POLICY", "KMP_BLOCKTIME", "KMP_LIBRARY"})
        if (std::getenv(name)) GTEST_SKIP() << name << " is set: the wait is the user's";
    auto made = WhisperSpeechEngine::make(configuration(), microModel(), WhisperSettings{4, true});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WhisperSpeechEngine>>(made));
    auto engine = std::get<std::shared_ptr<WhisperSpeechEngine>>(made);
    std::vector<float> audio(16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(float(i) * 0.05f);
    platform::DecodingOptions options;
    options.temperatureFallbackCount = 0;
    // A decode whose threads spin, whatever the machine's load (beside other suites filling every
    // core the engine would have them sleep at once anyway).
    engine->setComputeWait(computeSpinMilliseconds);
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::TranscriptionResult>>(engine->transcribeNow(audio, options)));
    ASSERT_EQ(engine->lastComputeWait(), computeSpinMilliseconds);
    // Left to spin, the team stays running (or runnable, on a busy machine) for the whole wait; asleep
    // at once, it is gone well before. Looked for until half the wait has passed.
    const auto ended = std::chrono::steady_clock::now();
    int running = 0;
    do {
        running = runnableOwnThreads();
        if (running <= 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() - ended < std::chrono::milliseconds(computeSpinMilliseconds / 2));
    EXPECT_LE(running, 1) << "compute threads still spinning after the decode";
}

// Each decode sets its compute threads' wait in the runtime the compute code runs on (LLVM's, alone
// in the process), unless the user set one in the environment. Beside programs that keep every core
// busy the engine's own choice is to sleep at once.
TEST(WhisperThreads, EachDecodeSetsTheWaitTheRuntimeUsesUnlessTheUserSetOne) {
    struct Case {
        const char* environment;
        const char* expected;
    } cases[] = {
        {"env -u OMP_WAIT_POLICY -u KMP_BLOCKTIME -u KMP_LIBRARY", "wait 0 gomp no"},
        {"env -u OMP_WAIT_POLICY -u KMP_LIBRARY KMP_BLOCKTIME=7", "wait 7 gomp no"},
        // The standard policy holds though ggml sets a wait of its own as it starts.
        {"env -u KMP_BLOCKTIME -u KMP_LIBRARY OMP_WAIT_POLICY=passive", "wait 0 gomp no"},
        {"env -u KMP_BLOCKTIME -u KMP_LIBRARY OMP_WAIT_POLICY=active", "wait 2147483647 gomp no"},
    };
    const auto& model = microModel();
    velmora::testing::BusyLoops loops(int(std::max(1u, std::thread::hardware_concurrency())));
    for (const auto& c : cases) {
        const auto run = runDecodeProbe(model.string() + " 2", c.environment);
        EXPECT_EQ(run.ended, "exit 0") << c.environment << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos)
            << c.environment << ": expected \"" << c.expected << "\" in\n" << run.output;
    }
}

TEST(WhisperPasses, TemperaturesFollowTheFallbackOptions) {
    struct Case {
        float start, increment;
        int fallbacks;
        std::vector<float> expected;
    } cases[] = {
        {0.0f, 0.2f, 2, {0.0f, 0.2f, 0.4f}},
        {0.0f, 0.2f, 5, {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}},
        {0.0f, 0.0f, 2, {0.0f}},
        {0.0f, 0.2f, 0, {0.0f}},
        {0.8f, 0.2f, 2, {0.8f, 1.0f}},
    };
    for (const auto& c : cases) {
        platform::DecodingOptions options;
        options.temperature = c.start;
        options.temperatureIncrementOnFallback = c.increment;
        options.temperatureFallbackCount = c.fallbacks;
        const auto got = passTemperatures(options);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-5);
    }
}

TEST(WhisperPasses, AJudgeLikeWhispersOwn) {
    platform::DecodingOptions options;  // 2.4, −1.0, 0.6
    const std::string loop = std::string(" the the the the the the the the the the the the the the the the");
    struct Case {
        const char* name;
        WhisperPassScore score;
        WhisperPassVerdict verdict;
    } cases[] = {
        {"confident speech", {" Hello there, how are you?", -0.3, 0.01}, WhisperPassVerdict::accept},
        {"unsure", {" Hello there.", -1.2, 0.1}, WhisperPassVerdict::retry},
        {"a loop", {loop, -0.2, 0.0}, WhisperPassVerdict::retry},
        {"silence", {" you", -1.5, 0.9}, WhisperPassVerdict::silence},
        {"likely silence but confident", {" Yes.", -0.2, 0.9}, WhisperPassVerdict::accept},
    };
    for (const auto& c : cases) EXPECT_EQ(judgePass(c.score, options), c.verdict) << c.name;
    EXPECT_GT(compressionRatio(loop), 2.4);
    EXPECT_LT(compressionRatio(" Hello there, how are you?"), 2.4);
    options.logProbThreshold.reset();
    options.compressionRatioThreshold.reset();
    EXPECT_EQ(judgePass({loop, -3.0, 0.99}, options), WhisperPassVerdict::accept);
}

}  // namespace

// ---- Model resolution: the user's folder, a fetch from a loopback hub, the fallback ----

#include "LoopbackServer.hpp"
#include "velmora/linux/WhisperSpeechEngineFactory.hpp"

namespace {

using velmora::cleanup_test::LoopbackServer;

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using platform::SpeechError;

/// Stands in for pocketsphinx: records that it was asked.
struct FallbackFactory : platform::SpeechEngineFactory {
    std::atomic<int> calls{0};
    void create(platform::SpeechEngineConfiguration, Completion completion) override {
        ++calls;
        completion(SpeechError{"fallback"});
    }
};

struct Resolution {
    platform::SpeechEngineOutcome outcome;
    std::vector<std::string> log;
    int fallbackCalls = 0;
};

Resolution resolve(const fs::path& documents, const std::string& hub, bool download = true,
                   fs::path fetchProgram = VELMORA_FETCH_MODEL) {
    auto fallback = std::make_unique<FallbackFactory>();
    auto* fallbackSeen = fallback.get();
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    WhisperFactoryOptions options;
    options.hub = hub;
    options.fileName = "ggml-test.bin";
    options.settings.threads = 2;
    options.fetchProgram = std::move(fetchProgram);
    WhisperSpeechEngineFactory factory(documents, [lines, mutex](const std::string& line) {
        std::lock_guard lock(*mutex);
        lines->push_back(line);
    }, std::move(fallback), options);
    auto config = configuration();
    config.download = download;
    config.prewarm = false;
    std::promise<platform::SpeechEngineOutcome> done;
    factory.create(config, [&](platform::SpeechEngineOutcome outcome) { done.set_value(std::move(outcome)); });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Resolution r{future.get(), {}, fallbackSeen->calls.load()};
    std::lock_guard lock(*mutex);
    r.log = *lines;
    return r;
}

bool isWhisper(const platform::SpeechEngineOutcome& outcome) {
    auto* engine = std::get_if<std::shared_ptr<platform::SpeechEngine>>(&outcome);
    return engine && (*engine)->description().find("Whisper") != std::string::npos;
}

bool logHas(const Resolution& r, const std::string& text) {
    for (const auto& line : r.log)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(WhisperModels, AModelInTheUsersFolderWinsWithoutAFetch) {
    velmora::test::TempDir documents;
    WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
    const auto folder = probe.modelFolder(configuration().model);
    fs::create_directories(folder);
    fs::copy_file(microModel(), folder / "ggml-base.en.bin");
    std::ofstream(folder / "ggml-aaa-broken.bin") << "not a model";  // skipped, with a line
    LoopbackServer hub;
    const auto r = resolve(documents.path(), hub.baseURL());
    EXPECT_TRUE(isWhisper(r.outcome));
    EXPECT_TRUE(hub.received().empty());
    EXPECT_TRUE(logHas(r, "Skipping"));
    EXPECT_EQ(r.fallbackCalls, 0);
}

TEST(WhisperModels, AMissingModelIsFetchedResumedAndCheckedBeforeUse) {
    const std::string model = fileBytes(microModel());
    velmora::test::TempDir documents;
    WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
    const auto folder = probe.modelFolder(configuration().model);

    {   // A whole fetch.
        LoopbackServer hub;
        hub.enqueue({200, model});
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_TRUE(isWhisper(r.outcome));
        const auto requests = hub.received();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/ggml-test.bin");
        EXPECT_EQ(fileBytes(folder / "ggml-test.bin"), model);
        EXPECT_FALSE(fs::exists(folder / "ggml-test.bin.part"));
        EXPECT_TRUE(logHas(r, "100 %"));
    }
    fs::remove_all(folder);
    {   // An interrupted fetch left half; the next start asks for the rest only.
        fs::create_directories(folder);
        const std::size_t half = model.size() / 2;
    std::string otherFirstHalf = model.substr(0, half);
    otherFirstHalf[half - 1] = char(~otherFirstHalf[half - 1]);
        std::ofstream(folder / "ggml-test.bin.part", std::ios::binary) << model.substr(0, half);
        LoopbackServer hub;
        hub.enqueue({206, model.substr(half), {}, {"Content-Range: bytes " + std::to_string(half) + "-" +
                                                   std::to_string(model.size() - 1) + "/" + std::to_string(model.size())}});
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_TRUE(isWhisper(r.outcome));
        const auto requests = hub.received();
        ASSERT_EQ(requests.size(), 1u);
        auto range = requests[0].headers.find("range");
        ASSERT_NE(range, requests[0].headers.end());
        EXPECT_EQ(range->second, "bytes=" + std::to_string(half) + "-");
        EXPECT_EQ(fileBytes(folder / "ggml-test.bin"), model);
        EXPECT_TRUE(logHas(r, "carrying on"));
    }
    fs::remove_all(folder);
    {   // A server that ignores the range sends it all again: nothing doubled.
        fs::create_directories(folder);
        std::ofstream(folder / "ggml-test.bin.part", std::ios::binary) << model.substr(0, 1000);
        LoopbackServer hub;
        hub.enqueue({200, model});
        EXPECT_TRUE(isWhisper(resolve(documents.path(), hub.baseURL()).outcome));
        EXPECT_EQ(fileBytes(folder / "ggml-test.bin"), model);
    }
}

TEST(WhisperModels, NoModelAndNoWayToFetchOneFallsBackToPocketsphinx) {
    const std::string model = fileBytes(microModel());
    struct Case {
        const char* name;
        std::optional<LoopbackServer::Answer> answer;  // none: nothing listens
        bool download;
        const char* says;
        fs::path fetchProgram = VELMORA_FETCH_MODEL;
    } cases[] = {
        {"offline", std::nullopt, true, "fetching"},
        {"not found", LoopbackServer::Answer{404, std::string(4096, 'x')}, true, "answered 404"},
        {"corrupt", LoopbackServer::Answer{200, model.substr(0, model.size() - 100)}, true, "not usable"},
        {"fetching off", std::nullopt, false, "fetching is off"},
        {"no fetch program", LoopbackServer::Answer{200, model}, true, "can't start the fetch program",
         "/nonexistent/velmora-fetch-model"},
        {"a fetch program that fails without a word", LoopbackServer::Answer{200, model}, true,
         "the fetch program ended with status 1", "/bin/false"},
    };
    for (const auto& c : cases) {
        velmora::test::TempDir documents;
        std::string hub = "http://127.0.0.1:9";  // discard port: nothing answers
        std::unique_ptr<LoopbackServer> server;
        if (c.answer) {
            server = std::make_unique<LoopbackServer>();
            server->enqueue(*c.answer);
            hub = server->baseURL();
        }
        const auto r = resolve(documents.path(), hub, c.download, c.fetchProgram);
        EXPECT_EQ(r.fallbackCalls, 1) << c.name;
        EXPECT_TRUE(logHas(r, "pocketsphinx instead")) << c.name;
        EXPECT_TRUE(logHas(r, c.says)) << c.name;
        // Progress only while the model itself arrives: not for an error page, nor without an answer.
        const bool modelArrived = c.answer && c.answer->status == 200 && c.fetchProgram == VELMORA_FETCH_MODEL;
        EXPECT_EQ(logHas(r, " % ("), modelArrived) << c.name;
        // A corrupt fetch is never used, nor kept.
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        EXPECT_FALSE(fs::exists(folder / "ggml-test.bin")) << c.name;
        EXPECT_FALSE(fs::exists(folder / "ggml-test.bin.part")) << c.name;
    }
}

/// The SHA-256 of some bytes in lower-case hex, by the system's own tool.
std::string sha256Of(const std::string& bytes) {
    velmora::test::TempDir dir;
    const fs::path file = dir.path() / "bytes";
    std::ofstream(file, std::ios::binary) << bytes;
    std::string digest(64, '\0');
    if (std::FILE* tool = ::popen(("sha256sum " + file.string()).c_str(), "r")) {
        if (std::fread(digest.data(), 1, digest.size(), tool) != digest.size()) digest.clear();
        ::pclose(tool);
    }
    return digest;
}

TEST(WhisperModels, AFetchedModelIsCheckedAgainstTheHubsSha256) {
    const std::string model = fileBytes(microModel());
    const std::string sha = sha256Of(model);
    ASSERT_EQ(sha.size(), 64u);
    std::string flipped = model;  // whole in structure, damaged in the last tensor's data
    flipped[flipped.size() - 100] = char(~flipped[flipped.size() - 100]);
    std::string upper = sha;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string otherSha(64, 'a');
    const std::size_t half = model.size() / 2;
    std::string otherFirstHalf = model.substr(0, half);
    otherFirstHalf[half - 1] = char(~otherFirstHalf[half - 1]);
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> headers;
        bool loads;
        std::vector<const char*> says;
        std::string keptPart = {};  // what an earlier, interrupted fetch left
    } cases[] = {
        {"the linked tag matches", model, {"X-Linked-Etag: \"" + sha + "\""}, true, {"matches the hub's SHA-256"}},
        {"a SHA-256 tag matches (weak, upper case)", model, {"ETag: W/\"" + upper + "\""}, true,
         {"matches the hub's SHA-256"}},
        {"the linked tag counts, not the storage's own", model,
         {"ETag: \"" + otherSha + "\"", "X-Linked-Etag: \"" + sha + "\""}, true, {"matches the hub's SHA-256"}},
        {"carried on from a kept part: the whole file is checked", model.substr(half),
         {"X-Linked-Etag: \"" + sha + "\"", "Content-Range: bytes " + std::to_string(half) + "-" +
                                             std::to_string(model.size() - 1) + "/" + std::to_string(model.size())},
         true, {"matches the hub's SHA-256", "carrying on"}, model.substr(0, half)},
        {"a byte flipped in the data", flipped, {"X-Linked-Etag: \"" + sha + "\""}, false,
         {"does not match the hub's SHA-256", "moved aside", "pocketsphinx instead"}},
        {"a kept part of another file", model.substr(half),
         {"X-Linked-Etag: \"" + sha + "\"", "Content-Range: bytes " + std::to_string(half) + "-" +
                                             std::to_string(model.size() - 1) + "/" + std::to_string(model.size())},
         false, {"does not match the hub's SHA-256", "pocketsphinx instead"}, otherFirstHalf},
        {"no hash: the structure checks pass", model, {}, true, {"published no SHA-256"}},
        {"an entity tag that is no SHA-256 (a git blob id)", model, {"ETag: \"" + sha.substr(0, 40) + "\""}, true,
         {"published no SHA-256"}},
        {"no hash: the structure checks refuse a cut file", model.substr(0, model.size() - 100), {}, false,
         {"published no SHA-256", "not usable", "pocketsphinx instead"}},
    };
    for (const auto& c : cases) {
        velmora::test::TempDir documents;
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        if (!c.keptPart.empty()) {
            fs::create_directories(folder);
            std::ofstream(folder / "ggml-test.bin.part", std::ios::binary) << c.keptPart;
        }
        LoopbackServer hub;
        hub.enqueue({c.keptPart.empty() ? 200 : 206, c.body, {}, c.headers});
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_EQ(isWhisper(r.outcome), c.loads) << c.name;
        EXPECT_EQ(r.fallbackCalls, c.loads ? 0 : 1) << c.name;
        for (const char* text : c.says) EXPECT_TRUE(logHas(r, text)) << c.name << ": " << text;
        EXPECT_EQ(fs::exists(folder / "ggml-test.bin"), c.loads) << c.name;
        EXPECT_FALSE(fs::exists(folder / "ggml-test.bin.part")) << c.name;
        // A mismatch is kept aside, where no search for a model looks; what it holds is what came.
        const bool mismatch = logHas(r, "does not match");
        EXPECT_EQ(fs::exists(folder / "ggml-test.bin.rejected"), mismatch) << c.name;
        if (mismatch) {
            EXPECT_EQ(fileBytes(folder / "ggml-test.bin.rejected"), c.keptPart + c.body) << c.name;
            EXPECT_TRUE(WhisperSpeechEngineFactory::findModel(folder, {}).model.empty()) << c.name;
        }
    }
}

// The helper quits while its model is still coming: the quit must not wait for the download.
TEST(WhisperModels, AFactoryGoingAwayStopsItsFetchAtOnce) {
    velmora::test::TempDir documents;
    LoopbackServer hub;
    hub.enqueue({200, fileBytes(microModel()), std::chrono::milliseconds(60000)});  // answers after a minute
    WhisperFactoryOptions options;
    options.hub = hub.baseURL();
    options.fileName = "ggml-test.bin";
    options.fetchProgram = VELMORA_FETCH_MODEL;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto factory = std::make_unique<WhisperSpeechEngineFactory>(documents.path(), nullptr,
                                                                std::make_unique<FallbackFactory>(), options);
    const auto part = factory->modelFolder(configuration().model) / "ggml-test.bin.part";
    auto config = configuration();
    config.prewarm = false;
    factory->create(config, [answered](platform::SpeechEngineOutcome) { *answered = true; });
    // The fetch program is connected and waiting for the answer.
    for (int i = 0; i < 1000 && hub.received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(hub.received().size(), 1u);

    const auto started = std::chrono::steady_clock::now();
    factory.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Not even the fallback's answer (the stand-in answers at once): nothing is made any more.
    EXPECT_FALSE(*answered);
    // No fetch program is left behind.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(command.find(part.string()), std::string::npos) << "still running: " << entry.path();
    }
}

TEST(WhisperModels, DamagedUserModelsAreSkippedOrRefusedNeverACrash) {
    const std::string model = fileBytes(microModel());
    {   // Sizes that contradict each other: a creation failure that says what is wrong, no fallback.
        velmora::test::TempDir documents;
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        fs::create_directories(folder);
        std::string bytes = model;
        const int32_t wrongWidth = 128;  // the audio width, no longer the text width
        std::memcpy(bytes.data() + 4 + 4 * 2, &wrongWidth, 4);
        std::ofstream(folder / "ggml-x.bin", std::ios::binary) << bytes;
        LoopbackServer hub;
        const auto r = resolve(documents.path(), hub.baseURL(), false);
        EXPECT_EQ(r.fallbackCalls, 0);
        EXPECT_TRUE(logHas(r, "Skipping"));
        ASSERT_TRUE(std::holds_alternative<SpeechError>(r.outcome));
        EXPECT_NE(std::get<SpeechError>(r.outcome).localizedDescription.find("incomplete or damaged"),
                  std::string::npos);
    }
    {   // A damaged file beside a good one: the good one serves.
        velmora::test::TempDir documents;
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        fs::create_directories(folder);
        std::ofstream(folder / "ggml-a.bin", std::ios::binary) << model.substr(0, model.size() / 3);
        fs::copy_file(microModel(), folder / "ggml-b.bin");
        LoopbackServer hub;
        const auto r = resolve(documents.path(), hub.baseURL(), false);
        EXPECT_TRUE(isWhisper(r.outcome));
        EXPECT_TRUE(logHas(r, "Skipping"));
    }
    {   // Whole, but a tensor the loader does not know: a creation failure with a description.
        velmora::test::TempDir documents;
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        fs::create_directories(folder);
        std::string bytes = model;
        const auto name = bytes.find("encoder.conv1.weight");
        ASSERT_NE(name, std::string::npos);
        bytes[name + 19] = 'X';
        std::ofstream(folder / "ggml-x.bin", std::ios::binary) << bytes;
        LoopbackServer hub;
        const auto r = resolve(documents.path(), hub.baseURL(), false);
        EXPECT_EQ(r.fallbackCalls, 0);
        ASSERT_TRUE(std::holds_alternative<SpeechError>(r.outcome));
        EXPECT_NE(std::get<SpeechError>(r.outcome).localizedDescription.find("could not be loaded"), std::string::npos);
    }
}


// A start that died while loading its model (a model that crashes the engine) must not make every
// later start die the same way: the next starts dictate with the fallback, until the file changes.
TEST(WhisperModels, AStartThatDiedLoadingAModelSkipsItUntilTheFileChanges) {
    velmora::test::TempDir documents;
    WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
    const auto folder = probe.modelFolder(configuration().model);
    fs::create_directories(folder);
    const auto model = folder / "ggml-large-v3-turbo-q8_0.bin";
    fs::copy_file(microModelOfType("q8_0"), model);

    const auto died = runDecodeProbe("--factory " + documents.path().string() + " --die-loading");
    ASSERT_EQ(died.ended, "signal 11") << died.output;
    ASSERT_NE(died.output.find("Loading the Whisper model"), std::string::npos) << died.output;

    LoopbackServer hub;
    for (int start = 0; start < 2; ++start) {  // not once: every start until the file changes
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_EQ(r.fallbackCalls, 1) << start;
        EXPECT_TRUE(logHas(r, "stopped while loading the Whisper model " + model.string())) << start;
        EXPECT_TRUE(logHas(r, "pocketsphinx instead")) << start;
        EXPECT_FALSE(logHas(r, "Loading the Whisper model")) << start;
    }
    EXPECT_TRUE(hub.received().empty());

    // A new file in its place (here: the same bytes, written again) is tried again, and once it
    // has loaded, the starts after it load it too.
    fs::remove(model);
    fs::copy_file(microModelOfType("q8_0"), model);
    for (int start = 0; start < 2; ++start) {
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_TRUE(isWhisper(r.outcome)) << start;
        EXPECT_EQ(r.fallbackCalls, 0) << start;
        EXPECT_FALSE(logHas(r, "stopped while loading")) << start;
    }
    // A load that ends with an error is no death: the next start tries the file again.
    std::ofstream(model, std::ios::binary | std::ios::app) << "trailing bytes";
    for (int start = 0; start < 2; ++start) {
        const auto r = resolve(documents.path(), hub.baseURL(), false);
        EXPECT_FALSE(logHas(r, "stopped while loading")) << start;
        EXPECT_TRUE(logHas(r, "Skipping")) << start;
    }
}

mode_t modeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A file that does not match the hub's SHA-256 is not fetched again at every start (hundreds of
// megabytes each time): only once the hub publishes another SHA-256 for it, or a day later.
TEST(WhisperModels, AMismatchIsNotFetchedAgainForADayUnlessTheHubPublishesAnother) {
    const std::string model = fileBytes(microModel());
    const std::string sha = sha256Of(model);
    std::string flipped = model;
    flipped[flipped.size() - 100] = char(~flipped[flipped.size() - 100]);
    const std::string flippedSha = sha256Of(flipped);  // a hub that publishes what it serves, wrongly
    const std::string wrongTag = "X-Linked-Etag: \"" + sha + "\"";
    velmora::test::TempDir documents;
    WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
    const auto folder = probe.modelFolder(configuration().model);
    const auto note = FetchMismatch::note(folder / "ggml-test.bin");

    {   // The mismatch: moved aside, and the log says when it is tried again.
        LoopbackServer hub;
        hub.enqueue({200, flipped, {}, {wrongTag}});
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_EQ(r.fallbackCalls, 1);
        EXPECT_TRUE(logHas(r, "does not match the hub's SHA-256"));
        EXPECT_TRUE(logHas(r, "fetched again once the hub publishes another SHA-256 for it, or after "));
        const auto mismatch = FetchMismatch::read(folder / "ggml-test.bin");
        ASSERT_TRUE(mismatch);
        EXPECT_EQ(mismatch->publishedSha256, sha);
        for (const auto& file : {folder / "ggml-test.bin.rejected", note}) EXPECT_EQ(modeOf(file), 0600u) << file;
    }
    struct Case {
        const char* name;
        std::vector<std::string> headers;  // what the hub publishes now
        std::int64_t refusedAgo;           // seconds
        bool fetched;
    } cases[] = {
        {"the same SHA-256 an hour later", {wrongTag}, 3600, false},
        {"no SHA-256 at all an hour later", {}, 3600, false},
        {"the same SHA-256 a day later", {wrongTag}, 24 * 3600 + 60, true},
        {"another SHA-256 an hour later", {"X-Linked-Etag: \"" + flippedSha + "\""}, 3600, true},
    };
    for (const auto& c : cases) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        FetchMismatch::write(folder / "ggml-test.bin", {sha, now - c.refusedAgo});
        LoopbackServer hub;
        hub.enqueue({200, flipped, {}, c.headers});
        const auto r = resolve(documents.path(), hub.baseURL());
        EXPECT_EQ(hub.received().size(), 1u) << c.name;  // the hub is asked every time
        // The whole file arrives only when it is fetched (progress up to 100 %).
        EXPECT_EQ(logHas(r, "100 %"), c.fetched) << c.name;
        EXPECT_EQ(logHas(r, "Not fetching ggml-test.bin again"), !c.fetched) << c.name;
        if (!c.fetched) {
            EXPECT_TRUE(logHas(r, "It is fetched again once the hub publishes another, or after ")) << c.name;
            EXPECT_EQ(r.fallbackCalls, 1) << c.name;
            EXPECT_FALSE(fs::exists(folder / "ggml-test.bin.part")) << c.name;
        }
        // Fetched under another SHA-256 that it matches, it is the model (and the note goes).
        const bool loads = c.fetched && c.headers.front().find(flippedSha) != std::string::npos;
        EXPECT_EQ(isWhisper(r.outcome), loads) << c.name;
        EXPECT_EQ(fs::exists(note), !loads) << c.name;
        fs::remove(folder / "ggml-test.bin");
    }
}

// Every file the fetch leaves is the user's alone, whoever made it and however it came.
TEST(WhisperModels, EveryFileTheFetchLeavesIsTheUsersAlone) {
    const std::string model = fileBytes(microModel());
    const auto size = std::to_string(model.size());
    struct Case {
        const char* name;
        std::string keptPart;  // left by an earlier fetch, world-readable
        LoopbackServer::Answer answer;
        const char* leaves;
    } cases[] = {
        {"a whole part kept, the server says so (416)", model,
         {416, "", {}, {"Content-Range: bytes */" + size}}, "ggml-test.bin"},
        {"half a part kept, the rest arrives (206)", model.substr(0, 1000),
         {206, model.substr(1000), {}, {"Content-Range: bytes 1000-" + std::to_string(model.size() - 1) + "/" + size}},
         "ggml-test.bin"},
        {"a fresh fetch (200)", "", {200, model}, "ggml-test.bin"},
    };
    for (const auto& c : cases) {
        velmora::test::TempDir documents;
        WhisperSpeechEngineFactory probe(documents.path(), {}, nullptr);
        const auto folder = probe.modelFolder(configuration().model);
        fs::create_directories(folder);
        if (!c.keptPart.empty()) {
            std::ofstream(folder / "ggml-test.bin.part", std::ios::binary) << c.keptPart;
            fs::permissions(folder / "ggml-test.bin.part", fs::perms(0644));
        }
        LoopbackServer hub;
        hub.enqueue(c.answer);
        resolve(documents.path(), hub.baseURL());
        ASSERT_TRUE(fs::exists(folder / c.leaves)) << c.name;
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(modeOf(entry.path()), 0600u) << c.name << ": " << entry.path();
    }
}

}  // namespace
