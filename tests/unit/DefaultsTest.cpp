/*
 * Checks the typed reads of SimDefaults against every kind of stored value. A table row gives one
 * stored value and what boolForKey, integerForKey, doubleForKey, floatForKey and stringForKey must
 * return for it. Each row gets a fresh store, so no earlier value can leak in. Separate tests
 * cover NaN, and dates and data, which read only as their own type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Bytes;
using platform::Date;
using platform::DefaultsValue;

namespace {

// One row of the table. The float expectation is derived from asDouble by a cast, so there is no
// separate float field.
struct Conversion {
    const char* what;
    bool present;  // false: no value under the key
    // Still needs some value when present is false; it is never stored then.
    DefaultsValue stored;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
};

// Doubles truncate toward zero (2.9 to 2, -2.9 to -2) and clamp at the int64 limits (1e20 to max).
// A string is read as a leading decimal number after blanks: "  -12.75" gives -12, "12abc" gives
// 12, "1e3" gives 1000, "007" gives 7. "0x1A" reads as 0 and false. Dates and data read as false
// and 0, with no string.
std::vector<Conversion> conversions() {
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    return {
        {"absent", false, DefaultsValue(false), false, 0, 0.0, std::nullopt},
        {"bool true", true, DefaultsValue(true), true, 1, 1.0, "1"},
        {"bool false", true, DefaultsValue(false), false, 0, 0.0, "0"},
        {"integer", true, DefaultsValue(std::int64_t{42}), true, 42, 42.0, "42"},
        {"negative integer", true, DefaultsValue(std::int64_t{-7}), true, -7, -7.0, "-7"},
        {"integer zero", true, DefaultsValue(std::int64_t{0}), false, 0, 0.0, "0"},
        {"whole double", true, DefaultsValue(3.0), true, 3, 3.0, "3"},
        {"double truncates toward zero", true, DefaultsValue(2.9), true, 2, 2.9, "2.9"},
        {"negative double", true, DefaultsValue(-2.9), true, -2, -2.9, "-2.9"},
        {"double without exact binary form", true, DefaultsValue(0.1), true, 0, 0.1, "0.1"},
        {"double past the integer range", true, DefaultsValue(1e20), true, int64Max, 1e20, "1e+20"},
        {"double below the integer range", true, DefaultsValue(-1e20), true, int64Min, -1e20, "-1e+20"},
        {"float", true, DefaultsValue(0.5f), true, 0, 0.5, "0.5"},
        {"float without exact binary form", true, DefaultsValue(0.1f), true, 0, static_cast<double>(0.1f), "0.1"},
        {"string YES", true, DefaultsValue(std::string("YES")), true, 0, 0.0, "YES"},
        {"string true", true, DefaultsValue(std::string("true")), true, 0, 0.0, "true"},
        {"string no", true, DefaultsValue(std::string("no")), false, 0, 0.0, "no"},
        {"string number with blanks and sign", true, DefaultsValue(std::string("  -12.75")), true, -12, -12.75, "  -12.75"},
        {"string leading zeros", true, DefaultsValue(std::string("007")), true, 7, 7.0, "007"},
        {"string zero with fraction", true, DefaultsValue(std::string("0.0")), false, 0, 0.0, "0.0"},
        {"string exponent", true, DefaultsValue(std::string("1e3")), true, 1000, 1000.0, "1e3"},
        {"string number then text", true, DefaultsValue(std::string("12abc")), true, 12, 12.0, "12abc"},
        {"string hexadecimal is no number", true, DefaultsValue(std::string("0x1A")), false, 0, 0.0, "0x1A"},
        {"string text", true, DefaultsValue(std::string("abc")), false, 0, 0.0, "abc"},
        {"empty string", true, DefaultsValue(std::string()), false, 0, 0.0, ""},
        {"date", true, DefaultsValue(Date::fromReferenceDate(86400)), false, 0, 0.0, std::nullopt},
        {"data", true, DefaultsValue(Bytes{'4', '2'}), false, 0, 0.0, std::nullopt},
    };
}

}  // namespace

// A row with present false leaves "k" unset, so every read must give the empty default.
TEST(Defaults, TypedReadsConvertEachStoredType) {
    for (const auto& c : conversions()) {
        SCOPED_TRACE(c.what);
        sim::SimDefaults d("test");
        if (c.present) d.set("k", c.stored);
        EXPECT_EQ(d.boolForKey("k"), c.asBool);
        EXPECT_EQ(d.integerForKey("k"), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble);
        // Narrowing the expected double back to float makes 0.1f compare equal to itself, even
        // though its widened double is not 0.1.
        EXPECT_FLOAT_EQ(d.floatForKey("k"), static_cast<float>(c.asDouble));
        EXPECT_EQ(d.stringForKey("k"), c.asString);
    }
}

// Kept out of the table because EXPECT_DOUBLE_EQ never matches NaN; only the integer read is
// checked, and it gives 0.
TEST(Defaults, NotANumberReadsAsIntegerZero) {
    sim::SimDefaults d("test");
    d.setDouble("k", std::nan(""));
    EXPECT_EQ(d.integerForKey("k"), 0);
}

// dateForKey and dataForKey return a value only when that exact type is stored. A count of seconds
// or a date-like string is not converted, and a missing key gives nullopt. The loop reuses
// "other", overwriting it each time.
TEST(Defaults, DatesAndDataReadOnlyAsThemselves) {
    const Date date = Date::fromReferenceDate(12.5);
    const Bytes data{0, 1, 2};
    const std::vector<std::pair<const char*, DefaultsValue>> others{
        {"bool", DefaultsValue(true)},
        {"integer", DefaultsValue(std::int64_t{86400})},
        {"double", DefaultsValue(86400.0)},
        {"string", DefaultsValue(std::string("2001-01-02T00:00:00Z"))},
    };
    sim::SimDefaults d("test");
    d.setDate("date", date);
    d.setData("data", data);
    EXPECT_EQ(d.dateForKey("date"), date);
    EXPECT_EQ(d.dataForKey("data"), data);
    EXPECT_EQ(d.dataForKey("date"), std::nullopt);
    EXPECT_EQ(d.dateForKey("data"), std::nullopt);
    EXPECT_EQ(d.dateForKey("missing"), std::nullopt);
    EXPECT_EQ(d.dataForKey("missing"), std::nullopt);
    for (const auto& [what, value] : others) {
        SCOPED_TRACE(what);
        d.set("other", value);
        EXPECT_EQ(d.dateForKey("other"), std::nullopt);
        EXPECT_EQ(d.dataForKey("other"), std::nullopt);
    }
}
