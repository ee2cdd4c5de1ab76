#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

/// Variables that carry a secret of the deployment (the cleanup service's key). A program reads
/// each once and takes it out of its own environment; children start without them either way, so
/// a program launched before the secret was read (the helper, xdg-open) never sees it.
inline constexpr const char* secretEnvironmentVariables[] = {"GROQ_API_KEY"};

/// The variable's value, removed from the process environment; nullopt when unset or empty.
/// Changes the environment: call it early, before other threads read the environment.
std::optional<std::string> takeEnvironmentVariable(const char* name);

/// The process environment as "NAME=value" entries, without the secret variables: the environment
/// every child process is started with.
std::vector<std::string> childEnvironmentEntries();

/// With VELMORA_LOG_CLOCK=monotonic, "[S.mmm] ": the monotonic clock's seconds, which a program's
/// console lines start with so that the time between two steps can be read on its own clock (the
/// desktop tests do). Otherwise empty.
std::string consoleLineStamp();

/// `childEnvironmentEntries` as the null-terminated array that posix_spawn and exec take.
class ChildEnvironment {
public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    char* const* envp() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace velmora::platform
