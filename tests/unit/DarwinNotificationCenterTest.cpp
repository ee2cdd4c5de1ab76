/*
 * Checks a notification center that maps names to closures, over a simulated per-process
 * notification channel, with two SimPlatform processes sharing one SimWorld. Each test registers
 * closures with observe, posts with post, then drains world.scheduler with runUntilIdle. Both the
 * delivery and the closure run are queued, so nothing happens until the scheduler runs. The
 * fixture gives every TEST_F the same app/helper pair. The tests cover replacement on a second
 * observe, main-queue delivery, reach to the other process, removal, and what a handle does when
 * it is queued before a removal or destruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Shared/DarwinNotificationCenter.hpp"
#include "TestSupport.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using test::TempDir;

namespace {

// Short aliases for the three names most tests observe, kept as const char* so they fit in brace
// lists of names.
constexpr const char* start = DarwinNotificationCenter::startDictationNotification;
constexpr const char* stop = DarwinNotificationCenter::stopDictationNotification;
constexpr const char* cancel = DarwinNotificationCenter::cancelDictationNotification;

/// Two processes on one simulated machine: the app (posts and observes) and the helper.
class DarwinNotificationCenterTest : public ::testing::Test {
protected:
    // Members are built in declaration order: tmp first so both platform folders exist, world
    // before the platforms that join it, centers last. Reverse destruction then ends the centers
    // before the platforms they were built from.
    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app{world, tmp.path() / "app", "app"};
    sim::SimPlatform helper{world, tmp.path() / "helper", "helper"};
    DarwinNotificationCenter appCenter{*app.darwin, app.dispatch->main()};
    DarwinNotificationCenter helperCenter{*helper.darwin, helper.dispatch->main()};
};

}  // namespace

// Each constant must equal its literal string, because a post reaches an observer only when both
// sides use the same name; changing any constant fails here.
TEST(DarwinNotificationNames, AreTheEightNamesOfTheSystem) {
    const std::vector<std::pair<std::string, std::string>> names{
        {DarwinNotificationCenter::startDictationNotification, "com.vostrand.VelmoraiOS.startDictation"},
        {DarwinNotificationCenter::stopDictationNotification, "com.vostrand.VelmoraiOS.stopDictation"},
        {DarwinNotificationCenter::cancelDictationNotification, "com.vostrand.VelmoraiOS.cancelDictation"},
        {DarwinNotificationCenter::recordingStartedNotification, "com.vostrand.VelmoraiOS.recordingStarted"},
        {DarwinNotificationCenter::recordingFailedNotification, "com.vostrand.VelmoraiOS.recordingFailed"},
        {DarwinNotificationCenter::transcriptReadyNotification, "com.vostrand.VelmoraiOS.transcriptReady"},
        {DarwinNotificationCenter::hotkeyChangedNotification, "com.vostrand.VelmoraMac.hotkeyChanged"},
        {DarwinNotificationCenter::testPasteNotification, "com.vostrand.VelmoraMac.testPaste"},
    };
    for (const auto& [constant, expected] : names) EXPECT_EQ(constant, expected);
}

// A second observe for the same name replaces the closure rather than adding one. The platform
// still holds one registration, and one post runs only the later closure, once.
TEST_F(DarwinNotificationCenterTest, ObservingANameTwiceRunsOnlyTheLaterClosureOnce) {
    int first = 0;
    int second = 0;
    appCenter.observe(start, [&] { ++first; });
    appCenter.observe(start, [&] { ++second; });
    EXPECT_EQ(app.darwin->registrations(), 1u);
    appCenter.post(start);
    // Delivery and closure are both queued work; without draining the scheduler neither counter
    // would move.
    world.scheduler.runUntilIdle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// post never runs a closure on the caller's stack: seen is still empty right after posting, both
// inside the pool task and on the test stack. After draining, the three deliveries appear as two
// stops and then one cancel.
TEST_F(DarwinNotificationCenterTest, ClosuresRunLaterOnTheMainQueueNeverOnThePostersStack) {
    std::vector<std::string> seen;
    bool onMain = false;
    appCenter.observe(stop, [&] {
        seen.push_back("stop");
        // Overwritten on every stop run, so the final check reflects the last stop closure.
        onMain = app.dispatch->main().isCurrent();
    });
    appCenter.observe(cancel, [&] { seen.push_back("cancel"); });

    // Posted from a pool task, as the service's tasks do.
    app.dispatch->pool().async([&] {
        appCenter.post(stop);
        appCenter.post(cancel);
        EXPECT_TRUE(seen.empty());
    });
    appCenter.post(stop);
    EXPECT_TRUE(seen.empty());

    world.scheduler.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"stop", "stop", "cancel"}));
    EXPECT_TRUE(onMain);
}

// A post reaches the other process only if that process observes the name. The app posts
// hotkeyChanged but observes only start, so appRuns stays 0. onAppMain starts true, so the false
// check proves the helper's closure really ran off the app's main queue.
TEST_F(DarwinNotificationCenterTest, APostReachesTheOtherProcessOnItsOwnMainQueue) {
    int appRuns = 0;
    int helperRuns = 0;
    bool onHelperMain = false;
    bool onAppMain = true;
    appCenter.observe(start, [&] { ++appRuns; });
    helperCenter.observe(DarwinNotificationCenter::hotkeyChangedNotification, [&] {
        ++helperRuns;
        onHelperMain = helper.dispatch->main().isCurrent();
        onAppMain = app.dispatch->main().isCurrent();
    });

    appCenter.post(DarwinNotificationCenter::hotkeyChangedNotification);
    world.scheduler.runUntilIdle();

    EXPECT_EQ(appRuns, 0);  // the app does not observe that name: nothing happens there
    EXPECT_EQ(helperRuns, 1);
    EXPECT_TRUE(onHelperMain);
    EXPECT_FALSE(onAppMain);
    // The world logs each posted name; exactly one post went out.
    EXPECT_EQ(world.posted(), (std::vector<std::string>{DarwinNotificationCenter::hotkeyChangedNotification}));
}

// removeAllObservers drops all three registrations at once, so the helper's three posts find
// nothing to run. A later observe registers afresh and works as before.
TEST_F(DarwinNotificationCenterTest, NothingRunsAfterRemoveAllObservers) {
    int runs = 0;
    for (const char* name : {start, stop, cancel}) appCenter.observe(name, [&] { ++runs; });
    appCenter.removeAllObservers();
    EXPECT_EQ(app.darwin->registrations(), 0u);
    for (const char* name : {start, stop, cancel}) helperCenter.post(name);
    world.scheduler.runUntilIdle();
    EXPECT_EQ(runs, 0);

    // Observing again after the removal works as before.
    appCenter.observe(start, [&] { ++runs; });
    helperCenter.post(start);
    world.scheduler.runUntilIdle();
    EXPECT_EQ(runs, 1);
}

// Both orders run in one fixture. The trailing removeAllObservers resets the center so the next
// case's observe starts clean. In "kept" the handle runs (runs 1). In "removed" the removal lands
// between delivery and handle, and the handle then finds no closure (runs 0).
TEST_F(DarwinNotificationCenterTest, AHandleQueuedBeforeRemoveAllObserversDoesNothing) {
    struct Case {
        const char* what;
        bool removeBeforeHandle;
        int runs;
    };
    for (const auto& c : std::vector<Case>{{"kept", false, 1}, {"removed", true, 0}}) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        appCenter.observe(start, [&] { ++runs; });
        helperCenter.post(start);
        // The delivery (queued by the post) runs first and queues the handle on the main queue;
        // this task is queued before that handle, so it runs between the two.
        app.dispatch->main().async([&] {
            // Both cases queue this task, so the queue order is the same and only the flag decides
            // the outcome.
            if (c.removeBeforeHandle) appCenter.removeAllObservers();
        });
        world.scheduler.runUntilIdle();
        EXPECT_EQ(runs, c.runs);
        appCenter.removeAllObservers();
    }
}

// The running closure calls observe for its own name. The first post runs "first" and installs the
// replacement. The second post runs only "second", so the first closure never runs twice.
TEST_F(DarwinNotificationCenterTest, AClosureMayReplaceItselfWhileItRuns) {
    std::vector<std::string> seen;
    appCenter.observe(start, [&] {
        seen.push_back("first");
        appCenter.observe(start, [&] { seen.push_back("second"); });
    });
    helperCenter.post(start);
    world.scheduler.runUntilIdle();
    helperCenter.post(start);
    world.scheduler.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// The reset task is queued after the post, so the handle queued by delivery finds the instance
// destroyed: no run. Destroying the center also took its registration away, leaving zero.
TEST_F(DarwinNotificationCenterTest, AnInstanceGoneBeforeItsHandleRunsIsLeftAlone) {
    int runs = 0;
    auto center = std::make_unique<DarwinNotificationCenter>(*app.darwin, app.dispatch->main());
    center->observe(start, [&] { ++runs; });
    helperCenter.post(start);
    // Let the delivery queue the handle, then drop the instance before the handle runs.
    app.dispatch->main().async([&] { center.reset(); });
    world.scheduler.runUntilIdle();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(app.darwin->registrations(), 0u);
}

// No fixture here, because the helper platform must be destroyed mid-test. The post is made while
// the old helper still observes, but before the scheduler runs. Neither that helper nor a
// restarted one with the same folder, name and observed name ever sees it.
TEST(DarwinNotificationProcesses, AProcessThatEndsBeforeAPostReachesItGetsNothing) {
    TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app(world, tmp.path() / "app", "app");
    auto helper = std::make_unique<sim::SimPlatform>(world, tmp.path() / "helper", "helper");
    int helperRuns = 0;
    {
        DarwinNotificationCenter helperCenter(*helper->darwin, helper->dispatch->main());
        helperCenter.observe(start, [&] { ++helperRuns; });
        DarwinNotificationCenter appCenter(*app.darwin, app.dispatch->main());
        appCenter.post(start);  // on its way to the helper
    }
    helper.reset();  // the helper process ends, and a new one starts and observes the same name
    auto restarted = std::make_unique<sim::SimPlatform>(world, tmp.path() / "helper", "helper");
    DarwinNotificationCenter restartedCenter(*restarted->darwin, restarted->dispatch->main());
    int restartedRuns = 0;
    restartedCenter.observe(start, [&] { ++restartedRuns; });
    world.scheduler.runUntilIdle();
    EXPECT_EQ(helperRuns, 0);
    EXPECT_EQ(restartedRuns, 0);  // the post was made before it started
}
