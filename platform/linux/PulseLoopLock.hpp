#pragma once

#include <pulse/thread-mainloop.h>

namespace velmora::linux_backend {

/// Holds a PulseAudio threaded mainloop's lock for a scope, unless the caller runs on the loop's own
/// thread (which already holds it) or there is no loop.
class PulseLoopLock {
public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop)
        : loop_(loop && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLoopLock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace velmora::linux_backend
