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
inline constexpr const char* kApnsTokenAttribute = "apnsToken";
inline constexpr const char* kTimeStampAttribute = "timeStamp";
// A history class is named for its source class, its table for the source's table.
inline constexpr const char* kHistoryClassSuffix = "_History";
inline constexpr const char* kHistoryTableSuffix = "_history";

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

// A record of this installation: keyed by its device id, with its push token beside it, in
// the table "production.Vadurur.<Record::kTableSuffix>", known to the registry as
// Record::kClassName.
template <class Record>
class InstallationRecord : public DbRecord {
public:
    const std::optional<std::string>& deviceId() const { return deviceId_; }
    void setDeviceId(std::optional<std::string> v) { deviceId_ = std::move(v); }
    const std::optional<std::string>& apnsToken() const { return apnsToken_; }
    void setApnsToken(std::optional<std::string> v) { apnsToken_ = std::move(v); }

    static std::string dynamoDBTableNameOfClass() { return std::string(kCloudTablePrefix) + Record::kTableSuffix; }
    std::string dynamoDBTableName() const override { return dynamoDBTableNameOfClass(); }
    std::string hashKeyAttribute() const override { return kDeviceIdAttribute; }
    std::string className() const override { return Record::kClassName; }

protected:
    std::optional<std::string> deviceId_, apnsToken_;
};

// Registers a record class with the properties it declares, and its history class, which
// declares the time stamp. Once per class is enough; again changes nothing.
void registerRecordClasses(const std::string& className, const std::set<std::string>& properties);

// Key-value helpers for the records' two kinds of property.
std::optional<std::string> textFromValue(const platform::Value& value);
std::optional<std::int64_t> numberFromValue(const platform::Value& value);
platform::Value textValue(const std::optional<std::string>& text);
platform::Value numberValue(const std::optional<std::int64_t>& number);
std::optional<platform::services::DynamoDBAttributeValue> textAttribute(const std::optional<std::string>& text);
std::optional<platform::services::DynamoDBAttributeValue> numberAttribute(const std::optional<std::int64_t>& number);

} // namespace derazidiro
