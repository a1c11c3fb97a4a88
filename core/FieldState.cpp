#include "core/FieldState.h"

#include "core/lmrHelpers.h"
#include "platform/foundation/Format.h"

#include <nlohmann/json.hpp>

namespace derazidiro {

std::recursive_mutex& fieldTableMutex() {
    static auto* m = new std::recursive_mutex();
    return *m;
}

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

FieldState::FieldState(std::string name, FitbitTimeSeriesType type, bool enabled)
    : enabled_(enabled), type_(type), name_(std::move(name)) {}

bool FieldState::enabled() const { Lock l(fieldTableMutex()); return enabled_; }
void FieldState::setEnabled(bool v) { Lock l(fieldTableMutex()); enabled_ = v; }
bool FieldState::inError() const { Lock l(fieldTableMutex()); return inError_; }
void FieldState::setInError(bool v) { Lock l(fieldTableMutex()); inError_ = v; }
FitbitTimeSeriesType FieldState::fitbitTimeSeriesType() const { Lock l(fieldTableMutex()); return type_; }
void FieldState::setFitbitTimeSeriesType(FitbitTimeSeriesType v) { Lock l(fieldTableMutex()); type_ = v; }
std::string FieldState::name() const { Lock l(fieldTableMutex()); return name_; }
void FieldState::setName(std::string v) { Lock l(fieldTableMutex()); name_ = std::move(v); }
std::optional<platform::Date> FieldState::lastSyncDate() const { Lock l(fieldTableMutex()); return lastSyncDate_; }
void FieldState::setLastSyncDate(std::optional<platform::Date> v) { Lock l(fieldTableMutex()); lastSyncDate_ = v; }

FitbitTimeSeriesType FieldState::getFitType() const {
    return fitbitTypeForFieldName(name()).value_or(-1);
}

std::string FieldState::getHealthType() const {
    const std::string n = name();
    if (n == fieldname::kRestingHeartRate)
        return lmrHelpers::isIOS11OrHigher() ? healthtype::kRestingHeartRate : healthtype::kHeartRate;
    for (int i = 0; i < kFieldCount; ++i)
        if (n == fieldDefinitions()[i].name) return fieldDefinitions()[i].healthType;
    return healthtype::kActivitySummary;
}

void FieldState::encodeWithCoder(nlohmann::json& coder) const {
    Lock l(fieldTableMutex());
    coder = nlohmann::json::object();
    coder["name"] = name_;
    coder["enabled"] = enabled_;
    coder["inError"] = inError_;
    if (lastSyncDate_) coder["lastSyncDate"] = lastSyncDate_->timeIntervalSince1970();
    coder["fitbitTimeSeriesType"] = type_;
}

std::shared_ptr<FieldState> FieldState::initWithCoder(const nlohmann::json& coder) {
    if (!coder.is_object()) return nullptr;
    auto state = std::make_shared<FieldState>();
    if (auto it = coder.find("name"); it != coder.end() && it->is_string()) state->name_ = it->get<std::string>();
    if (auto it = coder.find("enabled"); it != coder.end() && it->is_boolean()) state->enabled_ = it->get<bool>();
    if (auto it = coder.find("inError"); it != coder.end() && it->is_boolean()) state->inError_ = it->get<bool>();
    if (auto it = coder.find("lastSyncDate"); it != coder.end() && it->is_number())
        state->lastSyncDate_ = platform::Date::fromTimeIntervalSince1970(it->get<double>());
    if (auto it = coder.find("fitbitTimeSeriesType"); it != coder.end() && it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v >= INT32_MIN && v <= INT32_MAX) state->type_ = static_cast<FitbitTimeSeriesType>(v);
    }
    return state;
}

std::string FieldState::description() const {
    Lock l(fieldTableMutex());
    return platform::stringWithFormat("<FieldState name=%@ enabled=%d inError=%d type=%d lastSyncDate=%@>", name_,
                                      enabled_, inError_, type_, lastSyncDate_);
}

} // namespace derazidiro
