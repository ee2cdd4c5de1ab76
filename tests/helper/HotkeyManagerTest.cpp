// The hotkey binding and both ways of listening, on the sim platform.
#include <gtest/gtest.h>

#include "HelperSimHarness.hpp"

namespace velmora::helper::test {
namespace {

using velmora::platform::DefaultsValue;
namespace flags = platform::modifier_flags;
// Modifier value expected whenever no usable modifiers are stored, and the combination that
// custom-mode tests press together with key code 49.
constexpr std::uint32_t cmdShift = 768;

class HotkeyManagerTest : public HelperHarness {
protected:
    // The manager reads defaults, registers with the simulated hot keys and flag monitors, and
    // delivers callbacks through the main queue. The handlers only record names, so tests can
    // compare their order.
    HotkeyManagerTest() : manager(*sim.defaults, *desktop.hotkeys, *desktop.flags, sim.dispatch->main()) {
        manager.onPress = [this] { events.push_back("press"); };
        manager.onRelease = [this] { events.push_back("release"); };
    }
    // Changes only the stored mode; the manager sees it at its next reloadBinding.
    void useCustom() { suite()->setString(SharedDefaults::globalHotkeyModeKey, "custom"); }

    HotkeyManager manager;
    std::vector<std::string> events;
};

// Mode is custom only for the exact text "custom"; anything else, or nothing, gives fn. Key code
// and modifiers fall back independently to 49 and cmdShift unless stored as integers or whole
// doubles from 0 to 4294967295. Text, booleans, negatives, fractions and larger values are
// rejected. For example, 50.0 and 4352.0 are kept as 50 and 4352, while 4294967296.0 falls back.
TEST_F(HotkeyManagerTest, BindingReadsWithEveryFallback) {
    using Mode = HotkeyManager::Mode;
    struct Case {
        const char* name;
        std::optional<DefaultsValue> mode, keyCode, modifiers;
        HotkeyManager::Binding expected;
    };
    // The largest modifier value accepted; adding one probes the upper edge.
    const std::int64_t uint32Max = 4294967295;
    Case cases[] = {
        {"nothing stored", {}, {}, {}, {Mode::fn, 49, cmdShift}},
        {"custom alone", std::string("custom"), {}, {}, {Mode::custom, 49, cmdShift}},
        {"case differs", std::string("Custom"), {}, {}, {Mode::fn, 49, cmdShift}},
        {"upper case", std::string("CUSTOM"), {}, {}, {Mode::fn, 49, cmdShift}},
        {"padded", std::string("custom "), {}, {}, {Mode::fn, 49, cmdShift}},
        {"fn", std::string("fn"), std::int64_t(12), std::int64_t(256), {Mode::fn, 12, 256}},
        {"integers", std::string("custom"), std::int64_t(0), std::int64_t(uint32Max), {Mode::custom, 0, 4294967295u}},
        {"key code as text", std::string("custom"), std::string("50"), std::string("256"), {Mode::custom, 49, cmdShift}},
        {"negative", std::string("custom"), std::int64_t(-1), std::int64_t(-768), {Mode::custom, 49, cmdShift}},
        {"too large", std::string("custom"), std::int64_t(uint32Max + 1), std::int64_t(1) << 40,
         {Mode::custom, 49, cmdShift}},
        {"whole doubles", std::string("custom"), 50.0, 4352.0, {Mode::custom, 50, 4352}},
        {"fractions", std::string("custom"), 50.5, 768.25, {Mode::custom, 49, cmdShift}},
        {"double too large", std::string("custom"), 4294967296.0, -1.0, {Mode::custom, 49, cmdShift}},
        {"booleans", std::string("custom"), true, false, {Mode::custom, 49, cmdShift}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = suite();
        // Every case sets or removes all three keys, so no value from the previous case leaks into
        // the next.
        for (auto [key, value] : {std::pair{SharedDefaults::globalHotkeyModeKey, c.mode},
                                  std::pair{SharedDefaults::globalHotkeyKeyCodeKey, c.keyCode},
                                  std::pair{SharedDefaults::globalHotkeyModifiersKey, c.modifiers}}) {
            if (value)
                s->set(key, *value);
            else
                s->remove(key);
        }
        EXPECT_EQ(HotkeyManager::loadHotkeyBinding(*sim.defaults), c.expected);
    }
}

// The app-group suite holds "custom" but cannot be opened, so the result comes from standard
// defaults: mode custom, key code 36, and the fallback modifiers because standard stores none.
TEST_F(HotkeyManagerTest, SuiteThatCannotOpenFallsBackToStandardDefaults) {
    world.unopenableSuites.insert(SharedDefaults::appGroupIdentifier);
    suite()->setString(SharedDefaults::globalHotkeyModeKey, "custom");
    auto standard = sim.defaults->standard();
    standard->setString(SharedDefaults::globalHotkeyModeKey, "custom");
    standard->setInteger(SharedDefaults::globalHotkeyKeyCodeKey, 36);
    auto binding = HotkeyManager::loadHotkeyBinding(*sim.defaults);
    EXPECT_EQ(binding, (HotkeyManager::Binding{HotkeyManager::Mode::custom, 36, cmdShift}));
}

TEST_F(HotkeyManagerTest, ReloadAlwaysPassesThroughUnarmed) {
    // fn → custom → custom → fn: exactly one way of listening after each reload.
    struct Step {
        const char* mode;
        std::size_t handlers, hotKeys, monitors;
    };
    // Fn mode installs two flag monitors and nothing else; custom installs one handler and one hot
    // key. Reloading the same mode twice must not add registrations.
    for (auto step : {Step{"fn", 0, 0, 2}, Step{"custom", 1, 1, 0}, Step{"custom", 1, 1, 0}, Step{"fn", 0, 0, 2}}) {
        SCOPED_TRACE(step.mode);
        desktop.flags->setFlags(0);
        suite()->setString(SharedDefaults::globalHotkeyModeKey, step.mode);
        // Fn is held before the reload; fnIsDown being false afterwards shows that reloading
        // resets this state rather than adopting keys already down.
        if (std::string(step.mode) == "fn") desktop.flags->down(flags::function);  // held across the reload
        manager.reloadBinding();
        EXPECT_FALSE(manager.fnIsDown());
        EXPECT_EQ(desktop.hotkeys->handlerCount(), step.handlers);
        EXPECT_EQ(desktop.hotkeys->hotKeyCount(), step.hotKeys);
        EXPECT_EQ(desktop.flags->monitorCount(), step.monitors);
    }
    manager.unregister();
    EXPECT_FALSE(manager.isArmed());
    EXPECT_EQ(desktop.flags->monitorCount(), 0u);
}

TEST_F(HotkeyManagerTest, FnPressAndReleaseAreDeliveredOnceEachAfterAHop) {
    manager.reloadBinding();
    desktop.flags->down(flags::function);
    // The press is only queued until run() drains the main queue.
    EXPECT_TRUE(events.empty()) << "never from inside the event callback";
    run();
    // Other modifiers changing while fn is down add no events. The release comes only when fn goes
    // up, even though command is still down.
    desktop.flags->down(flags::shift);
    desktop.flags->up(flags::shift);
    desktop.flags->down(flags::command);
    run();
    EXPECT_EQ(events, std::vector<std::string>{"press"});
    desktop.flags->up(flags::function);
    desktop.flags->up(flags::command);
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(HotkeyManagerTest, FnSeenByTheLocalMonitorWhileTheHelperHasFocus) {
    manager.reloadBinding();
    // Focus changes between press and release, yet both reach the handlers.
    desktop.flags->helperHasFocus = true;
    desktop.flags->down(flags::function);
    desktop.flags->helperHasFocus = false;
    desktop.flags->up(flags::function);
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(HotkeyManagerTest, EachModeIgnoresTheOtherKey) {
    manager.reloadBinding();  // fn
    // Returns false because fn mode registers no hot key for this combination.
    EXPECT_FALSE(desktop.hotkeys->press(49, cmdShift));
    run();
    EXPECT_TRUE(events.empty());

    useCustom();
    manager.reloadBinding();
    desktop.flags->down(flags::function);
    desktop.flags->up(flags::function);
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(desktop.hotkeys->press(49, cmdShift));
    EXPECT_TRUE(desktop.hotkeys->release(49, cmdShift));
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

// While another program holds the combination, registration fails with no hot key and no mode
// change; the next reload tries again and succeeds.
TEST_F(HotkeyManagerTest, CombinationHeldElsewhereFailsSilently) {
    desktop.hotkeys->heldElsewhere.insert({49, cmdShift});
    useCustom();
    manager.reloadBinding();
    EXPECT_EQ(desktop.hotkeys->hotKeyCount(), 0u);
    EXPECT_EQ(manager.currentMode(), HotkeyManager::Mode::custom);
    desktop.hotkeys->heldElsewhere.clear();
    manager.reloadBinding();
    EXPECT_EQ(desktop.hotkeys->hotKeyCount(), 1u);
}

// The queued hop reads onPress when it runs, not when the flag change is seen, so a handler
// replaced in between is the one called.
TEST_F(HotkeyManagerTest, HandlerCalledIsTheOneInstalledWhenTheHopRuns) {
    manager.reloadBinding();
    desktop.flags->down(flags::function);
    manager.onPress = [this] { events.push_back("new press"); };
    run();
    EXPECT_EQ(events, std::vector<std::string>{"new press"});
}

// A stored mode change alters neither currentMode nor the registrations until reloadBinding.
TEST_F(HotkeyManagerTest, DefaultsChangeTakesEffectOnlyAtReload) {
    manager.reloadBinding();
    useCustom();
    EXPECT_EQ(manager.currentMode(), HotkeyManager::Mode::fn);
    EXPECT_FALSE(desktop.hotkeys->press(49, cmdShift));
    manager.reloadBinding();
    EXPECT_EQ(manager.currentMode(), HotkeyManager::Mode::custom);
}

// Built without the fixture so the manager can be destroyed while a press is still queued.
// Draining the queue afterwards must call nothing, and the flag monitors must already be gone. The
// counter outlives the manager, so its by-reference capture stays valid.
TEST(HotkeyManagerLifetime, DestroyedManagerUnregistersAndDropsQueuedEvents) {
    ScratchDir scratch;
    velmora::sim::SimWorld world;
    velmora::sim::SimPlatform sim(world, scratch.path(), "helper");
    helper::sim::SimHelperPlatform desktop;
    int presses = 0;
    {
        HotkeyManager manager(*sim.defaults, *desktop.hotkeys, *desktop.flags, sim.dispatch->main());
        manager.onPress = [&] { ++presses; };
        manager.reloadBinding();
        desktop.flags->down(platform::modifier_flags::function);
    }
    world.scheduler.runUntilIdle();
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(desktop.flags->monitorCount(), 0u);
}

}  // namespace
}  // namespace velmora::helper::test
