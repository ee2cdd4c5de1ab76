/*
 * Runs a separate fetch program as a child process, with the URL, part file, stall seconds and an
 * optional SHA-256 as arguments, and builds a FetchResult from the lines it writes to its standard
 * output through a pipe. FetchCancellation lets another thread stop that child:
 * fetchInChildProcess attaches the child's pid after spawning it and detaches before reaping it,
 * so cancel only signals a pid that has not been reaped yet. The child's exit status matters only
 * when its lines report no failure.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/linux/ModelFetch.hpp"
#include "velmora/platform/Environment.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;

namespace {

// "progress <fraction> <bytes>" → the callback; "error <text>" → the failure; the digests.
void readLine(const std::string& line, const FetchProgress& progress, FetchResult& result) {
    // strtod leaves `end` at the space before the byte count, and strtoumax skips that space:
    // "progress 0.5 1048576" gives 0.5 and 1048576.
    if (line.rfind("progress ", 0) == 0) {
        char* end = nullptr;
        const double fraction = std::strtod(line.c_str() + 9, &end);
        const std::uintmax_t bytes = end ? strtoumax(end, nullptr, 10) : 0;
        if (progress) progress(fraction, bytes);
    } else if (line == "unchanged") {
        result.unchanged = true;
    } else if (line.rfind("error ", 0) == 0) {
        result.failure = line.substr(6);
    } else if (line.rfind("published-sha256 ", 0) == 0) {
        result.publishedSha256 = line.substr(17);
    } else if (line.rfind("sha256 ", 0) == 0) {
        result.sha256 = line.substr(7);
    }
}

}  // namespace

// The flag is set under the same lock that attach checks, so a fetch is never left running
// unsignalled.
void FetchCancellation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Not yet reaped (the fetch detaches before it waits), so the number is still that program's.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool FetchCancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// A false result means cancel came first; the caller then signals the child itself.
bool FetchCancellation::attach(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    pid_ = pid;
    return true;
}

// Cleared before waitpid, so a later cancel cannot signal a pid the system may already have
// reused.
void FetchCancellation::detach() {
    std::lock_guard lock(mutex_);
    pid_ = 0;
}

FetchResult fetchInChildProcess(const fs::path& program, const std::string& url, const fs::path& partFile,
                                const FetchProgress& progress, long stallSeconds, FetchCancellation* cancellation,
                                const std::string& unlessPublished) {
    if (cancellation && cancellation->cancelled()) return {"the fetch was stopped", {}, {}};
    int pipeFds[2];
    // Both ends are close-on-exec; dup2 makes a copy on stdout that stays open across exec, so the
    // child still keeps its write end.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {std::string("can't start the fetch program: ") + std::strerror(errno), {}, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const std::string stall = std::to_string(stallSeconds);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()),
                            const_cast<char*>(partFile.c_str()), const_cast<char*>(stall.c_str())};
    if (!unlessPublished.empty()) argv.push_back(const_cast<char*>(unlessPublished.c_str()));
    argv.push_back(nullptr);
    platform::ChildEnvironment environment;  // never hand a secret of ours to what we start
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns end of file once the child exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return {"can't start the fetch program " + program.string() + ": " + std::strerror(rc), {}, {}};
    }
    if (cancellation && !cancellation->attach(pid)) ::kill(pid, SIGTERM);

    FetchResult result;
    std::string pending;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // A line without its newline yet waits in `pending`; trailing bytes with no newline are
        // never read.
        for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            readLine(pending.substr(0, newline), progress, result);
            pending.erase(0, newline + 1);
        }
    }
    close(pipeFds[0]);
    if (cancellation) cancellation->detach();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A cancellation overrides whatever the child reported.
    if (cancellation && cancellation->cancelled()) return {"the fetch was stopped", {}, {}};
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (succeeded && result.sha256.empty()) result.failure = "the fetch program did not say what it fetched";
    // An "error" line from the child is preferred over its exit status.
    if (succeeded || !result.failure.empty()) return result;
    if (WIFSIGNALED(status)) result.failure = "the fetch program ended by signal " + std::to_string(WTERMSIG(status));
    else result.failure = "the fetch program ended with status " + std::to_string(WEXITSTATUS(status));
    return result;
}

}  // namespace velmora::linux_backend
