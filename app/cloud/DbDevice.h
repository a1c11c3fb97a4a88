#pragma once
// The device records: one item per installation in "production.Vadurur.devices" and one
// more per launch in "production.Vadurur.devices_history" (keyed by device id and time).
#include "app/cloud/DbRecord.h"
#include "app/cloud/HistoryRecord.h"

#include <memory>

namespace derazidiro {

class DbDevice : public DbRecord {
public:
    static constexpr const char* kClassName = "DbDevice";
    static constexpr const char* kTableSuffix = "devices";

    DbDevice();

    const std::optional<std::string>& deviceId() const { return deviceId_; }
    void setDeviceId(std::optional<std::string> v) { deviceId_ = std::move(v); }
    const std::optional<std::string>& apnsToken() const { return apnsToken_; }
    void setApnsToken(std::optional<std::string> v) { apnsToken_ = std::move(v); }

    static std::string dynamoDBTableNameOfClass() { return std::string(kCloudTablePrefix) + kTableSuffix; }
    std::string dynamoDBTableName() const override { return dynamoDBTableNameOfClass(); }
    std::string hashKeyAttribute() const override { return kDeviceIdAttribute; }
    platform::services::DynamoDBAttributes dynamoDBAttributes() const override;

    std::string className() const override { return kClassName; }
    bool respondsToKey(const std::string& key) const override;
    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

    // Makes sure both device classes are known to the class registry.
    static void registerClasses();

private:
    std::optional<std::string> deviceId_;
    std::optional<std::string> apnsToken_;
};

class DbDevice_History : public HistoryRecord<DbDevice> {
public:
    static constexpr const char* kClassName = "DbDevice_History";
    static constexpr const char* kTableSuffix = "devices_history";

    using HistoryRecord::HistoryRecord;
    static std::shared_ptr<DbDevice_History> initWithObject(const DbDevice& device) {
        return std::make_shared<DbDevice_History>(device);
    }

    static std::string dynamoDBTableNameOfClass() { return std::string(kCloudTablePrefix) + kTableSuffix; }
    std::string dynamoDBTableName() const override { return dynamoDBTableNameOfClass(); }
    std::string className() const override { return kClassName; }
};

} // namespace derazidiro
