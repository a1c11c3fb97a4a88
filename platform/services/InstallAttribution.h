#pragma once
// The install-attribution SDK, as a stand-in. The app gives it a developer key, its store
// identifier and a conversion-data delegate, starts it at every activation and forwards
// URLs, user activities and remote-notification payloads, which it records (calls(), log
// prefix "[Attribution]") without acting on them.
//
// Conversion data: the first start() of a process delivers the JSON object of the setting
// "attribution.conversion_data" (when set) to the delegate; a setting that is not a JSON
// object is delivered as a failure. deliverConversionData() / deliverConversionFailure() do
// the same at any time (tests, the driver). Delegate messages run on the main queue; a
// delegate that has gone away receives nothing.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/CallRecord.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::services {

inline constexpr const char* kConversionDataSetting = "attribution.conversion_data";
inline constexpr const char* kInstallAttributionErrorDomain = "com.appsflyer.conversion";

class InstallAttributionDelegate {
public:
    virtual ~InstallAttributionDelegate() = default;
    virtual void onConversionDataSuccess(const platform::Dictionary& conversionInfo) {}
    virtual void onConversionDataFail(const platform::ErrorRef& error) {}
};

class InstallAttribution {
public:
    static std::shared_ptr<InstallAttribution> sharedInstance();
    static void resetShared(); // tests
    // conversionData: the JSON text to deliver at the first start ("" = none).
    static std::shared_ptr<InstallAttribution> create(std::string conversionData = {});

    void setAppsFlyerDevKey(const std::string& key);
    void setAppleAppID(const std::string& appId);
    void setDelegate(std::weak_ptr<InstallAttributionDelegate> delegate);
    void start();
    void continueUserActivity(const platform::Dictionary& activity, std::function<void()> restorationHandler);
    void handleOpenURL(const std::string& url, const platform::Dictionary& options);
    void handlePushNotification(const platform::Dictionary& payload);

    void deliverConversionData(const platform::Dictionary& data);
    void deliverConversionFailure(const platform::ErrorRef& error);

    std::string devKey() const;
    std::string appleAppID() const;
    int startCount() const;
    std::vector<std::string> calls() const { return record_.calls(); }

private:
    explicit InstallAttribution(std::string conversionData) : conversionData_(std::move(conversionData)) {}
    mutable std::mutex mutex_;
    std::string conversionData_;
    std::string devKey_, appId_;
    std::weak_ptr<InstallAttributionDelegate> delegate_;
    int starts_ = 0;
    CallRecord record_{"[Attribution]"};
};

} // namespace platform::services
