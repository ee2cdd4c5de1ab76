#pragma once

#include <compare>

namespace velmora::platform {

/// A point in wall-clock time, kept as seconds since 1970-01-01 00:00:00 UTC.
/// Stored records count from 2001-01-01 00:00:00 UTC (the reference date), so both views are offered.
class Date {
public:
    static constexpr double referenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds

    constexpr Date() = default;
    static constexpr Date fromUnix(double seconds) { return Date(seconds); }
    static constexpr Date fromReferenceDate(double seconds) { return Date(seconds + referenceDateOffset); }
    /// A date far in the past, for "never".
    static constexpr Date distantPast() { return Date(-62135769600.0); }

    constexpr double timeIntervalSince1970() const { return unix_; }
    constexpr double timeIntervalSinceReferenceDate() const { return unix_ - referenceDateOffset; }
    constexpr double timeIntervalSince(Date other) const { return unix_ - other.unix_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(unix_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double unixSeconds) : unix_(unixSeconds) {}
    double unix_ = 0.0;
};

}  // namespace velmora::platform
