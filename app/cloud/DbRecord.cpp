/*
 * Provides the shared helpers behind every cloud record: reading cloud settings, converting dates
 * to milliseconds, and registering a record class together with its history class. It also copies
 * the properties a source class declares through a record's setters. The last group converts
 * between optional text or numbers, platform values and DynamoDB attribute values, with absent
 * optionals mapping to null values and none attributes.
 */
#include "app/cloud/DbRecord.h"

#include "app/cloud/CloudSettings.h"
#include "core/lmrHelpers.h"
#include "platform/json/ClassRegistry.h"
#include "platform/foundation/Environment.h"

#include <cmath>

namespace derazidiro {

namespace {
// Properties every object of the original platform declares; never copied.
const std::set<std::string>& objectProtocolNames() {
    static const std::set<std::string> names{"hash", "description", "debugDescription", "superclass"};
    return names;
}
} // namespace

std::string cloudIdentityPoolId() { return platform::Config::get(kIdentityPoolIdSetting, kDefaultIdentityPoolId); }

// Settings may hold the key with line breaks written as a backslash followed by n. Each such pair
// becomes one newline, so "a\\nb" of four characters becomes three, and a lone trailing backslash
// is kept.
std::string profilePublicKey() {
    auto text = platform::Config::get(kProfilePublicKeySetting, kDefaultProfilePublicKey);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::int64_t millisecondsSince1970(const platform::Date& date) {
    // Truncates toward zero, so 1.9999 s gives 1999.9 and then 1999.
    return static_cast<std::int64_t>(std::trunc(date.timeIntervalSince1970() * 1000.0));
}

void registerRecordClasses(const std::string& className, const std::set<std::string>& properties) {
    platform::json::ClassRegistry::registerClass(className, kCloudModelBaseClass, properties);
    // The history class is registered as a subclass of the record class that declares only the
    // time stamp.
    platform::json::ClassRegistry::registerClass(className + kHistoryClassSuffix, className, {kTimeStampAttribute});
}

void DbRecord::copyDeclaredProperties(const std::string& sourceClass,
                                      const std::function<platform::Value(const std::string&)>& read,
                                      const std::set<std::string>& skipped) {
    // For each name listed for the source class, it skips the object-protocol names, the caller's
    // exclusions and any key this record does not answer to. The rest are set through the record's
    // own setter, so conversions and encryption apply.
    for (const auto& name : lmrHelpers::getPropertyNamesForClass(sourceClass)) {
        if (objectProtocolNames().count(name) || skipped.count(name)) continue;
        if (!respondsToKey(name)) continue;
        setValueForKey(read(name), name);
    }
}

std::optional<std::string> textFromValue(const platform::Value& value) {
    if (value.isNull()) return std::nullopt;
    // A string is returned as is; any other non-null value falls back to its description text.
    if (auto s = value.get<std::string>()) return *s;
    return value.description();
}

std::optional<std::int64_t> numberFromValue(const platform::Value& value) {
    if (value.isNull()) return std::nullopt;
    if (auto d = value.get<platform::Date>()) return millisecondsSince1970(*d);
    if (value.is<std::string>()) {
        const auto& s = *value.get<std::string>();
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        // Rejects text with no digits at its start or with anything after the number. For example,
        // "12ab" gives none while "12" and " 12" give 12.
        if (end == s.c_str() || *end != '\0') return std::nullopt;
        return n;
    }
    // Any other non-null value is read through its integer form.
    return value.integerValue();
}

platform::Value textValue(const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
}

platform::Value numberValue(const std::optional<std::int64_t>& number) {
    return number ? platform::Value(static_cast<long long>(*number)) : platform::Value();
}

std::optional<platform::services::DynamoDBAttributeValue> textAttribute(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::services::DynamoDBAttributeValue::string(*text);
}

std::optional<platform::services::DynamoDBAttributeValue> numberAttribute(const std::optional<std::int64_t>& number) {
    if (!number) return std::nullopt;
    return platform::services::DynamoDBAttributeValue::number(*number);
}

} // namespace derazidiro
