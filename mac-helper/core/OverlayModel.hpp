#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shared/Observable.hpp"

namespace velmora::helper {

/// The overlay card's text state, observed by the card's view. Main thread only.
class OverlayModel {
public:
    static constexpr const char* hint = "Hold to dictate, release to insert";

    /// The message line when there is no error.
    Published<std::string> transcript{std::string()};
    /// An error shown instead of the transcript.
    Published<std::optional<std::string>> error{std::nullopt};
    /// Run by the close button.
    std::function<void()> onClose;
};

}  // namespace velmora::helper
