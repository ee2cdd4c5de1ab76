/*
 * Maps system settings URLs (the privacy-pane scheme and the app-settings scheme) to a command
 * that opens the nearest panel of the running Linux desktop. paneOf picks a pane from the URL.
 * InstalledDesktop::current supplies two probes: one looks for programs on PATH, the other for
 * .desktop files in the XDG data directories. settingsPanelFor uses both probes to choose the
 * GNOME control center panel, then pavucontrol for the microphone, or nothing.
 */
#include "velmora/linux/DesktopSettingsPanels.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace velmora::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr const char* privacyScheme = "x-apple.systempreferences:";
constexpr const char* appSettingsScheme = "app-settings:";

enum class Pane { microphone, accessibility, other };

// rfind from position 0 only matches at the start, so "app-settings:x" matches "app-settings:" but
// "xapp-settings:" does not.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

Pane paneOf(const std::string& url) {
    // Any app-settings URL is sent to the microphone pane.
    if (startsWith(url, appSettingsScheme)) return Pane::microphone;
    const auto query = url.find('?');
    // The anchor is everything after the first '?', so "…?Privacy_Microphone" yields
    // "Privacy_Microphone"; a URL with no '?' gets an empty anchor and falls to other.
    const std::string anchor = query == std::string::npos ? std::string() : url.substr(query + 1);
    if (anchor == "Privacy_Microphone") return Pane::microphone;
    if (anchor == "Privacy_Accessibility") return Pane::accessibility;
    return Pane::other;
}

// A null list counts as empty; empty and relative entries are dropped, so "/usr/bin::bin:/bin"
// gives {/usr/bin, /bin}.
std::vector<fs::path> split(const char* list) {
    std::vector<fs::path> out;
    std::stringstream in(list ? list : "");
    std::string item;
    while (std::getline(in, item, ':'))
        if (!item.empty() && item.front() == '/') out.emplace_back(item);
    return out;
}

}  // namespace

InstalledDesktop InstalledDesktop::current() {
    InstalledDesktop desktop;
    // PATH is read again on each call; true once any absolute PATH directory holds an entry with
    // that name that the process may execute.
    desktop.hasProgram = [](const std::string& program) {
        for (const auto& dir : split(std::getenv("PATH")))
            if (::access((dir / program).c_str(), X_OK) == 0) return true;
        return false;
    };
    desktop.hasApplication = [](const std::string& desktopFile) {
        std::vector<fs::path> dirs;
        // The user's own data directory is searched first: XDG_DATA_HOME if absolute, else
        // $HOME/.local/share.
        if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome == '/')
            dirs.emplace_back(dataHome);
        else if (const char* home = std::getenv("HOME"); home && *home == '/')
            dirs.push_back(fs::path(home) / ".local" / "share");
        const char* dataDirs = std::getenv("XDG_DATA_DIRS");
        // An unset or empty XDG_DATA_DIRS falls back to the standard system list.
        for (auto& dir : split(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share")) dirs.push_back(dir);
        // The error_code overload keeps unreadable directories from throwing; they count as not
        // having the file.
        std::error_code ec;
        for (const auto& dir : dirs)
            if (fs::exists(dir / "applications" / desktopFile, ec)) return true;
        return false;
    };
    return desktop;
}

bool isSystemSettingsURL(const std::string& url) {
    return startsWith(url, privacyScheme) || startsWith(url, appSettingsScheme);
}

std::optional<PanelCommand> settingsPanelFor(const std::string& url, const InstalledDesktop& desktop) {
    if (!isSystemSettingsURL(url)) return std::nullopt;
    // Probed once and shared by both GNOME branches below.
    const bool gnomeSettings = desktop.hasProgram("gnome-control-center");
    switch (paneOf(url)) {
    case Pane::microphone:
        // The program alone is not enough; the panel's desktop file must also be installed.
        if (gnomeSettings && desktop.hasApplication("gnome-microphone-panel.desktop"))
            return PanelCommand{"gnome-control-center", {"microphone"}};
        // The mixer's "Input Devices" tab.
        if (desktop.hasProgram("pavucontrol")) return PanelCommand{"pavucontrol", {"--tab=4"}};
        return std::nullopt;
    case Pane::accessibility:
        if (gnomeSettings && desktop.hasApplication("gnome-universal-access-panel.desktop"))
            return PanelCommand{"gnome-control-center", {"universal-access"}};
        return std::nullopt;
    case Pane::other:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmora::linux_backend
