/*
 * Runs operations one at a time on a platform queue. enqueue adds to a shared pending list and
 * starts a drain only when none is running, and each operation's done schedules the next one.
 * Every continuation holds the shared state, so that state outlives the queue object while work is
 * pending.
 */
#include "OperationQueue.hpp"

#include <atomic>

namespace velmora {

OperationQueue::OperationQueue(std::shared_ptr<platform::Queue> queue) : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
}

void OperationQueue::enqueue(Operation operation) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(operation));
        // A drain under way will reach this operation, and starting a second drain would run two
        // operations at once.
        if (state_->running) return;
        state_->running = true;
    }
    state_->queue->async([state = state_] { runNext(state); });
}

void OperationQueue::runNext(const std::shared_ptr<State>& state) {
    Operation operation;
    {
        std::lock_guard lock(state->mutex);
        if (state->pending.empty()) {
            state->running = false;
            return;
        }
        operation = std::move(state->pending.front());
        state->pending.pop_front();
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    operation([state, finished] {
        if (finished->exchange(true)) return;  // a second call changes nothing
        state->queue->async([state] { runNext(state); });
    });
}

}  // namespace velmora
