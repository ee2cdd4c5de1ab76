#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Text operations on UTF-8 strings that count user-perceived characters (extended grapheme
/// clusters), as people and the stored texts count them. Invalid UTF-8 is read as U+FFFD.
namespace velmora::unicode {

/// Without white space and line breaks (Unicode separators, tab to carriage return, next line) at
/// either end.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

/// Bytes taken by the first `count` characters (all of them when there are fewer).
std::size_t characterPrefixLength(std::string_view text, std::size_t count);
/// The first `count` characters.
std::string prefixCharacters(std::string_view text, std::size_t count);

/// True when `text` begins (ends) with the characters of `affix`: the bytes match and the match
/// ends (starts) on a character boundary, so "um " is no prefix of "um " + a combining accent.
bool hasCharacterPrefix(std::string_view text, std::string_view affix);
bool hasCharacterSuffix(std::string_view text, std::string_view affix);

/// Full Unicode case mapping with no locale rules ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

bool isValidUTF8(std::string_view bytes);

}  // namespace velmora::unicode
