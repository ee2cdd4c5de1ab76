/*
 * Checks the simulated dispatch against a SimScheduler that keeps virtual time. Plain async work
 * runs on runUntilIdle, and delayed work runs only when advanceSeconds reaches its due time.
 * TimerSource ticks at a fixed interval from start until it is cancelled or destroyed. No test
 * waits on real time, so the tick moments compare exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using namespace velmora::sim;

// Main and pool share one clock and one due order. 0.17 s stops just short of the 0.18 s task;
// 0.01 more reaches it exactly. The 0.6 s task runs only after the final advance.
TEST(SimDispatch, DelaysFireInDueOrderOnlyAsVirtualTimePasses) {
    SimScheduler scheduler;
    SimDispatch dispatch(scheduler);
    std::vector<std::string> order;
    dispatch.main().asyncAfter(platform::seconds(0.6), [&] { order.push_back("0.6"); });
    dispatch.pool().asyncAfter(platform::seconds(0.18), [&] { order.push_back("0.18"); });
    dispatch.main().async([&] { order.push_back("now"); });
    scheduler.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    scheduler.advanceSeconds(0.17);
    EXPECT_EQ(order.size(), 1u);
    scheduler.advanceSeconds(0.01);
    EXPECT_EQ(order.back(), "0.18");
    scheduler.advanceSeconds(1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "0.18", "0.6"}));
}

namespace {

/// A timer on the main queue of a simulated process, writing down the virtual second of each tick.
class TimerSourceTest : public ::testing::Test {
protected:
    // Elapsed virtual time as seconds, so ticks compare with values like 12.5.
    double now() const { return std::chrono::duration<double>(scheduler.elapsed()).count(); }
    platform::Task recordTick() {
        return [this] { ticks.push_back(now()); };
    }

    SimScheduler scheduler;
    SimDispatch dispatch{scheduler};
    std::vector<double> ticks;
};

}  // namespace

// Built at 0.5 s and left unstarted until 10.5 s: no ticks. Started at 10.5 s, the first tick is
// at 12.5 s and then one every 2 s, so 8 more seconds give five ticks up to 20.5 s. The second
// start neither shifts nor doubles them.
TEST_F(TimerSourceTest, TicksOnceEveryIntervalFromStart) {
    scheduler.advanceSeconds(0.5);  // started a little after the process began
    platform::TimerSource timer(dispatch.main(), platform::seconds(2), recordTick());
    scheduler.advanceSeconds(10);
    EXPECT_TRUE(ticks.empty()) << "ticked before start";

    timer.start();
    timer.start();  // a second start changes nothing
    scheduler.advanceSeconds(1.999);
    EXPECT_TRUE(ticks.empty());
    scheduler.advanceSeconds(0.001);
    EXPECT_EQ(ticks, (std::vector<double>{12.5}));
    scheduler.advanceSeconds(8);
    EXPECT_EQ(ticks, (std::vector<double>{12.5, 14.5, 16.5, 18.5, 20.5}));
}

TEST_F(TimerSourceTest, RunsOnItsQueue) {
    bool onPool = false;
    platform::TimerSource timer(dispatch.pool(), platform::milliseconds(100),
                                [&] { onPool = dispatch.pool().isCurrent() && !dispatch.main().isCurrent(); });
    timer.start();
    scheduler.advanceSeconds(0.1);
    EXPECT_TRUE(onPool);
}

// Ticks at 1 s and 2 s, with the tick for 3 s already queued. Cancelling at 2.5 s removes that
// queued tick, so nothing is left pending.
TEST_F(TimerSourceTest, CancelStopsFurtherTicksIncludingTheQueuedOne) {
    platform::TimerSource timer(dispatch.main(), platform::seconds(1), recordTick());
    timer.start();
    scheduler.advanceSeconds(2.5);
    EXPECT_EQ(ticks.size(), 2u);
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    scheduler.advanceSeconds(10);
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_EQ(scheduler.pending(), 0u);
}

// On its third tick the handler cancels its timer, or destroys it through the owning pointer. Over
// 10 s the count must stop at exactly 3 in both cases.
TEST_F(TimerSourceTest, AHandlerMayCancelOrDestroyItsOwnTimer) {
    struct Case {
        const char* what;
        bool destroy;
    };
    for (const auto& c : std::vector<Case>{{"cancel", false}, {"destroy", true}}) {
        SCOPED_TRACE(c.what);
        int count = 0;
        std::unique_ptr<platform::TimerSource> timer;
        timer = std::make_unique<platform::TimerSource>(dispatch.main(), platform::seconds(1), [&] {
            if (++count < 3) return;
            if (c.destroy)
                timer.reset();
            else
                timer->cancel();
        });
        timer->start();
        scheduler.advanceSeconds(10);
        EXPECT_EQ(count, 3);
    }
}

// After the first tick the next one already waits in the queue; destroying the source must drop
// it.
TEST_F(TimerSourceTest, DestroyingTheSourceStopsAQueuedTick) {
    auto timer = std::make_unique<platform::TimerSource>(dispatch.main(), platform::seconds(1), recordTick());
    timer->start();
    scheduler.advanceSeconds(1);
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_EQ(scheduler.pending(), 1u);  // the next tick waits in the queue
    timer.reset();
    scheduler.advanceSeconds(5);
    EXPECT_EQ(ticks.size(), 1u);
}
