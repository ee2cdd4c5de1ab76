#pragma once

#include <mutex>

#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Containers.hpp"
#include "velmora/platform/SystemLog.hpp"
#include "velmora/platform/UrlOpener.hpp"

namespace velmora::linux_backend {

class LinuxClock : public platform::Clock {
public:
    double uptime() const override;
    platform::Date now() const override;
};

/// Folders under the XDG base directories:
///   group containers  $XDG_DATA_HOME/Velmora/Group Containers/<group>
///   preferences       $XDG_CONFIG_HOME/Velmora/Preferences
/// The home folder is $HOME, else the password database's entry for the user.
class XdgContainers : public platform::Containers {
public:
    std::optional<std::filesystem::path> containerURL(const std::string& groupIdentifier) override;
    std::filesystem::path homeDirectory() override;
    std::filesystem::path documentsDirectory() override;
    std::filesystem::path preferencesDirectory() override;

    std::filesystem::path dataHome();
    std::filesystem::path configHome();
};

/// Opens URLs with xdg-open, started directly (no shell) and not waited for; a file URL of an
/// application bundle folder starts the bundle's program instead. The system-settings URLs (privacy
/// panes, the app's settings page) open the nearest panel of the desktop's own settings; when none is
/// installed that is written to the system log and the open fails.
class XdgUrlOpener : public platform::UrlOpener {
public:
    explicit XdgUrlOpener(platform::SystemLog* log = nullptr) : log_(log) {}
    bool open(const std::string& url) override;

private:
    platform::SystemLog* log_;
};

/// One line per message on standard error; journald keeps it for a desktop session. Each line starts
/// with platform::consoleLineStamp().
class StderrSystemLog : public platform::SystemLog {
public:
    void log(const std::string& line) override;

private:
    std::mutex mutex_;
};

}  // namespace velmora::linux_backend
