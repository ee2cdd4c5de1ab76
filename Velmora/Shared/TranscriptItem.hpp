#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.hpp"
#include "Uuid.hpp"
#include "velmora/platform/Date.hpp"

namespace velmora {

/// The style of a rewritten transcript.
enum class RewriteMode { shorten, professional, friendly };

namespace rewrite_mode {
inline constexpr std::array<RewriteMode, 3> allCases{RewriteMode::shorten, RewriteMode::professional,
                                                     RewriteMode::friendly};
std::string_view rawValue(RewriteMode mode);
/// Exact, case-sensitive match of a raw value.
std::optional<RewriteMode> fromRawValue(std::string_view raw);
}  // namespace rewrite_mode

/// One transcript of the history.
struct TranscriptItem {
    Uuid id;
    std::string text;
    platform::Date createdAt;
    std::optional<RewriteMode> rewriteMode;

    /// A new item: fresh id, no rewrite style.
    static TranscriptItem make(std::string text, platform::Date createdAt);

    json::json toJson() const;
    /// nullopt when a required member is missing, of the wrong type, or the style is unknown.
    static std::optional<TranscriptItem> fromJson(const json::json& j);

    bool operator==(const TranscriptItem&) const = default;
};

/// The stored form of a list of items: a JSON array.
std::string encodeTranscriptItems(const std::vector<TranscriptItem>& items);
/// The whole list, or nullopt when any element fails to decode.
std::optional<std::vector<TranscriptItem>> decodeTranscriptItems(const platform::Bytes& bytes);

}  // namespace velmora
