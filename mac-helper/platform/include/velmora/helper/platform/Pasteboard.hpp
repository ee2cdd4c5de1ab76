#pragma once

#include <optional>
#include <string>

namespace velmora::helper::platform {

/// The system clipboard, plain text only. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    /// The clipboard's plain text; nullopt when it holds none (empty, or only other kinds of data).
    virtual std::optional<std::string> string() const = 0;
    /// Empties the clipboard of every kind of data.
    virtual void clearContents() = 0;
    /// Makes `text` the clipboard's plain text; false when the clipboard refuses it.
    virtual bool setString(const std::string& text) = 0;
};

}  // namespace velmora::helper::platform
