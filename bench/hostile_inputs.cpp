// What hostile input costs: each case runs in a fresh process of its own (this program started
// again with --case N), which prints its wall time, its peak memory (VmHWM, the input it builds
// included) and whether it refused the input; a case that crashes or hangs (killed after 60 s) is
// reported by this program. HTTP replies come from a loopback server that
// this program runs, so the client's process holds only what the client keeps. Run by hand:
//   build/bench/velmora_hostile_inputs
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tests/cleanup/LoopbackServer.hpp"
#include "Shared/Json.hpp"
#include "velmora/linux/CurlHttpClient.hpp"
#include "velmora/linux/LinuxBundle.hpp"

using namespace velmora;
using cleanup_test::gzipped;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kReply = R"({"choices":[{"message":{"role":"assistant","content":"{\"text\":\"Hi.\"}"}}]})";
const std::string kSettings = R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false)";
const std::string kPlistHead = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";

struct Case {
    std::string name;
    std::function<cleanup_test::LoopbackServer::Answer()> reply;  // for HTTP cases, made in the parent
    std::function<bool(const std::string& url)> refused;          // runs in the case's own process
};

bool httpRefused(const std::string& url) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url + "/openai/v1/chat/completions";
    request.timeout = platform::seconds(3);
    request.maxResponseBytes = 1 << 20;  // the cleanup service's limit
    return std::holds_alternative<platform::HttpError>(linux_backend::CurlHttpClient::perform(request));
}

bool plistRefused(const std::string& contents) {
    char pattern[] = "/tmp/velmora-plist-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const fs::path bundle = pattern;
    const fs::path secrets = bundle / "Contents" / "Resources" / "Secrets.plist";
    fs::create_directories(secrets.parent_path());
    std::ofstream(secrets, std::ios::binary) << contents;
    bool refused = !linux_backend::LinuxBundle("x", bundle).readValue(secrets, "GROQ_API_KEY");
    fs::remove_all(bundle);
    return refused;
}

std::vector<Case> cases() {
    using Answer = cleanup_test::LoopbackServer::Answer;
    auto gib = [] { return kReply + std::string(std::size_t{1} << 30, ' '); };
    return {
        {"(a process that does nothing: the baseline)", nullptr, [](const std::string&) { return true; }},
        {"HTTP: gzip inside gzip (1 GiB inside)", [&] { return Answer{200, gzipped(gzipped(gib())), {}, {"Content-Encoding: gzip, gzip"}}; }, httpRefused},
        {"HTTP: one layer of gzip, 1 GiB inside", [&] { return Answer{200, gzipped(gib()), {}, {"Content-Encoding: gzip"}}; }, httpRefused},
        {"HTTP: 100 MB plain body", [] { return Answer{200, kReply + std::string(100u << 20, ' '), {}, {}}; }, httpRefused},
        {"record: 100 MB settings (input 100 MB)", nullptr,
         [](const std::string&) { return !json::parse(kSettings + "}" + std::string(100u << 20, ' ')); }},
        {"record: ten million brackets (input 20 MB)", nullptr, [](const std::string&) {
             return !json::parse(kSettings + R"(,"x":)" + std::string(10'000'000, '[') + std::string(10'000'000, ']') + "}");
         }},
        {"plist: NUL inside the key", nullptr, [](const std::string&) {
             return plistRefused(kPlistHead + "<dict><key>GROQ_API_KEY" + std::string(1, '\0') + "x</key><string>v</string></dict></plist>");
         }},
        {"plist: nested 100,000 deep", nullptr, [](const std::string&) {
             std::string s = kPlistHead + "<dict><key>a</key>";
             for (int i = 0; i < 100000; ++i) s += "<array>";
             return plistRefused(s + "</dict></plist>");
         }},
        {"plist: two million keys (input 60 MB)", nullptr, [](const std::string&) {
             std::string s = kPlistHead + "<dict>";
             for (int i = 0; i < 2'000'000; ++i) s += "<key>k" + std::to_string(i) + "</key><string>v</string>";
             return plistRefused(s + "</dict></plist>");
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    auto all = cases();
    if (argc == 4 && std::string(argv[1]) == "--case") {
        alarm(60);
        const auto& c = all.at(std::stoul(argv[2]));
        auto start = std::chrono::steady_clock::now();
        const bool refused = c.refused(argv[3]);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The high-water mark of this process's own memory (a fresh one since exec).
        std::ifstream status("/proc/self/status");
        double peakMB = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) peakMB = std::stod(line.substr(6)) / 1024.0;
        std::printf("%-46s %6.2f s %10.1f MB  %s\n", c.name.c_str(), seconds, peakMB, refused ? "refused" : "accepted");
        return 0;
    }
    std::printf("%-46s %8s %13s  %s\n", "case", "time", "peak memory", "outcome");
    for (std::size_t i = 0; i < all.size(); ++i) {
        cleanup_test::LoopbackServer server;
        if (all[i].reply) server.enqueue(all[i].reply());
        const std::string index = std::to_string(i), url = server.baseURL();
        std::vector<char*> args{argv[0], const_cast<char*>("--case"), const_cast<char*>(index.c_str()),
                                const_cast<char*>(url.c_str()), nullptr};
        std::fflush(stdout);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            std::printf("%-46s %s\n", all[i].name.c_str(), WTERMSIG(status) == SIGALRM ? "HUNG (60 s)" : "CRASHED");
        std::fflush(stdout);
    }
    return 0;
}
