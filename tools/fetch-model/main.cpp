// Fetches a speech model for the helper, in a process of its own (see ModelFetch.hpp):
//   velmora-fetch-model URL PART-FILE [STALL-SECONDS]
// Writes "progress <fraction> <bytes>" lines on standard output as the file arrives and, when the
// fetch fails, one "error <what went wrong>" line; exits 0 when the whole file is in PART-FILE.
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmora/linux/ModelFetch.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s URL PART-FILE [STALL-SECONDS]\n", argv[0]);
        return 2;
    }
    // Ends with the helper that started it; what arrived stays in PART-FILE for the next try.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    const long stall = argc == 4 ? std::max(1L, std::atol(argv[3])) : 30L;
    const std::string failure = velmora::linux_backend::fetchResumable(
        argv[1], argv[2],
        [](double fraction, std::uintmax_t bytes) {
            std::printf("progress %.4f %ju\n", fraction, bytes);
            std::fflush(stdout);
        },
        stall);
    if (failure.empty()) return 0;
    std::string line = failure;
    for (auto& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("error %s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}
