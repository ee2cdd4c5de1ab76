#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::helper::platform {

/// Screen rectangles in points, origin at the top-left corner of the virtual desktop, y downwards.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double midX() const { return x + width / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

inline bool contains(const Rect& r, const Point& p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

/// One display: its whole frame and the part of it that windows may use (without panels and docks).
struct Screen {
    Rect frame;
    Rect visibleFrame;
    friend bool operator==(const Screen&, const Screen&) = default;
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

/// What the dictation overlay's card is drawn with.
struct OverlayCardStyle {
    Color primaryGray;
    Color tertiaryPurple;
    Color accentOrange;
    Color onSurface;
    /// The logo image file; the card draws the waveform symbol instead when there is none or when it
    /// does not load.
    std::optional<std::filesystem::path> logo;
};

/// The dictation overlay's card: a panel with a message line, an error line and a close button.
class OverlayPanel : public Panel {
public:
    /// The message line; with `error` set, the error replaces it.
    virtual void setText(const std::string& transcript, const std::optional<std::string>& error) = 0;
    /// 1 opaque, 0 invisible.
    virtual void setAlphaValue(double alpha) = 0;
    virtual double alphaValue() const = 0;
    /// Animates the opacity to `alpha` over `seconds`. Only the picture: the caller keeps its own
    /// time and sets the final state when the animation is due to end.
    virtual void animateAlphaValue(double alpha, double seconds) = 0;
    /// Run when the card's close button is clicked.
    virtual void setCloseAction(std::function<void()> action) = 0;
};

class Screens {
public:
    virtual ~Screens() = default;
    /// Every display, in the system's order.
    virtual std::vector<Screen> screens() const = 0;
    /// The main display; nullopt without any.
    virtual std::optional<Screen> mainScreen() const = 0;
    /// The mouse pointer in desktop coordinates.
    virtual Point mouseLocation() const = 0;
    /// A floating, non-activating, always-on-top panel at `contentRect` showing the overlay's card;
    /// null when there is no display to show it on.
    virtual std::shared_ptr<OverlayPanel> makeOverlayPanel(const Rect& contentRect, const OverlayCardStyle& style) = 0;
    /// The visible frame of the main screen (without panels and menu bars); nullopt without a screen.
    virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;
    /// A floating, non-activating, always-on-top panel at `contentRect` showing the launch banner.
    virtual std::shared_ptr<Panel> makeLaunchBannerPanel(const Rect& contentRect, const LaunchBannerContent& content) = 0;
};

}  // namespace velmora::helper::platform
