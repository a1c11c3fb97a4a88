#include "app/cloud/DbDevice.h"

#include "platform/foundation/Clock.h"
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

DbDevice_History::DbDevice_History() = default;

DbDevice_History::DbDevice_History(const DbDevice& device) {
    copyDeclaredProperties(device.className(),
                           [&device](const std::string& name) { return device.valueForKey(name); });
    timeStamp_ = millisecondsSince1970(platform::Clock::now());
}

std::shared_ptr<DbDevice_History> DbDevice_History::initWithObject(const DbDevice& device) {
    return std::make_shared<DbDevice_History>(device);
}

platform::services::DynamoDBAttributes DbDevice_History::dynamoDBAttributes() const {
    auto attributes = DbDevice::dynamoDBAttributes();
    attributes.emplace_back(kTimeStampAttribute, numberAttribute(timeStamp_));
    return attributes;
}

bool DbDevice_History::respondsToKey(const std::string& key) const {
    return key == kTimeStampAttribute || DbDevice::respondsToKey(key);
}

platform::Value DbDevice_History::valueForKey(const std::string& key) const {
    if (key == kTimeStampAttribute) return numberValue(timeStamp_);
    return DbDevice::valueForKey(key);
}

void DbDevice_History::setValueForKey(const platform::Value& value, const std::string& key) {
    if (key == kTimeStampAttribute) setTimeStamp(numberFromValue(value));
    else DbDevice::setValueForKey(value, key);
}

} // namespace derazidiro
