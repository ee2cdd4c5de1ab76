// The other process in the shared-suite tests. It opens the real suite the way the programs do
// (makeLinuxPlatform, SharedDefaults::open) and does one job:
//
//   append TAG THREADS COUNT PAUSE GOFILE [LEASHFILE]
//                                     append COUNT debug-log lines from each of THREADS threads,
//                                     messages "TAG tN #SEQ\nok", starting once GOFILE exists, each
//                                     thread resting up to PAUSE microseconds between appends; with
//                                     LEASHFILE, no thread appends a SEQ above the number it holds
//   flip KEY BYTES STOPFILE           write BYTES of 'a', then of 'b', … to KEY until STOPFILE exists
//   write-typed | check-typed         store, or compare against, the table of typed values
//   probe KEY                         print "KEY=VALUE" or "KEY=(absent)", then store after=written
//   settings IDENTIFIER               print the UserSettings that program's standard defaults load
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Json.hpp"
#include "Shared/SharedDefaults.hpp"
#include "Shared/UserSettings.hpp"
#include "TypedValues.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<platform::Platform> makePlatform(const std::string& identifier = "com.vostrand.VelmoraIntegration") {
    linux_backend::LinuxPlatformOptions options;
    options.identifier = identifier;
    options.darwinNotifications = false;
    return linux_backend::makeLinuxPlatform(options);
}

std::unique_ptr<SharedDefaults> openSuite(platform::Platform& p) {
    auto shared = SharedDefaults::open(p);
    if (!shared) {
        std::fprintf(stderr, "suite_worker: %s\n", SharedDefaults::notConfiguredMessage().c_str());
        std::exit(3);
    }
    return shared;
}

bool waitForFile(const fs::path& file, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

/// The number in `file`, or -1 while it cannot be read.
long readNumber(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return -1;
    long value = -1;
    if (std::fscanf(f, "%ld", &value) != 1) value = -1;
    std::fclose(f);
    return value;
}

int append(const std::string& tag, int threads, int count, int pauseUs, const fs::path& go, const fs::path& leash) {
    auto p = makePlatform();
    auto shared = openSuite(*p);
    if (!waitForFile(go, 20s)) return 4;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Uneven rests shuffle the threads against each other; appends still collide often.
            std::minstd_rand random(static_cast<unsigned>(t * 7919 + tag.size()));
            for (int seq = 0; seq < count; ++seq) {
                // Held back while the reader is behind, however long the machine keeps it off a core.
                if (!leash.empty()) {
                    auto end = std::chrono::steady_clock::now() + 60s;
                    while (readNumber(leash) < seq && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(500us);
                }
                shared->appendDebugLog(tag + " t" + std::to_string(t) + " #" + std::to_string(seq) + "\nok");
                if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % pauseUs));
            }
        });
    }
    for (auto& w : workers) w.join();
    std::printf("appended %d\n", threads * count);
    return 0;
}

int flip(const std::string& key, std::size_t bytes, const fs::path& stop) {
    auto p = makePlatform();
    auto shared = openSuite(*p);
    const std::string values[2] = {std::string(bytes, 'a'), std::string(bytes, 'b')};
    shared->defaults->setString(key, values[0]);
    std::printf("ready\n");
    std::fflush(stdout);
    long writes = 1;
    auto end = std::chrono::steady_clock::now() + 30s;  // never outlive a test that died
    while (!fs::exists(stop) && std::chrono::steady_clock::now() < end) shared->defaults->setString(key, values[writes++ % 2]);
    std::printf("writes %ld\n", writes);
    return 0;
}

int typed(bool write) {
    auto p = makePlatform();
    auto shared = openSuite(*p);
    int wrong = 0;
    for (const auto& [key, value] : integration::typedValueTable()) {
        if (write) {
            shared->defaults->set(key, value);
            continue;
        }
        auto stored = shared->defaults->object(key);
        if (!stored || !integration::sameStoredValue(*stored, value)) {
            std::printf("%s: expected %s, read %s\n", key, integration::describe(value).c_str(),
                        stored ? integration::describe(*stored).c_str() : "(absent)");
            ++wrong;
        }
    }
    return wrong == 0 ? 0 : 1;
}

int probe(const std::string& key) {
    auto p = makePlatform();
    auto shared = openSuite(*p);
    auto value = shared->defaults->stringForKey(key);
    std::printf("%s=%s\n", key.c_str(), value ? value->c_str() : "(absent)");
    shared->defaults->setString("after", "written");
    return 0;
}

// Holds the suite's write lock for `seconds`, as a stuck or very slow writer would.
int hold(double seconds) {
    auto p = makePlatform();
    auto shared = openSuite(*p);
    shared->defaults->update("held", [&](std::optional<platform::DefaultsValue>) {
        std::printf("holding\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return std::optional<platform::DefaultsValue>(std::string("released"));
    });
    return 0;
}

int settings(const std::string& identifier) {
    auto p = makePlatform(identifier);
    auto standard = p->defaults->standard();
    if (!standard) return 3;
    std::printf("%s\n", json::dump(UserSettings::load(*standard).toJson()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if ((a.size() == 6 || a.size() == 7) && a[0] == "append")
        return append(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), a[5], a.size() == 7 ? a[6] : "");
    if (a.size() == 4 && a[0] == "flip") return flip(a[1], std::stoul(a[2]), a[3]);
    if (a.size() == 1 && a[0] == "write-typed") return typed(true);
    if (a.size() == 1 && a[0] == "check-typed") return typed(false);
    if (a.size() == 2 && a[0] == "probe") return probe(a[1]);
    if (a.size() == 2 && a[0] == "settings") return settings(a[1]);
    if (a.size() == 2 && a[0] == "hold") return hold(std::stod(a[1]));
    std::fputs("suite_worker: unknown command\n", stderr);
    return 2;
}
