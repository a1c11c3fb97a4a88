#pragma once
// Cutting long sync requests into windows the Web API answers in one piece: the one cut of
// the home screen's sync and of the background run.
#include "core/FitbitRecords.h"
#include "core/SyncRequest.h"

#include <memory>
#include <vector>

namespace derazidiro {

// A request that starts 29 or more whole days before now becomes consecutive windows of
// 28 days (kinds 2, 11, 14, 15, 22, 23) or one year (all others), the last cut at now, each
// next one starting the day after the previous end; no window spans more days than its
// endpoint answers, in any year. A request without start starts at the profile's
// member-since date; no request starts before the Web API's first day. Input order stays;
// windows of one request stay together.
std::vector<SyncRequest> parseRequests(const std::vector<SyncRequest>& requests, const std::shared_ptr<FitbitUser>& user);

} // namespace derazidiro
