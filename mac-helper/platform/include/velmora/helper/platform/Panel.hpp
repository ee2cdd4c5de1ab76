#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmora::helper::platform {

/// Screen rectangles in points, origin at the top-left corner of the virtual desktop, y downwards.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double midX() const { return x + width / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// An sRGB colour, components 0...255, opaque.
struct Color {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

/// What the launch banner shows.
struct LaunchBannerContent {
    Color primaryGray;
    Color tertiaryPurple;
    Color accentOrange;
    /// The logo image file; the banner draws the waveform symbol instead when there is none or
    /// when it does not load.
    std::optional<std::filesystem::path> logo;
};

/// A floating window that never takes the keyboard focus and never activates the program.
class Panel {
public:
    virtual ~Panel() = default;
    virtual void setFrameOrigin(double x, double y) = 0;
    virtual Rect frame() const = 0;
    /// Shows the panel above other windows without activating the program.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};

class Screens {
public:
    virtual ~Screens() = default;
    /// The visible frame of the main screen (without panels and menu bars); nullopt without a screen.
    virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;
    /// A floating, non-activating, always-on-top panel at `contentRect` showing the launch banner.
    virtual std::shared_ptr<Panel> makeLaunchBannerPanel(const Rect& contentRect, const LaunchBannerContent& content) = 0;
};

}  // namespace velmora::helper::platform
