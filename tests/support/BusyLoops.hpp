// Programs that keep cores busy, for measuring and testing beside a loaded machine.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace velmora::testing {

/// `count` programs that each keep a core busy while this lives, each in a session of its own (the
/// scheduler shares the cores between sessions first, as between programs a user started).
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setsid();
                for (unsigned long spin = 0;; ++spin) asm volatile("" : "+r"(spin));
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
