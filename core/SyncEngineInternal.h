#pragma once
// Shared between the engine's path files only: the state of one running request and the
// small readers every path uses. Not for use outside core/Sync*.cpp.
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace derazidiro {

struct SyncManager::Run {
    SyncRequest request;
    platform::Date end;
    std::shared_ptr<platform::net::OAuthCredential> credential;
    ProgressBlock progress;
    CompletionBlock completion;
    std::atomic<bool> completed{false};

    // The field's date before the run: a failed write puts it back so the next sync covers
    // the failed days again. Guarded by the field-table lock.
    std::optional<platform::Date> dateBefore;
    bool writeFailed = false;
    // The kinds whose data this run (or an earlier window of the same pass) refused: their
    // fields stay in error to the end of the run. Guarded by the field-table lock.
    std::set<FitbitTimeSeriesType> refusedKinds;
    // Kind -> the latest date the run gave its field. Outcomes arrive in any order (a weigh-in
    // refused before the earlier ones are written), and a field's date only moves forward within
    // a run. Guarded by the field-table lock.
    std::map<FitbitTimeSeriesType, platform::Date> latest;

    // The date to give the kind's field: the latest of `date` and those given before in the
    // run; none when neither is. Field-table lock held.
    std::optional<platform::Date> laterDate(FitbitTimeSeriesType kind, std::optional<platform::Date> date) {
        auto at = latest.find(kind);
        if (at == latest.end()) {
            if (date) latest.emplace(kind, *date);
            return date;
        }
        if (date && at->second < *date) at->second = *date;
        return at->second;
    }

    // Outstanding Health writes; the run ends once it reaches zero.
    std::mutex countMutex;
    long outstanding = 0;
    std::function<void()> whenDone; // countMutex

    void setOutstanding(long n) {
        std::lock_guard lock(countMutex);
        outstanding = n;
    }
    void countDone() {
        std::function<void()> then;
        {
            std::lock_guard lock(countMutex);
            if (--outstanding <= 0) {
                then = std::move(whenDone);
                whenDone = nullptr;
            }
        }
        if (then) then();
    }
    // Runs `then` once on the main queue, when every write is done. Usually the last write's
    // completion, already on the main queue, counts it and `then` runs there at once, without
    // waking the worker that queued the writes; counted elsewhere (the store's queue, a worker,
    // or here when none is left), `then` is posted to the main queue without holding that thread.
    void afterWritesOnMain(std::function<void()> then) {
        auto onMain = [then = std::move(then)] {
            const auto main = platform::DispatchQueue::main();
            if (main->isCurrent()) then();
            else main->async(then);
        };
        {
            std::lock_guard lock(countMutex);
            if (outstanding > 0) {
                whenDone = std::move(onMain);
                return;
            }
        }
        onMain();
    }

    // One outcome to the caller's progress block.
    void report(FitbitTimeSeriesType type, std::optional<platform::Date> date, bool success, platform::ErrorRef error);
    // A success that wrote nothing (SyncResult::wroteNothing).
    void reportNothingWritten(FitbitTimeSeriesType type, std::optional<platform::Date> date);
    // A write's outcome: a success that left Health as it was is one that wrote nothing.
    void reportWrite(FitbitTimeSeriesType type, std::optional<platform::Date> date, bool success, platform::ErrorRef error,
                     bool changed) {
        if (success && !changed) reportNothingWritten(type, date);
        else report(type, date, success, std::move(error));
    }
};

namespace syncengine {

platform::ErrorRef localError(long code, const std::string& text);
platform::ErrorRef noStartDate();
platform::ErrorRef noAnswer();

// The fetch's error; a fetch that answered with neither a record nor an error counts as a
// local "no answer" failure.
template <class R> platform::ErrorRef fetchError(const std::shared_ptr<R>& response, platform::ErrorRef error) {
    if (!error && !response) return noAnswer();
    return error;
}

// The text as a decimal number, read whole: blanks around it, an optional sign, digits, a
// fraction, an exponent ("9.99e5" is 999000). None when any of the text is not part of the
// number ("12 steps", "n/a", "") or the number lies beyond a double.
std::optional<double> numberOf(const std::string& text);

// The start a path gives the Web API when the request has none: the profile's member-since.
// Never before the Web API's first day.
std::optional<platform::Date> startOrMemberSince(const SyncManager& manager, const SyncRequest& request);

// Whether a value may be written, judged on the number as read, before the writer converts
// it (to a whole number, to single precision). Exactly 0 is the Web API's day without data:
// skip, silently. Any other value outside the kind's plausible range (one table, in
// SyncEngine.cpp), below zero or between 0 and the least, is logged and refused: it must not
// be written, so the day keeps what it had, and the path tells it (refuse()).
//
// Each line of these judges names `fields`: the fields the value is refused for, as the screen
// names them (SyncManager::refusedFieldNames), followed by what the value is where it is not
// theirs ("Lean Body Mass from a weight").
enum class ValueJudgement { write, skip, refuse };
ValueJudgement judgeValue(FitbitTimeSeriesType type, double value, platform::Date day, const std::string& fields);
// A day's value text as a number (numberOf); a text that is not wholly a number is logged
// with its day, none: the path refuses it (refuse()).
std::optional<double> dayValueOf(const std::string& text, platform::Date day, const std::string& fields);
// A reading of a log (a weigh-in, a body-fat entry), judged as judgeValue does, but a reading
// of 0 is logged and refused: a log lists only what was measured, and no body measures 0.
ValueJudgement judgeReading(FitbitTimeSeriesType type, double value, platform::Date at, const std::string& fields);
// Logs a value whose entry's day (or time) cannot be read: the path refuses it, as it cannot
// tell which day the value belongs to.
void logUndatedValue(const std::string& fields, const std::string& text);

// The first instant of the local day after the date's.
platform::Date nextDayStart(const platform::Calendar& calendar, platform::Date date);

} // namespace syncengine
} // namespace derazidiro
