#pragma once

#include <string>

namespace velmora::helper {

/// Puts a finished transcript where the user was typing: the target is recorded when the hotkey
/// goes down and the text inserted there later. `TextInserter` is the real one.
class TextInsertion {
public:
    virtual ~TextInsertion() = default;
    virtual void captureFocusTarget() = 0;
    virtual void insert(const std::string& text) = 0;
    /// The process is ending and its delayed steps will not run: the clipboard gets back at once
    /// the text that an insertion under way still owes it.
    virtual void giveClipboardBackNow() {}
};

/// Inserts nothing.
class NoTextInserter final : public TextInsertion {
public:
    void captureFocusTarget() override {}
    void insert(const std::string&) override {}
};

}  // namespace velmora::helper
