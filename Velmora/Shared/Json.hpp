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
/// Parses without throwing; nullopt for anything that is not one JSON text.
std::optional<json> parse(std::string_view text);
std::optional<json> parse(const platform::Bytes& bytes);

platform::Bytes toBytes(const std::string& text);

}  // namespace velmora::json
