#pragma once
// The two records that cross between the sync engine and its callers.
#include "core/FitbitTimeSeriesType.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

// One unit of work: a kind and an optional window (no end means "now" when it runs).
class SyncRequest {
public:
    FitbitTimeSeriesType type() const { return type_; }
    void setType(FitbitTimeSeriesType v) { type_ = v; }
    const std::optional<platform::Date>& startDate() const { return startDate_; }
    void setStartDate(std::optional<platform::Date> v) { startDate_ = v; }
    const std::optional<platform::Date>& endDate() const { return endDate_; }
    void setEndDate(std::optional<platform::Date> v) { endDate_ = v; }

    // The field name of the request's kind; kinds no field carries give "Steps".
    std::string getFieldStateName() const;

private:
    FitbitTimeSeriesType type_ = 0;
    std::optional<platform::Date> startDate_;
    std::optional<platform::Date> endDate_;
};

// One outcome reported by the engine.
class SyncResult {
public:
    bool success() const { return success_; }
    void setSuccess(bool v) { success_ = v; }
    FitbitTimeSeriesType type() const { return type_; }
    void setType(FitbitTimeSeriesType v) { type_ = v; }
    const std::optional<platform::Date>& syncDate() const { return syncDate_; }
    void setSyncDate(std::optional<platform::Date> v) { syncDate_ = v; }
    const platform::ErrorRef& error() const { return error_; }
    void setError(platform::ErrorRef v) { error_ = std::move(v); }
    // Data of the kind came but could not be used (a value no day can have, a night that
    // cannot be): nothing of it was written, the log says why. Never a success, never with an
    // error object, so it stops no run.
    bool refused() const { return refused_; }
    void setRefused(bool v) { refused_ = v; }
    // A success that wrote nothing to Health: the window held nothing to write (no workout),
    // or it is "Sleep Analysis" while the stage request writes the nights. The field's date
    // moves on all the same; a caller that tells whether a run brought data counts it as none.
    bool wroteNothing() const { return wroteNothing_; }
    void setWroteNothing(bool v) { wroteNothing_ = v; }

private:
    bool success_ = false;
    bool refused_ = false;
    bool wroteNothing_ = false;
    FitbitTimeSeriesType type_ = 0;
    std::optional<platform::Date> syncDate_;
    platform::ErrorRef error_;
};

using SyncRequestRef = std::shared_ptr<SyncRequest>;
using SyncResultRef = std::shared_ptr<SyncResult>;

} // namespace derazidiro
