/*
 * Runs a handler repeatedly on a Queue. State is shared, and each queued tick holds only a weak
 * pointer to it. Destroying the TimerSource cancels it and releases State, so a later tick finds
 * nothing and schedules no more.
 */
#include "velmora/platform/Dispatch.hpp"

#include <mutex>

namespace velmora::platform {

struct TimerSource::State {
    Queue& queue;
    Duration interval;
    Task handler;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};
    State(Queue& q, Duration i, Task h) : queue(q), interval(i), handler(std::move(h)) {}
};

TimerSource::TimerSource(Queue& queue, Duration interval, Task handler)
    : state_(std::make_shared<State>(queue, interval, std::move(handler))) {}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::start() { start(state_->interval); }

void TimerSource::start(Duration firstDelay) {
    // exchange makes only the first start take effect; any later start does nothing, even after
    // cancel.
    if (state_->started.exchange(true)) return;
    schedule(state_, firstDelay);
}

// Only a flag is set: a handler already running finishes, and a tick already queued returns at its
// check.
void TimerSource::cancel() { state_->cancelled = true; }

bool TimerSource::isCancelled() const { return state_->cancelled; }

void TimerSource::schedule(const std::shared_ptr<State>& state, Duration delay) {
    std::weak_ptr<State> weak = state;
    state->queue.asyncAfter(delay, [weak] {
        auto s = weak.lock();
        // Either check stops the chain, because the next tick is scheduled only after both pass.
        if (!s || s->cancelled) return;
        // Queue the next tick before running this one so that a slow handler does not stretch the period.
        schedule(s, s->interval);
        s->handler();
    });
}

}  // namespace velmora::platform
