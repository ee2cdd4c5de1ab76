#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DictationOverlay.hpp"
#include "OverlayModel.hpp"
#include "velmora/helper/platform/Panel.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora::helper {

/// The dictation overlay: a small card near the bottom of the screen under the pointer that never
/// takes the keyboard focus. It shows the hint, the live text or an error; an error hides the card
/// 5 s later; hiding fades it out over 0.18 s and resets it. Main thread only.
///
/// A show that comes while the card is fading out ends the fade at once, with the reset the fade
/// would have done, and shows the card fresh at full opacity.
class OverlayWindow : public DictationOverlay, public std::enable_shared_from_this<OverlayWindow> {
public:
    static constexpr double width = 380, height = 110;
    static constexpr double errorSeconds = 5.0;
    static constexpr double fadeSeconds = 0.18;
    /// The card's bottom edge sits this far above the bottom of the screen's visible frame.
    static constexpr double bottomMargin = 80;

    /// `logo`: the helper's logo image file, when it has one.
    static std::shared_ptr<OverlayWindow> create(platform::Screens& screens, velmora::platform::Queue& main,
                                                 std::optional<std::filesystem::path> logo);

    void positionOnMouseScreen() override;
    void orderFrontRegardless() override;
    void update(const std::string& text) override;
    void showError(const std::string& message) override;
    void hide() override;

    OverlayModel& model() { return model_; }
    /// Null when there was no display to make it on.
    platform::OverlayPanel* panel() const { return panel_.get(); }

private:
    OverlayWindow(platform::Screens& screens, velmora::platform::Queue& main) : screens_(screens), main_(main) {}
    void build(std::optional<std::filesystem::path> logo);
    void cancelErrorAutoDismiss();
    void showText();
    void finishHide();

    platform::Screens& screens_;
    velmora::platform::Queue& main_;
    std::shared_ptr<platform::OverlayPanel> panel_;
    OverlayModel model_;
    /// The pending automatic hide after an error: the number of the scheduled item, 0 for none.
    std::uint64_t errorAutoDismiss_ = 0;
    /// The running fade: its number, 0 for none.
    std::uint64_t fading_ = 0;
    std::uint64_t nextItem_ = 0;
    Subscription transcriptObservation_, errorObservation_;
};

}  // namespace velmora::helper
