#pragma once
// The sync engine: the state it keeps across launches (the field table and the two sync
// dates, stored in the defaults store), the request lists and the background gate, the
// profile setup, and sync(), which runs one request from fetch to Health write.
//
// Threads: every member may be called from any thread. The field table, its records and
// saveFields are guarded by the one field-table lock (fieldTableMutex); no lock is held
// across a hop to another queue. A save writes the settings file under that lock, waiting
// meanwhile for a write of it that another program has under way.
//
// sync() returns at once (but for the sleep shortcut, which completes before returning).
// Its progress reports arrive on the main queue, the Health store's queue or the engine's
// worker; its completion is called exactly once per request, after the last report.
#include "core/FieldState.h"
#include "core/FitbitActivityRecords.h"
#include "core/FitbitRecords.h"
#include "core/HealthKitAPI.h"
#include "core/SyncRequest.h"
#include "platform/foundation/Defaults.h"
#include "platform/health/HealthObjects.h"
#include "platform/net/OAuthCredential.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kFieldsKey = "Fields";
inline constexpr const char* kLastSyncedKey = "lastSynced";
inline constexpr const char* kFirstSyncedKey = "firstSynced";
// The keychain identifier of the Fitbit credential.
inline constexpr const char* kCredentialIdentifier = "rerirazOvudurazad";
inline constexpr int kBackgroundSyncInterval = 3600;

// Local failures of the engine itself (never codes 4, 5 or 6, which belong to the Health store).
inline constexpr const char* kSyncErrorDomain = "SyncManagerErrorDomain";
namespace syncerror {
inline constexpr long kUnsupportedKind = 101;
inline constexpr long kNoStartDate = 102;
inline constexpr long kNoResponse = 103;
inline constexpr long kSleepListUnfinished = 141; // the sleep list kept naming further pages
inline constexpr long kMalformedNight = 142;       // a sleep log no night can be
inline constexpr long kStateNotSaved = 143;        // the field table could not be stored
inline constexpr long kActivityListUnfinished = 144; // the activity list kept naming further pages
inline constexpr long kSignInUnreadable = 151;      // the keychain could not be read (out of descriptors, a failing read)
} // namespace syncerror

// The Fitbit Web API's first possible day (the service's launch): nothing is older, so no
// request starts before its first instant in the device's time zone.
inline constexpr const char* kWebApiFirstDay = "2008-01-01";

enum class ApplicationState { Active, Inactive, Background };

// True when the error is the Health store's own failure to keep data (a file that cannot be
// opened or written, a full disk, a locked device): no write of the run can succeed.
bool isHealthStoreFailure(const platform::ErrorRef& error);

// Why a request to Fitbit (or the set-up before a run) failed, as a person reads it:
// "Fitbit answered HTTP <status>" when Fitbit answered, else the error's own description;
// empty without an error.
std::string fitbitFailureReason(const platform::ErrorRef& error);

// The kinds a failed outcome of the kind stands for, to be named where their fields are
// switched on: a failure of either sleep kind stands for both, as the stage request marks both
// sleep records with each outcome and, while "Sleep Stages" is on, is the only request that
// reads nights; any other kind's stands for its own.
std::vector<FitbitTimeSeriesType> kindsFailedWith(FitbitTimeSeriesType type);

class HealthKitAPI;

// Field name -> record; each key equals its record's name.
using FieldTable = std::map<std::string, FieldStateRef>;

class SyncManager : public std::enable_shared_from_this<SyncManager> {
public:
    // The process-wide engine on the standard defaults store; built and loaded on first use,
    // exactly once even when first asked from several threads.
    static std::shared_ptr<SyncManager> sharedInstance();
    // Tests: drop the process-wide engine so the next sharedInstance() loads again.
    static void resetSharedInstance();

    // Builds an engine and loads its state from the store (which must outlive it).
    explicit SyncManager(platform::DefaultsStore& store);

    // The table, the last and the first sync as the settings file holds them, with this
    // process's changes not yet written on top: each call first takes in what another program
    // wrote meanwhile (the app and a timer's fetch share a home), keeping the records themselves.
    FieldTable fields() const;
    void setFields(FieldTable table);
    std::optional<platform::Date> lastSynced() const;
    void setLastSynced(std::optional<platform::Date> d);
    std::optional<platform::Date> firstSynced() const;
    void setFirstSynced(std::optional<platform::Date> d);

    // Each save carries onto the file as it is now only what this process changed since it
    // last read or wrote it (a switch, a date, a mark; a date that another program moved too
    // takes the later of the two), and the table takes in the rest from the file.
    // False (logged with the cause) when the table did not reach the defaults store's file.
    bool saveFields();
    void saveLastSynced(platform::Date d);
    void saveFirstSynced(platform::Date d);

    // Records an outcome on the field that carries the kind (falling back to another record
    // that stores that kind only when the field has no record). Does not save.
    void setFieldStateWithFitbitType(FitbitTimeSeriesType type, std::optional<platform::Date> lastSynced, bool inError);

    // The fifteen records of a fresh install: only "Steps" on, no dates, no errors.
    static FieldTable defaultFields();
    // Our own encoding of the table: JSON of name -> keyed record. None when it can't be
    // encoded (a name that is not UTF-8).
    static std::optional<platform::Data> archiveFields(const FieldTable& table);
    // None when the data is not a table of records.
    static std::optional<FieldTable> unarchiveFields(const platform::Data& data);

    platform::DefaultsStore& defaultsStore() const { return store_; }

    // ---- Profile and scheduling ----
    std::shared_ptr<FitbitUser> fitbitUser() const;
    // The profile belongs to the credential stored now: it is dropped, as a loaded one is,
    // once another account (or none) is signed in.
    void setFitbitUser(std::shared_ptr<FitbitUser> user);
    // True while any request is running (or when set by hand).
    bool syncing() const;
    void setSyncing(bool v);

    std::vector<SyncRequest> theDefaultRequests() const;
    std::vector<SyncRequest> allowedRequests() const;
    std::vector<SyncRequest> restrictionedRequests() const;
    // Seven days before the date; without one (or with one in the future, which no sync can
    // have left) the onboarding's start date. Never before the Web API's first day.
    std::optional<platform::Date> getSyncIntervalFromDate(std::optional<platform::Date> date) const;
    // The start raised to the Web API's first day when it lies before it (logged); none stays none.
    static std::optional<platform::Date> startWithinWebApi(std::optional<platform::Date> start);
    bool shouldSyncInBackground() const;
    void setupWithCompletion(std::function<void(bool success, platform::ErrorRef error)> completion);

    // ---- Running requests ----
    using ProgressBlock = std::function<void(SyncResultRef result)>;
    using CompletionBlock = std::function<void()>;
    void sync(const SyncRequest& request, ProgressBlock progress, CompletionBlock completion);

    // A run of several requests (the home screen's, a background run) holds in this process,
    // from its start to its end, what only its outcome decides: "lastSynced", "firstSynced"
    // and the error marks it adds reach the file once the run has ended (the fields' dates,
    // which move only as their data reaches Health, are written window by window). A run that
    // the Health store could not take the writes of synced nothing, whatever its windows
    // recorded on the way: it must neither delay the next background sync nor pass for a
    // first sync, and must not depend on a write at its end to undo anything, which a full
    // disk refuses. Nor does it mark a field in error: the store's failure is no field's own,
    // and it looks the same whether the store could not open or a window's write met it.
    class RunHold {
    public:
        ~RunHold() { end(false); }
        RunHold(const RunHold&) = delete;
        RunHold& operator=(const RunHold&) = delete;
        // Ends the hold, once: what the run held reaches the file (once no other run holds),
        // or, when the run synced nothing, its dates take what the file holds and the marks it
        // added go (a mark a window of the run cleared stays cleared).
        void end(bool syncedNothing);

    private:
        friend class SyncManager;
        RunHold(std::shared_ptr<SyncManager> engine, std::set<std::string> inErrorBefore)
            : engine_(std::move(engine)), inErrorBefore_(std::move(inErrorBefore)) {}
        std::shared_ptr<SyncManager> engine_;
        std::set<std::string> inErrorBefore_; // the fields marked in error as the run began
        std::atomic<bool> ended_{false};
    };
    std::shared_ptr<RunHold> holdForRun();

    // Forgets what this process keeps of earlier windows: the failed windows it holds back and
    // the refusals that keep fields in error. The person signed out: another account must
    // not wait for the first one's failed days.
    void forgetEarlierWindows();
    // Whether a failed window of the kind still holds its field's date back in this process.
    bool holdsBack(FitbitTimeSeriesType kind) const;

    // ---- What the shell provides (set at start-up; tests set their own) ----
    // The sync start date chosen during onboarding; none until the shell provides one.
    void setSyncStartDateProvider(std::function<std::optional<platform::Date>()> provider);
    // The application's state for the background gate; Active until the shell provides it.
    void setApplicationStateProvider(std::function<ApplicationState()> provider);
    // The Health writer; HealthKitAPI::sharedInstance() unless set.
    void setHealthKitAPI(std::shared_ptr<HealthKitAPI> api);
    std::shared_ptr<HealthKitAPI> healthKitAPI() const;

    struct Run;

private:
    void load();
    // Takes in what another program wrote since this process last read or wrote the file: a
    // value this process has not changed since takes the file's. Caller holds the field-table lock.
    void takeInFileLocked() const;
    // Writes what this process changed onto the file as it is now: the table (when asked) and
    // the two sync dates, but what a run holds. False when the write did not reach the file or
    // the table could not be encoded (logged). Caller holds the field-table lock.
    bool storeLocked(bool table);
    // The run's end: the last-sync time and the field table in one write of the store, so a
    // window costs one trip to the disk. False as saveFields is.
    bool saveLastSyncedWithFields(platform::Date d);
    void endHold(const std::set<std::string>& inErrorBefore, bool syncedNothing);
    platform::ErrorRef stateNotSavedError() const;
    FieldStateRef recordForTypeLocked(FitbitTimeSeriesType type) const;
    // The stored sign-in; none when there is none. A sign-in that is there but cannot be read
    // now (out of descriptors, a failing read) is none too, and `unreadable` then says why.
    std::shared_ptr<platform::net::OAuthCredential> currentCredential(platform::ErrorRef* unreadable = nullptr);
    std::vector<SyncRequest> requests(int which) const;

    // Shared steps of every path.
    void requestFailure(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, platform::ErrorRef error);
    // requestFailure later on the main queue, for a request that fails before anything is sent.
    void failOnMain(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, platform::ErrorRef error);
    // The window is done with nothing to write: the field takes the run's end, one success
    // that wrote nothing is reported and the request completes.
    void succeedWithoutWrites(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type);
    // A write's outcome: the field marked, one report (a success that left Health as it was
    // is reported as one that wrote nothing), the write counted done.
    void writeOutcome(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, std::optional<platform::Date> date,
                      bool success, platform::ErrorRef error, bool changed = true);
    void markUnusable(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, std::optional<platform::Date> date);
    // Records an outcome of the run on the field that carries the kind: its date becomes the
    // latest the run has given it (Run::laterDate; none leaves the date), so that it never goes
    // back within a run. Caller holds the field-table lock.
    void recordOutcomeLocked(Run& run, FitbitTimeSeriesType type, std::optional<platform::Date> date, bool inError);
    // The one way a path turns down data it read (a value no day can have, a night that
    // cannot be): nothing of it is written, the path has logged why. Every field the refused
    // item would have written (a weigh-in's body-mass index too) is marked in error, its date
    // moved on to the item's (never back; kept from before the run after a failed write), and
    // stays so to the end of the run and of the windows that continue it; one report, refused
    // and without an error object, goes to the caller for the kind and one for each other
    // field it marked that is switched on. The caller counts the item as done. Any thread.
    void refuse(const std::shared_ptr<Run>& run, FitbitTimeSeriesType type, std::optional<platform::Date> date);
    // The kinds a refusal of the kind's data tells (above), its own first. Lock held.
    std::vector<FitbitTimeSeriesType> toldKindsLocked(FitbitTimeSeriesType type) const;
    // The fields a refusal of the kind's data names, as the screen names them: the kind's own
    // and each other one the refusal tells ("Weight, Body Mass Index"). Every line that logs
    // why data was refused names them. Any thread.
    std::string refusedFieldNames(FitbitTimeSeriesType type) const;
    // At a request's start: the kinds it records that a window it continues refused data of
    // (they stay in error); forgets the refusals of kinds a new pass judges again. Lock held.
    std::set<FitbitTimeSeriesType> refusedEarlierLocked(const SyncRequest& request);
    // A window of the kind failed: until a later request of the kind starts no later than it
    // did, no window moves the field's date past it. Caller holds the field-table lock.
    void holdFailedWindowLocked(const Run& run, FitbitTimeSeriesType type);
    // At a request's start: ends the holds the request covers again; true when one of the
    // kinds it records is still held (its dates then stay where they are). Lock held.
    bool heldBackLocked(const SyncRequest& request);
    void finish(const std::shared_ptr<Run>& run);
    void complete(const std::shared_ptr<Run>& run);

    void runTimeSeries(const std::shared_ptr<Run>& run);
    void runRestingHeartRate(const std::shared_ptr<Run>& run);
    // One day's value text of a daily series of the run's kind, on the worker. None is a day
    // without data: the field is marked and the day counted done. Exactly 0 is a day Fitbit
    // holds empty: what this app wrote of `healthType` that day is removed (a day emptied on
    // Fitbit is emptied in Health; 0 is never written), and the removal is the day's outcome
    // when there was something to remove, else the day is marked and counted done as above. A
    // value whose day or number cannot be read, or that no day of the kind can have, is refused
    // (logged, `fields` named) and counted done. Any other goes to `write`, the number as read,
    // whose completion is the day's outcome.
    using DayWrite = std::function<void(double read, platform::Date day, WriteCompletion done)>;
    void takeDayValue(const std::shared_ptr<Run>& run, const std::optional<std::string>& text,
                      const std::optional<platform::Date>& day, const std::string& fields, const char* healthType,
                      const DayWrite& write);

    // ---- Body composition and exercise paths (kinds 22, 23, 24, 12) ----
    // Picks the start (the request's, else member-since) and runs the kind's path; without
    // any start the request fails locally and nothing is sent.
    void runBodyComposition(const std::shared_ptr<Run>& run);
    // Each fetches with (credential, startDate, endTime) and reports through the run's
    // progress and completion.
    void syncBodyWeightWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, platform::Date startDate,
        platform::Date endTime);
    void syncBodyFatWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, platform::Date startDate,
        platform::Date endTime);
    void syncLeanBodyMassWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, platform::Date startDate,
        platform::Date endTime);
    void syncActiveMintuesWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, platform::Date startDate,
        platform::Date endTime);

    // ---- Sleep paths (kinds 14, 15) ----
    // Kind 15 while "Sleep Stages" is on only records success, before sync() returns; every
    // other sleep request runs the path of its kind.
    void runSleep(const std::shared_ptr<Run>& run);
    // Each reads every page of the sleep list from startDate (none: all before now), writes
    // the nights that end by endTime (by the end of its day when the request has an end date) and
    // reports through the run's progress and completion.
    void syncSleepLogsBasicWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, std::optional<platform::Date> startDate,
        platform::Date endTime);
    void syncSleepLogsWithCredential(const std::shared_ptr<Run>& run,
        const std::shared_ptr<platform::net::OAuthCredential>& credential, std::optional<platform::Date> startDate,
        platform::Date endTime);

    // ---- Workout path (kind 25) ----
    void runWorkouts(const std::shared_ptr<Run>& run);

public:
    // Activity to workout, as the workout path does it. Pure (they read only the device's
    // time zone); any thread.
    using WorkoutRef = std::shared_ptr<const platform::health::Workout>;
    // One workout per activity that passes the checks, in input order; the others are logged,
    // each with a line that names the Workouts field. `impossible`, when given, counts them:
    // refused data, whether no workout can be what they say (too long, no length, energy or
    // distance beyond any workout) or their start cannot be read.
    static std::vector<WorkoutRef> mapFitbitActivityToHKWorkout(const std::vector<std::shared_ptr<FitbitActivity>>& activities,
                                                                std::size_t* impossible = nullptr);
    // The platform's workout activity type for a Fitbit activity type id (other when unknown).
    static std::uint64_t getWorkoutActivityType(std::int64_t activityTypeId);
    // The distance in miles; none for a unit other than "Kilometer" or "Mile".
    static std::optional<platform::health::Quantity> getDistance(float distance, const std::optional<std::string>& unit);
    // "2019-01-03T12:08:00.000-08:00" to its instant; none when the text does not match.
    static std::optional<platform::Date> ConvertStartTime(const std::optional<std::string>& startTime);
    // The date plus the whole seconds of the duration (milliseconds); none when the date is none.
    static std::optional<platform::Date> CalaculateEndTimeFrom(std::optional<platform::Date> startDate,
                                                               std::int64_t durationMilliseconds);
    static platform::Dictionary getMeta(const FitbitActivity& activity);
    static platform::health::HealthDevice getDevice();

private:

    platform::DefaultsStore& store_;
    // This process's view, guarded by the field-table lock; mutable: each read takes in what
    // another program wrote.
    mutable FieldTable fields_;
    mutable std::optional<platform::Date> lastSynced_;
    mutable std::optional<platform::Date> firstSynced_;
    // The same as the file held them when this process last read or wrote it: what tells this
    // process's own changes from another program's. Guarded by the field-table lock.
    struct Stored {
        std::map<std::string, FieldValues> fields;
        std::optional<platform::Date> lastSynced;
        std::optional<platform::Date> firstSynced;
    };
    mutable Stored stored_;
    mutable std::uint64_t seenRevision_ = 0; // the store's revision `stored_` was taken at
    int runsHolding_ = 0;                    // runs holding what their outcome decides; field-table lock

    mutable std::mutex stateMutex_;
    std::shared_ptr<FitbitUser> fitbitUser_;
    std::string fitbitUserToken_; // the access token the profile was loaded with
    bool syncingFlag_ = false;
    std::atomic<int> inFlight_{0};
    // Kind -> the start of its earliest window that failed in this process (none: a window
    // from the beginning). Guarded by the field-table lock.
    std::map<FitbitTimeSeriesType, std::optional<platform::Date>> failedWindows_;
    // Kind -> the end of the latest window that refused data of it in this process. Guarded
    // by the field-table lock.
    std::map<FitbitTimeSeriesType, platform::Date> refusedUntil_;
    std::function<std::optional<platform::Date>()> syncStartDateProvider_;
    std::function<ApplicationState()> applicationStateProvider_;
    std::shared_ptr<HealthKitAPI> healthKitAPI_;
};

} // namespace derazidiro
