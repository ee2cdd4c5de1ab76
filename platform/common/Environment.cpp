/*
 * Reads and removes environment variables, builds an environment for child processes without the
 * names listed in secretEnvironmentVariables, and makes an optional time prefix for console lines.
 * ChildEnvironment keeps the filtered strings together with a null-terminated array of pointers
 * into them, the shape that exec-style calls take.
 */
#include "velmora/platform/Environment.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace velmora::platform {

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const char* raw = std::getenv(name);
    std::optional<std::string> value;
    // An empty value counts as absent, but the variable is still unset, so a set-but-empty
    // variable yields nullopt and is gone afterwards.
    if (raw && *raw) value = raw;
    if (raw) ::unsetenv(name);
    return value;
}

std::vector<std::string> childEnvironmentEntries() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The name is everything before the first '='; an entry with no '=' makes find return
        // npos, so the whole entry is the name.
        std::string_view name = entry.substr(0, entry.find('='));
        bool secret = false;
        for (const char* s : secretEnvironmentVariables) secret = secret || name == s;
        if (!secret) entries.emplace_back(entry);
    }
    return entries;
}

ChildEnvironment::ChildEnvironment() : entries_(childEnvironmentEntries()) {
    pointers_.reserve(entries_.size() + 1);
    // These pointers point into entries_, so they stay valid only while entries_ is left
    // unchanged.
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

std::string consoleLineStamp() {
    // The variable is read once, on the first call; later changes to it have no effect.
    static const bool stamped = [] {
        const char* clock = std::getenv("VELMORA_LOG_CLOCK");
        return clock && std::string_view(clock) == "monotonic";
    }();
    if (!stamped) return {};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    char text[32];
    // For example, 12345678 ms gives "[12345.678] ".
    std::snprintf(text, sizeof text, "[%lld.%03lld] ", static_cast<long long>(now.count() / 1000),
                  static_cast<long long>(now.count() % 1000));
    return text;
}

}  // namespace velmora::platform
