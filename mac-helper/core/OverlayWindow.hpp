#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmora::helper {

/// The floating panel that shows a dictation's live text and its errors.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    /// Moves the panel to the screen under the mouse pointer.
    virtual void positionOnMouseScreen() = 0;
    /// Shows the panel above other windows without activating the helper.
    virtual void orderFrontRegardless() = 0;
    virtual void update(const std::string& text) = 0;
    virtual void hide() = 0;
    virtual void showError(const std::string& message) = 0;
};

using OverlayFactory = std::function<std::shared_ptr<OverlayWindow>()>;

/// Until the overlay arrives: shows nothing.
class HiddenOverlayWindow final : public OverlayWindow {
public:
    void positionOnMouseScreen() override {}
    void orderFrontRegardless() override {}
    void update(const std::string&) override {}
    void hide() override {}
    void showError(const std::string&) override {}
};

}  // namespace velmora::helper
