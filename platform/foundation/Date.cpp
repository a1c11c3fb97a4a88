/*
 * Prints a date as UTC calendar fields; the fraction is floored away, so -0.5 prints as 1969-12-31
 * 23:59:59 rather than midnight.
 */
#include "platform/foundation/Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

std::string Date::description() const {
    double whole = std::floor(seconds_);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace platform
