/*
 * Implements the field record: every accessor reads or writes FieldValues under the one recursive
 * field-table lock, and the coding functions turn a snapshot of those values into a JSON object
 * and back. The lock is taken once per call, so a caller that needs several fields to agree reads
 * them together through values(). getFitType and getHealthType work from the current name on each
 * call, not from the stored kind.
 */
#include "core/FieldState.h"

#include "core/lmrHelpers.h"
#include "platform/foundation/Format.h"

#include <nlohmann/json.hpp>

namespace derazidiro {

std::recursive_mutex& fieldTableMutex() {
    // The mutex is allocated on the heap and never deleted, so it is still usable by any code that
    // locks it while static objects are being destroyed.
    static auto* m = new std::recursive_mutex();
    return *m;
}

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

FieldState::FieldState(std::string name, FitbitTimeSeriesType type, bool enabled) {
    values_.name = std::move(name);
    values_.enabled = enabled;
    values_.type = type;
}

// No lock here: the object is not yet shared with any other thread.
FieldState::FieldState(FieldValues values) : values_(std::move(values)) {}

// Returns a copy taken under the lock, so the five members are read as one consistent snapshot.
FieldValues FieldState::values() const { Lock l(fieldTableMutex()); return values_; }
void FieldState::setValues(FieldValues values) { Lock l(fieldTableMutex()); values_ = std::move(values); }
bool FieldState::enabled() const { Lock l(fieldTableMutex()); return values_.enabled; }
void FieldState::setEnabled(bool v) { Lock l(fieldTableMutex()); values_.enabled = v; }
bool FieldState::inError() const { Lock l(fieldTableMutex()); return values_.inError; }
void FieldState::setInError(bool v) { Lock l(fieldTableMutex()); values_.inError = v; }
FitbitTimeSeriesType FieldState::fitbitTimeSeriesType() const { Lock l(fieldTableMutex()); return values_.type; }
void FieldState::setFitbitTimeSeriesType(FitbitTimeSeriesType v) { Lock l(fieldTableMutex()); values_.type = v; }
std::string FieldState::name() const { Lock l(fieldTableMutex()); return values_.name; }
void FieldState::setName(std::string v) { Lock l(fieldTableMutex()); values_.name = std::move(v); }
std::optional<platform::Date> FieldState::lastSyncDate() const { Lock l(fieldTableMutex()); return values_.lastSyncDate; }
void FieldState::setLastSyncDate(std::optional<platform::Date> v) { Lock l(fieldTableMutex()); values_.lastSyncDate = v; }

FitbitTimeSeriesType FieldState::getFitType() const {
    // A name missing from the field table maps to -1, never to kind 0.
    return fitbitTypeForFieldName(name()).value_or(-1);
}

std::string FieldState::getHealthType() const {
    const std::string n = name();
    // Resting heart rate is handled before the table scan, so the table's own Health type for that
    // name is never used; when lmrHelpers::isIOS11OrHigher() is false, the plain heart-rate type
    // is returned.
    if (n == fieldname::kRestingHeartRate)
        return lmrHelpers::isIOS11OrHigher() ? healthtype::kRestingHeartRate : healthtype::kHeartRate;
    // A linear scan of kFieldCount entries; the first entry whose name matches wins.
    for (int i = 0; i < kFieldCount; ++i)
        if (n == fieldDefinitions()[i].name) return fieldDefinitions()[i].healthType;
    return healthtype::kActivitySummary;
}

void FieldState::encodeValues(const FieldValues& values, nlohmann::json& coder) {
    // The coder is replaced by a fresh object, so any keys it held before are dropped.
    coder = nlohmann::json::object();
    coder["name"] = values.name;
    coder["enabled"] = values.enabled;
    coder["inError"] = values.inError;
    // Stored as seconds since 1970, as a double.
    if (values.lastSyncDate) coder["lastSyncDate"] = values.lastSyncDate->timeIntervalSince1970();
    coder["fitbitTimeSeriesType"] = values.type;
}

std::optional<FieldValues> FieldState::decodeValues(const nlohmann::json& coder) {
    // Keys are read one by one, so for {"name":"steps","enabled":"yes"} the name is "steps" and
    // enabled stays false, because a text value is not a boolean.
    if (!coder.is_object()) return std::nullopt;
    FieldValues values;
    if (auto it = coder.find("name"); it != coder.end() && it->is_string()) values.name = it->get<std::string>();
    if (auto it = coder.find("enabled"); it != coder.end() && it->is_boolean()) values.enabled = it->get<bool>();
    if (auto it = coder.find("inError"); it != coder.end() && it->is_boolean()) values.inError = it->get<bool>();
    if (auto it = coder.find("lastSyncDate"); it != coder.end() && it->is_number())
        values.lastSyncDate = platform::Date::fromTimeIntervalSince1970(it->get<double>());
    // Only a JSON integer is accepted: 3.0 is a float and leaves the kind at 0, and 4294967296
    // falls outside the 32-bit range, so it is ignored as well.
    if (auto it = coder.find("fitbitTimeSeriesType"); it != coder.end() && it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v >= INT32_MIN && v <= INT32_MAX) values.type = static_cast<FitbitTimeSeriesType>(v);
    }
    return values;
}

// The snapshot is taken under the lock and the encoding is done without it.
void FieldState::encodeWithCoder(nlohmann::json& coder) const { encodeValues(values(), coder); }

std::shared_ptr<FieldState> FieldState::initWithCoder(const nlohmann::json& coder) {
    auto values = decodeValues(coder);
    if (!values) return nullptr;
    return std::make_shared<FieldState>(std::move(*values));
}

std::string FieldState::description() const {
    const FieldValues v = values();
    return platform::stringWithFormat("<FieldState name=%@ enabled=%d inError=%d type=%d lastSyncDate=%@>", v.name,
                                      v.enabled, v.inError, v.type, v.lastSyncDate);
}

} // namespace derazidiro
