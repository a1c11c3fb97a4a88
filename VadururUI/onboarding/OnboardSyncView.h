#pragma once
// The sync-date page and the first-sync page. Read the Onboarding model from the
// environment. Main thread.
//
// The sync-date page offers a date wheel bounded by now, starting on the same calendar day
// one year back (clamped to now). "Set Sync Date" hands the date to a delegate that takes
// it (OnboardingSyncStartDateDelegate) and moves on. The first-sync page shows the tips;
// "Sync Now" and "Sync Later" end the run through the dismiss callback, then hand the
// delegate the fields switched on. Each of these buttons acts once, and only while its page
// is showing; the model and configuration are kept alive until the action is done.
#include "platform/declarative/View.h"
#include "platform/foundation/Date.h"

namespace derazidiro {

namespace decl = platform::declarative;

inline constexpr const char* kSyncDateLabel = "Sync Date";
inline constexpr const char* kSetSyncDateTitle = "Set Sync Date";
inline constexpr const char* kSyncNowTitle = "Sync Now";
inline constexpr const char* kSyncLaterTitle = "Sync Later";

// The day the wheel starts on: one calendar year before `now`, never after it.
platform::Date defaultSyncStartDate(platform::Date now);

class OnboardSyncDateView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

class OnboardSyncView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

} // namespace derazidiro
