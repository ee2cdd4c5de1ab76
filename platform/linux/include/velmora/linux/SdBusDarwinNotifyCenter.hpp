#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "velmora/platform/DarwinNotifyCenter.hpp"
#include "velmora/platform/SystemLog.hpp"

struct sd_bus;
struct sd_bus_slot;

namespace velmora::linux_backend {

/// Named notifications over the D-Bus session bus. A post is the signal
///   path /com/vostrand/Velmora/DarwinNotify, interface com.vostrand.Velmora.DarwinNotify,
///   member Post, one string argument: the name
/// and observing a name is a match rule on that signal with arg0 = the name, so the bus daemon
/// sends each process only the names it observes (itself included). A name with an apostrophe or a
/// backslash cannot be written into a rule that both sd-bus and the bus daemon read alike, so it is
/// observed with a rule on the signal alone and picked out here. One thread owns the connection;
/// callbacks run on it.
class SdBusDarwinNotifyCenter : public platform::DarwinNotifyCenter {
public:
    static constexpr const char* objectPath = "/com/vostrand/Velmora/DarwinNotify";
    static constexpr const char* interfaceName = "com.vostrand.Velmora.DarwinNotify";
    static constexpr const char* memberName = "Post";

    explicit SdBusDarwinNotifyCenter(platform::SystemLog* log);
    /// Sends every post that was accepted before it returns.
    ~SdBusDarwinNotifyCenter() override;

    void addObserver(const void* observer, const std::string& name, Callback callback) override;
    void removeObserver(const void* observer, const std::string& name) override;
    void removeEveryObserver(const void* observer) override;
    void post(const std::string& name) override;

    bool isConnected() const;
    /// The longest name posted or observed, in bytes.
    static constexpr std::size_t maxNameBytes = 1024;
    /// A name that can travel: 1 to `maxNameBytes` bytes of UTF-8 without NUL. Others are ignored.
    static bool isValidName(const std::string& name);
    /// True once the bus daemon has accepted the match rule for `name`.
    bool isObserving(const std::string& name) const;
    /// Blocks until every post accepted so far has been handed to the bus daemon.
    void flush();
    /// Runs the callbacks registered for `name`; called on the bus thread when a post arrives.
    void deliver(const std::string& name);

    /// One match rule on the bus, for one observed name.
    struct Match {
        SdBusDarwinNotifyCenter* center;
        std::string name;
        sd_bus_slot* slot = nullptr;
    };

private:
    struct Command {
        enum Kind { addMatch, removeMatch, post, barrier } kind;
        std::string name;
        std::function<void()> done;
    };
    void run();
    void perform(Command& command);
    void submit(Command command, bool wait);

    platform::SystemLog* log_;
    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::deque<Command> commands_;
    bool stopping_ = false;
    std::map<std::pair<const void*, std::string>, Callback> registrations_;

    // Owned by the bus thread only. Map nodes stay put, so a Match can be its slot's user data.
    std::map<std::string, Match> matches_;
    std::set<std::string> observed_;  // names whose match the bus daemon accepted (guarded by mutex_)
};

}  // namespace velmora::linux_backend
