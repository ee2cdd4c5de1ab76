#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::helper::platform {

/// Error codes of accessibility calls, numbered as the Mac numbers them, so log lines read alike.
namespace ax_error {
inline constexpr int success = 0;
inline constexpr int failure = -25200;
inline constexpr int illegalArgument = -25201;
inline constexpr int invalidUIElement = -25202;
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int notImplemented = -25208;
inline constexpr int apiDisabled = -25211;
inline constexpr int noValue = -25212;
}  // namespace ax_error

/// One user-interface element of another application, as the accessibility interface exposes it.
class AXElement {
public:
    virtual ~AXElement() = default;
};

/// The accessibility interface of other applications' user interfaces. Main thread only.
class Accessibility {
public:
    struct FocusedElement {
        std::shared_ptr<AXElement> element;  ///< null unless `error` is success
        int error = ax_error::success;
    };
    struct Value {
        int error = ax_error::success;
        std::optional<std::string> string;  ///< nullopt when the value is not text
    };

    virtual ~Accessibility() = default;
    /// The element that has the keyboard focus in the application with this process identifier
    /// ("AXFocusedUIElement").
    virtual FocusedElement focusedElement(std::int32_t pid) = 0;
    /// Writes "AXSelectedText": replaces the selection, or inserts at the caret when nothing is
    /// selected. Returns the error code.
    virtual int setSelectedText(AXElement& element, const std::string& text) = 0;
    /// Reads "AXValue", the element's whole text.
    virtual Value value(AXElement& element) = 0;
    /// Writes "AXValue". Returns the error code.
    virtual int setValue(AXElement& element, const std::string& text) = 0;
};

}  // namespace velmora::helper::platform
