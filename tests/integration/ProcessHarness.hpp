#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::integration {

using namespace std::chrono_literals;

/// A fresh folder that HOME and the XDG base directories point at while it lives, so that every
/// test starts from empty defaults and leaves nothing behind. Children inherit the environment.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    /// Where the shared suite's database lives.
    std::filesystem::path sharedSuiteFile() const;

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

/// A child process with standard output and error going to files. Killed and reaped when it goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& logDir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    /// The exit status, or -1 on time-out (the child is then killed), or 128+signal when killed by one.
    int wait(std::chrono::milliseconds timeout);
    bool running();
    std::string out() const;
    std::string err() const;
    /// Waits until standard output holds `text`; false on time-out or when the child ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::filesystem::path outFile_, errFile_;
};

/// Polls `done` until it holds or the time is up; `step` runs between polls (e.g. the event loop).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& step = {});

std::string readFile(const std::filesystem::path& file);

/// True when a session bus is configured; tests that need it fail at once otherwise.
bool hasSessionBus();

}  // namespace velmora::integration

/// In a test body: fail now (never hang) when there is no session bus.
#define VELMORA_REQUIRE_SESSION_BUS()                                                                      \
    do {                                                                                                   \
        if (!::velmora::integration::hasSessionBus())                                                      \
            GTEST_FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set: run the integration suite under "        \
                            "dbus-run-session -- ctest -L integration";                                    \
    } while (0)
