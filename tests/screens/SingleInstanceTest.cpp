// The app's single-instance object: how the URLs of org.freedesktop.Application calls reach the
// window (no bus needed: the calls are made on the object as the adaptor makes them).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "Desktop/SingleInstance.hpp"

namespace velmora {
namespace {

class SingleInstanceTest : public testing::Test {
protected:
    SingleInstanceTest() {
        instance.setHandlers([this](const std::string& url) { events.push_back("open " + url); },
                             [this] { events.push_back("raise"); });
    }
    void settle() { QCoreApplication::processEvents(); }

    desktop::SingleInstance instance;
    std::vector<std::string> events;
};

TEST_F(SingleInstanceTest, AFloodOfOpensBecomesOneOverlayAfterWhatWasAlreadyWaiting) {
    // Each open shows a fresh overlay: 3,000 calls and one of 2,000 URLs arriving together make one
    // (the last URL). The keyboard's notifications posted before and during the flood wait for
    // that one overlay at most, not for thousands.
    auto post = [this](const char* what) {
        QMetaObject::invokeMethod(qApp, [this, what] { events.push_back(what); }, Qt::QueuedConnection);
    };
    post("keyboard before");
    for (int i = 0; i < 1500; ++i) instance.open({QStringLiteral("velmora://activate")});
    post("keyboard during");
    for (int i = 0; i < 1500; ++i) instance.open({QStringLiteral("velmora://activate")});
    QStringList many;
    for (int i = 0; i < 1999; ++i) many << QStringLiteral("velmora://activate");
    many << QStringLiteral("velmora://dictate");
    instance.open(many);
    EXPECT_TRUE(events.empty()) << "nothing runs inside the calls";
    settle();
    EXPECT_EQ(events, (std::vector<std::string>{"keyboard before", "open velmora://dictate", "raise",
                                                "keyboard during"}));
    EXPECT_EQ(instance.received(), 5000u);
    EXPECT_EQ(instance.delivered(), 1u);

    // Calls after the delivery are delivered again; an Activate alone only raises the window.
    struct Case {
        QStringList urls;
        std::vector<std::string> delivered;
    };
    for (const auto& c : {Case{{QStringLiteral("velmora://activate")}, {"open velmora://activate", "raise"}},
                          Case{{}, {"raise"}}}) {
        events.clear();
        if (c.urls.isEmpty())
            instance.activate();
        else
            instance.open(c.urls);
        settle();
        EXPECT_EQ(events, c.delivered);
    }
}

}  // namespace
}  // namespace velmora
