/*
 * Reports whether the power-profiles daemon's active profile is "power-saver", and posts a
 * notification when that changes. The constructor opens its own bus, subscribes to property and
 * owner changes for each daemon name, reads the profile once and starts `run` on a thread. Every
 * matching signal only sets `dirty_`, and `run` does the rereading. The destructor sets
 * `stopping_` and writes to the eventfd to wake the thread's poll before joining it.
 */
#include "velmora/linux/PowerProfilesState.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace velmora::linux_backend {

namespace {

struct Daemon {
    const char* name;
    const char* path;
};
// The daemon's current name first, then the one older releases use.
constexpr Daemon daemons[] = {{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
                              {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}};

// userdata is `dirty_`, so a matching signal only asks `run` to reread the profile.
int markDirty(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<std::atomic<bool>*>(userdata)->store(true);
    return 0;
}

}  // namespace

PowerProfilesState::PowerProfilesState(platform::NotificationCenter& center, Bus bus) : center_(center) {
    const int r = bus == Bus::system ? sd_bus_open_system(&bus_) : sd_bus_open_user(&bus_);
    // Without a bus, no match, read, eventfd or thread is set up; the destructor then has nothing
    // to join.
    if (r < 0) {
        bus_ = nullptr;
        return;
    }
    sd_bus_set_method_call_timeout(bus_, 1'000'000);  // µs: a daemon that hangs must not hold us up
    for (const auto& d : daemons) {
        const std::string properties = std::string("type='signal',interface='org.freedesktop.DBus.Properties',"
                                                   "member='PropertiesChanged',path='") +
                                       d.path + "',arg0='" + d.name + "'";
        const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                                              "arg0='") +
                                  d.name + "'";
        // A null slot leaves the match attached to the bus for as long as the bus lives.
        sd_bus_add_match(bus_, nullptr, properties.c_str(), markDirty, &dirty_);
        sd_bus_add_match(bus_, nullptr, owner.c_str(), markDirty, &dirty_);
    }
    // The profile is read before the thread starts, so the first change is compared against a real
    // starting state.
    on_ = readProfile();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

PowerProfilesState::~PowerProfilesState() {
    if (thread_.joinable()) {
        // The flag is set before the wake-up write, so the woken loop sees it and exits.
        stopping_ = true;
        std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool PowerProfilesState::readProfile() {
    for (const auto& d : daemons) {
        char* profile = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The interface name equals the bus name here. A failure, such as the daemon being absent,
        // tries the next name; if no name answers, the result is false.
        const int r = sd_bus_get_property_string(bus_, d.name, d.path, d.name, "ActiveProfile", &error, &profile);
        sd_bus_error_free(&error);
        if (r < 0) continue;
        const bool saver = profile && std::string(profile) == "power-saver";
        std::free(profile);
        return saver;
    }
    return false;
}

void PowerProfilesState::run() {
    while (!stopping_) {
        // Dispatching every queued message runs `markDirty` before `dirty_` is checked.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        if (dirty_.exchange(false)) {
            const bool now = readProfile();
            if (now != on_.exchange(now)) center_.post(PowerState::powerStateDidChangeNotification);
            continue;  // the reads may have queued more messages
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {sd_bus_get_fd(bus_), 0, 0}};
        const int events = sd_bus_get_events(bus_);
        fds[1].events = static_cast<short>(events < 0 ? 0 : events);
        int timeoutMs = -1;
        std::uint64_t until = 0;
        // The deadline is absolute CLOCK_MONOTONIC µs; UINT64_MAX means none, so poll waits
        // without limit.
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const std::uint64_t now =
                static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
            // This rounds up to whole milliseconds, e.g. 1500 µs left becomes 2 ms, so poll never
            // wakes before the deadline and spins.
            timeoutMs = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
        }
        poll(fds, 2, timeoutMs);
    }
}

}  // namespace velmora::linux_backend
