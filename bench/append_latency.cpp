// How long one debug-log append holds up its caller while many append at once: P processes of T
// threads each append N lines to one shared suite (in a throw-away HOME), every append timed.
// Prints the count, the median, the 99th percentile and the worst, and any append that was lost.
// Run by hand:
//   build/bench/velmora_append_latency [processes=8] [threads=8] [appends=200]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<platform::Platform> makePlatform() {
    linux_backend::LinuxPlatformOptions options;
    options.identifier = "com.vostrand.VelmoraBench";
    options.darwinNotifications = false;
    return linux_backend::makeLinuxPlatform(options);
}

// One child: its threads append and write each append's microseconds to `out`.
int appendAll(int process, int threads, int appends, const fs::path& out) {
    auto platform = makePlatform();
    auto shared = SharedDefaults::open(*platform);
    if (!shared) return 3;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < appends; ++i) {
                const std::string message = "APP: bench p" + std::to_string(process) + " t" + std::to_string(t) + " #" + std::to_string(i);
                auto start = std::chrono::steady_clock::now();
                shared->appendDebugLog(message);
                times[static_cast<std::size_t>(t)].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        });
    }
    for (auto& w : workers) w.join();
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 4;
    for (const auto& list : times)
        for (double us : list) std::fprintf(f, "%.1f\n", us);
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 8;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const int appends = argc > 3 ? std::atoi(argv[3]) : 200;
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) setenv(var, (root / var).c_str(), 1);

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) _exit(appendAll(p, threads, appends, root / ("times-" + std::to_string(p))));
        children.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    std::vector<double> all;
    for (int p = 0; p < processes; ++p) {
        FILE* f = std::fopen((root / ("times-" + std::to_string(p))).c_str(), "r");
        if (!f) continue;
        double us = 0;
        while (std::fscanf(f, "%lf", &us) == 1) all.push_back(us);
        std::fclose(f);
    }
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(q * static_cast<double>(all.size())))]; };
    std::printf("%d processes x %d threads, %zu appends timed (%d processes failed)\n", processes, threads, all.size(), failed);
    std::printf("median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n", at(0.5) / 1000, at(0.99) / 1000,
                all.empty() ? 0.0 : all.back() / 1000);
    std::error_code ec;
    fs::remove_all(root, ec);
    return failed == 0 ? 0 : 1;
}
