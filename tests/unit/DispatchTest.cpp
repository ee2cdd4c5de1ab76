#include <gtest/gtest.h>

#include <vector>

#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using namespace velmora::sim;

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
