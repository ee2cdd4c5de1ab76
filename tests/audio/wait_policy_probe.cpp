// Starts as the helper starts (the compute threads' wait policy first), then prints its process id,
// the wait policy the OpenMP library read as it loaded, and the name the process goes by.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora/linux/WhisperSpeechEngine.hpp"

int main(int, char** argv) {
    const long before = std::getenv("VELMORA_PROBE_FIRST_PID") ? std::atol(std::getenv("VELMORA_PROBE_FIRST_PID")) : 0;
    if (before == 0) {
        // The process id before any start again, for the test to compare.
        char pid[32];
        std::snprintf(pid, sizeof pid, "%ld", long(::getpid()));
        ::setenv("VELMORA_PROBE_FIRST_PID", pid, 1);
    }
    velmora::linux_backend::runWithBoundedComputeWait(argv);
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spins = std::getenv("GOMP_SPINCOUNT");
    char name[64] = {};
    if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
        if (!std::fgets(name, sizeof name, comm)) name[0] = '\0';
        std::fclose(comm);
    }
    name[std::strcspn(name, "\n")] = '\0';
    std::printf("first %s now %ld policy %s spins %s name %s\n", std::getenv("VELMORA_PROBE_FIRST_PID"),
                long(::getpid()), policy ? policy : "-", spins ? spins : "-", name);
    return 0;
}
