#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::dictation_text {

inline const char* boolText(bool b) { return b ? "true" : "false"; }

/// A number as printf writes it with `decimals` digits after the point ("inf" for infinity).
inline std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

/// The first `count` characters (code points) of UTF-8 text; never cuts a character in two.
inline std::string prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

/// True when the text holds nothing but blanks (spaces, tabs, line breaks) or nothing at all.
inline bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace velmora::dictation_text
