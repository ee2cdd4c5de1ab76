#include "LocalizedTime.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace velmora {

std::string localizedMediumTime(platform::Date date) {
    // Formatter objects are costly to build and not for sharing between threads.
    thread_local std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!formatter) return {};
    icu::UnicodeString out;
    formatter->format(date.timeIntervalSince1970() * 1000.0, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace velmora
