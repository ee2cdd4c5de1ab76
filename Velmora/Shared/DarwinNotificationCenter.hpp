#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "velmora/platform/DarwinNotifyCenter.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora {

/// Cross-process named notifications with at most one closure per name; closures always run
/// asynchronously on the main queue.
class DarwinNotificationCenter {
public:
    static constexpr const char* startDictationNotification = "com.vostrand.VelmoraiOS.startDictation";
    static constexpr const char* stopDictationNotification = "com.vostrand.VelmoraiOS.stopDictation";
    static constexpr const char* cancelDictationNotification = "com.vostrand.VelmoraiOS.cancelDictation";
    static constexpr const char* recordingStartedNotification = "com.vostrand.VelmoraiOS.recordingStarted";
    static constexpr const char* recordingFailedNotification = "com.vostrand.VelmoraiOS.recordingFailed";
    static constexpr const char* transcriptReadyNotification = "com.vostrand.VelmoraiOS.transcriptReady";
    static constexpr const char* hotkeyChangedNotification = "com.vostrand.VelmoraMac.hotkeyChanged";
    static constexpr const char* testPasteNotification = "com.vostrand.VelmoraMac.testPaste";

    /// The process-wide instance on the installed platform.
    static DarwinNotificationCenter& shared();

    DarwinNotificationCenter(platform::DarwinNotifyCenter& center, platform::Queue& mainQueue);
    ~DarwinNotificationCenter();
    DarwinNotificationCenter(const DarwinNotificationCenter&) = delete;
    DarwinNotificationCenter& operator=(const DarwinNotificationCenter&) = delete;

    /// Main thread. Replaces any closure for the name; a name has one registration at most.
    void observe(const std::string& name, std::function<void()> callback);
    /// Any thread.
    void post(const std::string& name);
    /// Main thread. Removes every registration and closure of this instance.
    void removeAllObservers();
    /// Main thread. Runs the closure for the name, if any.
    void handle(const std::string& name);

    /// What the notify center calls, on its own thread: hands the name to the main queue.
    static void notificationCallback(const std::weak_ptr<DarwinNotificationCenter*>& instance,
                                     platform::Queue& mainQueue, const void* observer, const std::string& name);

    bool isObserving(const std::string& name) const { return callbacks_.count(name) > 0; }

private:
    platform::DarwinNotifyCenter& center_;
    platform::Queue& main_;
    std::map<std::string, std::function<void()>> callbacks_;
    // Lets callbacks that are already on their way find out that this instance is gone.
    std::shared_ptr<DarwinNotificationCenter*> self_;
};

}  // namespace velmora
