#include "platform/services/MobileAds.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"

#include <cstdlib>
#include <mutex>

namespace platform::services {

namespace {
std::mutex sharedMutex;
std::shared_ptr<MobileAds>& sharedSlot() {
    static std::shared_ptr<MobileAds> slot;
    return slot;
}

// A missing, unparsable, zero, negative or NaN value gives 0. For example, "1.5s" gives 1.5,
// because strtod stops at 's'.
double delaySetting(const char* key) {
    std::string text = Config::get(key, "0");
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    return (end == text.c_str() || !(v > 0)) ? 0 : v;
}

// A zero delay still dispatches asynchronously, so a completion never runs inside the call that
// requested it.
void runAfter(double delay, Block block) {
    if (delay > 0)
        DispatchQueue::main()->after(delay, std::move(block));
    else
        DispatchQueue::main()->async(std::move(block));
}
} // namespace

MobileAdsOptions MobileAdsOptions::fromSettings() {
    MobileAdsOptions o;
    o.startDelay = delaySetting(kAdsStartDelaySetting);
    // Any value other than "failed" counts as loaded.
    o.appOpenLoads = Config::get(kAdsAppOpenOutcomeSetting, "loaded") != "failed";
    o.appOpenDelay = delaySetting(kAdsAppOpenDelaySetting);
    return o;
}

std::shared_ptr<MobileAds> MobileAds::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    // After resetShared, the next call builds a fresh instance from the current settings.
    if (!sharedSlot()) sharedSlot() = create();
    return sharedSlot();
}

void MobileAds::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<MobileAds> MobileAds::create(MobileAdsOptions options) {
    return std::shared_ptr<MobileAds>(new MobileAds(options));
}

void MobileAds::start(std::function<void()> completion) {
    record_.add("start");
    runAfter(options_.startDelay, [completion = std::move(completion)] {
        if (completion) completion();
    });
}

void MobileAds::loadAppOpenAd(const std::string& adUnitID,
                              std::function<void(std::shared_ptr<AppOpenAd>, ErrorRef)> completion) {
    record_.add("loadAppOpenAd " + adUnitID);
    // The block captures copies, not this, so it is unaffected if the instance is gone when it
    // runs.
    const bool loads = options_.appOpenLoads;
    runAfter(options_.appOpenDelay, [adUnitID, loads, completion = std::move(completion)] {
        if (!completion) return;
        if (loads)
            completion(std::make_shared<AppOpenAd>(adUnitID), nullptr);
        else
            completion(nullptr, makeError(kAdsErrorDomain, kAdsNoFillCode, "Request Error: No ad to show."));
    });
}

} // namespace platform::services
