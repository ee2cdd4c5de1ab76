/*
 * Holds the single process-wide Platform, set by install and reached through current, which prints
 * a message and aborts when none is installed. fatalError logs, prints to stderr and aborts.
 */
#include "velmora/platform/Platform.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::platform {

namespace {
std::unique_ptr<Platform>& installed() {
    static std::unique_ptr<Platform> p;
    return p;
}
}  // namespace

Platform& Platform::current() {
    auto& p = installed();
    if (!p) {
        std::fputs("Velmora: no platform installed\n", stderr);
        std::abort();
    }
    return *p;
}

bool Platform::isInstalled() { return installed() != nullptr; }

// Replacing the platform destroys the old one, so references returned earlier by current then
// refer to a destroyed object.
void Platform::install(std::unique_ptr<Platform> platform) { installed() = std::move(platform); }

void fatalError(SystemLog* log, const std::string& message) {
    // With a null log, the message goes only to stderr.
    if (log) log->log("Fatal error: " + message);
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora::platform
