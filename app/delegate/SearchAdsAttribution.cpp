// The search-ads attribution lookup of the first launch and the install-attribution
// service's conversion data.
#include "app/delegate/AppDelegate.h"

namespace derazidiro {

void AppDelegate::startAppleSearchAdsAttribution() {}

void AppDelegate::appleSearchAdsAttributionDidSucceedWithData(const platform::Dictionary&, const std::string&) {}

void AppDelegate::appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef&) {}

void AppDelegate::appleSearchAdsAttributionRetrying(long, long) {}

void AppDelegate::onConversionDataSuccess(const platform::Dictionary&) {}

void AppDelegate::onConversionDataFail(const platform::ErrorRef&) {}

} // namespace derazidiro
