#pragma once
// `derazidiro fetch`: what the system does when it wakes the app for a background fetch.
// The app is launched in the background state, one background fetch is delivered, and the
// command waits (running the main loop) for the fetch's completion handler, at most the
// setting "background.fetch_timeout" seconds (default 1800). It prints one line, "new data",
// "no data" or "failed", followed by why after a colon when the app tells it ("no data: Auto
// Sync is off"), and answers 0 for the first two, 1 when the fetch failed or never answered.
// Runs on the calling thread, which becomes the main thread. The storyboards are registered
// beforehand.
#include "app/ApplicationMain.h"
#include "app/delegate/FetchOutcome.h"

#include <iosfwd>
#include <string>

namespace derazidiro {

inline constexpr const char* kFetchTimeoutSetting = "background.fetch_timeout";
inline constexpr long kDefaultFetchTimeout = 1800;

int runBackgroundFetch(std::ostream& out, DelegateFactory makeDelegate = {});

} // namespace derazidiro
