#pragma once
// The social platform's app-event SDK, as a stand-in: it keeps the switches the app sets and
// records every call (calls(), log prefix "[SocialSDK]"); it sends nothing and takes no URL.
// Thread-safe.
#include "platform/foundation/Value.h"
#include "platform/services/CallRecord.h"

#include <memory>
#include <set>
#include <string>

namespace platform::services {

inline constexpr const char* kSocialLoggingBehaviorAppEvents = "app_events";

class SocialAppEvents {
public:
    static std::shared_ptr<SocialAppEvents> sharedInstance();
    static void resetShared(); // tests
    static std::shared_ptr<SocialAppEvents> create();

    void enableLoggingBehavior(const std::string& behavior);
    void setAdvertiserTrackingEnabled(bool enabled);
    void setAutoLogAppEventsEnabled(bool enabled);
    // The application-delegate entries.
    bool didFinishLaunchingWithOptions(const platform::Dictionary& options);
    // Answers whether the SDK took the URL: it takes none.
    bool openURL(const std::string& url, const platform::Dictionary& options);

    bool advertiserTrackingEnabled() const;
    bool autoLogAppEventsEnabled() const;
    bool loggingBehaviorEnabled(const std::string& behavior) const;
    std::vector<std::string> calls() const { return record_.calls(); }

private:
    SocialAppEvents() = default;
    mutable std::mutex mutex_;
    std::set<std::string> behaviors_;
    bool advertiserTracking_ = true;
    bool autoLog_ = true;
    CallRecord record_{"[SocialSDK]"};
};

} // namespace platform::services
