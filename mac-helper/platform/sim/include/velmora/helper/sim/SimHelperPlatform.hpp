#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora/helper/platform/HelperPlatform.hpp"
#include "velmora/helper/sim/SimTextInput.hpp"

namespace velmora::helper::sim {

/// Hot keys held in memory. A test presses and releases a combination; handlers run at once, as
/// the real backends run them from their event handling. Combinations in `heldElsewhere` refuse to
/// register, as one that another program holds.
class SimHotkeyRegistrar : public platform::HotkeyRegistrar {
public:
    Ref installEventHandler(Handler handler) override;
    void removeEventHandler(Ref handler) override;
    Ref registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyID id) override;
    void unregisterHotKey(Ref hotKey) override;

    /// The key goes down (or up) with exactly these modifiers; only a registered combination reaches
    /// the handlers. Returns whether it did.
    bool press(std::uint32_t keyCode, std::uint32_t modifiers);
    bool release(std::uint32_t keyCode, std::uint32_t modifiers);

    std::size_t handlerCount() const { return handlers_.size(); }
    std::size_t hotKeyCount() const { return hotKeys_.size(); }
    std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere;

private:
    struct HotKey {
        std::uint32_t keyCode, modifiers;
        HotkeyID id;
    };
    bool send(EventKind kind, std::uint32_t keyCode, std::uint32_t modifiers);
    Ref next_ = 1;
    std::map<Ref, Handler> handlers_;
    std::map<Ref, HotKey> hotKeys_;
};

/// Modifier flags driven by the test: each key change sends the new flag word to the global
/// monitors, or to the local ones while `helperHasFocus`.
class SimFlagsMonitor : public platform::FlagsMonitor {
public:
    Token addGlobalMonitor(std::uint64_t eventMask, Handler handler) override;
    Token addLocalMonitor(std::uint64_t eventMask, Handler handler) override;
    void removeMonitor(Token token) override;

    void setFlags(std::uint64_t flags);
    void down(std::uint64_t flag) { setFlags(flags_ | flag); }
    void up(std::uint64_t flag) { setFlags(flags_ & ~flag); }

    bool helperHasFocus = false;
    bool refuseGlobal = false;
    std::size_t monitorCount() const { return monitors_.size(); }

private:
    struct Monitor {
        bool local;
        Handler handler;
    };
    Token add(bool local, Handler handler);
    Token next_ = 1;
    std::uint64_t flags_ = 0;
    std::map<Token, Monitor> monitors_;
};

class SimStatusItem : public platform::StatusItem {
public:
    bool hasButton() const override { return button; }
    void setButtonSymbol(const std::string& symbolName, const std::string& accessibilityDescription) override {
        symbol = symbolName;
        description = accessibilityDescription;
    }
    void setImageIsTemplate(bool isTemplate) override { imageIsTemplate = isTemplate; }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setMenu(platform::Menu items) override { menu = std::move(items); }
    void whenButtonAppears(std::function<void()> appeared) override { onButton = std::move(appeared); }
    /// The status area comes: the item gets its button.
    void buttonAppears() {
        button = true;
        if (auto appeared = std::move(onButton)) appeared();
    }
    std::function<void()> onButton;
    /// Runs the action of the item with that title; false when there is none.
    bool choose(const std::string& title);

    bool button = true;
    std::string symbol, description, toolTip;
    bool imageIsTemplate = false;
    platform::Menu menu;
};

class SimStatusBar : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> statusItem(double length) override;
    bool itemsHaveButtons = true;
    SimStatusItem* last = nullptr;
    double lastLength = 0;
};

/// Frame and visibility, as every simulated panel keeps them.
template <class PanelInterface>
class SimPanelFrame : public PanelInterface {
public:
    explicit SimPanelFrame(platform::Rect frame) : frame_(frame) {}
    void setFrameOrigin(double x, double y) override {
        frame_.x = x;
        frame_.y = y;
    }
    platform::Rect frame() const override { return frame_; }
    void orderFrontRegardless() override { visible_ = true; ++timesShown; }
    void orderOut() override { visible_ = false; }
    bool isVisible() const override { return visible_; }

    int timesShown = 0;

private:
    platform::Rect frame_;
    bool visible_ = false;
};

class SimPanel : public SimPanelFrame<platform::Panel> {
public:
    SimPanel(platform::Rect frame, platform::LaunchBannerContent shown)
        : SimPanelFrame(frame), content(std::move(shown)) {}

    platform::LaunchBannerContent content;
};

/// The overlay's card: remembers what it shows.
class SimOverlayPanel : public SimPanelFrame<platform::OverlayPanel> {
public:
    SimOverlayPanel(platform::Rect frame, platform::OverlayCardStyle shown)
        : SimPanelFrame(frame), style(std::move(shown)) {}
    void setText(const std::string& t, const std::optional<std::string>& e) override {
        transcript = t;
        error = e;
    }
    void setAlphaValue(double a) override { alpha = a; }
    double alphaValue() const override { return alpha; }
    void animateAlphaValue(double a, double seconds) override {
        animatingTo = a;
        animationSeconds = seconds;
    }
    void setCloseAction(std::function<void()> action) override { closeAction = std::move(action); }
    /// The user clicks the close button.
    void clickClose() {
        if (closeAction) closeAction();
    }

    platform::OverlayCardStyle style;
    std::string transcript;
    std::optional<std::string> error;
    double alpha = 1;
    std::optional<double> animatingTo;
    double animationSeconds = 0;
    std::function<void()> closeAction;
};

class SimScreens : public platform::Screens {
public:
    std::optional<platform::Rect> mainScreenVisibleFrame() const override { return mainVisibleFrame; }
    std::vector<platform::Screen> screens() const override { return displays; }
    std::optional<platform::Screen> mainScreen() const override {
        if (displays.empty()) return std::nullopt;
        return displays[mainIndex < displays.size() ? mainIndex : 0];
    }
    platform::Point mouseLocation() const override { return mouse; }
    std::shared_ptr<platform::OverlayPanel> makeOverlayPanel(const platform::Rect& contentRect,
                                                             const platform::OverlayCardStyle& style) override;

    std::vector<platform::Screen> displays{{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    std::size_t mainIndex = 0;
    platform::Point mouse{200, 300};
    std::vector<std::weak_ptr<SimOverlayPanel>> overlayPanels;
    std::shared_ptr<platform::Panel> makeLaunchBannerPanel(const platform::Rect& contentRect,
                                                           const platform::LaunchBannerContent& content) override;

    std::optional<platform::Rect> mainVisibleFrame = platform::Rect{0, 25, 1440, 875};
    /// Every panel made, weakly: a panel lives only as long as the program keeps it.
    std::vector<std::weak_ptr<SimPanel>> panels;
    std::vector<platform::LaunchBannerContent> contents;
};

class SimWorkspace : public platform::Workspace {
public:
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleIdentifier) const override;
    bool openApplication(const std::filesystem::path& bundleURL) override;
    bool openTextEditor() override {
        ++textEditorOpens;
        return hasTextEditor;
    }
    bool hasTextEditor = true;
    int textEditorOpens = 0;
    std::map<std::string, std::filesystem::path> installed;
    mutable std::vector<std::string> lookedUp;
    std::vector<std::filesystem::path> opened;

    std::optional<platform::RunningApplication> frontmostApplication() const override;
    std::optional<platform::RunningApplication> runningApplication(std::int32_t pid) const override;
    /// Makes the application frontmost when it runs.
    bool activate(std::int32_t pid) override;
    /// Running applications by process identifier, and which of them is frontmost (0: none).
    std::map<std::int32_t, platform::RunningApplication> running;
    std::int32_t frontmostPID = 0;
    std::vector<std::int32_t> activated;
    /// Adds a running application and makes it frontmost.
    void launch(std::int32_t pid, std::optional<std::string> name, std::optional<std::string> identifier,
                std::vector<std::string> identifiers = {}) {
        running[pid] = {pid, std::move(name), std::move(identifier), std::move(identifiers)};
        frontmostPID = pid;
    }
};

class SimApplication : public platform::Application {
public:
    void setActivationPolicyAccessory() override { accessory = true; }
    void terminate() override { ++terminateRequests; }
    bool accessory = false;
    int terminateRequests = 0;
};

class SimAccessibilityTrust : public platform::AccessibilityTrust {
public:
    bool isProcessTrusted(bool prompt) override {
        if (prompt) ++prompts;
        return trusted;
    }
    bool trusted = false;
    int prompts = 0;
};

/// A HelperPlatform of sim backends, with typed access to them.
struct SimHelperPlatform {
    SimHelperPlatform();
    platform::HelperPlatform platform;
    SimHotkeyRegistrar* hotkeys;
    SimFlagsMonitor* flags;
    SimStatusBar* statusBar;
    SimScreens* screens;
    SimWorkspace* workspace;
    SimApplication* application;
    SimAccessibilityTrust* accessibility;
    SimPasteboard* pasteboard;
    SimKeyEvents* keyEvents;
    SimAccessibility* elements;
};

}  // namespace velmora::helper::sim
