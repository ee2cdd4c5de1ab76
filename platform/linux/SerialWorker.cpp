/*
 * Runs posted tasks one at a time, in posting order, on one named thread. The tasks and the stop
 * flag sit in a State shared with the thread, which lets the state outlive the worker when the
 * thread is detached.
 */
#include "velmora/linux/SerialWorker.hpp"

#include <pthread.h>

namespace velmora::linux_backend {

SerialWorker::SerialWorker(std::string name) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                // The thread exits only when stopping is set and the queue is empty, so tasks
                // posted before destruction still run.
                if (state->tasks.empty()) return;
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            task();
        }
    });
    // Linux thread names hold at most 15 bytes plus the terminating NUL.
    pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the state outlives us through the thread's own reference
    } else {
        thread_.join();
    }
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

}  // namespace velmora::linux_backend
