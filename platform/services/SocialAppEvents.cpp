/*
 * Keeps the switches the app sets under mutex_ and adds one text line per call to record_; nothing
 * is sent anywhere. sharedInstance() and resetShared() guard one process-wide instance through a
 * function-local slot.
 */
#include "platform/services/SocialAppEvents.h"

namespace platform::services {

namespace {
std::mutex sharedMutex;
// The slot is a function-local static, built on first call and shared by sharedInstance() and
// resetShared().
std::shared_ptr<SocialAppEvents>& sharedSlot() {
    static std::shared_ptr<SocialAppEvents> slot;
    return slot;
}
} // namespace

std::shared_ptr<SocialAppEvents> SocialAppEvents::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    // The instance is built under the lock, so concurrent first calls share one instance.
    if (!sharedSlot()) sharedSlot() = create();
    return sharedSlot();
}

void SocialAppEvents::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<SocialAppEvents> SocialAppEvents::create() {
    return std::shared_ptr<SocialAppEvents>(new SocialAppEvents());
}

void SocialAppEvents::enableLoggingBehavior(const std::string& behavior) {
    {
        std::lock_guard lock(mutex_);
        // Behaviours form a set, so enabling one twice keeps it once, while each call is still
        // recorded.
        behaviors_.insert(behavior);
    }
    // The call is recorded after mutex_ is released.
    record_.add("enableLoggingBehavior " + behavior);
}

void SocialAppEvents::setAdvertiserTrackingEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        advertiserTracking_ = enabled;
    }
    record_.add(std::string("setAdvertiserTrackingEnabled ") + (enabled ? "YES" : "NO"));
}

void SocialAppEvents::setAutoLogAppEventsEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        autoLog_ = enabled;
    }
    record_.add(std::string("setAutoLogAppEventsEnabled ") + (enabled ? "YES" : "NO"));
}

bool SocialAppEvents::didFinishLaunchingWithOptions(const platform::Dictionary& options) {
    // Only the number of launch options is recorded, and the launch always reports success.
    record_.add("didFinishLaunchingWithOptions " + std::to_string(options.size()));
    return true;
}

bool SocialAppEvents::openURL(const std::string& url, const platform::Dictionary&) {
    record_.add("openURL " + url);
    // Each URL is recorded, and the answer is always false.
    return false;
}

bool SocialAppEvents::advertiserTrackingEnabled() const {
    std::lock_guard lock(mutex_);
    return advertiserTracking_;
}

bool SocialAppEvents::autoLogAppEventsEnabled() const {
    std::lock_guard lock(mutex_);
    return autoLog_;
}

bool SocialAppEvents::loggingBehaviorEnabled(const std::string& behavior) const {
    std::lock_guard lock(mutex_);
    return behaviors_.count(behavior) > 0;
}

} // namespace platform::services
