#pragma once
// The Health store: a small on-device health database of our own, kept in SQLite at
// Health/health.sqlite of the home folder (or a path given to make()).
//
// What it guarantees
// - Every operation that takes a completion runs on the store's own serial queue (its own
//   thread, never the global pool) in the order it was called, and its completion is
//   called exactly once, on that queue. Only authorizationStatusForType,
//   setAuthorizationStatus and openingError work synchronously on the caller's thread (a
//   short read or write of the persisted status); everything else returns at once.
// - Group commit: writes (saves, deletions, replacements) that wait on the queue together
//   are committed in one transaction (at most a few hundred writes or about a MiB of
//   objects), each under a savepoint of its own: a write that fails is undone alone and
//   reports its own failure, the others commit. A completion is called only once the
//   commit holding its write is on disk, and in call order. A crash loses whole writes,
//   never part of one.
// - A store acts for one app (its Source). Saved objects record that app as their source;
//   deletions only ever remove that app's own objects. Several stores (other apps) may
//   share one file, in this process or in others; the file is in WAL mode, so the sqlite3
//   tool can read it while the program writes.
// - Saving needs "sharing authorised" for each object's type; the status is kept per app
//   and type in the file. A request asks the "user" only about types still not determined;
//   the user's answer is a process-wide setting (setAuthorizationAnswer, default from the
//   configuration key "health.authorization": "allow" or "deny").
// - saveObjects writes all or nothing.
// - Failures are errors in the domain "com.apple.healthkit": 1 no health data on this
//   device, 3 invalid argument, 4 authorisation denied, 5 authorisation not determined,
//   6 database inaccessible (the file cannot be opened or written). A file that is there
//   but is no sound database (garbage, truncated) or is read-only (no write permission bit,
//   whoever runs the program) is never written to: every operation fails with 6, and the
//   cause is logged once. Tests may inject any error code for the next operations of a
//   kind, and slow deletions down (in Clock time).
// - SQL uses bound parameters only; samples are indexed on (type, start, end).
// Thread-safe: any method may be called from any thread.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/health/HealthObjects.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::health {

inline constexpr const char* kErrorDomain = "com.apple.healthkit";
namespace errorcode {
inline constexpr long kHealthDataUnavailable = 1;
inline constexpr long kInvalidArgument = 3;
inline constexpr long kAuthorizationDenied = 4;
inline constexpr long kAuthorizationNotDetermined = 5;
inline constexpr long kDatabaseInaccessible = 6;
} // namespace errorcode

enum class AuthorizationStatus { NotDetermined = 0, SharingDenied = 1, SharingAuthorized = 2 };
enum class AuthorizationAnswer { Allow, Deny };

// Which samples an operation applies to. Intervals are half-open: [start, end).
struct SamplePredicate {
    enum class Match {
        Overlapping,    // the sample's span meets [start, end); an instant counts when inside it
        StartingWithin, // the sample starts inside [start, end)
        UUIDs,          // exactly the listed objects
    };
    Match match = Match::Overlapping;
    Date start, end;
    std::set<std::string> uuids;     // for Match::UUIDs
    std::set<std::string> excluding; // objects never matched, whatever the rule says

    static SamplePredicate overlapping(Date start, Date end) { return {Match::Overlapping, start, end, {}, {}}; }
    static SamplePredicate startingWithin(Date start, Date end) { return {Match::StartingWithin, start, end, {}, {}}; }
    static SamplePredicate withUUIDs(std::set<std::string> ids) { return {Match::UUIDs, {}, {}, std::move(ids), {}}; }
    SamplePredicate excludingUUIDs(std::set<std::string> ids) const {
        SamplePredicate p = *this;
        p.excluding.insert(ids.begin(), ids.end());
        return p;
    }
};

class HealthStore {
public:
    using Completion = std::function<void(bool success, ErrorRef error)>;
    using DeleteCompletion = std::function<void(bool success, std::size_t deletedCount, ErrorRef error)>;
    using QueryCompletion = std::function<void(std::vector<HealthObjectRef> samples, ErrorRef error)>;

    // The app this program is.
    static Source thisApp();

    // A store for this app in the current home folder's Health/health.sqlite.
    static std::shared_ptr<HealthStore> make();
    // A store for `source` in the file at `path` (tests: another app on the same file).
    static std::shared_ptr<HealthStore> make(std::string path, Source source);
    ~HealthStore();
    HealthStore(const HealthStore&) = delete;
    HealthStore& operator=(const HealthStore&) = delete;

    // Whether this device has health data at all (settable, default true). Without it
    // every operation fails with code 1.
    static bool isHealthDataAvailable();
    static void setHealthDataAvailable(bool available);
    // The "user"'s answer to authorisation requests; none returns to the configured default.
    static void setAuthorizationAnswer(std::optional<AuthorizationAnswer> answer);
    static AuthorizationAnswer authorizationAnswer();

    // Persisted status of this app for sharing (writing) the type. Blocking read. A store
    // that cannot be opened answers NotDetermined; openingError says why.
    AuthorizationStatus authorizationStatusForType(const ObjectType& type) const;
    // Opens the file if needed (blocking): none when the store can be used, else the
    // failure (code 6) every operation would report.
    ErrorRef openingError() const;
    // As if the user changed it in the settings.
    void setAuthorizationStatus(const ObjectType& type, AuthorizationStatus status);

    // Asks to share (write) and read these types. Types already decided keep their status;
    // the others take the user's answer. success means the request was handled, not that
    // anything was allowed. Types that cannot be shared make the request fail (code 3);
    // authorizationRequestProblem tells so beforehand.
    void requestAuthorization(std::set<ObjectType> typesToShare, std::set<ObjectType> typesToRead,
                              Completion completion);
    static std::optional<std::string> authorizationRequestProblem(const std::set<ObjectType>& typesToShare,
                                                                  const std::set<ObjectType>& typesToRead);

    void saveObject(HealthObjectRef object, Completion completion);
    void saveObjects(std::vector<HealthObjectRef> objects, Completion completion);
    // Deletes this app's own objects of the type that match. Needs sharing authorisation.
    void deleteObjectsOfType(ObjectType type, SamplePredicate predicate, DeleteCompletion completion);
    // Objects of the type from every app, ordered by start date then by saving order;
    // a null predicate matches all. Not gated by authorisation: the program asks to write
    // only, and reads back just for its own summaries and checks.
    void querySamples(ObjectType type, std::optional<SamplePredicate> predicate, QueryCompletion completion);

    const Source& source() const;
    const std::string& path() const;
    // The store's serial queue (completions arrive there).
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    enum class Operation { Save, Delete, Query, Authorization };

    // Saves the objects, then deletes this app's other objects of the type that match the
    // predicate (never the ones just saved), in one transaction: the store ends with both
    // changes or with neither. On failure, failedStep says which step failed. When this app's
    // objects that match are already exactly these (the same kind, type, span, value, unit,
    // workout figures, device and metadata; identities and save times aside), nothing is
    // written and `changed` is false: a reader of the store sees no change.
    using ReplaceCompletion = std::function<void(bool success, Operation failedStep, ErrorRef error, bool changed)>;
    void replaceObjects(std::vector<HealthObjectRef> objects, ObjectType type, SamplePredicate predicate,
                        ReplaceCompletion completion);

    // Whether this app's objects of the type that match are exactly these, as values (the same
    // rule as replaceObjects' `changed`); false too when the store cannot be read.
    void holdsExactly(std::vector<HealthObjectRef> objects, ObjectType type, SamplePredicate predicate,
                      std::function<void(bool)> completion);

    // Holds the store's queue while the returned token lives: operations called meanwhile
    // wait, then run in call order once the last token goes, the writes among them committed
    // together as usual. For a caller about to queue many writes at once, so they share a
    // commit instead of the first one going alone. Never wait for an operation of this store
    // while holding a token: it would wait for ever.
    [[nodiscard]] std::shared_ptr<void> holdCommits();

    // Tests: the next `times` operations of the kind fail with `code` (in the store's domain).
    // A replacement counts as a Save and a Delete.
    void injectFailure(Operation operation, long code, int times = 1);
    // Tests: each deletion first waits this long in Clock time (0: no wait).
    void setDeletionDelay(double seconds);
    void clearInjectedFaults();
    // Tests: a full disk (the file may not grow by a page) or none; SQLite's own failure follows.
    void setDiskFull(bool full);

    struct State;

private:
    HealthStore(std::string path, Source source);
    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> queue_;
};

ErrorRef makeHealthError(long code, std::string description);

} // namespace platform::health
