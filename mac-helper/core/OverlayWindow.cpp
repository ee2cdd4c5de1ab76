/*
 * Shows dictation text in a panel built by the platform screens and drives it from an
 * OverlayModel. Changes to the model's transcript or error push both values to the panel, and the
 * close button runs the model's onClose, which hides the window. The error auto-hide and the
 * fade-out are delayed main-queue items, each tagged with a number from nextItem_ that is stored
 * in errorAutoDismiss_ or fading_. When a delayed item runs, it acts only if its number is still
 * the stored one, so cancelling just zeroes or overwrites that field. weak_from_this requires the
 * window to be owned by a shared_ptr, so it must be made through create.
 */
#include "OverlayWindow.hpp"

namespace velmora::helper {

std::shared_ptr<OverlayWindow> OverlayWindow::create(platform::Screens& screens, velmora::platform::Queue& main,
                                                     std::optional<std::filesystem::path> logo) {
    // The constructor is private, so make_shared cannot reach it. build must run after the
    // shared_ptr exists, because it calls weak_from_this.
    auto window = std::shared_ptr<OverlayWindow>(new OverlayWindow(screens, main));
    window->build(std::move(logo));
    return window;
}

void OverlayWindow::build(std::optional<std::filesystem::path> logo) {
    platform::OverlayCardStyle style;
    style.primaryGray = {95, 94, 96};
    style.tertiaryPurple = {100, 89, 120};
    style.accentOrange = {253, 165, 74};
    style.onSurface = {27, 27, 34};
    style.logo = std::move(logo);
    // The panel may be null, but the observations below are still set up; showText does nothing
    // then.
    panel_ = screens_.makeOverlayPanel({0, 0, width, height}, style);

    std::weak_ptr<OverlayWindow> weak = weak_from_this();
    model_.onClose = [weak] {
        if (auto self = weak.lock()) self->hide();
    };
    // The card's view follows the model.
    transcriptObservation_ = model_.transcript.observe([this](const std::string&) { showText(); });
    errorObservation_ = model_.error.observe([this](const std::optional<std::string>&) { showText(); });
    if (panel_) {
        showText();
        panel_->setCloseAction([weak] {
            auto self = weak.lock();
            if (self && self->model_.onClose) self->model_.onClose();
        });
    }
}

void OverlayWindow::showText() {
    // Both values always go together; what is shown when an error is present is up to the panel.
    if (panel_) panel_->setText(model_.transcript.get(), model_.error.get());
}

void OverlayWindow::positionOnMouseScreen() {
    if (!panel_) return;
    auto mouse = screens_.mouseLocation();
    std::optional<platform::Screen> screen;
    // The first screen whose frame contains the pointer wins. With none, the main screen is used;
    // with no screen at all, the panel goes to a fixed origin.
    for (auto& s : screens_.screens()) {
        if (platform::contains(s.frame, mouse)) {
            screen = s;
            break;
        }
    }
    if (!screen) screen = screens_.mainScreen();
    if (!screen) {
        panel_->setFrameOrigin(100, 100);
        return;
    }
    // Desktop coordinates grow downwards: the card's bottom edge 80 points above the visible bottom.
    auto frame = panel_->frame();
    const auto& visible = screen->visibleFrame;
    // Example: a visible frame at x 0, y 0, 1440 wide and 900 high, with a 380×110 card, gives an
    // origin of x 530 and y 900 − 80 − 110 = 710.
    panel_->setFrameOrigin(visible.midX() - frame.width / 2, visible.y + visible.height - bottomMargin - frame.height);
}

void OverlayWindow::orderFrontRegardless() {
    // A non-zero fading_ means a hide is still under way. finishHide zeroes it, so the pending
    // fade item later does nothing.
    if (fading_) finishHide();  // a show during the fade: the card comes back fresh
    if (panel_) panel_->orderFrontRegardless();
}

// The delayed item still runs, but it no longer matches the stored number.
void OverlayWindow::cancelErrorAutoDismiss() { errorAutoDismiss_ = 0; }

void OverlayWindow::update(const std::string& text) {
    // New text always clears any error and its pending hide.
    cancelErrorAutoDismiss();
    model_.transcript.set(text);
    model_.error.set(std::nullopt);
}

void OverlayWindow::showError(const std::string& message) {
    model_.error.set(message);
    cancelErrorAutoDismiss();
    // Example: an error at 0 s and another at 2 s. The first item finds a different number at 5 s
    // and does nothing, so the card hides at 7 s.
    auto item = ++nextItem_;
    errorAutoDismiss_ = item;
    std::weak_ptr<OverlayWindow> weak = weak_from_this();
    main_.asyncAfter(velmora::platform::seconds(errorSeconds), [weak, item] {
        auto self = weak.lock();
        if (self && self->errorAutoDismiss_ == item) self->hide();
    });
}

void OverlayWindow::hide() {
    cancelErrorAutoDismiss();
    auto item = ++nextItem_;
    // Storing a new number also invalidates an older fade that is still pending.
    fading_ = item;
    if (panel_) panel_->animateAlphaValue(0, fadeSeconds);
    std::weak_ptr<OverlayWindow> weak = weak_from_this();
    main_.asyncAfter(velmora::platform::seconds(fadeSeconds), [weak, item] {
        auto self = weak.lock();
        if (self && self->fading_ == item) self->finishHide();
    });
}

void OverlayWindow::finishHide() {
    fading_ = 0;
    if (panel_) {
        panel_->orderOut();
        // Opacity goes back to full so that the next show is visible, since the fade left it at 0.
        panel_->setAlphaValue(1);
    }
    // Both observers fire, so the panel is cleared as well.
    model_.transcript.set(std::string());
    model_.error.set(std::nullopt);
}

}  // namespace velmora::helper
