#pragma once
// A point in time, counted in seconds (with fraction) since 1970-01-01 00:00:00 UTC.
// Plain value type: copyable, comparable, thread-safe like an int.
#include <compare>
#include <string>

namespace platform {

class Date {
public:
    constexpr Date() = default;
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSinceDate(const Date& other) const { return seconds_ - other.seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

    // "2026-12-13 18:57:43 +0000": how a date describes itself in log lines.
    std::string description() const;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace platform
