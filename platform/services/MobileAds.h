#pragma once
// The advertising SDK, as a stand-in that shows nothing: start() reports "started" and
// app-open advertisements load with an outcome chosen by settings.
//
// Settings (with defaults): "ads.start_delay" 0 seconds before start() reports;
// "ads.app_open.outcome" "loaded" (or "failed"); "ads.app_open.delay" 0 seconds before a load
// completes. Delays are Clock time. Completions run on the main queue, as the real SDK's do.
// Every call is recorded (calls()) and logged with the prefix "[Ads]".
#include "platform/foundation/Error.h"
#include "platform/services/CallRecord.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::services {

inline constexpr const char* kAdsStartDelaySetting = "ads.start_delay";
inline constexpr const char* kAdsAppOpenOutcomeSetting = "ads.app_open.outcome";
inline constexpr const char* kAdsAppOpenDelaySetting = "ads.app_open.delay";
inline constexpr const char* kAdsErrorDomain = "com.google.admob";
inline constexpr long kAdsNoFillCode = 1;

// A loaded app-open advertisement (never shown by this stand-in).
class AppOpenAd {
public:
    explicit AppOpenAd(std::string adUnitID) : adUnitID_(std::move(adUnitID)) {}
    const std::string& adUnitID() const { return adUnitID_; }

private:
    std::string adUnitID_;
};

struct MobileAdsOptions {
    double startDelay = 0;
    bool appOpenLoads = true;
    double appOpenDelay = 0;
    static MobileAdsOptions fromSettings();
};

class MobileAds {
public:
    static std::shared_ptr<MobileAds> sharedInstance();
    static void resetShared(); // tests
    static std::shared_ptr<MobileAds> create(MobileAdsOptions options = MobileAdsOptions::fromSettings());

    void start(std::function<void()> completion);
    // Loads one app-open advertisement: (ad, none) or (none, error).
    void loadAppOpenAd(const std::string& adUnitID,
                       std::function<void(std::shared_ptr<AppOpenAd>, platform::ErrorRef)> completion);
    std::vector<std::string> calls() const { return record_.calls(); }
    const MobileAdsOptions& options() const { return options_; }

private:
    explicit MobileAds(MobileAdsOptions options) : options_(options) {}
    MobileAdsOptions options_;
    CallRecord record_{"[Ads]"};
};

} // namespace platform::services
