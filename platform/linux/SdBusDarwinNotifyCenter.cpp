/*
 * Sends and receives process-wide named notifications as D-Bus signals on the user's session bus,
 * with the name as the signal's single string argument. Public calls change only the registration
 * table under mutex_ and queue Commands. One worker thread owns the bus, matches_ and every sd-bus
 * call: it performs queued commands in order, then dispatches incoming signals through onSignal
 * and deliver to the callbacks registered for that name. Without a session bus, registrations are
 * still kept and commands still complete, but nothing is sent or received.
 */
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

namespace velmora::linux_backend {

namespace {
// sd-bus and the bus daemon disagree on escapes inside quoted match values, so only names without
// apostrophes and backslashes go into an arg0 rule.
bool fitsArg0Rule(const std::string& name) { return name.find_first_of("'\\") == std::string::npos; }

// Returning 0 lets sd-bus go on to other handlers, so a malformed signal, or one for another name,
// is simply ignored.
int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name) return 0;
    // A rule without arg0 sees every post; each match hands on only its own name.
    auto* match = static_cast<SdBusDarwinNotifyCenter::Match*>(userdata);
    if (match->name == name) match->center->deliver(name);
    return 0;
}

}  // namespace

bool SdBusDarwinNotifyCenter::isValidName(const std::string& name) {
    // Signal arguments must be valid UTF-8 without NUL; names longer than this are no notification.
    if (name.empty() || name.size() > maxNameBytes || name.find('\0') != std::string::npos) return false;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The lead byte gives the sequence length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
        // 4); any other lead byte, such as a stray continuation byte, fails.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > name.size()) return false;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and surrogates: 0xC3 0xA9 gives (0x03 << 6)
        // | 0x29 = 0xE9, at least 0x80, so it passes, while 0xC0 0x80 gives 0 and fails.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool SdBusDarwinNotifyCenter::isObserving(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return observed_.count(name) != 0;
}

SdBusDarwinNotifyCenter::SdBusDarwinNotifyCenter(platform::SystemLog* log) : log_(log) {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        if (log_) log_->log(std::string("Darwin notifications unavailable: no session bus (") + std::strerror(-r) + ")");
    }
    // The eventfd lets other threads wake the worker out of poll; the thread starts even without a
    // bus, so a waiting submit still returns.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

SdBusDarwinNotifyCenter::~SdBusDarwinNotifyCenter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    if (bus_) {
        for (auto& [name, match] : matches_) sd_bus_slot_unref(match.slot);
        sd_bus_flush_close_unref(bus_);
    }
}

bool SdBusDarwinNotifyCenter::isConnected() const { return bus_ != nullptr; }

void SdBusDarwinNotifyCenter::submit(Command command, bool wait) {
    std::promise<void> finished;
    auto future = finished.get_future();
    // finished lives in this stack frame, which holds only because this call blocks on the future
    // until the worker has called done.
    if (wait) command.done = [&finished] { finished.set_value(); };
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands_.push_back(std::move(command));
    }
    std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    if (wait) future.wait();
}

void SdBusDarwinNotifyCenter::addObserver(const void* observer, const std::string& name, Callback callback) {
    if (!isValidName(name)) return;
    bool firstForName;
    {
        std::lock_guard lock(mutex_);
        firstForName = true;
        for (const auto& [key, cb] : registrations_)
            if (key.second == name) firstForName = false;
        registrations_[{observer, name}] = std::move(callback);
    }
    // Wait for the bus daemon to accept the match, so a post made right after this returns is seen.
    if (firstForName) submit({Command::addMatch, name, {}}, true);
}

void SdBusDarwinNotifyCenter::removeObserver(const void* observer, const std::string& name) {
    bool lastForName = false;
    {
        std::lock_guard lock(mutex_);
        if (registrations_.erase({observer, name}) == 0) return;
        lastForName = true;
        for (const auto& [key, cb] : registrations_)
            if (key.second == name) lastForName = false;
    }
    // Not waited for: the worker runs commands in queue order, so a later addMatch for the same
    // name still comes after this removal.
    if (lastForName) submit({Command::removeMatch, name, {}}, false);
}

void SdBusDarwinNotifyCenter::removeEveryObserver(const void* observer) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, cb] : registrations_)
            if (key.first == observer) names.push_back(key.second);
    }
    // The names are copied out first because removeObserver takes mutex_ itself; going through it
    // lets the last observer of each name drop that name's match.
    for (const auto& n : names) removeObserver(observer, n);
}

void SdBusDarwinNotifyCenter::post(const std::string& name) {
    if (!isValidName(name)) return;
    submit({Command::post, name, {}}, false);
}

void SdBusDarwinNotifyCenter::flush() { submit({Command::barrier, {}, {}}, true); }

void SdBusDarwinNotifyCenter::perform(Command& command) {
    if (!bus_) return;
    switch (command.kind) {
    case Command::addMatch: {
        if (matches_.count(command.name)) break;
        std::string rule = std::string("type='signal',path='") + objectPath + "',interface='" + interfaceName +
                           "',member='" + memberName + "'";
        if (fitsArg0Rule(command.name)) rule += ",arg0='" + command.name + "'";
        // The slot's userdata points at this entry, so the entry has to stay in place until its
        // slot is unref'd, which removeMatch does before erasing it.
        Match& match = matches_[command.name];
        match.center = this;
        match.name = command.name;
        int r = sd_bus_add_match(bus_, &match.slot, rule.c_str(), &onSignal, &match);
        if (r < 0) {
            matches_.erase(command.name);
            if (log_) log_->log("Darwin notifications: cannot observe " + command.name + ": " + std::strerror(-r));
        } else {
            std::lock_guard lock(mutex_);
            observed_.insert(command.name);
        }
        break;
    }
    case Command::removeMatch: {
        auto it = matches_.find(command.name);
        if (it != matches_.end()) {
            sd_bus_slot_unref(it->second.slot);
            matches_.erase(it);
            std::lock_guard lock(mutex_);
            observed_.erase(command.name);
        }
        break;
    }
    case Command::post: {
        int r = sd_bus_emit_signal(bus_, objectPath, interfaceName, memberName, "s", command.name.c_str());
        if (r < 0 && log_) log_->log("Darwin notifications: cannot post " + command.name + ": " + std::strerror(-r));
        break;
    }
    case Command::barrier:
        sd_bus_flush(bus_);
        break;
    }
}

void SdBusDarwinNotifyCenter::deliver(const std::string& name) {
    std::vector<std::pair<const void*, Callback>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, cb] : registrations_)
            if (key.second == name) targets.emplace_back(key.first, cb);
    }
    // Callbacks are copied and then called after the lock is released, on the worker thread, so a
    // callback may call post or removeObserver without blocking on mutex_.
    for (auto& [observer, cb] : targets) cb(observer, name);
}

void SdBusDarwinNotifyCenter::run() {
    for (;;) {
        std::deque<Command> batch;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole queue in one swap leaves mutex_ free while perform runs, which
            // matters because perform locks it for observed_.
            batch.swap(commands_);
            stopping = stopping_;
        }
        for (auto& c : batch) {
            perform(c);
            if (c.done) c.done();
        }
        if (stopping) {
            // Commands queued before stopping_ was set are in this batch; the flush sends their
            // posts before the destructor closes the bus.
            if (bus_) sd_bus_flush(bus_);
            return;
        }
        if (bus_) {
            // Each call handles at most one message and returns a positive value while it did
            // work; looping until 0 drains what has arrived, running onSignal along the way.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
        }

        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        if (bus_) {
            fds[1].fd = sd_bus_get_fd(bus_);
            int events = sd_bus_get_events(bus_);
            fds[1].events = static_cast<short>(events < 0 ? 0 : events);
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
                // sd-bus gives an absolute CLOCK_MONOTONIC deadline in microseconds, which is
                // rounded up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 = 2 ms,
                // so poll never wakes early, and a passed deadline polls with 0.
                timeoutMs = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
            }
        }
        poll(fds, bus_ ? 2 : 1, timeoutMs);
        // Reading an eventfd returns the summed count and resets it, so several writes since the
        // last pass cost a single wake-up.
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            (void)!read(wakeFd_, &v, sizeof v);
        }
    }
}

}  // namespace velmora::linux_backend
