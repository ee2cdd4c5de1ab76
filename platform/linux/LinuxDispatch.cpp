#include "velmora/linux/LinuxDispatch.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace velmora::linux_backend {

namespace {
thread_local const platform::Queue* currentQueue = nullptr;
}

DelayThread::DelayThread() : thread_([this] { run(); }) {}

DelayThread::~DelayThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void DelayThread::schedule(Duration delay, Task fire) {
    auto due = std::chrono::steady_clock::now() + std::max(delay, Duration{0});
    {
        std::lock_guard lock(mutex_);
        items_.emplace(due, std::move(fire));
    }
    cv_.notify_all();
}

void DelayThread::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto due = items_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        Task fire = std::move(items_.begin()->second);
        items_.erase(items_.begin());
        lock.unlock();
        fire();
        lock.lock();
    }
}

void QtMainQueue::async(Task task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        std::fputs("Velmora: main queue used without a QCoreApplication; task dropped\n", stderr);
        return;
    }
    // The task runs on the main thread and goes there too, with everything it holds: Qt does not say
    // which thread lets go of the queued call last, and from another thread that is often the one
    // that posted it (a window destroyed there starts timers on a thread without an event loop).
    QMetaObject::invokeMethod(
        app,
        [t = std::move(task)]() mutable {
            Task run = std::move(t);
            run();
        },
        Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(Duration delay, Task task) {
    delays_.schedule(delay, [this, t = std::move(task)]() mutable { async(std::move(t)); });
}

bool QtMainQueue::isCurrent() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ThreadQueue::ThreadQueue(std::string label, unsigned workers, DelayThread& delays)
    : label_(std::move(label)), delays_(delays) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { work(); });
}

ThreadQueue::~ThreadQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void ThreadQueue::asyncAfter(Duration delay, Task task) {
    // A serial queue may be gone by the time the delay ends; then the task is dropped with it.
    std::weak_ptr<ThreadQueue> weak = weak_from_this();
    delays_.schedule(delay, [weak, t = std::move(task)]() mutable {
        if (auto q = weak.lock()) q->async(std::move(t));
    });
}

bool ThreadQueue::isCurrent() const { return currentQueue == this; }

void ThreadQueue::work() {
    currentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Drain what is queued before stopping so that no accepted task is lost.
        if (tasks_.empty()) return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

LinuxDispatch::LinuxDispatch()
    : delays_(std::make_unique<DelayThread>()),
      main_(std::make_unique<QtMainQueue>(*delays_)),
      pool_(std::make_shared<ThreadQueue>("pool", std::max(4u, std::thread::hardware_concurrency()), *delays_)) {}

LinuxDispatch::~LinuxDispatch() {
    // The pool's last tasks may still schedule delays; the delay thread's pending items hold the
    // main queue, so it stops (dropping them) before the main queue goes.
    pool_.reset();
    delays_.reset();
    main_.reset();
}

std::shared_ptr<platform::Queue> LinuxDispatch::makeSerialQueue(const std::string& label) {
    return std::make_shared<ThreadQueue>(label, 1, *delays_);
}

}  // namespace velmora::linux_backend
