#pragma once
// The device records: one item per installation in "production.Vadurur.devices" and one
// more per launch in "production.Vadurur.devices_history" (keyed by device id and time).
#include "app/cloud/DbRecord.h"
#include "app/cloud/HistoryRecord.h"

#include <memory>

namespace derazidiro {

class DbDevice : public InstallationRecord<DbDevice> {
public:
    static constexpr const char* kClassName = "DbDevice";
    static constexpr const char* kTableSuffix = "devices";

    DbDevice();

    platform::services::DynamoDBAttributes dynamoDBAttributes() const override;
    bool respondsToKey(const std::string& key) const override;
    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

    // Makes sure both device classes are known to the class registry.
    static void registerClasses();
};

using DbDevice_History = HistoryRecord<DbDevice>;

} // namespace derazidiro
