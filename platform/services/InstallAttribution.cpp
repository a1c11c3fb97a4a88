/*
 * Records the app's calls to an attribution service and hands conversion data to a delegate. One
 * shared instance is made lazily from a setting, and setters store their values under the instance
 * mutex and log each call. start() counts calls, and only the first one parses the stored JSON
 * text, outside the lock. It then posts either the object or an error to the main queue, where the
 * delegate, held weakly, receives it if it still exists.
 */
#include "platform/services/InstallAttribution.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"

#include <nlohmann/json.hpp>

namespace platform::services {

namespace {
std::mutex sharedMutex;
std::shared_ptr<InstallAttribution>& sharedSlot() {
    static std::shared_ptr<InstallAttribution> slot;
    return slot;
}

} // namespace

std::shared_ptr<InstallAttribution> InstallAttribution::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    // The conversion-data setting is read only when the slot is empty, so a changed setting takes
    // effect only after resetShared.
    if (!sharedSlot()) sharedSlot() = create(Config::get(kConversionDataSetting, ""));
    return sharedSlot();
}

void InstallAttribution::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<InstallAttribution> InstallAttribution::create(std::string conversionData) {
    // Plain new is used because the constructor is private and std::make_shared could not reach
    // it.
    return std::shared_ptr<InstallAttribution>(new InstallAttribution(std::move(conversionData)));
}

void InstallAttribution::setAppsFlyerDevKey(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        devKey_ = key;
    }
    // The key is a credential of the app: its value stays out of the log.
    record_.add("setAppsFlyerDevKey");
}

void InstallAttribution::setAppleAppID(const std::string& appId) {
    {
        std::lock_guard lock(mutex_);
        appId_ = appId;
    }
    record_.add("setAppleAppID " + appId);
}

void InstallAttribution::setDelegate(std::weak_ptr<InstallAttributionDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    record_.add("setDelegate");
}

void InstallAttribution::start() {
    std::string data;
    {
        std::lock_guard lock(mutex_);
        // Only the first start copies the data; later starts leave data empty and return after
        // being recorded.
        if (++starts_ == 1) data = conversionData_;
    }
    record_.add("start");
    if (data.empty()) return;
    auto parsed = parseJsonText(data);
    // Anything that is not a JSON object, such as the text [1,2], goes to the failure branch with
    // code 1.
    if (parsed.is_object()) {
        auto value = valueFromJSON(parsed);
        deliverConversionData(*value.get<Dictionary>());
    } else {
        deliverConversionFailure(makeError(kInstallAttributionErrorDomain, 1, "Conversion data is not a JSON object"));
    }
}

void InstallAttribution::continueUserActivity(const Dictionary& activity, std::function<void()> restorationHandler) {
    record_.add("continueUserActivity " + std::to_string(activity.size()));
}

void InstallAttribution::handleOpenURL(const std::string& url, const Dictionary&) { record_.add("handleOpenURL " + url); }

void InstallAttribution::handlePushNotification(const Dictionary& payload) {
    record_.add("handlePushNotification " + std::to_string(payload.size()));
}

void InstallAttribution::deliverConversionData(const Dictionary& data) {
    std::weak_ptr<InstallAttributionDelegate> weak;
    {
        std::lock_guard lock(mutex_);
        // Only the weak pointer is copied under the lock; the delegate itself is locked on the
        // main queue, when the message actually runs.
        weak = delegate_;
    }
    DispatchQueue::main()->async([weak, data] {
        if (auto d = weak.lock()) d->onConversionDataSuccess(data);
    });
}

void InstallAttribution::deliverConversionFailure(const ErrorRef& error) {
    std::weak_ptr<InstallAttributionDelegate> weak;
    {
        std::lock_guard lock(mutex_);
        weak = delegate_;
    }
    DispatchQueue::main()->async([weak, error] {
        if (auto d = weak.lock()) d->onConversionDataFail(error);
    });
}

std::string InstallAttribution::devKey() const {
    std::lock_guard lock(mutex_);
    return devKey_;
}

std::string InstallAttribution::appleAppID() const {
    std::lock_guard lock(mutex_);
    return appId_;
}

int InstallAttribution::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

} // namespace platform::services
