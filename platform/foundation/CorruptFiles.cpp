/*
 * Renames an unreadable file to a name stamped with the current Clock time in UTC, adding "-2",
 * "-3" and so on when that name is taken, and answers the new name.
 */
#include "platform/foundation/CorruptFiles.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Time.h"

#include <cstdio>
#include <filesystem>

namespace platform {

std::optional<std::string> moveAsideAsCorrupt(const std::string& path) {
    DateFormatter stamp("yyyyMMdd'T'HHmmss'Z'");
    stamp.setTimeZone(TimeZone::utc());
    const std::string base = path + ".corrupt-" + stamp.stringFromDate(Clock::now());
    // Never over an earlier one kept in the same second.
    std::string aside = base;
    std::error_code ec;
    // An error from exists counts as no such file, so the name at hand is used.
    for (int n = 2; std::filesystem::exists(aside, ec) && n < 1000; ++n) aside = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
    return aside;
}

} // namespace platform
