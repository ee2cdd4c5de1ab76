#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DictationDriver.hpp"
#include "HelperLog.hpp"
#include "HelperStatus.hpp"
#include "HotkeyManager.hpp"
#include "DictationOverlay.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "TextInsertion.hpp"
#include "velmora/helper/platform/HelperPlatform.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora::helper {

/// What the delegate is built on; everything here outlives it.
struct AppDelegateServices {
    velmora::platform::Platform& system;
    platform::HelperPlatform& desktop;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<HelperStatusWriter> status;
    std::shared_ptr<TextInsertion> inserter;
    OverlayFactory makeOverlay;
};

/// The helper's application delegate: the launch sequence, the status menu, the hotkey and dictation
/// handlers, the two notifications from the app, and termination. Main thread only. Closures it
/// hands to longer-lived objects hold it weakly.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr const char* primaryAppIdentifier = "com.vostrand.Velmora";
    static constexpr const char* mainAppIdentifier = "com.vostrand.VelmoraiOS";
    static constexpr double statusInterval = 2.0;
    static constexpr double bannerSeconds = 4.0;

    static std::shared_ptr<AppDelegate> create(AppDelegateServices services,
                                               std::unique_ptr<DictationDriver> dictation);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    platform::Menu buildMenu();
    void menuDictate();
    void menuOpenApp();
    void menuQuit();

    void beginDictation();
    void showLaunchBanner();
    void requestStartupPermissions();

    HotkeyManager& hotkey() { return hotkey_; }
    DictationDriver& dictation() { return *dictation_; }
    platform::StatusItem* statusItem() const { return statusItem_.get(); }
    std::shared_ptr<DictationOverlay> overlay() const { return overlay_; }

    // The closures installed in other objects; each holds the delegate weakly.
    static std::function<void()> handleHotkeyPress(std::weak_ptr<AppDelegate> delegate, std::shared_ptr<HelperLog> log);
    static std::function<void()> handleHotkeyRelease(std::weak_ptr<AppDelegate> delegate,
                                                     std::shared_ptr<HelperLog> log);
    static DictationDriver::TextHandler handlePartialText(std::weak_ptr<AppDelegate> delegate);
    /// Still inserts the text once the delegate is gone.
    static DictationDriver::TextHandler handleFinalText(std::weak_ptr<AppDelegate> delegate,
                                                             std::shared_ptr<HelperLog> log,
                                                             std::shared_ptr<TextInsertion> inserter);
    static DictationDriver::TextHandler handleDictationError(std::weak_ptr<AppDelegate> delegate,
                                                                  std::shared_ptr<HelperLog> log);
    static std::function<void()> handleHotkeyChanged(std::weak_ptr<AppDelegate> delegate,
                                                     std::shared_ptr<HelperLog> log);
    /// Needs no delegate.
    static std::function<void()> runTestPaste(AppDelegateServices services);

private:
    /// The test line's capture and insertion, once an application other than `before` (the one in
    /// front when the editor was asked for) is in front, or after `polls` more looks.
    static void insertTestLineOnceTheEditorIsInFront(AppDelegateServices services, std::optional<std::int32_t> before,
                                                     int polls);
    AppDelegate(AppDelegateServices services, std::unique_ptr<DictationDriver> dictation);

    AppDelegateServices services_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    HotkeyManager hotkey_;
    std::unique_ptr<DictationDriver> dictation_;
    std::shared_ptr<DictationOverlay> overlay_;
    std::unique_ptr<DarwinNotificationCenter> notifications_;
    std::unique_ptr<velmora::platform::TimerSource> statusTimer_;
};

/// User-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t characterCount(const std::string& text);

}  // namespace velmora::helper
