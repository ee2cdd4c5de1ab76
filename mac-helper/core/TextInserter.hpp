#pragma once

#include <string>

namespace velmora::helper {

/// Puts a finished transcript where the user was typing: the target is recorded when the hotkey
/// goes down and the text inserted there later.
class TextInserter {
public:
    virtual ~TextInserter() = default;
    virtual void captureFocusTarget() = 0;
    virtual void insert(const std::string& text) = 0;
};

/// Until text insertion arrives: inserts nothing.
class NoTextInserter final : public TextInserter {
public:
    void captureFocusTarget() override {}
    void insert(const std::string&) override {}
};

}  // namespace velmora::helper
