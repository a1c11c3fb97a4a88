// The install id, tracking hits and the cloud records of the device.
#include "app/delegate/AppDelegate.h"

#include "app/cloud/CloudRecords.h"
#include "app/tracking/InstallId.h"
#include "app/tracking/Tracker.h"
#include "platform/foundation/Dispatch.h"

namespace derazidiro {

std::string AppDelegate::getDizaderId() {
    // call_once creates one InstallId on first use by either method. Callers on different threads,
    // such as the queued tracker hit, share the same instance.
    std::call_once(installIdOnce_, [this] { installId_ = std::make_shared<InstallId>(); });
    return installId_->getDizaderId();
}

bool AppDelegate::checkKeyChainForPreviousDizaderId() {
    std::call_once(installIdOnce_, [this] { installId_ = std::make_shared<InstallId>(); });
    return installId_->checkKeyChainForPreviousDizaderId();
}

bool AppDelegate::isStringNilOrEmpty(const std::optional<std::string>& text) { return InstallId::isStringNilOrEmpty(text); }

std::string AppDelegate::stringByStrippingWhitespace(const std::string& text) {
    return InstallId::stringByStrippingWhitespace(text);
}

void AppDelegate::sendEventToTracker(const std::string& eventName) {
    // Held weakly, so a queued hit does not keep the delegate alive; once the delegate is gone the
    // hit is dropped.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, eventName] {
        auto self = weak.lock();
        if (!self) return;
        // The id is read on the global queue, so creating it never blocks the caller.
        Tracker::send(Tracker::eventHitURL(eventName, self->getDizaderId()), kHitFailedFormat);
    });
}

// Unlike sendEventToTracker, this sends on the caller's thread.
void AppDelegate::sendAppLaunchHit() { Tracker::send(Tracker::launchHitURL(getDizaderId()), kLaunchHitFailedFormat); }

void AppDelegate::sendAppFirstLaunchHit() {
    Tracker::send(Tracker::firstLaunchHitURL(getDizaderId()), kHitFailedFormat);
}

void AppDelegate::configureCloudCredentials() { CloudRecords::configureCloudCredentials(); }

// Sends the delegate's stored device identifier and push token as they stand when called.
void AppDelegate::addDeviceToDynamoDb() { CloudRecords::addDeviceToDynamoDb(uniqueDeviceIdentifier_, apnsDeviceToken_); }

} // namespace derazidiro
