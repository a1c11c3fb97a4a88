// The install id, tracking hits and the cloud records of the device.
#include "app/delegate/AppDelegate.h"

namespace derazidiro {

std::string AppDelegate::getDizaderId() { return {}; }

bool AppDelegate::checkKeyChainForPreviousDizaderId() { return false; }

bool AppDelegate::isStringNilOrEmpty(const std::optional<std::string>& text) {
    return !text || stringByStrippingWhitespace(*text).empty();
}

std::string AppDelegate::stringByStrippingWhitespace(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void AppDelegate::sendEventToTracker(const std::string&) {}

void AppDelegate::sendAppLaunchHit() {}

void AppDelegate::sendAppFirstLaunchHit() {}

void AppDelegate::configureCloudCredentials() {}

void AppDelegate::addDeviceToDynamoDb() {}

} // namespace derazidiro
