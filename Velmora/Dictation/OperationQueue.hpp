#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/platform/Dispatch.hpp"

namespace velmora {

/// Runs operations one after another on a serial queue. An operation may span several
/// continuations (waits through asyncAfter); the next one starts only once it calls its `done`.
class OperationQueue {
public:
    using Done = std::function<void()>;
    using Operation = std::function<void(Done done)>;

    explicit OperationQueue(std::shared_ptr<platform::Queue> queue);

    void enqueue(Operation operation);
    /// The queue the operations run on (for their own continuations).
    platform::Queue& queue() { return *state_->queue; }

private:
    struct State {
        std::shared_ptr<platform::Queue> queue;
        std::mutex mutex;
        std::deque<Operation> pending;
        bool running = false;
    };
    static void runNext(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace velmora
