#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::linux_backend {

/// The program (and its arguments) that shows one panel of the desktop's settings.
struct PanelCommand {
    std::string program;
    std::vector<std::string> arguments;
    friend bool operator==(const PanelCommand&, const PanelCommand&) = default;
};

/// What the desktop has installed: programs on the PATH and application entries (.desktop files).
struct InstalledDesktop {
    std::function<bool(const std::string& program)> hasProgram;
    std::function<bool(const std::string& desktopFile)> hasApplication;

    /// This machine: PATH, and the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
    static InstalledDesktop current();
};

/// Whether the URL asks for the system settings: a privacy pane ("x-apple.systempreferences:…") or
/// the app's own settings page ("app-settings:").
bool isSystemSettingsURL(const std::string& url);

/// The nearest panel of this desktop for a system-settings URL: GNOME Settings' microphone panel
/// (else the sound mixer's input devices) for the microphone pane and the app's own page, GNOME
/// Settings' universal-access panel for the accessibility pane. nullopt when nothing installed shows
/// it (speech recognition has no desktop panel).
std::optional<PanelCommand> settingsPanelFor(const std::string& url, const InstalledDesktop& desktop);

}  // namespace velmora::linux_backend
