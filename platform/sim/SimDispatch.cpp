/*
 * Runs tasks deterministically in virtual time. Tasks are keyed by (due time, sequence number), so
 * they run in due order and in FIFO order when due times are equal, and the clock jumps to each
 * task's due time instead of passing in real time. SimQueue, SimDispatch and SimClock all work
 * through this one scheduler.
 */
#include "velmora/sim/SimDispatch.hpp"

namespace velmora::sim {

SimScheduler::SimScheduler() = default;

Duration SimScheduler::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t SimScheduler::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void SimScheduler::enqueue(SimQueue* queue, Duration delay, Task task) {
    std::lock_guard lock(mutex_);
    // Negative delays are clamped to zero.
    if (delay < Duration{0}) delay = Duration{0};
    items_.emplace(std::make_pair(now_ + delay, seq_++), Item{queue, std::move(task)});
}

bool SimScheduler::runNextDueBy(Duration limit) {
    Item item;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return false;
        auto it = items_.begin();
        // A task due after the limit stays queued, and time does not move.
        if (it->first.first > limit) return false;
        if (it->first.first > now_) now_ = it->first.first;
        item = std::move(it->second);
        items_.erase(it);
    }
    // The previous queue is saved and restored so that a run nested inside a task reports the
    // right queue afterwards.
    const SimQueue* previous = current_;
    current_ = item.queue;
    item.task();
    current_ = previous;
    return true;
}

void SimScheduler::runUntilIdle() {
    // The limit is fixed on entry, so tasks enqueued with a positive delay wait, while zero-delay
    // ones still run.
    Duration limit = elapsed();
    while (runNextDueBy(limit)) {
    }
}

void SimScheduler::advance(Duration d) {
    Duration limit = elapsed() + d;
    while (runNextDueBy(limit)) {
    }
    std::lock_guard lock(mutex_);
    // Time reaches the limit even when no task was due.
    if (now_ < limit) now_ = limit;
}

SimDispatch::SimDispatch(SimScheduler& scheduler, const std::string& process)
    : scheduler_(scheduler), main_(scheduler, process + ".main"), pool_(scheduler, process + ".pool") {}

std::shared_ptr<platform::Queue> SimDispatch::makeSerialQueue(const std::string& label) {
    return std::make_shared<SimQueue>(scheduler_, label);
}

double SimClock::elapsedSeconds() const {
    return std::chrono::duration<double>(scheduler_.elapsed()).count();
}

double SimClock::uptime() const { return uptimeBase_ + elapsedSeconds(); }

platform::Date SimClock::now() const { return platform::Date::fromUnix(wallBase_ + elapsedSeconds()); }

// The offset makes now() return this date at once and then advance with virtual time.
void SimClock::setNow(platform::Date date) { wallBase_ = date.timeIntervalSince1970() - elapsedSeconds(); }

}  // namespace velmora::sim
