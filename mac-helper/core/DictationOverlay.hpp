#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmora::helper {

/// The floating card that shows a dictation's live text and its errors. `OverlayWindow` is the
/// real one.
class DictationOverlay {
public:
    virtual ~DictationOverlay() = default;
    /// Moves the card to the screen under the mouse pointer.
    virtual void positionOnMouseScreen() = 0;
    /// Shows the card above other windows without activating the helper.
    virtual void orderFrontRegardless() = 0;
    virtual void update(const std::string& text) = 0;
    virtual void hide() = 0;
    virtual void showError(const std::string& message) = 0;
};

using OverlayFactory = std::function<std::shared_ptr<DictationOverlay>()>;

/// Shows nothing.
class HiddenOverlayWindow final : public DictationOverlay {
public:
    void positionOnMouseScreen() override {}
    void orderFrontRegardless() override {}
    void update(const std::string&) override {}
    void hide() override {}
    void showError(const std::string&) override {}
};

}  // namespace velmora::helper
