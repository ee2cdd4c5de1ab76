/*
 * Trims, takes prefixes, tests affixes, changes case and validates UTF-8 strings with ICU,
 * counting extended grapheme clusters rather than bytes or code points. Code-point scans run the
 * U8_NEXT macro straight over the bytes. Cluster work goes through CharacterBreaks, which points a
 * per-thread character break iterator at a UText over the caller's bytes, so every offset it
 * reports is a byte offset. Case mapping converts to a UTF-16 UnicodeString and back. When the
 * iterator cannot be created or bound, each cluster operation gives a byte-level answer instead of
 * failing.
 */
#include "UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace velmora::unicode {

namespace {

bool isWhitespaceOrNewline(UChar32 c) {
    // U8_NEXT yields a negative code point for a malformed sequence, so trimming counts it as
    // content and keeps it.
    if (c < 0) return false;  // an invalid sequence
    // Tab, line feed, vertical tab, form feed, carriage return and next line carry no separator
    // category in Unicode, so they are matched by value.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// A character break iterator over UTF-8 text, one per thread (creating one is not cheap). Its
// offsets are byte offsets into the text.
class CharacterBreaks {
public:
    explicit CharacterBreaks(std::string_view text) {
        // Built once per thread on first use and then kept. A failed creation leaves it null for
        // the rest of that thread, so every later CharacterBreaks on the thread is unusable.
        static thread_local std::unique_ptr<icu::BreakIterator> shared = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> it(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) it.reset();
            return it;
        }();
        it_ = shared.get();
        UErrorCode status = U_ZERO_ERROR;
        // The UText reads the caller's bytes in place. Setting a new text rebinds the one shared
        // iterator, so a second CharacterBreaks on the same thread moves the first one's iterator
        // as well.
        text_ = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
        if (U_FAILURE(status) || !it_) {
            it_ = nullptr;
            return;
        }
        it_->setText(text_, status);
        if (U_FAILURE(status)) it_ = nullptr;
    }
    ~CharacterBreaks() {
        if (text_) utext_close(text_);
    }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    bool usable() const { return it_ != nullptr; }
    icu::BreakIterator& iterator() { return *it_; }

private:
    icu::BreakIterator* it_ = nullptr;
    UText* text_ = nullptr;
};

bool isCharacterBoundary(std::string_view text, std::size_t offset) {
    // Offset 0 and any offset at or past the end count as boundaries without building an iterator.
    // For example, the affix "ab" on the text "ab" tests offset 2, which equals the size, so the
    // answer is true.
    if (offset == 0 || offset >= text.size()) return true;
    CharacterBreaks breaks(text);
    // Without an iterator every offset counts as a boundary, so the affix checks come down to
    // comparing bytes.
    if (!breaks.usable()) return true;
    return breaks.iterator().isBoundary(static_cast<std::int32_t>(offset));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    // One pass over the code points: begin is the byte offset of the first non-space code point
    // and end is the byte just past the last one. For " a b\n", begin is 1 and end is 4, which
    // gives "a b".
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::int32_t begin = -1;
    std::int32_t end = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!isWhitespaceOrNewline(c)) {
            if (begin < 0) begin = start;
            end = i;
        }
    }
    // Empty or all-space input gives an empty string.
    if (begin < 0) return {};
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t characterPrefixLength(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return 0;
    CharacterBreaks breaks(text);
    // Without an iterator, count is taken as a number of bytes.
    if (!breaks.usable()) return std::min(count, text.size());
    auto& it = breaks.iterator();
    // first() is offset 0, and each next() moves one cluster further. For "e" followed by a
    // combining acute accent (2 bytes) and then "x", a count of 1 returns 3.
    std::int32_t offset = it.first();
    for (std::size_t n = 0; n < count; ++n) {
        std::int32_t next = it.next();
        // The text ran out before `count` clusters, so the whole text is the prefix.
        if (next == icu::BreakIterator::DONE) return text.size();
        offset = next;
    }
    return static_cast<std::size_t>(offset);
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, characterPrefixLength(text, count)));
}

bool hasCharacterPrefix(std::string_view text, std::string_view affix) {
    // substr clamps to the text, so an affix longer than the text simply fails the comparison.
    return text.substr(0, affix.size()) == affix && isCharacterBoundary(text, affix.size());
}

bool hasCharacterSuffix(std::string_view text, std::string_view affix) {
    // The size check comes first because text.size() - affix.size() would wrap around as unsigned
    // if the affix were longer.
    return text.size() >= affix.size() && text.substr(text.size() - affix.size()) == affix &&
           isCharacterBoundary(text, text.size() - affix.size());
}

// Mapping to the root locale applies no language-specific rules. The text goes through UTF-16 and
// back.
std::string uppercased(std::string_view text) { return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot())); }

std::string lowercased(std::string_view text) { return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot())); }

// Stops at the first malformed sequence. Empty input counts as valid.
bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace velmora::unicode
