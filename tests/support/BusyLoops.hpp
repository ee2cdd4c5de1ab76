// Programs that keep cores busy, for measuring and testing beside a loaded machine.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmora::testing {

/// `count` programs that each keep a core busy while this lives, each in a session of its own (the
/// scheduler shares the cores between sessions first, as between programs a user started). In
/// bursts, each is busy and then asleep by turns, each spell 0.05–1.5 s at random, as a build's
/// compilers come and go: half as many busy on average, as few as none or all at once.
class BusyLoops {
public:
    enum class Kind { steady, bursts };
    explicit BusyLoops(int count, Kind kind = Kind::steady) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setsid();
                if (kind == Kind::steady)
                    for (unsigned long spin = 0;; ++spin) asm volatile("" : "+r"(spin));
                unsigned state = unsigned(::getpid()) * 2654435761u;
                auto spell = [&state] {
                    state = state * 1664525u + 1013904223u;
                    return std::chrono::milliseconds(50 + (state >> 8) % 1450);
                };
                for (;;) {
                    const auto until = std::chrono::steady_clock::now() + spell();
                    for (unsigned long spin = 0; std::chrono::steady_clock::now() < until; ++spin) asm volatile("" : "+r"(spin));
                    std::this_thread::sleep_for(spell());
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

}  // namespace velmora::testing
