#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {

using Duration = std::chrono::nanoseconds;
using Task = std::function<void()>;

/// Seconds as a Duration: `seconds(0.18)`.
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr Duration milliseconds(long long ms) { return std::chrono::milliseconds(ms); }

/// Somewhere work runs: the main queue, the shared task pool, or a serial background queue.
class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Task task) = 0;
    virtual void asyncAfter(Duration delay, Task task) = 0;
    /// True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
    virtual std::string label() const = 0;
};

/// A repeating timer on a queue. The first tick comes one interval after start; ticks keep their
/// schedule (no drift). Cancelling, or destroying the source, stops further ticks, including one
/// already queued.
class TimerSource {
public:
    TimerSource(Queue& queue, Duration interval, Task handler);
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    void start();
    /// Starts with the first tick `firstDelay` from now (zero: at once, still asynchronously).
    void start(Duration firstDelay);
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state, Duration delay);
    std::shared_ptr<State> state_;
};

class Dispatch {
public:
    virtual ~Dispatch() = default;
    virtual Queue& main() = 0;
    /// The shared concurrent task pool.
    virtual Queue& pool() = 0;
    /// A new serial queue; tasks run one at a time in order.
    virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& label) = 0;
};

}  // namespace velmora::platform
