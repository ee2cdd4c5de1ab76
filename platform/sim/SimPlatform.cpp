/*
 * Builds the shared simulated world and one process's platform services. SimWorld is shared by
 * every process: it holds defaults domains, looked up by name, the attached Darwin notify centers
 * and a log of posted names. SimPlatform creates the services for one process, hands ownership to
 * platform::Platform and keeps raw pointers for tests. A Darwin notification travels from post to
 * SimWorld::broadcast, then to every center's deliver, and reaches the matching observers later on
 * each center's queue.
 */
#include "velmora/sim/SimPlatform.hpp"

#include <algorithm>

namespace velmora::sim {

std::optional<platform::DefaultsValue> SimDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

platform::WriteFailure SimDefaults::set(const std::string& key, const platform::DefaultsValue& value) {
    std::lock_guard lock(mutex_);
    // While writes fail, the refusal is counted, the description is returned and nothing is
    // stored.
    if (failure_) return ++refused_, failure_;
    values_[key] = value;
    ++writes_;
    return std::nullopt;
}

platform::WriteFailure SimDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (failure_) return ++refused_, failure_;
    values_.erase(key);
    ++writes_;
    return std::nullopt;
}

// change runs while the lock is held, so its read-modify-write is not interleaved with other calls
// on this domain. Returning nullopt removes the key, and either way it counts as one write.
platform::WriteFailure SimDefaults::update(
    const std::string& key,
    const std::function<std::optional<platform::DefaultsValue>(std::optional<platform::DefaultsValue>)>& change) {
    std::lock_guard lock(mutex_);
    if (failure_) return ++refused_, failure_;
    std::optional<platform::DefaultsValue> current;
    if (auto it = values_.find(key); it != values_.end()) current = it->second;
    auto next = change(std::move(current));
    if (next)
        values_[key] = std::move(*next);
    else
        values_.erase(key);
    ++writes_;
    return std::nullopt;
}

void SimDefaults::failWrites(std::optional<std::string> why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
}

std::size_t SimDefaults::refusedWrites() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::size_t SimDefaults::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::shared_ptr<SimDefaults> SimWorld::domain(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Domains are created on first use and shared by name, so two processes opening the same
    // domain see each other's writes.
    auto& d = domains_[name];
    if (!d) d = std::make_shared<SimDefaults>(name);
    return d;
}

void SimWorld::attach(SimDarwinNotifyCenter* center) {
    std::lock_guard lock(mutex_);
    centers_.push_back(center);
}

void SimWorld::detach(SimDarwinNotifyCenter* center) {
    std::lock_guard lock(mutex_);
    centers_.erase(std::remove(centers_.begin(), centers_.end(), center), centers_.end());
}

void SimWorld::broadcast(const std::string& name) {
    std::vector<SimDarwinNotifyCenter*> centers;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(name);
        // Centers are copied under the lock and called after it is released. The name is logged
        // even when no center is attached, and the poster's own center receives it too.
        centers = centers_;
    }
    for (auto* c : centers) c->deliver(name);
}

std::vector<std::string> SimWorld::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::shared_ptr<platform::Defaults> SimDefaultsStore::suite(const std::string& name) {
    // Names in unopenableSuites return null instead of a domain.
    if (world_.unopenableSuites.count(name)) return nullptr;
    return world_.domain(name);
}

SimDarwinNotifyCenter::SimDarwinNotifyCenter(SimWorld& world, const std::string& process)
    : world_(world), deliveryQueue_(std::make_shared<SimQueue>(world.scheduler, process + ".darwin")) {
    // Attaching here and detaching in the destructor keep the world's list limited to centers that
    // still exist.
    world_.attach(this);
}

SimDarwinNotifyCenter::~SimDarwinNotifyCenter() { world_.detach(this); }

void SimDarwinNotifyCenter::addObserver(const void* observer, const std::string& name, Callback callback) {
    std::lock_guard lock(mutex_);
    // One callback is kept per (observer, name) pair; registering again replaces it.
    registrations_[{observer, name}] = std::move(callback);
}

void SimDarwinNotifyCenter::removeObserver(const void* observer, const std::string& name) {
    std::lock_guard lock(mutex_);
    registrations_.erase({observer, name});
}

void SimDarwinNotifyCenter::removeEveryObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const auto& kv) { return kv.first.first == observer; });
}

void SimDarwinNotifyCenter::post(const std::string& name) { world_.broadcast(name); }

void SimDarwinNotifyCenter::deliver(const std::string& name) {
    // Like the real bus, delivery happens later on the center's own thread, not on the poster's stack.
    // A registration removed before delivery runs gets nothing, and so does a process that has
    // ended in the meantime.
    deliveryQueue_->async([this, alive = std::weak_ptr<void>(lifetime_), name] {
        // The task can run after the center has been destroyed; the expired lifetime_ token makes
        // it return before touching this.
        if (alive.expired()) return;
        // Targets are copied under the lock and called after it is released, so callbacks may add
        // or remove observers.
        std::vector<std::pair<const void*, Callback>> targets;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, cb] : registrations_)
                if (key.second == name) targets.emplace_back(key.first, cb);
        }
        for (auto& [observer, cb] : targets) cb(observer, name);
    });
}

std::size_t SimDarwinNotifyCenter::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

SimContainers::SimContainers(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::filesystem::path> SimContainers::containerURL(const std::string& groupIdentifier) {
    // Returns nullopt when hasGroupContainer is off. Directory creation errors are ignored, and
    // the path is returned anyway.
    if (!hasGroupContainer) return std::nullopt;
    auto p = root_ / "containers" / groupIdentifier;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}

bool SimUrlOpener::open(const std::string& url) {
    // Every URL is recorded, handled or not. The scheme is the text before the first colon, so
    // "x:y" checks "x".
    opened.push_back(url);
    auto colon = url.find(':');
    return colon != std::string::npos && handledSchemes.count(url.substr(0, colon)) > 0;
}

void SimSystemLog::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> SimSystemLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void SimPermissions::requestRecordPermission(std::function<void(bool)> answer) {
    // The answer is given synchronously, and the stored state is updated before the callback runs.
    record = recordAnswer ? platform::RecordPermission::granted : platform::RecordPermission::denied;
    answer(recordAnswer);
}

void SimPermissions::requestSpeechAuthorization(std::function<void(platform::SpeechAuthorization)> answer) {
    speech = speechAnswer;
    answer(speechAnswer);
}

SimPlatform::SimPlatform(SimWorld& w, std::filesystem::path root, const std::string& process,
                         const std::string& standardDomain)
    : world(w), platform_(std::make_unique<platform::Platform>()) {
    // The bundle path is computed before root is moved into SimContainers.
    auto bundleURL = root / "bundle" / (process + ".app");
    auto d = std::make_unique<SimDispatch>(world.scheduler, process);
    auto c = std::make_unique<SimClock>(world.scheduler);
    auto ct = std::make_unique<SimContainers>(std::move(root));
    auto df = std::make_unique<SimDefaultsStore>(world, standardDomain);
    auto dn = std::make_unique<SimDarwinNotifyCenter>(world, process);
    auto u = std::make_unique<SimUrlOpener>();
    auto l = std::make_unique<SimSystemLog>();
    auto p = std::make_unique<SimPermissions>();
    // The HTTP client and the speech factory run completions on the dispatch pool, so dispatch is
    // built first.
    auto h = std::make_unique<SimHttpClient>(d->pool());
    auto b = std::make_unique<SimBundle>(std::move(bundleURL), standardDomain);
    dispatch = d.get();
    clock = c.get();
    containers = ct.get();
    defaults = df.get();
    darwin = dn.get();
    urls = u.get();
    systemLog = l.get();
    permissions = p.get();
    auto au = std::make_unique<SimAudioFactory>();
    auto sp = std::make_unique<SimSpeechEngineFactory>(d->pool());
    audio = au.get();
    speech = sp.get();
    http = h.get();
    bundle = b.get();
    platform_->dispatch = std::move(d);
    platform_->clock = std::move(c);
    platform_->containers = std::move(ct);
    platform_->defaults = std::move(df);
    platform_->darwin = std::move(dn);
    platform_->notifications = std::make_unique<platform::NotificationCenter>();
    notifications = platform_->notifications.get();
    // Moving the unique_ptr into platform_ does not move the object, so the dispatch pointer is
    // still valid here.
    recognizerQueue = dispatch->makeSerialQueue(process + ".speech");
    auto rz = std::make_unique<SimSpeechRecognizerFactory>(*recognizerQueue);
    recognizers = rz.get();
    platform_->recognizers = std::move(rz);
    auto as = std::make_unique<SimAudioSession>();
    // Power state posts to the notification center that platform_ has just created.
    auto ps = std::make_unique<SimPowerState>(*notifications);
    audioSession = as.get();
    powerState = ps.get();
    platform_->audioSession = std::move(as);
    platform_->powerState = std::move(ps);
    platform_->urls = std::move(u);
    auto running = std::make_unique<SimRunningApplications>();
    runningApplications = running.get();
    platform_->runningApplications = std::move(running);
    platform_->systemLog = std::move(l);
    platform_->permissions = std::move(p);
    platform_->http = std::move(h);
    platform_->bundle = std::move(b);
    platform_->audio = std::move(au);
    platform_->speech = std::move(sp);
}

}  // namespace velmora::sim
