/*
 * Implements the in-memory pasteboard, key-event recorder and accessibility backends that tests
 * drive in place of the real platform. The pasteboard and the key recorder add each change or
 * posted event to a log, stamped by their optional clock. The key recorder can turn its log back
 * into UTF-8 text, pair times and a count of Command-V presses for assertions. The accessibility
 * backend looks up a process's focused SimTextField, then edits that field's text and caret
 * directly, returning any error code a test has planted on the field before changing its text.
 * Every accessibility call bumps the shared `calls` counter.
 */
#include "velmora/helper/sim/SimTextInput.hpp"

namespace velmora::helper::sim {

// A clear is logged as a change with no text, so a test can tell it apart from setting an empty
// string.
void SimPasteboard::clearContents() {
    text.reset();
    holdsImage = false;
    changes.push_back({now(), std::nullopt});
}

bool SimPasteboard::setString(const std::string& value) {
    // A refused write leaves both the text and the change log untouched and reports false.
    if (refuseWrites) return false;
    text = value;
    changes.push_back({now(), value});
    return true;
}

void SimKeyEvents::willTypeUnicode(const std::u32string& scalars) { announced.push_back(scalars); }

bool SimKeyEvents::postUnicodeKeyPair(const std::u16string& units) {
    // Rebuilds the scalar from its code units so `unmakeable` is checked against whole scalars:
    // the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a single unit is taken as
    // it is, and an empty string as 0.
    char32_t scalar = units.size() == 2 ? 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00)
                                        : (units.empty() ? 0 : units[0]);
    // Empty input, or a scalar the test marked unmakeable, posts nothing and adds nothing to
    // `events`.
    if (units.empty() || unmakeable.count(scalar)) return false;
    // Non-empty units are what pairTimes and commandVCount use to tell typed scalars apart from
    // key presses.
    events.push_back({now(), units, 0, 0});
    // onPost runs after the event is logged, so the handler already finds it at the back of
    // `events`.
    if (onPost) onPost(events.back());
    return true;
}

void SimKeyEvents::postKeyPair(std::uint16_t virtualKey, std::uint64_t flags) {
    events.push_back({now(), {}, virtualKey, flags});
    if (onPost) onPost(events.back());
}

// Decodes each event's UTF-16 units back to scalars and re-encodes them as UTF-8; key presses have
// no units and add nothing.
std::string SimKeyEvents::typedText() const {
    std::string out;
    for (auto& e : events) {
        for (std::size_t i = 0; i < e.units.size(); ++i) {
            char32_t c = e.units[i];
            // A high surrogate that has another unit after it is joined with that unit, and the
            // index skips the low half.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < e.units.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (e.units[++i] - 0xDC00);
            // The scalar's range picks the UTF-8 length: U+00E9 (below 0x800) becomes the two
            // bytes 0xC3 0xA9.
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

std::vector<double> SimKeyEvents::pairTimes() const {
    std::vector<double> out;
    for (auto& e : events)
        if (!e.units.empty()) out.push_back(e.at);
    return out;
}

int SimKeyEvents::commandVCount() const {
    int n = 0;
    // Counts key presses (no units) of virtualKeyV whose flags include commandFlag; each match
    // adds a bool worth 1.
    for (auto& e : events) n += e.units.empty() && e.virtualKey == virtualKeyV && (e.flags & commandFlag);
    return n;
}

platform::Accessibility::FocusedElement SimAccessibility::focusedElement(std::int32_t pid) {
    ++calls;
    // A planted focus error for the process wins over any field registered for it.
    if (auto e = focusErrors.find(pid); e != focusErrors.end()) return {nullptr, e->second};
    auto it = focused.find(pid);
    // A process with neither a planted error nor a focused field reports noValue and no element.
    if (it == focused.end()) return {nullptr, platform::ax_error::noValue};
    return {it->second, platform::ax_error::success};
}

int SimAccessibility::setSelectedText(platform::AXElement& element, const std::string& text) {
    ++calls;
    auto& field = static_cast<SimTextField&>(element);
    // The attempt is counted even when it then fails, so tests can see writes that were refused.
    ++field.selectedTextWrites;
    if (field.selectedTextWriteError != platform::ax_error::success) return field.selectedTextWriteError;
    // Replaces the selected bytes and collapses the caret after the new text: "hello" with
    // selection 1..3 and text "EY" gives "hEYlo", caret at 3.
    field.value.replace(field.selectionStart, field.selectionEnd - field.selectionStart, text);
    field.selectionStart += text.size();
    field.selectionEnd = field.selectionStart;
    return platform::ax_error::success;
}

platform::Accessibility::Value SimAccessibility::value(platform::AXElement& element) {
    ++calls;
    auto& field = static_cast<SimTextField&>(element);
    // A planted read error comes first; a field whose value is not text succeeds but yields no
    // string.
    if (field.valueReadError != platform::ax_error::success) return {field.valueReadError, std::nullopt};
    if (!field.valueIsText) return {platform::ax_error::success, std::nullopt};
    return {platform::ax_error::success, field.value};
}

int SimAccessibility::setValue(platform::AXElement& element, const std::string& text) {
    ++calls;
    auto& field = static_cast<SimTextField&>(element);
    ++field.valueWrites;
    if (field.valueWriteError != platform::ax_error::success) return field.valueWriteError;
    field.value = text;
    // Replacing the whole value puts the caret, with no selection, at its end in bytes.
    field.selectionStart = field.selectionEnd = text.size();
    return platform::ax_error::success;
}

}  // namespace velmora::helper::sim
