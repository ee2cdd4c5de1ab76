#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/helper/platform/Accessibility.hpp"
#include "velmora/helper/platform/KeyEvents.hpp"
#include "velmora/helper/platform/Pasteboard.hpp"

namespace velmora::helper::sim {

/// A clipboard in memory that remembers every change and when it happened (virtual time, when
/// `clock` is set).
class SimPasteboard : public platform::Pasteboard {
public:
    std::optional<std::string> string() const override { return text; }
    void clearContents() override;
    bool setString(const std::string& value) override;

    /// What the clipboard holds: plain text, and whether other data (an image) is on it as well.
    std::optional<std::string> text;
    bool holdsImage = false;
    bool refuseWrites = false;

    struct Change {
        double at;
        std::optional<std::string> text;  ///< nullopt for a clear
    };
    std::vector<Change> changes;
    /// Virtual time in seconds; 0 when unset.
    std::function<double()> clock;

private:
    double now() const { return clock ? clock() : 0; }
};

/// Records posted key events with their (virtual) time. Scalars in `unmakeable` can't be made into
/// events, as a backend without a key for them.
class SimKeyEvents : public platform::KeyEvents {
public:
    struct Event {
        double at;
        std::u16string units;          ///< a typed scalar's code units; empty for a key
        std::uint16_t virtualKey = 0;  ///< a key's virtual key
        std::uint64_t flags = 0;
    };
    void willTypeUnicode(const std::u32string& scalars) override;
    bool postUnicodeKeyPair(const std::u16string& units) override;
    void didTypeUnicode() override { ++typingsEnded; }
    void postKeyPair(std::uint16_t virtualKey, std::uint64_t flags) override;

    /// Only the typed text of the pairs posted so far, as UTF-8.
    std::string typedText() const;
    std::vector<double> pairTimes() const;
    int commandVCount() const;

    std::vector<Event> events;
    std::vector<std::u32string> announced;
    int typingsEnded = 0;
    std::set<char32_t> unmakeable;
    /// Virtual time in seconds; 0 when unset.
    std::function<double()> clock;
    /// Called after every posted pair, so a test can play the application that receives them.
    std::function<void(const Event&)> onPost;

private:
    double now() const { return clock ? clock() : 0; }
};

/// A text field of another application: its text, caret and selection, and what it refuses.
class SimTextField : public platform::AXElement {
public:
    std::string value;
    /// Byte offsets into `value`: the caret at `selectionStart`, a selection up to `selectionEnd`.
    std::size_t selectionStart = 0, selectionEnd = 0;
    bool valueIsText = true;
    int selectedTextWriteError = platform::ax_error::success;
    int valueReadError = platform::ax_error::success;
    int valueWriteError = platform::ax_error::success;
    int selectedTextWrites = 0, valueWrites = 0;
};

/// The focused elements of simulated applications by process identifier.
class SimAccessibility : public platform::Accessibility {
public:
    FocusedElement focusedElement(std::int32_t pid) override;
    int setSelectedText(platform::AXElement& element, const std::string& text) override;
    Value value(platform::AXElement& element) override;
    int setValue(platform::AXElement& element, const std::string& text) override;

    /// An application's focused field, or the error its query gives.
    std::map<std::int32_t, std::shared_ptr<SimTextField>> focused;
    std::map<std::int32_t, int> focusErrors;
    int calls = 0;
};

}  // namespace velmora::helper::sim
