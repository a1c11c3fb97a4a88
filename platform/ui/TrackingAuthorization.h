#pragma once
// The system's app-tracking authorisation. The status is a setting of the defaults store
// (key kTrackingStatusKey, one of the status names below), "notDetermined" when absent, so a
// run can start already answered. requestAuthorization() asks once: while the status is
// not determined it puts the system prompt (an alert with kTrackingDenyTitle and
// kTrackingAllowTitle) over the key window's top controller, stores the person's answer and
// reports it; once determined it reports the stored status without asking. A Driver
// answers the prompt like any alert. The completion always runs on the main queue, after
// the calling turn. Main thread.
#include <functional>
#include <string>

namespace platform::ui {

enum class TrackingStatus { notDetermined, restricted, denied, authorized };

inline constexpr const char* kTrackingStatusKey = "platform.trackingAuthorizationStatus";
inline constexpr const char* kTrackingPromptTitle =
    "Allow this app to track your activity across other companies' apps and websites?";
inline constexpr const char* kTrackingAllowTitle = "Allow";
inline constexpr const char* kTrackingDenyTitle = "Ask App Not to Track";

class TrackingAuthorization {
public:
    static TrackingStatus status();
    static void setStatus(TrackingStatus s);
    static void requestAuthorization(std::function<void(TrackingStatus)> completion);
    static std::string name(TrackingStatus s);
};

} // namespace platform::ui
