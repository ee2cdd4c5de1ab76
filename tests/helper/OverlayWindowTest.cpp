// The dictation overlay on the sim platform: placement, text states, the automatic hide after an
// error and the fade, on virtual time.
#include <gtest/gtest.h>

#include "HelperSimHarness.hpp"
#include "OverlayWindow.hpp"

namespace velmora::helper::test {
namespace {

class OverlayWindowTest : public HelperHarness {
protected:
    OverlayWindowTest() { window = OverlayWindow::create(*desktop.screens, sim.dispatch->main(), "/bundle/VLLogo.png"); }
    // The cast assumes the simulated screens gave the window a SimOverlayPanel; it is unchecked.
    sim::SimOverlayPanel& panel() { return *static_cast<sim::SimOverlayPanel*>(window->panel()); }
    // Moves virtual time forward, firing timers and animation ends that fall due.
    void advance(double s) { world.scheduler.advanceSeconds(s); }
    void show() {
        window->positionOnMouseScreen();
        window->orderFrontRegardless();
    }
    // The state after a completed fade: hidden, alpha back to 1, and both panel and model cleared
    // of transcript and error.
    bool isReset() {
        return !panel().isVisible() && panel().alpha == 1 && panel().transcript.empty() && !panel().error &&
               window->model().transcript->empty() && !window->model().error->has_value();
    }
    std::shared_ptr<OverlayWindow> window;
};

TEST_F(OverlayWindowTest, BuildsAHiddenCardInTheHelperColours) {
    ASSERT_NE(window->panel(), nullptr);
    EXPECT_EQ(panel().frame(), (platform::Rect{0, 0, 380, 110}));
    EXPECT_FALSE(panel().isVisible());
    const auto& style = panel().style;
    EXPECT_EQ(style.primaryGray, (platform::Color{95, 94, 96}));
    EXPECT_EQ(style.tertiaryPurple, (platform::Color{100, 89, 120}));
    EXPECT_EQ(style.accentOrange, (platform::Color{253, 165, 74}));
    EXPECT_EQ(style.onSurface, (platform::Color{27, 27, 34}));
    EXPECT_EQ(style.logo, std::filesystem::path("/bundle/VLLogo.png"));
    EXPECT_TRUE(panel().transcript.empty()) << "the card shows its hint";
}

TEST_F(OverlayWindowTest, SitsCentredAboveTheBottomOfTheScreenUnderThePointer) {
    struct Case {
        const char* name;
        platform::Point mouse;
        double x, y;
    };
    desktop.screens->displays = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}},
                                 {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}}};
    // x is the visible frame's centre minus half the card's 380 width. y is the visible frame's
    // origin y plus its height, less 80, less the card's 110 height; for the main display that is
    // 25 + 875 - 80 - 110 = 710. A pointer off every display uses the first one.
    const Case cases[] = {
        {"main display", {10, 10}, 720 - 190, 900 - 80 - 110},
        {"second display", {2000, 500}, 1440 + 960 - 190, 1040 - 80 - 110},
        {"pointer off every display: the main one", {-50, -50}, 720 - 190, 900 - 80 - 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.screens->mouse = c.mouse;
        window->positionOnMouseScreen();
        EXPECT_EQ(panel().frame(), (platform::Rect{c.x, c.y, 380, 110}));
    }
    desktop.screens->displays.clear();
    window->positionOnMouseScreen();
    // With no displays at all, the card goes to a fixed origin of 100, 100.
    EXPECT_EQ(panel().frame(), (platform::Rect{100, 100, 380, 110}));
}

TEST_F(OverlayWindowTest, UpdatesShowTheTextAndErrorsReplaceIt) {
    show();
    window->update("Listening…");
    EXPECT_EQ(panel().transcript, "Listening…");
    // An error replaces what the card shows but keeps the transcript; the next update clears the
    // error.
    window->showError("");
    EXPECT_EQ(panel().error, std::optional<std::string>("")) << "an empty error still replaces the line";
    EXPECT_EQ(panel().transcript, "Listening…") << "the transcript is left as it was";
    window->update("more words");
    EXPECT_EQ(panel().transcript, "more words");
    EXPECT_FALSE(panel().error);
}

// Each showError restarts a five-second timer: the second error at 3 s moves the hide to 8 s, so
// the card is still up at 7.9 s. At 8 s a 0.18 s fade to alpha 0 begins, and the reset happens
// only once it ends.
TEST_F(OverlayWindowTest, AnErrorHidesTheCardFiveSecondsAfterTheLastOne) {
    show();
    window->showError("first");
    advance(3);
    window->showError("second");
    advance(4.9);
    EXPECT_TRUE(panel().isVisible()) << "the first schedule was cancelled";
    EXPECT_EQ(panel().error, "second");
    advance(0.1);
    EXPECT_EQ(panel().animatingTo, 0.0);
    EXPECT_EQ(panel().animationSeconds, 0.18);
    advance(0.17);
    EXPECT_TRUE(panel().isVisible()) << "still fading";
    advance(0.01);
    EXPECT_TRUE(isReset());
}

TEST_F(OverlayWindowTest, AnUpdateWithinFiveSecondsKeepsTheCard) {
    show();
    window->showError("oops");
    advance(1);
    // An update cancels the pending automatic hide, so the card stays up with no end.
    window->update("Listening…");
    advance(10);
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().transcript, "Listening…");
    EXPECT_FALSE(panel().error);
}

TEST_F(OverlayWindowTest, HideAndTheCloseButtonFadeOutAndReset) {
    for (bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "close button" : "hide");
        show();
        window->update("words");
        window->showError("bad");
        byButton ? panel().clickClose() : window->hide();
        advance(0.18);
        EXPECT_TRUE(isReset());
        advance(10);  // the cancelled automatic hide does nothing more
        // timesShown counts shows across loop passes, and the ten extra seconds prove the
        // cancelled error timer neither hides nor shows the card again.
        EXPECT_EQ(panel().timesShown, byButton ? 2 : 1);
    }
}

TEST_F(OverlayWindowTest, AShowDuringTheFadeStartsFresh) {
    show();
    window->update("old words");
    window->hide();
    advance(0.1);
    // A show partway through a fade restores alpha and clears the text, and the old fade's end no
    // longer orders the card out.
    show();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().alpha, 1);
    EXPECT_TRUE(panel().transcript.empty());
    advance(1);
    EXPECT_TRUE(panel().isVisible()) << "the fade's end no longer orders it out";
}

TEST_F(OverlayWindowTest, PendingStepsDoNothingOnceTheWindowIsGone) {
    show();
    window->showError("bad");
    // The error's hide timer is still pending when the window is released. The test passes if
    // advancing past it runs without reaching the released window.
    window.reset();
    advance(6);
    SUCCEED();
}

}  // namespace
}  // namespace velmora::helper::test
