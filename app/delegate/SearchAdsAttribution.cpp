// The search-ads attribution lookup of the first launch and the install-attribution
// service's conversion data.
#include "app/delegate/AppDelegate.h"

#include "app/attribution/AppleSearchAdsAttribution.h"
#include "app/attribution/AttributionReporter.h"

namespace derazidiro {

namespace {

// The lookup holds its delegate weakly; this one lives as long as the AppDelegate and
// forwards to it, so the three messages are AppDelegate's own.
class AttributionForwarder : public AppleSearchAdsAttributionDelegate {
public:
    // Holding the owner weakly keeps the forwarder from extending the AppDelegate's life; a
    // message that arrives after the AppDelegate is gone is dropped.
    explicit AttributionForwarder(std::weak_ptr<AppDelegate> owner) : owner_(std::move(owner)) {}
    void appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data, const std::string& token) override {
        if (auto o = owner_.lock()) o->appleSearchAdsAttributionDidSucceedWithData(data, token);
    }
    void appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) override {
        if (auto o = owner_.lock()) o->appleSearchAdsAttributionDidFailWithError(error);
    }
    void appleSearchAdsAttributionRetrying(long attempt, long statusCode) override {
        if (auto o = owner_.lock()) o->appleSearchAdsAttributionRetrying(attempt, statusCode);
    }

private:
    std::weak_ptr<AppDelegate> owner_;
};

} // namespace

// The reporter is built on the first call, and call_once makes that safe when several threads ask
// at once. Its closures hold the delegate weakly and return empty strings, or log nothing, once it
// is gone.
std::shared_ptr<AttributionReporter> AppDelegate::reporter() {
    std::call_once(reporterOnce_, [this] {
        auto reporter = std::make_shared<AttributionReporter>();
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        reporter->installId = [weak] {
            auto self = weak.lock();
            return self ? self->getDizaderId() : std::string();
        };
        // Asked on the main thread, where start-up wrote it.
        reporter->appVersion = [weak] {
            auto self = weak.lock();
            return self ? self->appVersionBuildString() : std::string();
        };
        // Each string parameter is wrapped as a platform value so the delegate's own logEvent can
        // take it.
        reporter->logEvent = [weak](const std::string& event, const std::map<std::string, std::string>& parameters) {
            auto self = weak.lock();
            if (!self) return;
            platform::Dictionary values;
            for (const auto& [key, value] : parameters) values[key] = platform::Value(value);
            self->logEvent(event, values);
        };
        reporter_ = std::move(reporter);
    });
    return reporter_;
}

void AppDelegate::startAppleSearchAdsAttribution() {
    // The member keeps the forwarder alive because the lookup holds it only weakly. A second call
    // replaces both the forwarder and the lookup.
    attributionDelegate_ = std::make_shared<AttributionForwarder>(weak_from_this());
    attribution_ = AppleSearchAdsAttribution::create();
    attribution_->setDelegate(attributionDelegate_);
    attribution_->setEnableLogging(true);
    // The request goes out last, after the delegate and logging are set, so every callback has
    // somewhere to go.
    attribution_->requestAttributionData();
}

// Every callback goes through reporter(), so whichever one arrives first creates it.
void AppDelegate::appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data, const std::string& token) {
    reporter()->appleSearchAdsAttributionDidSucceedWithData(data, token);
}

void AppDelegate::appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error) {
    reporter()->appleSearchAdsAttributionDidFailWithError(error);
}

void AppDelegate::appleSearchAdsAttributionRetrying(long attempt, long statusCode) {
    reporter()->appleSearchAdsAttributionRetrying(attempt, statusCode);
}

// Conversion data goes to the same reporter as the search-ads results.
void AppDelegate::onConversionDataSuccess(const platform::Dictionary& conversionInfo) {
    reporter()->onConversionDataSuccess(conversionInfo);
}

void AppDelegate::onConversionDataFail(const platform::ErrorRef& error) { reporter()->onConversionDataFail(error); }

} // namespace derazidiro
