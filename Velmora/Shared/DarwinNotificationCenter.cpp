/*
 * Relays cross-process named notifications to at most one closure per name and runs each closure
 * later on the main queue. observe registers a platform callback that holds only a weak pointer to
 * self_ and the queue. notificationCallback hands each name to the main queue, where handle looks
 * up the closure by name and runs it. The destructor unregisters and then resets self_, so any hop
 * that is still queued finds the instance gone.
 */
#include "DarwinNotificationCenter.hpp"

#include "velmora/platform/Platform.hpp"

namespace velmora {

// The instance is deliberately never deleted.
DarwinNotificationCenter& DarwinNotificationCenter::shared() {
    // Lives as long as the process: a program tears its platform down before static objects go, and
    // this one must not reach into it then.
    static auto* instance = new DarwinNotificationCenter(*platform::Platform::current().darwin,
                                                         platform::Platform::current().dispatch->main());
    return *instance;
}

DarwinNotificationCenter::DarwinNotificationCenter(platform::DarwinNotifyCenter& center, platform::Queue& mainQueue)
    : center_(center), main_(mainQueue), self_(std::make_shared<DarwinNotificationCenter*>(this)) {}

DarwinNotificationCenter::~DarwinNotificationCenter() {
    // Unregistering comes first, so no new platform callbacks start for this instance.
    center_.removeEveryObserver(this);
    // Clearing self_ makes the weak pointers held by queued hops expire, so those hops skip handle
    // instead of touching a destroyed object.
    self_.reset();
}

void DarwinNotificationCenter::observe(const std::string& name, std::function<void()> callback) {
    // Dropping the old registration first means that observing the same name twice leaves one
    // platform registration, not two.
    center_.removeObserver(this, name);
    callbacks_[name] = std::move(callback);
    // The callback holds a weak pointer, not `this`, so a notification that arrives after
    // destruction does nothing.
    std::weak_ptr<DarwinNotificationCenter*> weak = self_;
    platform::Queue* mainQueue = &main_;
    center_.addObserver(this, name, [weak, mainQueue](const void* observer, const std::string& n) {
        notificationCallback(weak, *mainQueue, observer, n);
    });
}

void DarwinNotificationCenter::post(const std::string& name) { center_.post(name); }

void DarwinNotificationCenter::removeAllObservers() {
    center_.removeEveryObserver(this);
    callbacks_.clear();
}

void DarwinNotificationCenter::handle(const std::string& name) {
    auto it = callbacks_.find(name);
    if (it == callbacks_.end()) return;
    // Copy: the closure may observe or remove observers itself.
    auto callback = it->second;
    callback();
}

void DarwinNotificationCenter::notificationCallback(const std::weak_ptr<DarwinNotificationCenter*>& instance,
                                                    platform::Queue& mainQueue, const void* observer,
                                                    const std::string& name) {
    // A notification with a null observer or an empty name is dropped before it reaches the main
    // queue.
    if (!observer || name.empty()) return;
    // The name is copied into the queued closure because the reference passed in may not outlive
    // this call.
    mainQueue.async([instance, name] {
        auto self = instance.lock();
        if (self && *self) (*self)->handle(name);
    });
}

}  // namespace velmora
