#pragma once

#include <compare>

namespace velmora::platform {

/// A point in wall-clock time, kept as seconds since 2001-01-01 00:00:00 UTC (the reference date),
/// the count that stored records hold, so a date read from a record is written back bit for bit.
/// Seconds since 1970 are offered too (they round to the nearest double, as any conversion must).
class Date {
public:
    static constexpr double referenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds

    constexpr Date() = default;
    static constexpr Date fromUnix(double seconds) { return Date(seconds - referenceDateOffset); }
    static constexpr Date fromReferenceDate(double seconds) { return Date(seconds); }
    /// A date far in the past, for "never".
    static constexpr Date distantPast() { return fromUnix(-62135769600.0); }

    constexpr double timeIntervalSince1970() const { return reference_ + referenceDateOffset; }
    constexpr double timeIntervalSinceReferenceDate() const { return reference_; }
    constexpr double timeIntervalSince(Date other) const { return reference_ - other.reference_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(reference_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double referenceSeconds) : reference_(referenceSeconds) {}
    double reference_ = -referenceDateOffset;  // 1970-01-01, as a default date has always been
};

}  // namespace velmora::platform
