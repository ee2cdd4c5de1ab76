// The Linux dispatch backend on real threads and the Qt event loop. Delays are kept short; a wait for
// something that must happen has a generous limit (it ends as soon as it happens), so that a busy
// machine does not fail it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "EventLoop.hpp"
#include "velmora/linux/LinuxDispatch.hpp"

namespace velmora::integration {
namespace {

using Clock = std::chrono::steady_clock;
using platform::milliseconds;

enum class Which { main, pool, serial };

struct QueueCase {
    const char* name;
    Which which;
};
const QueueCase kQueues[] = {{"main", Which::main}, {"pool", Which::pool}, {"serial", Which::serial}};

class LinuxDispatchIntegration : public ::testing::Test {
protected:
    platform::Queue& queue(Which which) {
        switch (which) {
        case Which::main: return dispatch_.main();
        case Which::pool: return dispatch_.pool();
        case Which::serial: break;
        }
        if (!serial_) serial_ = dispatch_.makeSerialQueue("com.vostrand.VelmoraTest.serial");
        return *serial_;
    }
    linux_backend::LinuxDispatch dispatch_;
    std::shared_ptr<platform::Queue> serial_;
};

TEST_F(LinuxDispatchIntegration, AsyncAfterRunsOnItsQueueOnceTheDelayHasPassed) {
    for (const auto& c : kQueues) {
        SCOPED_TRACE(c.name);
        platform::Queue& q = queue(c.which);
        std::atomic<bool> ran{false}, onQueue{false}, onMain{false};
        std::atomic<long long> elapsedMs{0};
        auto start = Clock::now();
        q.asyncAfter(milliseconds(60), [&] {
            elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            onQueue = q.isCurrent();
            onMain = onMainThread();
            ran = true;
        });
        ASSERT_TRUE(runMainLoopUntil([&] { return ran.load(); }, 30s));
        EXPECT_GE(elapsedMs.load(), 60);
        EXPECT_TRUE(onQueue);
        EXPECT_EQ(onMain.load(), c.which == Which::main);
    }
}

TEST_F(LinuxDispatchIntegration, DelayedTasksFireInOrderOfTheirDeadlines) {
    for (const auto& c : {kQueues[0], kQueues[2]}) {  // the serial ones
        SCOPED_TRACE(c.name);
        std::mutex m;
        std::vector<int> order;
        const auto first = Clock::now();
        for (int delay : {90, 30, 60, 0})
            queue(c.which).asyncAfter(milliseconds(delay), [&, delay] {
                std::lock_guard lock(m);
                order.push_back(delay);
            });
        const auto scheduling = Clock::now() - first;
        ASSERT_TRUE(runMainLoopUntil([&] { std::lock_guard lock(m); return order.size() == 4; }, 30s));
        // Each deadline counts from its own scheduling: a machine that held this thread up for half a
        // step between them has moved the deadlines, and the order then says nothing.
        if (scheduling < 15ms) {
            EXPECT_EQ(order, (std::vector<int>{0, 30, 60, 90}));
        }
    }
}

TEST_F(LinuxDispatchIntegration, TimerSourceTicksOnItsQueueUntilCancelledOrDestroyed) {
    for (bool destroy : {false, true}) {
        for (const auto& c : kQueues) {
            SCOPED_TRACE(std::string(c.name) + (destroy ? ", destroyed" : ", cancelled"));
            platform::Queue& q = queue(c.which);
            std::atomic<int> ticks{0};
            std::atomic<bool> allOnQueue{true};
            std::atomic<long long> firstTickMs{-1};
            auto start = Clock::now();
            auto timer = std::make_unique<platform::TimerSource>(q, milliseconds(30), [&] {
                if (ticks == 0)
                    firstTickMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                allOnQueue = allOnQueue && q.isCurrent();
                ++ticks;
            });
            timer->start();
            ASSERT_TRUE(runMainLoopUntil([&] { return ticks >= 4; }, 30s)) << ticks;
            if (destroy)
                timer.reset();
            else
                timer->cancel();
            // A tick already running on the pool may finish; after that nothing more comes.
            runMainLoopUntil([] { return false; }, 300ms);
            int stopped = ticks;
            runMainLoopUntil([] { return false; }, 120ms);
            EXPECT_EQ(ticks.load(), stopped);
            EXPECT_GE(firstTickMs.load(), 30);
            EXPECT_TRUE(allOnQueue);
        }
    }
}

TEST_F(LinuxDispatchIntegration, SerialQueueRunsOneTaskAtATimeInOrder) {
    auto serial = dispatch_.makeSerialQueue("com.vostrand.VelmoraTest.order");
    std::atomic<int> inFlight{0}, overlaps{0};
    std::vector<int> order;  // touched only by the serial queue's tasks
    std::atomic<int> done{0};
    for (int i = 0; i < 500; ++i)
        serial->async([&, i] {
            if (inFlight++ != 0) ++overlaps;
            order.push_back(i);
            --inFlight;
            ++done;
        });
    ASSERT_TRUE(runMainLoopUntil([&] { return done == 500; }, 30s));
    EXPECT_EQ(overlaps.load(), 0);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(LinuxDispatchIntegration, DelayedTaskOfAReleasedSerialQueueIsDropped) {
    std::atomic<bool> ran{false};
    {
        // Released long before the deadline, however busy the machine.
        auto serial = dispatch_.makeSerialQueue("com.vostrand.VelmoraTest.released");
        serial->asyncAfter(milliseconds(1000), [&] { ran = true; });
    }
    runMainLoopUntil([] { return false; }, 1300ms);
    EXPECT_FALSE(ran);
}

TEST_F(LinuxDispatchIntegration, MainQueueTasksFromOtherThreadsRunOnTheMainThread) {
    std::atomic<int> onMain{0}, total{0};
    for (int i = 0; i < 50; ++i)
        dispatch_.pool().async([&] {
            dispatch_.main().async([&] {
                onMain += onMainThread() && dispatch_.main().isCurrent() ? 1 : 0;
                ++total;
            });
        });
    ASSERT_TRUE(runMainLoopUntil([&] { return total == 50; }, 30s));
    EXPECT_EQ(onMain.load(), 50);
    EXPECT_FALSE(dispatch_.main().isCurrent() && !onMainThread());
}

// A task's captures go with it on the main thread, never on the thread that handed it over: the last
// reference to a window (the launch banner's removal holds one) must be dropped where Qt's objects
// live, or the window's timers are started from a thread that has no event loop and never run.
TEST_F(LinuxDispatchIntegration, MainQueueTasksAreDestroyedOnTheMainThread) {
    struct Witness {
        explicit Witness(std::atomic<int>& offMain) : offMain_(offMain) {}
        ~Witness() { offMain_ += onMainThread() ? 0 : 1; }
        std::atomic<int>& offMain_;
    };
    constexpr int kTasks = 3000;
    std::atomic<int> offMain{0}, ran{0};
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i)
            dispatch_.main().async([witness = std::make_shared<Witness>(offMain), &ran] { ++ran; });
    });
    // The main thread takes each task as soon as it is posted, so that the poster is often still
    // inside the hand-over when the task has run.
    ASSERT_TRUE(waitUntil([&] { return ran == kTasks; }, 30s, [] { QCoreApplication::processEvents(); }));
    poster.join();
    EXPECT_EQ(offMain.load(), 0) << "of " << kTasks << " tasks";
}

}  // namespace
}  // namespace velmora::integration
