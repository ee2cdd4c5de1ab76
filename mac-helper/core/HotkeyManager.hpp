#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Shared/SharedDefaults.hpp"
#include "velmora/helper/platform/FlagsMonitor.hpp"
#include "velmora/helper/platform/HotkeyRegistrar.hpp"
#include "velmora/platform/Defaults.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora::helper {

/// Turns the dictation hotkey into press and release events, whichever program is frontmost: either
/// the Fn key (modifier-flag monitors) or a registered key combination, as the shared defaults say.
/// Main thread only.
class HotkeyManager {
public:
    enum class Mode { fn, custom };

    struct Binding {
        Mode mode = Mode::fn;
        std::uint32_t keyCode = SharedDefaults::hotkeySpaceKeyCode;
        std::uint32_t modifiers = SharedDefaults::hotkeyCommandBit | SharedDefaults::hotkeyShiftBit;
        friend bool operator==(const Binding&, const Binding&) = default;
    };

    /// 'VLMR'
    static constexpr std::uint32_t signature = 0x564C4D52;

    HotkeyManager(velmora::platform::DefaultsStore& defaults, platform::HotkeyRegistrar& registrar,
                  platform::FlagsMonitor& flags, velmora::platform::Queue& mainQueue);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    std::function<void()> onPress;
    std::function<void()> onRelease;

    /// The binding that the app stored in the shared suite (the standard defaults when the suite
    /// cannot be opened), with the fallbacks fn, 49 and 768.
    static Binding loadHotkeyBinding(velmora::platform::DefaultsStore& defaults);
    static Mode modeFromString(const std::optional<std::string>& raw);
    /// The stored value as an unsigned 32-bit number, when it is a number of exactly such a value.
    static std::optional<std::uint32_t> exactUInt32(const std::optional<velmora::platform::DefaultsValue>& value);

    /// Unregisters, reads the binding and arms the way of listening it names.
    void reloadBinding();
    void unregister();
    void installFnMonitors();
    void registerCarbonHotkey(std::uint32_t keyCode, std::uint32_t modifiers);
    void handleFlagsChanged(const platform::FlagsMonitor::FlagsChangedEvent& event);

    Mode currentMode() const { return currentMode_; }
    bool fnIsDown() const { return fnIsDown_; }
    bool isArmed() const { return fnMonitor_ || fnLocalMonitor_ || hotKeyRef_ || eventHandler_; }

private:
    void deliver(bool press);
    static void hotKeyEventHandler(const std::weak_ptr<HotkeyManager*>& manager,
                                   platform::HotkeyRegistrar::EventKind kind);

    velmora::platform::DefaultsStore& defaults_;
    platform::HotkeyRegistrar& registrar_;
    platform::FlagsMonitor& flags_;
    velmora::platform::Queue& main_;

    platform::FlagsMonitor::Token fnMonitor_ = 0;
    platform::FlagsMonitor::Token fnLocalMonitor_ = 0;
    bool fnIsDown_ = false;
    platform::HotkeyRegistrar::Ref hotKeyRef_ = 0;
    platform::HotkeyRegistrar::Ref eventHandler_ = 0;
    Mode currentMode_ = Mode::fn;
    // Lets callbacks that the platform or the main queue still hold find out that this manager is gone.
    std::shared_ptr<HotkeyManager*> self_;
};

}  // namespace velmora::helper
