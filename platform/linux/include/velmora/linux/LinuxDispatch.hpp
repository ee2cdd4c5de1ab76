#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/platform/Dispatch.hpp"

namespace velmora::linux_backend {

using platform::Duration;
using platform::Task;

/// One thread that holds delayed tasks and hands each to its queue when due.
class DelayThread {
public:
    DelayThread();
    ~DelayThread();
    /// Runs `fire` on this thread once `delay` has passed; it should only hand work on.
    void schedule(Duration delay, Task fire);

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, Task> items_;
    bool stopping_ = false;
    std::thread thread_;
};

/// The main queue is the Qt event loop of the program's QCoreApplication.
class QtMainQueue : public platform::Queue {
public:
    explicit QtMainQueue(DelayThread& delays) : delays_(delays) {}
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    bool isCurrent() const override;
    std::string label() const override { return "main"; }

private:
    DelayThread& delays_;
};

/// Worker threads taking tasks from one FIFO. With one worker it is a serial queue.
class ThreadQueue : public platform::Queue, public std::enable_shared_from_this<ThreadQueue> {
public:
    ThreadQueue(std::string label, unsigned workers, DelayThread& delays);
    ~ThreadQueue() override;
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    bool isCurrent() const override;
    std::string label() const override { return label_; }

private:
    void work();
    std::string label_;
    DelayThread& delays_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class LinuxDispatch : public platform::Dispatch {
public:
    LinuxDispatch();
    ~LinuxDispatch() override;
    platform::Queue& main() override { return *main_; }
    platform::Queue& pool() override { return *pool_; }
    std::shared_ptr<platform::Queue> makeSerialQueue(const std::string& label) override;

private:
    // Declared first so that it outlives the queues that use it.
    std::unique_ptr<DelayThread> delays_;
    std::unique_ptr<QtMainQueue> main_;
    std::shared_ptr<ThreadQueue> pool_;
};

}  // namespace velmora::linux_backend
