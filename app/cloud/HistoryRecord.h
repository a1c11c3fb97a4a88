#pragma once
// A record's history entry: the source record's properties as they were, plus the time the
// entry was made, in a table of its own keyed by the source's hash key and that time. The
// class is the source's name with "_History", the table the source's with "_history".
// The copy goes through the entry's own setters, so a property the source stores encrypted
// is encrypted once more, as the tables' readers expect.
#include "app/cloud/DbRecord.h"
#include "platform/foundation/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

template <class Source>
class HistoryRecord : public Source {
public:
    HistoryRecord() = default;
    // A copy of the source's declared properties, stamped now (Clock time).
    explicit HistoryRecord(const Source& source) {
        this->copyDeclaredProperties(source.className(),
                                     [&source](const std::string& name) { return source.valueForKey(name); });
        timeStamp_ = millisecondsSince1970(platform::Clock::now());
    }
    static std::shared_ptr<HistoryRecord> initWithObject(const Source& source) {
        return std::make_shared<HistoryRecord>(source);
    }

    static std::string classNameOfClass() { return std::string(Source::kClassName) + kHistoryClassSuffix; }
    static std::string dynamoDBTableNameOfClass() { return Source::dynamoDBTableNameOfClass() + kHistoryTableSuffix; }
    std::string className() const override { return classNameOfClass(); }
    std::string dynamoDBTableName() const override { return dynamoDBTableNameOfClass(); }

    const std::optional<std::int64_t>& timeStamp() const { return timeStamp_; }
    void setTimeStamp(std::optional<std::int64_t> v) { timeStamp_ = v; }

    std::optional<std::string> rangeKeyAttribute() const override { return std::string(kTimeStampAttribute); }
    platform::services::DynamoDBAttributes dynamoDBAttributes() const override {
        auto attributes = Source::dynamoDBAttributes();
        attributes.emplace_back(kTimeStampAttribute, numberAttribute(timeStamp_));
        return attributes;
    }
    bool respondsToKey(const std::string& key) const override {
        return key == kTimeStampAttribute || Source::respondsToKey(key);
    }
    platform::Value valueForKey(const std::string& key) const override {
        if (key == kTimeStampAttribute) return numberValue(timeStamp_);
        return Source::valueForKey(key);
    }
    void setValueForKey(const platform::Value& value, const std::string& key) override {
        if (key == kTimeStampAttribute) setTimeStamp(numberFromValue(value));
        else Source::setValueForKey(value, key);
    }

private:
    std::optional<std::int64_t> timeStamp_;
};

} // namespace derazidiro
