#pragma once
// One background sync run: the run that hands the windows (cut as for the home screen's sync,
// app/windows) to the engine and reports when it has ended.
//
// - The windows of one kind run one after another: a window is handed over only after the
//   previous window of its kind completed without a failed report, and only while the
//   run's stop flag is clear. Kinds run side by side. So a failed window is never overtaken
//   by a later one that would move the field's last sync date past the failed days.
// - The stop flag is set by a rate-limit header ("x-gateway-error: ABOVE_RATE_LIMIT"), a
//   gateway time-out (504), a Health write refused for want of permission (code 4 without
//   an HTTP response) or the Health store's own failure (isHealthStoreFailure). Windows
//   already handed over go on.
// - A run the Health store failed fails whatever else it did, with the store's reason, and
//   leaves the engine's two sync dates as it found them.
// - Data a window refused (a report marked refused) is no failure: its kind goes on, and the
//   end reason names the fields it belonged to.
// - The run brought new data when a report wrote something (a success that wrote nothing does
//   not count). One that wrote nothing and had a window fail failed. The end reason names every
//   field that failed, with why.
// - Progress reports and completions may arrive on any thread; the run's state is locked.
//   Hand-overs after the first are queued to the main queue. The engine holds the run
//   (through its callbacks) until the last window completed; onEnd is called exactly once,
//   on the main queue, when no window is running and none will be handed over.
#include "core/FitbitRecords.h"
#include "core/SyncManager.h"
#include "core/SyncRequest.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace derazidiro {

inline constexpr const char* kBackgroundSetupFailedLine = "Sync Manager failed to setupWithCompletion";
inline constexpr const char* kBackgroundSetupSucceededLine = "Sync Manager success with setupWithCompletion";
inline constexpr const char* kSyncAutoEvent = "SyncAuto";
inline constexpr const char* kSyncAutoFieldKeyFormat = "field%i";
inline constexpr const char* kNumberOfRequestsFormat = "Number of requests %lu";
inline constexpr const char* kGatewayErrorFormat = "x-gateway-error %@";
inline constexpr const char* kCompletedCounterFormat = "Completed %u counter %ld";
inline constexpr const char* kCurrentResultNilLine = "currentResult nil";
inline constexpr const char* kSyncStartedLine = "Sync Started";
inline constexpr const char* kSyncEndedLine = "Sync Ended";
inline constexpr const char* kUpdateUINotification = "UpdateUI";
inline constexpr const char* kGatewayErrorHeader = "x-gateway-error";
inline constexpr const char* kAboveRateLimit = "ABOVE_RATE_LIMIT";
inline constexpr const char* kActivitiesKindName = "ACTIVITIES";
// Data the run read but could not use: the fields it belonged to, and where to read why.
inline constexpr const char* kRefusedDataNoteFormat = "some data could not be used and was left out: %@ (the log says why)";

// Before the failed fields of a run that also wrote data.
inline constexpr const char* kSomeFieldsFailed = "some fields failed: ";

// The end reason's note on refused data, naming every field of the kinds.
std::string refusedDataNote(const std::set<FitbitTimeSeriesType>& kinds);
// The end reason's note on failed fields (kind -> why it failed, empty when there is no
// error to tell): every field with its reason, those that failed for the same reason named
// together, in the field table's order ("Steps, Sleep Analysis, Sleep Stages: Fitbit answered
// HTTP 503; Water: The request timed out.").
std::string failedFieldsNote(const std::map<FitbitTimeSeriesType, std::string>& failures);

// The "SyncAuto" event's parameters: "field<kind>" -> the kind's enumerator name (kind 25
// "ACTIVITIES"); a later request of a kind replaces the earlier one.
platform::Dictionary syncAutoParameters(const std::vector<SyncRequest>& requests);

enum class BackgroundSyncOutcome { newData, noData, failed };

class BackgroundSyncRun : public std::enable_shared_from_this<BackgroundSyncRun> {
public:
    using EndBlock = std::function<void(BackgroundSyncOutcome)>;

    BackgroundSyncRun(std::shared_ptr<SyncManager> engine, std::vector<SyncRequest> windows, EndBlock onEnd);

    // Hands over the first window of every kind (the caller's thread); with no windows the
    // run ends at once (noData).
    void start();

    // One progress report of a window (backgroundSyncProgressHandler).
    void backgroundSyncProgressHandler(std::size_t window, const SyncResultRef& result);
    // One window completed (backgroundSyncRequestCompletion).
    void backgroundSyncRequestCompletion(std::size_t window);

    const std::vector<SyncRequest>& windows() const { return windows_; }
    bool stopped() const { return stop_.load(); }
    long completedCount() const { return counter_.load(); }
    // Why the run ended as it did, in a few words: "no field is switched on", "nothing new on
    // Fitbit", or the fields that failed and why. Set before onEnd is called.
    std::string endReason() const;

private:
    struct Chain {
        std::vector<std::size_t> windows; // indexes into windows_, in order
        std::size_t next = 0;             // the next one to hand over
        bool currentFailed = false;
    };
    void handOver(std::size_t window);
    void endIfDone();

    std::shared_ptr<SyncManager> engine_;
    const std::vector<SyncRequest> windows_;
    EndBlock onEnd_;

    std::atomic<bool> stop_{false};
    std::atomic<long> counter_{0};

    mutable std::mutex mutex_;
    std::vector<Chain> chains_;
    std::vector<std::size_t> chainOfWindow_;
    std::size_t running_ = 0;     // windows handed over and not completed
    std::size_t pendingHandOvers_ = 0;
    SyncResultRef latest_;
    std::set<FitbitTimeSeriesType> kindsInRun_; // the kinds of the windows: the fields switched on
    std::map<FitbitTimeSeriesType, std::string> failures_; // each failed field's first reason
    std::string storeFailure_; // the Health store's own failure, when it failed
    std::set<FitbitTimeSeriesType> refused_;
    std::shared_ptr<SyncManager::RunHold> held_; // from start() to the run's end
    std::string endReason_;
    bool wrote_ = false, ended_ = false;
};

} // namespace derazidiro
