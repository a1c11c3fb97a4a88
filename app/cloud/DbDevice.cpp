/*
 * Maps a device record's two text properties, the device id and the push token, to DynamoDB
 * attributes and to key-value access by name. It registers the record class and its history class
 * with the class registry on first construction.
 */
#include "app/cloud/DbDevice.h"

namespace derazidiro {

void DbDevice::registerClasses() {
    // A function-local static runs its initializer only once, even with concurrent callers, so
    // every constructor can call this without registering twice.
    static const bool once = [] {
        registerRecordClasses(kClassName, {kDeviceIdAttribute, kApnsTokenAttribute});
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
    // An unknown key gets a null value; setValueForKey below ignores unknown keys in the same way.
    return {};
}

void DbDevice::setValueForKey(const platform::Value& value, const std::string& key) {
    if (key == kDeviceIdAttribute) setDeviceId(textFromValue(value));
    else if (key == kApnsTokenAttribute) setApnsToken(textFromValue(value));
}

} // namespace derazidiro
