/*
 * Builds one fixed table of keyed defaults values that covers each stored type and its awkward
 * cases. It also gives a bit-exact comparison and a short text description for those values. One
 * process stores every entry and the other reads each key back, compares it with sameStoredValue
 * and prints describe() for any mismatch. The table is rebuilt on every call, so both sides build
 * the same values independently.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "velmora/platform/Defaults.hpp"

namespace velmora::integration {

/// Values of every stored type, with the awkward ones each type has (extremes, signed zero,
/// non-finite numbers, empty and binary strings and data). Shared by both sides of a round trip.
struct TypedValue {
    // Key that the entry is stored under in the suite.
    const char* key;
    // Value that is written and later expected back unchanged.
    platform::DefaultsValue value;
};

inline std::vector<TypedValue> typedValueTable() {
    using platform::Bytes;
    using platform::Date;
    using platform::DefaultsValue;
    // Binary payload long enough to hold every byte value more than once.
    Bytes binary;
    // The product wraps to 8 bits. For example i = 37 gives 259, stored as 3. Because 7 is odd,
    // the 512 entries hit each of the 256 byte values exactly twice.
    for (int i = 0; i < 512; ++i) binary.push_back(static_cast<std::uint8_t>(i * 7));
    return {
        {"bool.true", DefaultsValue(true)},
        {"bool.false", DefaultsValue(false)},
        {"float.fraction", DefaultsValue(0.1f)},
        {"float.max", DefaultsValue(std::numeric_limits<float>::max())},
        {"float.negativeZero", DefaultsValue(-0.0f)},
        {"float.infinity", DefaultsValue(std::numeric_limits<float>::infinity())},
        {"float.nan", DefaultsValue(std::numeric_limits<float>::quiet_NaN())},
        {"double.pi", DefaultsValue(3.141592653589793)},
        {"double.denormal", DefaultsValue(std::numeric_limits<double>::denorm_min())},
        {"double.negativeInfinity", DefaultsValue(-std::numeric_limits<double>::infinity())},
        {"double.nan", DefaultsValue(std::numeric_limits<double>::quiet_NaN())},
        {"integer.min", DefaultsValue(std::numeric_limits<std::int64_t>::min())},
        {"integer.max", DefaultsValue(std::numeric_limits<std::int64_t>::max())},
        {"integer.zero", DefaultsValue(std::int64_t{0})},
        {"string.empty", DefaultsValue(std::string())},
        {"string.unicode", DefaultsValue(std::string("Grüße, 世界 🎙️\nline two\t"))},
        {"string.embeddedNul", DefaultsValue(std::string("before\0after", 12))},
        {"date.reference", DefaultsValue(Date::fromReferenceDate(0))},
        {"date.fraction", DefaultsValue(Date::fromReferenceDate(767225338.123456))},
        {"date.beforeEpoch", DefaultsValue(Date::fromUnix(-1234567.5))},
        {"date.distantPast", DefaultsValue(Date::distantPast())},
        {"data.empty", DefaultsValue(Bytes{})},
        {"data.binary", DefaultsValue(binary)},
    };
}

/// Same type and same bits (so NaN equals NaN and -0.0 differs from 0.0).
inline bool sameStoredValue(const platform::DefaultsValue& a, const platform::DefaultsValue& b) {
    // Different alternatives never match, so a float 0 and a double 0 count as different.
    if (a.index() != b.index()) return false;
    if (auto f = std::get_if<float>(&a)) {
        float g = std::get<float>(b);
        // memcmp tells -0.0f from 0.0f. The isnan fallback lets two NaNs with different bit
        // patterns still match.
        return std::memcmp(f, &g, sizeof g) == 0 || (std::isnan(*f) && std::isnan(g));
    }
    if (auto d = std::get_if<double>(&a)) {
        double e = std::get<double>(b);
        return std::memcmp(d, &e, sizeof e) == 0 || (std::isnan(*d) && std::isnan(e));
    }
    // Dates are compared by the exact bits of their seconds since 1970, so losing any fraction in
    // storage fails the check.
    if (auto d = std::get_if<platform::Date>(&a)) {
        double x = d->timeIntervalSince1970(), y = std::get<platform::Date>(b).timeIntervalSince1970();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    // Every other alternative, including strings with embedded NULs and byte data, uses the
    // variant's own equality.
    return a == b;
}

inline std::string describe(const platform::DefaultsValue& v) {
    // Indexed by the variant's alternative index, so this list must follow the order of
    // DefaultsValue's alternatives.
    static const char* const kinds[] = {"bool", "float", "double", "integer", "string", "date", "data"};
    std::string text = kinds[v.index()];
    // Only the first 40 characters are kept, so the long binary and unicode values stay readable
    // in failure output.
    if (auto s = platform::defaults_conversion::toString(v)) text += " " + s->substr(0, 40);
    if (auto d = std::get_if<platform::Date>(&v)) text += " " + std::to_string(d->timeIntervalSince1970());
    if (auto b = std::get_if<platform::Bytes>(&v)) text += " of " + std::to_string(b->size()) + " bytes";
    return text;
}

}  // namespace velmora::integration
