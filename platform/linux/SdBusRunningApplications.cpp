/*
 * Answers whether a D-Bus name currently has an owner by asking the session bus daemon's
 * NameHasOwner. It uses one connection that is opened on first use and shared under mutex_, and
 * any failure answers false.
 */
#include "velmora/linux/SdBusRunningApplications.hpp"

#include <systemd/sd-bus.h>

namespace velmora::linux_backend {

SdBusRunningApplications::~SdBusRunningApplications() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool SdBusRunningApplications::isRunning(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    if (!bus_) {
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return false;
        }
        sd_bus_set_method_call_timeout(bus_, 500'000);  // µs
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", identifier.c_str());
    // A set error means the daemon sent an error reply; a failure without one lies in the
    // connection itself, which is then dropped and reopened on the next call.
    const bool transportFailed = r < 0 && !sd_bus_error_is_set(&error);
    sd_bus_error_free(&error);
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    if (transportFailed || !sd_bus_is_open(bus_)) {
        // The connection is gone (the bus restarted); the next question opens a new one.
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
    return r >= 0 && owned != 0;
}

}  // namespace velmora::linux_backend
