#pragma once
// The cloud records' common ground: each record is a DynamoDB model (table, keys, attributes)
// with key-value access to its properties by name, and registers its class with the
// properties it declares itself (platform::json::ClassRegistry), so a history record can copy
// its source through the source class's own property names.
// Records are plain data: build and fill one on one thread, then hand it to the client.
#include "platform/foundation/Value.h"
#include "platform/services/CloudTables.h"

#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kCloudTablePrefix = "production.Vadurur.";
// What the class registry lists as the cloud records' root class.
inline constexpr const char* kCloudModelBaseClass = "AWSDynamoDBObjectModel";
inline constexpr const char* kDeviceIdAttribute = "deviceId";
inline constexpr const char* kTimeStampAttribute = "timeStamp";

// Whole milliseconds since 1970 (the seconds times 1000, truncated).
std::int64_t millisecondsSince1970(const platform::Date& date);

class DbRecord : public platform::services::DynamoDBModel {
public:
    // The class name the registry knows this record by.
    virtual std::string className() const = 0;
    // Whether the record has a getter of that name.
    virtual bool respondsToKey(const std::string& key) const = 0;
    // The property's value (null when none); null for an unknown name.
    virtual platform::Value valueForKey(const std::string& key) const = 0;
    // Sets the property through its setter; unknown names are ignored.
    virtual void setValueForKey(const platform::Value& value, const std::string& key) = 0;

protected:
    // Copies every property that `source`'s class declares itself and this record answers to,
    // less `skipped`, through this record's setters.
    void copyDeclaredProperties(const std::string& sourceClass,
                                const std::function<platform::Value(const std::string&)>& read,
                                const std::set<std::string>& skipped = {});
};

// Key-value helpers for the records' two kinds of property.
std::optional<std::string> textFromValue(const platform::Value& value);
std::optional<std::int64_t> numberFromValue(const platform::Value& value);
platform::Value textValue(const std::optional<std::string>& text);
platform::Value numberValue(const std::optional<std::int64_t>& number);
std::optional<platform::services::DynamoDBAttributeValue> textAttribute(const std::optional<std::string>& text);
std::optional<platform::services::DynamoDBAttributeValue> numberAttribute(const std::optional<std::int64_t>& number);

} // namespace derazidiro
