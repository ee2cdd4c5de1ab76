#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::helper::platform {

struct MenuItem {
    std::string title;
    std::function<void()> action;
    /// A key that triggers the item together with the platform's command modifier; "" for none.
    std::string keyEquivalent;
    bool isSeparator = false;

    static MenuItem separator() {
        MenuItem item;
        item.isSeparator = true;
        return item;
    }
};

using Menu = std::vector<MenuItem>;

/// The program's icon in the system's status area, with its menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    /// False when the status area gives the item nothing to show itself with.
    virtual bool hasButton() const = 0;
    /// An image from the system symbol set, by name.
    virtual void setButtonSymbol(const std::string& symbolName, const std::string& accessibilityDescription) = 0;
    virtual void setImageIsTemplate(bool isTemplate) = 0;
    virtual void setToolTip(const std::string& toolTip) = 0;
    virtual void setMenu(Menu menu) = 0;
    /// For an item without a button: `appeared` runs (on the main thread, once) when the status area
    /// comes later and the item has a button after all (a tray started after the program).
    virtual void whenButtonAppears(std::function<void()> appeared) = 0;
};

class StatusBar {
public:
    static constexpr double variableLength = -1.0;
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> statusItem(double length) = 0;
};

}  // namespace velmora::helper::platform
