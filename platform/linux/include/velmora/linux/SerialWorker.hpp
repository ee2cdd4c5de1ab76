#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::linux_backend {

/// One thread running posted tasks in order. Destruction runs what is queued, then joins; destroyed
/// from its own thread (the last owner let go inside a task) it lets the thread finish on its own.
class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);

    /// Whether the caller is the worker's own thread (inside a task).
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace velmora::linux_backend
