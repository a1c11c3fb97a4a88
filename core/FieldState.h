#pragma once
// One field of the field table: its name, switch, error flag, last sync date and kind.
//
// Records are shared between the screens, the engine's worker and the Health store's queue,
// so every accessor takes the field table's one lock (fieldTableMutex). The lock is
// recursive so that the engine can hold it across a walk of the table while it updates
// records; it is never held across a hop to another queue.
#include "core/FitbitTimeSeriesType.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace derazidiro {

std::recursive_mutex& fieldTableMutex();

// What a record holds, as plain values that need no lock: what the settings file keeps, and
// what two programs on one home merge.
struct FieldValues {
    std::string name;
    bool enabled = false;
    bool inError = false;
    std::optional<platform::Date> lastSyncDate;
    FitbitTimeSeriesType type = 0;
    bool operator==(const FieldValues&) const = default;
};

class FieldState : public platform::Describable {
public:
    FieldState() = default;
    FieldState(std::string name, FitbitTimeSeriesType type, bool enabled = false);
    explicit FieldState(FieldValues values);

    FieldValues values() const;
    void setValues(FieldValues values);

    bool enabled() const;
    void setEnabled(bool v);
    bool inError() const;
    void setInError(bool v);
    FitbitTimeSeriesType fitbitTimeSeriesType() const;
    void setFitbitTimeSeriesType(FitbitTimeSeriesType v);
    std::string name() const;
    void setName(std::string v);
    std::optional<platform::Date> lastSyncDate() const;
    void setLastSyncDate(std::optional<platform::Date> v);

    // The kind of the record's name per the field table; -1 for any other name.
    FitbitTimeSeriesType getFitType() const;
    // The Health object type identifier of the record's name; the activity-summary type for
    // any other name. Resting heart rate asks the system version on every call.
    std::string getHealthType() const;

    // Keyed coding: "name", "enabled", "inError", "lastSyncDate" (only when set),
    // "fitbitTimeSeriesType". Decoding reads the same keys; a missing or mistyped key reads
    // as none, false or 0.
    void encodeWithCoder(nlohmann::json& coder) const;
    static std::shared_ptr<FieldState> initWithCoder(const nlohmann::json& coder);
    // The same coding of plain values; none when the coder is not an object.
    static void encodeValues(const FieldValues& values, nlohmann::json& coder);
    static std::optional<FieldValues> decodeValues(const nlohmann::json& coder);
    static bool supportsSecureCoding() { return true; }

    std::string description() const override;

private:
    FieldValues values_;
};

using FieldStateRef = std::shared_ptr<FieldState>;

} // namespace derazidiro
