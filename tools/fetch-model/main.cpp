// Fetches a speech model for the helper, in a process of its own (see ModelFetch.hpp):
//   velmora-fetch-model URL PART-FILE [STALL-SECONDS [UNLESS-PUBLISHED-SHA256]]
// Writes "progress <fraction> <bytes>" lines on standard output as the file arrives; then
// "published-sha256 <hex>" when the server named the file's SHA-256, and "sha256 <hex>" of what
// PART-FILE holds once the whole file is there (exit 0); or, when the fetch fails, one
// "error <what went wrong>" line, after an "unchanged" line when the server still publishes
// UNLESS-PUBLISHED-SHA256 (or none) and so nothing was fetched.
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmora/linux/ModelFetch.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s URL PART-FILE [STALL-SECONDS [UNLESS-PUBLISHED-SHA256]]\n", argv[0]);
        return 2;
    }
    // Ends with the helper that started it; what arrived stays in PART-FILE for the next try.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    const long stall = argc >= 4 ? std::max(1L, std::atol(argv[3])) : 30L;
    const std::string unlessPublished = argc == 5 ? argv[4] : "";
    const auto result = velmora::linux_backend::fetchResumable(
        argv[1], argv[2],
        [](double fraction, std::uintmax_t bytes) {
            std::printf("progress %.4f %ju\n", fraction, bytes);
            std::fflush(stdout);
        },
        stall, unlessPublished);
    if (!result.publishedSha256.empty()) std::printf("published-sha256 %s\n", result.publishedSha256.c_str());
    if (result.failure.empty()) {
        std::printf("sha256 %s\n", result.sha256.c_str());
        std::fflush(stdout);
        return 0;
    }
    if (result.unchanged) std::printf("unchanged\n");
    std::string line = result.failure;
    for (auto& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("error %s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}
