#pragma once

namespace velmora::helper::platform {

/// The running program as the desktop sees it.
class Application {
public:
    virtual ~Application() = default;
    /// No taskbar entry and no main menu; windows never take the focus by being shown.
    virtual void setActivationPolicyAccessory() = 0;
    /// Asks the program to end; the termination steps run once the event loop has stopped.
    virtual void terminate() = 0;
};

/// Whether the program may drive other programs through the accessibility interface and synthesized
/// input. Safe from any thread.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    /// With `prompt`, the user is asked to grant trust when it is missing; the answer comes later.
    virtual bool isProcessTrusted(bool prompt) = 0;
};

}  // namespace velmora::helper::platform
