#include "platform/services/InstallAttribution.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"

#include <nlohmann/json.hpp>

namespace platform::services {

namespace {
std::mutex sharedMutex;
std::shared_ptr<InstallAttribution>& sharedSlot() {
    static std::shared_ptr<InstallAttribution> slot;
    return slot;
}

Value toValue(const nlohmann::json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) return Value(static_cast<long long>(j.get<std::int64_t>()));
    if (j.is_number()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_array()) {
        Array a;
        for (const auto& e : j) a.push_back(toValue(e));
        return Value(std::move(a));
    }
    if (j.is_object()) {
        Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = toValue(it.value());
        return Value(std::move(d));
    }
    return Value();
}
} // namespace

std::shared_ptr<InstallAttribution> InstallAttribution::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    if (!sharedSlot()) sharedSlot() = create(Config::get(kConversionDataSetting, ""));
    return sharedSlot();
}

void InstallAttribution::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<InstallAttribution> InstallAttribution::create(std::string conversionData) {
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
        if (++starts_ == 1) data = conversionData_;
    }
    record_.add("start");
    if (data.empty()) return;
    auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (parsed.is_object()) {
        auto value = toValue(parsed);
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
