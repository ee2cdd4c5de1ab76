/*
 * Stores dates as JSON seconds since the reference date, and writes JSON text with invalid UTF-8
 * replaced. It also parses text without throwing, under byte and nesting limits. parse rejects
 * text that is too large or holds a NUL before reading anything. It then builds the document
 * through a builder that stops once the nesting goes past maxDepth.
 */
#include "Json.hpp"

#include <cmath>

namespace velmora::json {

json encodeDate(platform::Date date) {
    double s = date.timeIntervalSinceReferenceDate();
    // Whole seconds below 9e15, where doubles are still exact, are written as integers: 86400.0
    // becomes 86400. 86400.5, NaN and infinities stay doubles.
    if (std::isfinite(s) && s == std::trunc(s) && std::fabs(s) < 9.0e15) return json(static_cast<std::int64_t>(s));
    return json(s);
}

std::optional<platform::Date> decodeDate(const json& value) {
    // is_number also accepts integers, which get<double> converts.
    if (!value.is_number()) return std::nullopt;
    return platform::Date::fromReferenceDate(value.get<double>());
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dumpPretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

namespace {

// The reader's own document builder, stopped as soon as the nesting passes the limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // The false turns off exceptions in the base builder, so errors come back as return values.
    DepthLimitedBuilder(json& result, int maxDepth)
        : nlohmann::detail::json_sax_dom_parser<json>(result, false), maxDepth_(maxDepth) {}
    bool start_object(std::size_t n) {
        // depth_ rises before the check, so with maxDepth 32 the 33rd nested container returns
        // false and stops sax_parse.
        return ++depth_ <= maxDepth_ && nlohmann::detail::json_sax_dom_parser<json>::start_object(n);
    }
    bool end_object() {
        --depth_;
        return nlohmann::detail::json_sax_dom_parser<json>::end_object();
    }
    bool start_array(std::size_t n) {
        return ++depth_ <= maxDepth_ && nlohmann::detail::json_sax_dom_parser<json>::start_array(n);
    }
    bool end_array() {
        --depth_;
        return nlohmann::detail::json_sax_dom_parser<json>::end_array();
    }

private:
    int depth_ = 0;
    int maxDepth_;
};

}  // namespace

std::optional<json> parse(std::string_view text, Limits limits) {
    if (text.size() > limits.maxBytes) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    json j;
    DepthLimitedBuilder builder(j, limits.maxDepth);
    // sax_parse returns false on a syntax error or an early stop; is_errored catches errors the
    // builder recorded.
    if (!json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) return std::nullopt;
    return j;
}

std::optional<json> parse(const platform::Bytes& bytes, Limits limits) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

platform::Bytes toBytes(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

}  // namespace velmora::json
