#include "app/cloud/DbDevice.h"

#include "platform/json/ClassRegistry.h"

namespace derazidiro {

namespace {
constexpr const char* kApnsTokenAttribute = "apnsToken";
} // namespace

void DbDevice::registerClasses() {
    static const bool once = [] {
        platform::json::ClassRegistry::registerClass(DbDevice::kClassName, kCloudModelBaseClass,
                                                     {kDeviceIdAttribute, kApnsTokenAttribute});
        platform::json::ClassRegistry::registerClass(DbDevice_History::kClassName, DbDevice::kClassName,
                                                     {kTimeStampAttribute});
        return true;
    }();
    (void)once;
}

DbDevice::DbDevice() { registerClasses(); }

platform::services::DynamoDBAttributes DbDevice::dynamoDBAttributes() const {
    return {{kDeviceIdAttribute, textAttribute(deviceId_)}, {kApnsTokenAttribute, textAttribute(apnsToken_)}};
}

bool DbDevice::respondsToKey(const std::string& key) const {
    return key == kDeviceIdAttribute || key == kApnsTokenAttribute;
}

platform::Value DbDevice::valueForKey(const std::string& key) const {
    if (key == kDeviceIdAttribute) return textValue(deviceId_);
    if (key == kApnsTokenAttribute) return textValue(apnsToken_);
    return {};
}

void DbDevice::setValueForKey(const platform::Value& value, const std::string& key) {
    if (key == kDeviceIdAttribute) setDeviceId(textFromValue(value));
    else if (key == kApnsTokenAttribute) setApnsToken(textFromValue(value));
}

} // namespace derazidiro
