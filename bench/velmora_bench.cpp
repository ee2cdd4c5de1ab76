// Throughput of the shared suite on the real SQLite backend: debug-log appends (at their steady
// state of 150-200 lines) and plain reads and writes. Runs in a throw-away HOME so it never touches
// the user's suite.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

namespace {

using namespace velmora;

// Both are set in main before any benchmark runs, and they are reset afterwards, the defaults
// first and then the platform.
std::unique_ptr<platform::Platform> gPlatform;
std::unique_ptr<SharedDefaults> gShared;

// Dereferences without a check; main runs the benchmarks only when `gShared` opened.
platform::Defaults& suite() { return *gShared->defaults; }

void BM_AppendDebugLog(benchmark::State& state) {
    // Only thread 0 clears and refills the log with 200 lines, so the appends run at the log's
    // steady length.
    if (state.thread_index() == 0) {
        suite().remove(SharedDefaults::debugLogKey);
        for (int i = 0; i < 200; ++i) gShared->appendDebugLog("APP: warming up the log, line " + std::to_string(i));
    }
    // The thread index in the message makes each thread's lines differ.
    const std::string message = "APP: 🎤 Audio level 0.0421 from thread " + std::to_string(state.thread_index());
    for (auto _ : state) gShared->appendDebugLog(message);
    state.SetItemsProcessed(state.iterations());
}
// Each benchmark runs once on 1 thread and once on 4. UseRealTime reports wall-clock time, which
// shows contention between threads.
BENCHMARK(BM_AppendDebugLog)->Threads(1)->Threads(4)->UseRealTime();

void BM_SetBool(benchmark::State& state) {
    bool v = false;
    // Flipping the value makes every iteration write a change.
    for (auto _ : state) suite().setBool(SharedDefaults::isRecordingKey, v = !v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetBool)->Threads(1)->Threads(4)->UseRealTime();

void BM_BoolForKey(benchmark::State& state) {
    if (state.thread_index() == 0) suite().setBool(SharedDefaults::sessionActiveKey, true);
    // DoNotOptimize keeps the compiler from dropping the unused read.
    for (auto _ : state) benchmark::DoNotOptimize(suite().boolForKey(SharedDefaults::sessionActiveKey));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoolForKey)->Threads(1)->Threads(4)->UseRealTime();

void BM_SetString(benchmark::State& state) {
    const std::string texts[2] = {"Meet me at the station at five.", "Pick up milk and bread on the way home."};
    std::size_t i = 0;
    for (auto _ : state) suite().setString(SharedDefaults::latestTranscriptKey, texts[i++ % 2]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetString)->Threads(1)->Threads(4)->UseRealTime();

void BM_StringForKey(benchmark::State& state) {
    if (state.thread_index() == 0) suite().setString(SharedDefaults::latestTranscriptKey, "Meet me at the station at five.");
    for (auto _ : state) benchmark::DoNotOptimize(suite().stringForKey(SharedDefaults::latestTranscriptKey));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringForKey)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string home = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place through the string's writable buffer.
    if (!mkdtemp(home.data())) {
        std::perror("velmora_bench: mkdtemp");
        return 1;
    }
    // The environment is set before the platform is made, so its storage resolves inside the
    // throw-away folder.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

    linux_backend::LinuxPlatformOptions options;
    options.identifier = "com.vostrand.VelmoraBench";
    options.darwinNotifications = false;
    gPlatform = linux_backend::makeLinuxPlatform(options);
    // open returns null when the suite can't be set up; main then prints the message and exits
    // with 1 without running anything.
    gShared = SharedDefaults::open(*gPlatform);
    int rc = 0;
    if (!gShared) {
        std::fprintf(stderr, "velmora_bench: %s\n", SharedDefaults::notConfiguredMessage().c_str());
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    // Shutdown and the resets come before remove_all, and the error_code overload lets a failed
    // removal pass silently.
    benchmark::Shutdown();
    gShared.reset();
    gPlatform.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
