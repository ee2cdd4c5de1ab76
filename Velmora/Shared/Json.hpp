#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/platform/Date.hpp"
#include "velmora/platform/Defaults.hpp"

namespace velmora::json {

using nlohmann::json;

/// A date as stored records hold it: seconds since 2001-01-01 00:00:00 UTC. Whole seconds are
/// written without a fraction (0, 86400), as the records have always been written.
json encodeDate(platform::Date date);
/// Any JSON number; anything else is no date.
std::optional<platform::Date> decodeDate(const json& value);

/// Compact text; invalid UTF-8 in strings is replaced rather than failing the whole record.
std::string dump(const json& value);
/// Pretty-printed text (two-space indent).
std::string dumpPretty(const json& value);
/// How much a stored or received text may ask of the reader. Past either limit the text counts as
/// unreadable, before the reader has built anything large.
struct Limits {
    std::size_t maxBytes;
    /// Arrays and objects inside one another.
    int maxDepth;
};
/// Settings, preferences, one reply: small, flat records.
inline constexpr Limits recordLimits{1 << 20, 32};
/// The transcript history, which has no length limit of its own.
inline constexpr Limits historyLimits{16 << 20, 32};

/// Parses without throwing; nullopt for anything that is not one JSON text within the limits.
/// A NUL byte anywhere makes the text unreadable (the reader would take it for the end).
std::optional<json> parse(std::string_view text, Limits limits = recordLimits);
std::optional<json> parse(const platform::Bytes& bytes, Limits limits = recordLimits);

platform::Bytes toBytes(const std::string& text);

}  // namespace velmora::json
