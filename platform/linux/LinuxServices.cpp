#include "velmora/linux/LinuxServices.hpp"

#include "velmora/linux/LinuxBundle.hpp"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "velmora/linux/DesktopSettingsPanels.hpp"
#include "velmora/platform/Environment.hpp"
#include "velmora/platform/PlacedFiles.hpp"
#include "velmora/platform/PrivateFiles.hpp"

namespace velmora::linux_backend {

namespace fs = std::filesystem;

double LinuxClock::uptime() const {
    timespec ts{};
    // CLOCK_BOOTTIME counts suspended time too, like the system's own uptime.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

platform::Date LinuxClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return platform::Date::fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

namespace {
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;  // the XDG rules say relative paths are ignored
    return p;
}
}  // namespace

fs::path XdgContainers::homeDirectory() {
    if (auto h = absoluteEnv("HOME")) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path XdgContainers::dataHome() {
    if (auto p = absoluteEnv("XDG_DATA_HOME")) return *p;
    return homeDirectory() / ".local" / "share";
}

fs::path XdgContainers::configHome() {
    if (auto p = absoluteEnv("XDG_CONFIG_HOME")) return *p;
    return homeDirectory() / ".config";
}

std::optional<fs::path> XdgContainers::containerURL(const std::string& groupIdentifier) {
    if (groupIdentifier.empty() || groupIdentifier.find('/') != std::string::npos || groupIdentifier == "." ||
        groupIdentifier == "..")
        return std::nullopt;
    fs::path p = dataHome() / "Velmora" / "Group Containers" / groupIdentifier;
    if (!platform::createPrivateDirectories(p)) return std::nullopt;
    return p;
}

fs::path XdgContainers::documentsDirectory() {
    if (auto p = absoluteEnv("XDG_DOCUMENTS_DIR")) return *p;
    // xdg-user-dirs keeps the user's choice in user-dirs.dirs as XDG_DOCUMENTS_DIR="$HOME/…".
    // Read only as a small regular file: a FIFO in its place must not hold the program up.
    auto file = platform::readPlacedFile(configHome() / "user-dirs.dirs", 64 * 1024);
    std::istringstream in(file.bytes);
    std::string line;
    static const std::regex entry(R"(^\s*XDG_DOCUMENTS_DIR\s*=\s*\"(.*)\"\s*$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            std::string v = m[1];
            if (v.rfind("$HOME", 0) == 0) return homeDirectory() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
            if (!v.empty() && v[0] == '/') return v;
        }
    }
    return homeDirectory() / "Documents";
}

fs::path XdgContainers::preferencesDirectory() { return configHome() / "Velmora" / "Preferences"; }

namespace {

/// Starts `program` with `arguments` in a session of its own, its output discarded.
bool spawnDetached(const char* program, const std::vector<std::string>& arguments, bool searchPath, bool keepStderr) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keepStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    platform::ChildEnvironment environment;  // never hand a secret of ours to what we start
    const int rc = searchPath ? posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environment.envp())
                              : posix_spawn(&pid, program, &actions, &attributes, argv.data(), environment.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Reap the child in the background so that it leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

/// The program of an application bundle folder (…/X.app/Contents/MacOS/<program>): the one named
/// after the bundle's executable, else the only executable file there.
std::optional<fs::path> bundleProgram(const fs::path& bundle) {
    std::error_code ec;
    const auto macos = bundle / "Contents" / "MacOS";
    if (!fs::is_directory(macos, ec)) return std::nullopt;
    const LinuxBundle info("", bundle);
    if (auto name = info.readValue(bundle / "Contents" / "Info.plist", "CFBundleExecutable")) {
        // A plain name only: the property list does not get to point outside the bundle.
        if (auto* text = std::get_if<std::string>(&*name);
            text && !text->empty() && *text != "." && *text != ".." && text->find('/') == std::string::npos) {
            const auto program = macos / *text;
            if (fs::is_regular_file(program, ec) && access(program.c_str(), X_OK) == 0) return program;
        }
    }
    std::vector<fs::path> programs;
    for (auto& entry : fs::directory_iterator(macos, ec))
        if (entry.is_regular_file(ec) && access(entry.path().c_str(), X_OK) == 0) programs.push_back(entry.path());
    if (programs.size() != 1) return std::nullopt;
    return programs.front();
}

}  // namespace

bool XdgUrlOpener::open(const std::string& url) {
    // An application bundle is started, as opening it does on the platform that invented bundles.
    if (url.rfind("file://", 0) == 0) {
        const fs::path path = percentDecoded(url.substr(7));
        if (auto program = bundleProgram(path)) return spawnDetached(program->c_str(), {}, false, true);
    }
    if (isSystemSettingsURL(url)) {
        if (auto panel = settingsPanelFor(url, InstalledDesktop::current()))
            return spawnDetached(panel->program.c_str(), panel->arguments, true, false);
        if (log_) log_->log("No settings panel of this desktop can open " + url);
        return false;
    }
    // xdg-open decides by scheme; a scheme nothing handles just fails in the child.
    return spawnDetached("xdg-open", {url}, true, false);
}

void StderrSystemLog::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s%s\n", platform::consoleLineStamp().c_str(), line.c_str());
    std::fflush(stderr);
}

}  // namespace velmora::linux_backend
