/*
 * Sets up process-level test fixtures. TempHome makes a temporary folder and points HOME and the
 * XDG base variables at subfolders of it, putting the old values back when it is destroyed.
 * ChildProcess spawns a program with standard input from /dev/null and its output into per-child
 * log files, and records when it has reaped the child so the exit status is collected once.
 * waitUntil is the polling loop behind the wait methods, and readFile backs out() and err().
 */
#include "ProcessHarness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Shared/SharedDefaults.hpp"

extern char** environ;

namespace velmora::integration {

namespace fs = std::filesystem;

namespace {
const char* const kRedirected[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
}

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "velmora-it-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so pattern then holds the path of the folder it
    // made.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* name : kRedirected) {
        const char* old = std::getenv(name);
        // A set variable is stored with a leading '=' and an unset one as an empty string, so a
        // variable set to "" comes back as set; the destructor skips that first character.
        saved_.emplace_back(name, old ? std::string(1, '=') + old : std::string());
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str() + 1, 1);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path TempHome::sharedSuiteFile() const {
    std::string group = SharedDefaults::appGroupIdentifier;
    return root_ / "data" / "Velmora" / "Group Containers" / group / "Library" / "Preferences" / (group + ".sqlite");
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const fs::path& logDir) {
    // Counts every child this process spawns, so two runs of one program get distinct logs, e.g.
    // worker-4242-1 and worker-4242-2.
    static int serial = 0;
    std::string stem = fs::path(program).filename().string() + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(++serial);
    outFile_ = logDir / (stem + ".out");
    errFile_ = logDir / (stem + ".err");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which must stay alive until posix_spawn returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // On failure pid_ stays -1, so started() is false and wait() returns -1 at once.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    reaped_ = true;
    // A normal exit gives its code, death by signal 9 gives 137, anything else gives -1.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1);
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    // On time-out the child is killed and reaped here, and reaped_ is set so the destructor does
    // not wait for it again.
    if (!waitUntil([&] { return !running(); }, timeout)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return -1;
    }
    return status_;
}

std::string ChildProcess::out() const { return readFile(outFile_); }
std::string ChildProcess::err() const { return readFile(errFile_); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    bool found = false;
    waitUntil([&] { return (found = out().find(text) != std::string::npos) || !running(); }, timeout);
    // One last read catches text written just before the child exited.
    return found || out().find(text) != std::string::npos;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& step) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // done is checked before the deadline, so even a zero timeout polls once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (step)
            step();
        else
            std::this_thread::sleep_for(2ms);
    }
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool hasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

}  // namespace velmora::integration
