#pragma once

#include <optional>
#include <string>

namespace velmora {

/// A UUID in its canonical upper-case 8-4-4-4-12 form.
class Uuid {
public:
    static Uuid random();
    /// Accepts either letter case; nullopt for anything else.
    static std::optional<Uuid> parse(const std::string& text);
    const std::string& string() const { return text_; }
    bool operator==(const Uuid&) const = default;

private:
    explicit Uuid(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace velmora
