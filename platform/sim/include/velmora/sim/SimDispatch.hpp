#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/platform/Clock.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora::sim {

using platform::Duration;
using platform::Task;

class SimQueue;

/// Virtual time for a whole simulated world. Every queue's work runs on the test's thread, in the
/// order of its due time (ties in the order posted), only when the test lets time pass.
class SimScheduler {
public:
    SimScheduler();

    Duration elapsed() const;
    /// Runs every task due now, including those that the tasks themselves queue for now.
    void runUntilIdle();
    /// Lets `d` of virtual time pass, running each task at its due time.
    void advance(Duration d);
    void advanceSeconds(double s) { advance(platform::seconds(s)); }
    /// Number of tasks still waiting (due now or later).
    std::size_t pending() const;

    void enqueue(SimQueue* queue, Duration delay, Task task);
    const SimQueue* current() const { return current_; }

private:
    struct Item {
        SimQueue* queue;
        Task task;
    };
    bool runNextDueBy(Duration limit);

    mutable std::mutex mutex_;
    Duration now_{0};
    std::uint64_t seq_ = 0;
    std::multimap<std::pair<Duration, std::uint64_t>, Item> items_;
    const SimQueue* current_ = nullptr;
};

class SimQueue : public platform::Queue {
public:
    SimQueue(SimScheduler& scheduler, std::string label) : scheduler_(scheduler), label_(std::move(label)) {}
    void async(Task task) override { scheduler_.enqueue(this, Duration{0}, std::move(task)); }
    void asyncAfter(Duration delay, Task task) override { scheduler_.enqueue(this, delay, std::move(task)); }
    bool isCurrent() const override { return scheduler_.current() == this; }
    std::string label() const override { return label_; }

private:
    SimScheduler& scheduler_;
    std::string label_;
};

class SimDispatch : public platform::Dispatch {
public:
    explicit SimDispatch(SimScheduler& scheduler, const std::string& process = "sim");
    platform::Queue& main() override { return main_; }
    platform::Queue& pool() override { return pool_; }
    std::shared_ptr<platform::Queue> makeSerialQueue(const std::string& label) override;

private:
    SimScheduler& scheduler_;
    SimQueue main_;
    SimQueue pool_;
};

/// Uptime and wall time that move only with the scheduler's virtual time.
class SimClock : public platform::Clock {
public:
    explicit SimClock(SimScheduler& scheduler) : scheduler_(scheduler) {}
    double uptime() const override;
    platform::Date now() const override;
    /// Makes "now" read as `date` at the current virtual moment.
    void setNow(platform::Date date);
    void setUptimeBase(double seconds) { uptimeBase_ = seconds; }

private:
    double elapsedSeconds() const;
    SimScheduler& scheduler_;
    double uptimeBase_ = 1000.0;
    double wallBase_ = 1765000000.0;  // a fixed, ordinary moment
};

}  // namespace velmora::sim
