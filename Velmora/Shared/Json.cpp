#include "Json.hpp"

#include <cmath>

namespace velmora::json {

json encodeDate(platform::Date date) {
    double s = date.timeIntervalSinceReferenceDate();
    if (std::isfinite(s) && s == std::trunc(s) && std::fabs(s) < 9.0e15) return json(static_cast<std::int64_t>(s));
    return json(s);
}

std::optional<platform::Date> decodeDate(const json& value) {
    if (!value.is_number()) return std::nullopt;
    return platform::Date::fromReferenceDate(value.get<double>());
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dumpPretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::optional<json> parse(std::string_view text) {
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<json> parse(const platform::Bytes& bytes) {
    json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

platform::Bytes toBytes(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

}  // namespace velmora::json
