#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmora/platform/Platform.hpp"
#include "velmora/sim/SimAudioFactory.hpp"
#include "velmora/sim/SimAudioSession.hpp"
#include "velmora/sim/SimBundle.hpp"
#include "velmora/sim/SimDispatch.hpp"
#include "velmora/sim/SimHttpClient.hpp"
#include "velmora/sim/SimSpeechEngine.hpp"
#include "velmora/sim/SimSpeechRecognizer.hpp"

namespace velmora::sim {

/// One defaults domain kept in memory; shared by every simulated process that opens it.
class SimDefaults : public platform::Defaults {
public:
    explicit SimDefaults(std::string domain) : domain_(std::move(domain)) {}
    std::string domain() const override { return domain_; }
    std::optional<platform::DefaultsValue> object(const std::string& key) const override;
    platform::WriteFailure set(const std::string& key, const platform::DefaultsValue& value) override;
    platform::WriteFailure remove(const std::string& key) override;
    platform::WriteFailure update(
        const std::string& key,
        const std::function<std::optional<platform::DefaultsValue>(std::optional<platform::DefaultsValue>)>& change)
        override;
    bool contains(const std::string& key) const { return object(key).has_value(); }
    /// Writes that landed.
    std::size_t writes() const;
    /// From now on every write fails with `why` and changes nothing (a full disk), until nullopt.
    void failWrites(std::optional<std::string> why);
    /// Writes refused since the domain was made.
    std::size_t refusedWrites() const;

private:
    std::string domain_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::size_t refused_ = 0;
    std::map<std::string, platform::DefaultsValue> values_;
    std::size_t writes_ = 0;
};

class SimDarwinNotifyCenter;

/// The machine that simulated processes share: virtual time, defaults domains, the notification bus.
class SimWorld {
public:
    SimScheduler scheduler;

    std::shared_ptr<SimDefaults> domain(const std::string& name);
    /// Suites that refuse to open (as with a missing app group).
    std::set<std::string> unopenableSuites;

    // Darwin bus
    void attach(SimDarwinNotifyCenter* center);
    void detach(SimDarwinNotifyCenter* center);
    void broadcast(const std::string& name);
    std::vector<std::string> posted() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SimDefaults>> domains_;
    std::vector<SimDarwinNotifyCenter*> centers_;
    std::vector<std::string> posted_;
};

class SimDefaultsStore : public platform::DefaultsStore {
public:
    SimDefaultsStore(SimWorld& world, std::string standardDomain)
        : world_(world), standardDomain_(std::move(standardDomain)) {}
    std::shared_ptr<platform::Defaults> suite(const std::string& name) override;
    std::shared_ptr<platform::Defaults> standard() override { return world_.domain(standardDomain_); }

private:
    SimWorld& world_;
    std::string standardDomain_;
};

class SimDarwinNotifyCenter : public platform::DarwinNotifyCenter {
public:
    SimDarwinNotifyCenter(SimWorld& world, const std::string& process);
    ~SimDarwinNotifyCenter() override;
    void addObserver(const void* observer, const std::string& name, Callback callback) override;
    void removeObserver(const void* observer, const std::string& name) override;
    void removeEveryObserver(const void* observer) override;
    void post(const std::string& name) override;
    /// Called by the world for every post anywhere.
    void deliver(const std::string& name);
    std::size_t registrations() const;

private:
    SimWorld& world_;
    std::shared_ptr<SimQueue> deliveryQueue_;
    mutable std::mutex mutex_;
    std::map<std::pair<const void*, std::string>, Callback> registrations_;
    // Deliveries still queued when this center goes away find it expired.
    std::shared_ptr<void> lifetime_ = std::make_shared<int>(0);
};

/// A folder tree under a temporary root standing in for the user's home and containers.
class SimContainers : public platform::Containers {
public:
    explicit SimContainers(std::filesystem::path root);
    std::optional<std::filesystem::path> containerURL(const std::string& groupIdentifier) override;
    std::filesystem::path homeDirectory() override { return root_ / "home"; }
    std::filesystem::path documentsDirectory() override { return root_ / "home" / "Documents"; }
    std::filesystem::path preferencesDirectory() override { return root_ / "preferences"; }
    bool hasGroupContainer = true;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

class SimUrlOpener : public platform::UrlOpener {
public:
    bool open(const std::string& url) override;
    std::vector<std::string> opened;
    std::set<std::string> handledSchemes{"https", "http", "file"};
};

/// The programs a test says are running, by identifier.
class SimRunningApplications : public platform::RunningApplications {
public:
    bool isRunning(const std::string& identifier) override { return running.count(identifier) > 0; }
    std::set<std::string> running;
};

class SimSystemLog : public platform::SystemLog {
public:
    void log(const std::string& line) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SimPermissions : public platform::Permissions {
public:
    platform::RecordPermission record = platform::RecordPermission::undetermined;
    platform::SpeechAuthorization speech = platform::SpeechAuthorization::notDetermined;
    bool recordAnswer = true;
    platform::SpeechAuthorization speechAnswer = platform::SpeechAuthorization::authorized;

    platform::RecordPermission recordPermission() const override { return record; }
    void requestRecordPermission(std::function<void(bool)> answer) override;
    platform::SpeechAuthorization speechAuthorizationStatus() const override { return speech; }
    void requestSpeechAuthorization(std::function<void(platform::SpeechAuthorization)> answer) override;
};

/// One simulated process: a Platform whose backends are the sim ones, with typed access to them.
class SimPlatform {
public:
    SimPlatform(SimWorld& world, std::filesystem::path root, const std::string& process = "app",
                const std::string& standardDomain = "com.vostrand.VelmoraiOS");

    platform::Platform& platform() { return *platform_; }
    /// Hands the platform over (for Platform::install); the typed pointers stay valid.
    std::unique_ptr<platform::Platform> release() { return std::move(platform_); }

    SimWorld& world;
    SimDispatch* dispatch;
    SimClock* clock;
    SimContainers* containers;
    SimDefaultsStore* defaults;
    SimDarwinNotifyCenter* darwin;
    SimUrlOpener* urls;
    SimRunningApplications* runningApplications;
    SimSystemLog* systemLog;
    SimPermissions* permissions;
    SimHttpClient* http;
    SimBundle* bundle;
    SimAudioFactory* audio;
    SimSpeechEngineFactory* speech;
    SimSpeechRecognizerFactory* recognizers;
    /// Where the recognisers call their handlers.
    std::shared_ptr<platform::Queue> recognizerQueue;
    SimAudioSession* audioSession;
    SimPowerState* powerState;
    platform::NotificationCenter* notifications;

private:
    std::unique_ptr<platform::Platform> platform_;
};

}  // namespace velmora::sim
