// velmora-keyboard: plays the phone keyboard for tests and for poking at a running app.
//
//   velmora-keyboard post NAME                 post a notification
//   velmora-keyboard wait NAME [--timeout S]   wait for a notification (exit 0), or time out (exit 1)
//   velmora-keyboard status [--json]           the session keys and the latest transcript
//   velmora-keyboard log                       the shared debug log
//   velmora-keyboard watch NAME... [--timeout S]
//                                              print each post of the names with its time, until
//                                              stopped or the time-out (exit 0)
#include <QCoreApplication>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/Json.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"

using namespace velmora;

namespace {

constexpr int kUsage = 2;
constexpr int kNoBus = 3;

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
    auto platform = makePlatform(true);
    if (!hasBus(*platform)) return kNoBus;
    {
        DarwinNotificationCenter center(*platform->darwin, platform->dispatch->main());
        center.post(name);
    }
    // Destroying the platform sends every accepted post before returning.
    platform.reset();
    return 0;
}

int wait(QCoreApplication& app, const std::string& name, double timeout) {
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

int watch(QCoreApplication& app, const std::vector<std::string>& names, std::optional<double> timeout) {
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
    // Every observation is in place once this line is out.
    std::printf("watching %zu\n", names.size());
    std::fflush(stdout);
    if (timeout) QTimer::singleShot(static_cast<int>(std::lround(*timeout * 1000.0)), &app, [&app] { app.quit(); });
    app.exec();
    return 0;
}

int printLog() {
    auto platform = makePlatform(false);
    auto shared = SharedDefaults::open(*platform);
    if (!shared) {
        std::fprintf(stderr, "%s\n", SharedDefaults::notConfiguredMessage().c_str());
        return 3;
    }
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

int status(bool asJson) {
    auto platform = makePlatform(false);
    auto shared = SharedDefaults::open(*platform);
    if (!shared) {
        std::fprintf(stderr, "%s\n", SharedDefaults::notConfiguredMessage().c_str());
        return 3;
    }
    auto& d = *shared->defaults;
    auto dateOrNull = [](std::optional<platform::Date> date) {
        return date ? json::json(date->timeIntervalSince1970()) : json::json(nullptr);
    };
    auto present = [&](const char* key) { return d.object(key).has_value(); };
    json::json j = json::json::object();
    j["sessionActive"] = present(SharedDefaults::sessionActiveKey) ? json::json(d.boolForKey(SharedDefaults::sessionActiveKey)) : json::json(nullptr);
    j["sessionHeartbeat"] = dateOrNull(shared->sessionHeartbeat());
    j["sessionAlive"] = shared->isSessionAlive();
    j["bootId"] = dateOrNull(d.dateForKey(SharedDefaults::bootIdKey));
    j["isRecording"] = present(SharedDefaults::isRecordingKey) ? json::json(d.boolForKey(SharedDefaults::isRecordingKey)) : json::json(nullptr);
    j["audioLevel"] = present(SharedDefaults::audioLevelKey) ? json::json(d.floatForKey(SharedDefaults::audioLevelKey)) : json::json(nullptr);
    auto transcript = d.stringForKey(SharedDefaults::latestTranscriptKey);
    j["latestTranscript"] = transcript ? json::json(*transcript) : json::json(nullptr);
    j["transcriptTimestamp"] = dateOrNull(shared->transcriptTimestamp());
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
