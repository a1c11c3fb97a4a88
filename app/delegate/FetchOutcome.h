#pragma once
// How a background fetch's end is told in one line: by `derazidiro fetch` on standard output
// (for a timer's mail or journal) and by the `fetch` command's notice at the terminal. Pure.
#include "platform/ui/Application.h"

#include <string>

namespace derazidiro {

inline constexpr const char* kFetchNewDataText = "new data";
inline constexpr const char* kFetchNoDataText = "no data";
inline constexpr const char* kFetchFailedText = "failed";

// How a fetch ended, as the one line says it: the result, then why after a colon.
std::string fetchOutcomeLine(platform::ui::BackgroundFetchResult result, const std::string& why);

} // namespace derazidiro
