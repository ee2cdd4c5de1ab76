/*
 * Converts stored defaults values between their kinds the way the typed getters read them. Each
 * getter fetches the value with object and hands it to one conversion function, which visits the
 * variant and applies one rule per kind; a missing key gives false, 0 or no value. Strings are
 * parsed by hand into booleans and numbers, and numbers become their shortest text that reads back
 * to the same value. Dates and byte data read as false, 0 or no string, and only the date and data
 * getters return them.
 */
#include "velmora/platform/Defaults.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace velmora::platform {

namespace defaults_conversion {

namespace {
// Lets std::visit take one lambda per alternative, merged into a single overloaded call operator.
template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
// A deduction guide, so overloaded{...} can be built from lambdas without naming their types.
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

// A string is true when, past blanks, a sign and leading zeros, it starts with Y, y, T, t or 1-9.
bool stringBool(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Nothing left after the zeros, as in "", "-" or "000", reads as false.
    if (i >= s.size()) return false;
    char c = s[i];
    // "  -007" skips the blanks, the sign and the zeros to reach 7 and is true; "no" and "false"
    // are false.
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The leading decimal number of a string, as a defaults store reads it: blanks, an optional sign,
// digits with an optional fraction and exponent; anything else (hexadecimal, "inf", text) is 0.
// Parsed without the C locale, which the UI toolkit may have switched to a decimal comma.
double stringDouble(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        // A plus sign is dropped because std::from_chars accepts only a leading minus.
        if (s[i] == '-') number.push_back('-');
        ++i;
    }
    auto isDigit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    // Records whether any digit came before or after the point, so "." or "-" alone read as 0.
    bool digits = false;
    while (isDigit(i)) {
        number.push_back(s[i++]);
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        number.push_back(s[i++]);
        while (isDigit(i)) {
            number.push_back(s[i++]);
            digits = true;
        }
    }
    if (!digits) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        // The exponent is copied only when a digit follows its optional sign, so "2e" and "2e+"
        // read as 2.
        if (isDigit(k)) {
            number.append(s, i, k - i);
            while (isDigit(k)) number.push_back(s[k++]);
        }
    }
    double d = 0.0;
    // `number` now holds only characters from_chars accepts, and from_chars does not depend on the
    // locale.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too large is infinite; too small is zero. The exponent's sign tells which.
        auto e = number.find_first_of("eE");
        // "1e-400" has a minus after its e and gives 0; "-1e400" has its minus only before the e
        // and gives minus infinity.
        bool tiny = e != std::string::npos && number.find('-', e) != std::string::npos;
        if (tiny) return 0.0;
        return number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return d;
}

// Saturates at the int64 bounds and maps NaN to 0; 9.2233720368547758e18 is 2^63, so any value
// that reaches the cast fits.
std::int64_t clampToInteger(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(d);
}

// Numbers read as the shortest text that gives the same value back: 0.1 stays "0.1", whatever
// the stored width; whole numbers have no fraction.
template <class Real>
std::string numberText(Real r) {
    // Whole values under 1e15 print through long long, so 3.0 gives "3"; larger or fractional
    // values go through to_chars.
    if (std::isfinite(r) && r == std::trunc(r) && std::fabs(r) < Real(1e15)) {
        return std::to_string(static_cast<long long>(r));
    }
    char buffer[64];
    // to_chars is given the argument's own type, so a float gets its shortest float text rather
    // than the longer expansion of the same value as a double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, r);
    // A formatting failure gives an empty string rather than partial text.
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}
}  // namespace

// Numbers are true when non-zero, so NaN also reads as true.
bool toBool(const DefaultsValue& v) {
    return std::visit(overloaded{
                          [](bool b) { return b; },
                          [](float f) { return f != 0.0f; },
                          [](double d) { return d != 0.0; },
                          [](std::int64_t i) { return i != 0; },
                          [](const std::string& s) { return stringBool(s); },
                          [](const Date&) { return false; },
                          [](const Bytes&) { return false; },
                      },
                      v);
}

// Floats and doubles saturate through clampToInteger; strings are parsed as decimals first, so
// "12.7abc" gives 12.
std::int64_t toInteger(const DefaultsValue& v) {
    return std::visit(overloaded{
                          [](bool b) -> std::int64_t { return b ? 1 : 0; },
                          [](float f) { return clampToInteger(f); },
                          [](double d) { return clampToInteger(d); },
                          [](std::int64_t i) { return i; },
                          [](const std::string& s) { return clampToInteger(stringDouble(s)); },
                          [](const Date&) -> std::int64_t { return 0; },
                          [](const Bytes&) -> std::int64_t { return 0; },
                      },
                      v);
}

double toDouble(const DefaultsValue& v) {
    return std::visit(overloaded{
                          [](bool b) { return b ? 1.0 : 0.0; },
                          [](float f) { return static_cast<double>(f); },
                          [](double d) { return d; },
                          [](std::int64_t i) { return static_cast<double>(i); },
                          [](const std::string& s) { return stringDouble(s); },
                          [](const Date&) { return 0.0; },
                          [](const Bytes&) { return 0.0; },
                      },
                      v);
}

// Booleans become "1" and "0" rather than words; integers use their plain decimal form.
std::optional<std::string> toString(const DefaultsValue& v) {
    return std::visit(overloaded{
                          [](bool b) -> std::optional<std::string> { return b ? "1" : "0"; },
                          [](float f) -> std::optional<std::string> { return numberText(f); },
                          [](double d) -> std::optional<std::string> { return numberText(d); },
                          [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
                          [](const std::string& s) -> std::optional<std::string> { return s; },
                          [](const Date&) -> std::optional<std::string> { return std::nullopt; },
                          [](const Bytes&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      v);
}

}  // namespace defaults_conversion

bool Defaults::boolForKey(const std::string& key) const {
    auto v = object(key);
    return v ? defaults_conversion::toBool(*v) : false;
}

std::int64_t Defaults::integerForKey(const std::string& key) const {
    auto v = object(key);
    return v ? defaults_conversion::toInteger(*v) : 0;
}

// Read as a double, then narrowed, so strings and integers go through the same rules as
// doubleForKey.
float Defaults::floatForKey(const std::string& key) const {
    return static_cast<float>(doubleForKey(key));
}

double Defaults::doubleForKey(const std::string& key) const {
    auto v = object(key);
    return v ? defaults_conversion::toDouble(*v) : 0.0;
}

std::optional<std::string> Defaults::stringForKey(const std::string& key) const {
    auto v = object(key);
    return v ? defaults_conversion::toString(*v) : std::nullopt;
}

std::optional<Date> Defaults::dateForKey(const std::string& key) const {
    auto v = object(key);
    // A date is returned only when one is stored under the key; no other kind converts to it.
    if (v && std::holds_alternative<Date>(*v)) return std::get<Date>(*v);
    return std::nullopt;
}

std::optional<Bytes> Defaults::dataForKey(const std::string& key) const {
    auto v = object(key);
    if (v && std::holds_alternative<Bytes>(*v)) return std::get<Bytes>(*v);
    return std::nullopt;
}

}  // namespace velmora::platform
