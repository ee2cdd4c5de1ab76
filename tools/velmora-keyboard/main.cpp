// velmora-keyboard: plays the phone keyboard for tests and for poking at a running app.
//
//   velmora-keyboard post NAME                 post a notification
//   velmora-keyboard wait NAME [--timeout S]   wait for a notification (exit 0), or time out (exit 1)
//   velmora-keyboard status [--json]           the session keys and the latest transcript (read only)
//   velmora-keyboard log                       the shared debug log (read only)
//   velmora-keyboard watch NAME... [--timeout S]
//                                              print each post of the names with its time, until
//                                              stopped or the time-out (exit 0)
//
// Exit status: 0 done, 1 time-out while waiting, 2 usage (a bad name included), 3 no session bus or
// no readable suite, 4 the session bus did not answer within 5 s.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/Json.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"
#include "velmora/linux/SqliteDefaults.hpp"

using namespace velmora;

namespace {

constexpr int kUsage = 2;
constexpr int kNoBus = 3;
constexpr int kBusSilent = 4;
constexpr auto kBusAnswer = std::chrono::seconds(5);

/// Ends the process with kBusSilent unless disarmed within kBusAnswer: a session bus that accepts the
/// connection and never answers would otherwise hold a post or a wait's set-up for 90 s or more.
class BusWatchdog {
public:
    explicit BusWatchdog(std::string what) : what_(std::move(what)), thread_([this] { watch(); }) {}
    ~BusWatchdog() { disarm(); }
    void disarm() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, kBusAnswer, [this] { return done_; })) return;
        std::fprintf(stderr, "velmora-keyboard: the session bus did not answer within %lld s (%s)\n",
                     static_cast<long long>(kBusAnswer.count()), what_.c_str());
        std::fflush(stderr);
        ::_exit(kBusSilent);
    }
    std::string what_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

/// Names that cannot travel are refused here, not dropped silently further down.
bool checkName(const std::string& name) {
    if (linux_backend::SdBusDarwinNotifyCenter::isValidName(name)) return true;
    std::fprintf(stderr, "velmora-keyboard: not a notification name (it must be 1 to %zu bytes of UTF-8 without NUL)\n",
                 linux_backend::SdBusDarwinNotifyCenter::maxNameBytes);
    return false;
}

int usage() {
    std::fputs(
        "usage: velmora-keyboard post NAME\n"
        "       velmora-keyboard wait NAME [--timeout SECONDS]\n"
        "       velmora-keyboard status [--json]\n"
        "       velmora-keyboard log\n"
        "       velmora-keyboard watch NAME... [--timeout SECONDS]\n",
        stderr);
    return kUsage;
}

std::unique_ptr<platform::Platform> makePlatform(bool darwin) {
    linux_backend::LinuxPlatformOptions options;
    options.identifier = "com.vostrand.VelmoraKeyboard";
    options.darwinNotifications = darwin;
    return linux_backend::makeLinuxPlatform(options);
}

/// Posting or waiting without a session bus cannot work; say so instead of pretending.
bool hasBus(platform::Platform& platform) {
    auto* bus = dynamic_cast<linux_backend::SdBusDarwinNotifyCenter*>(platform.darwin.get());
    if (bus && bus->isConnected()) return true;
    std::fputs("velmora-keyboard: no D-Bus session bus (is DBUS_SESSION_BUS_ADDRESS set?)\n", stderr);
    return false;
}

int post(const std::string& name) {
    if (!checkName(name)) return kUsage;
    BusWatchdog watchdog("posting " + name);
    auto platform = makePlatform(true);
    if (!hasBus(*platform)) return kNoBus;
    {
        DarwinNotificationCenter center(*platform->darwin, platform->dispatch->main());
        center.post(name);
    }
    // Destroying the platform sends every accepted post before returning.
    platform.reset();
    watchdog.disarm();
    return 0;
}

int wait(QCoreApplication& app, const std::string& name, double timeout) {
    if (!checkName(name)) return kUsage;
    BusWatchdog watchdog("observing " + name);
    auto platform = makePlatform(true);
    if (!hasBus(*platform)) return kNoBus;
    DarwinNotificationCenter center(*platform->darwin, platform->dispatch->main());
    int result = 1;
    center.observe(name, [&] {
        std::printf("received %s\n", name.c_str());
        std::fflush(stdout);
        result = 0;
        app.quit();
    });
    watchdog.disarm();
    auto* bus = dynamic_cast<linux_backend::SdBusDarwinNotifyCenter*>(platform->darwin.get());
    if (!bus || !bus->isObserving(name)) {
        std::fprintf(stderr, "velmora-keyboard: the session bus refused to deliver %s\n", name.c_str());
        return kNoBus;
    }
    // The observation is in place once this line is out; a test may post from here on.
    std::printf("waiting for %s\n", name.c_str());
    std::fflush(stdout);
    QTimer::singleShot(static_cast<int>(std::lround(timeout * 1000.0)), &app, [&] {
        std::fprintf(stderr, "timed out after %g s waiting for %s\n", timeout, name.c_str());
        app.quit();
    });
    app.exec();
    return result;
}

/// Read only: a damaged suite is the app's to move aside, never a reader's. 0, or the exit status.
/// With `missingIsEmpty`, a suite the app has not created yet (it never ran) reads as empty: `shared`
/// stays null and the result is 0.
int openSuiteReadOnly(platform::Platform& platform, std::unique_ptr<SharedDefaults>& shared,
                      bool missingIsEmpty = false) {
    auto* store = dynamic_cast<linux_backend::SqliteDefaultsStore*>(platform.defaults.get());
    auto file = store ? store->fileFor(SharedDefaults::appGroupIdentifier) : std::nullopt;
    if (!file) {
        std::fprintf(stderr, "%s\n", SharedDefaults::notConfiguredMessage().c_str());
        return kNoBus;
    }
    std::error_code ec;
    if (missingIsEmpty && !std::filesystem::exists(*file, ec) && !ec) return 0;
    std::string error;
    auto suite = linux_backend::SqliteDefaults::openReadOnly(*file, SharedDefaults::appGroupIdentifier, error);
    if (!suite) {
        std::fprintf(stderr, "velmora-keyboard: cannot read the shared suite %s: %s\n", file->c_str(), error.c_str());
        return kNoBus;
    }
    shared = SharedDefaults::make(suite, *platform.clock);
    return 0;
}

int watch(QCoreApplication& app, const std::vector<std::string>& names, std::optional<double> timeout) {
    for (const auto& name : names)
        if (!checkName(name)) return kUsage;
    BusWatchdog watchdog("observing " + std::to_string(names.size()) + " names");
    auto platform = makePlatform(true);
    if (!hasBus(*platform)) return kNoBus;
    DarwinNotificationCenter center(*platform->darwin, platform->dispatch->main());
    auto& clock = *platform->clock;
    for (const auto& name : names) {
        center.observe(name, [&clock, name] {
            std::printf("%.3f %s\n", clock.now().timeIntervalSince1970(), name.c_str());
            std::fflush(stdout);
        });
    }
    watchdog.disarm();
    auto* bus = dynamic_cast<linux_backend::SdBusDarwinNotifyCenter*>(platform->darwin.get());
    for (const auto& name : names) {
        if (bus && bus->isObserving(name)) continue;
        std::fprintf(stderr, "velmora-keyboard: the session bus refused to deliver %s\n", name.c_str());
        return kNoBus;
    }
    // Every observation is in place once this line is out.
    std::printf("watching %zu\n", names.size());
    std::fflush(stdout);
    if (timeout) QTimer::singleShot(static_cast<int>(std::lround(*timeout * 1000.0)), &app, [&app] { app.quit(); });
    app.exec();
    return 0;
}

int printLog() {
    auto platform = makePlatform(false);
    std::unique_ptr<SharedDefaults> shared;
    if (int failed = openSuiteReadOnly(*platform, shared)) return failed;
    std::cout << shared->defaults->stringForKey(SharedDefaults::debugLogKey).value_or("");
    return 0;
}

std::optional<double> parseTimeout(const char* text) {
    char* end = nullptr;
    double timeout = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(timeout > 0) || timeout > 86400) {
        std::fprintf(stderr, "velmora-keyboard: bad timeout '%s'\n", text);
        return std::nullopt;
    }
    return timeout;
}

/// Where the app never ran there is no session yet: every key reads absent, which is the truth, and
/// without a heartbeat no session reads alive.
json::json absentState() {
    json::json j = json::json::object();
    for (const char* key : {"sessionActive", "sessionHeartbeat", "bootId", "isRecording", "audioLevel",
                            "latestTranscript", "transcriptTimestamp"})
        j[key] = nullptr;
    j["sessionAlive"] = false;
    return j;
}

json::json stateOf(SharedDefaults& shared) {
    auto& d = *shared.defaults;
    auto dateOrNull = [](std::optional<platform::Date> date) {
        return date ? json::json(date->timeIntervalSince1970()) : json::json(nullptr);
    };
    auto present = [&](const char* key) { return d.object(key).has_value(); };
    json::json j = json::json::object();
    j["sessionActive"] = present(SharedDefaults::sessionActiveKey) ? json::json(d.boolForKey(SharedDefaults::sessionActiveKey)) : json::json(nullptr);
    j["sessionHeartbeat"] = dateOrNull(shared.sessionHeartbeat());
    j["sessionAlive"] = shared.isSessionAlive();
    j["bootId"] = dateOrNull(d.dateForKey(SharedDefaults::bootIdKey));
    j["isRecording"] = present(SharedDefaults::isRecordingKey) ? json::json(d.boolForKey(SharedDefaults::isRecordingKey)) : json::json(nullptr);
    j["audioLevel"] = present(SharedDefaults::audioLevelKey) ? json::json(d.floatForKey(SharedDefaults::audioLevelKey)) : json::json(nullptr);
    auto transcript = d.stringForKey(SharedDefaults::latestTranscriptKey);
    j["latestTranscript"] = transcript ? json::json(*transcript) : json::json(nullptr);
    j["transcriptTimestamp"] = dateOrNull(shared.transcriptTimestamp());
    return j;
}

int status(bool asJson) {
    auto platform = makePlatform(false);
    std::unique_ptr<SharedDefaults> shared;
    if (int failed = openSuiteReadOnly(*platform, shared, true)) return failed;
    const json::json j = shared ? stateOf(*shared) : absentState();
    if (asJson) {
        std::cout << json::dump(j) << "\n";
    } else {
        for (auto it = j.begin(); it != j.end(); ++it)
            std::cout << it.key() << ": " << (it->is_null() ? std::string("(absent)") : (it->is_string() ? it->get<std::string>() : json::dump(*it))) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "post" && argc == 3) return post(argv[2]);
    if (command == "wait" && (argc == 3 || argc == 5)) {
        double timeout = 10.0;
        if (argc == 5) {
            if (std::string(argv[3]) != "--timeout") return usage();
            auto parsed = parseTimeout(argv[4]);
            if (!parsed) return kUsage;
            timeout = *parsed;
        }
        return wait(app, argv[2], timeout);
    }
    if (command == "log" && argc == 2) return printLog();
    if (command == "watch") {
        std::vector<std::string> names;
        std::optional<double> timeout;
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == "--timeout") {
                if (i + 1 >= argc) return usage();
                timeout = parseTimeout(argv[++i]);
                if (!timeout) return kUsage;
            } else {
                names.emplace_back(argv[i]);
            }
        }
        if (names.empty()) return usage();
        return watch(app, names, timeout);
    }
    if (command == "status" && argc == 2) return status(false);
    if (command == "status" && argc == 3 && std::string(argv[2]) == "--json") return status(true);
    return usage();
}
