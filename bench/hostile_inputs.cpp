// What hostile input costs: each case runs in a child process of its own, which reports whether
// it was refused; this program prints the child's wall time and peak memory (its maximum resident
// set) and whether it crashed or hung (killed after 60 s). Run by hand:
//   build/bench/velmora_hostile_inputs
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

namespace {

struct Case {
    std::string name;
    std::function<bool()> refused;  // runs in the child
};

// Runs one case in a child; prints time, peak memory and the outcome.
void run(const Case& c) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        _exit(c.refused() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* outcome = WIFSIGNALED(status) ? (WTERMSIG(status) == SIGALRM ? "HUNG" : "CRASHED")
                          : WEXITSTATUS(status) == 0 ? "refused" : "accepted";
    std::printf("%-44s %8.2f s %10.1f MB  %s\n", c.name.c_str(), seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, outcome);
    std::fflush(stdout);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/velmora-hostile-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    std::vector<Case> cases;

    // HTTP replies from a loopback server, through the real client with the cleanup service's limits.
    const std::string reply = R"({"choices":[{"message":{"role":"assistant","content":"{\"text\":\"Hi.\"}"}}]})";
    const std::string bomb = gzipped(gzipped(reply + std::string(std::size_t{1} << 30, ' ')));
    const std::string big = reply + std::string(100u << 20, ' ');
    struct Http {
        std::string name;
        cleanup_test::LoopbackServer::Answer answer;
    };
    std::vector<Http> http = {
        {"HTTP: gzip inside gzip, " + std::to_string(bomb.size()) + " bytes to 1 GiB", {200, bomb, {}, {"Content-Encoding: gzip, gzip"}}},
        {"HTTP: 100 MB plain body", {200, big, {}, {}}},
        {"HTTP: 1 GiB of gzip, one layer", {200, gzipped(reply + std::string(std::size_t{1} << 30, ' ')), {}, {"Content-Encoding: gzip"}}},
    };
    for (const auto& h : http) {
        cases.push_back({h.name, [answer = h.answer] {
                             cleanup_test::LoopbackServer server;
                             server.enqueue(answer);
                             platform::HttpRequest request;
                             request.method = "POST";
                             request.url = server.baseURL() + "/openai/v1/chat/completions";
                             request.timeout = platform::seconds(3);
                             request.maxResponseBytes = 1 << 20;
                             return std::holds_alternative<platform::HttpError>(linux_backend::CurlHttpClient::perform(request));
                         }});
    }

    // Stored records.
    const std::string settings = R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false)";
    cases.push_back({"record: 100 MB settings", [&] { return !json::parse(settings + "}" + std::string(100u << 20, ' ')); }});
    cases.push_back({"record: ten million nested brackets", [&] {
                         return !json::parse(settings + R"(,"x":)" + std::string(10'000'000, '[') + std::string(10'000'000, ']') + "}");
                     }});
    cases.push_back({"record: history of 16 MiB + 1", [&] {
                         return !json::parse("[" + std::string(16u << 20, ' ') + "]", json::historyLimits);
                     }});

    // Property lists.
    const fs::path bundle = root / "Hostile.app";
    const fs::path secrets = bundle / "Contents" / "Resources" / "Secrets.plist";
    fs::create_directories(secrets.parent_path());
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    auto plistCase = [&](const std::string& name, std::function<std::string()> contents) {
        cases.push_back({"plist: " + name, [=] {
                             std::ofstream(secrets, std::ios::binary) << contents();
                             linux_backend::LinuxBundle b("x", bundle);
                             return !b.readValue(secrets, "GROQ_API_KEY");
                         }});
    };
    plistCase("NUL inside the key", [=] { return head + "<dict><key>GROQ_API_KEY" + std::string(1, '\0') + "x</key><string>v</string></dict></plist>"; });
    plistCase("nested 100,000 deep", [=] {
        std::string s = head + "<dict><key>a</key>";
        for (int i = 0; i < 100000; ++i) s += "<array>";
        return s + "</dict></plist>";
    });
    plistCase("two million keys", [=] {
        std::string s = head + "<dict>";
        for (int i = 0; i < 2'000'000; ++i) s += "<key>k" + std::to_string(i) + "</key><string>v</string>";
        return s + "</dict></plist>";
    });

    std::printf("%-44s %10s %13s  %s\n", "case", "time", "peak memory", "outcome");
    for (const auto& c : cases) run(c);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
