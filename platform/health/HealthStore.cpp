#include "platform/health/HealthStore.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::health {

struct HealthObjectAccess {
    static void setIdentity(HealthObject& o, std::string uuid, Source source) {
        o.uuid_ = std::move(uuid);
        o.source_ = std::move(source);
    }
};

ErrorRef makeHealthError(long code, std::string description) {
    return makeError(kErrorDomain, code, std::move(description));
}

namespace {
// The file cannot be opened or written: code 6 like a locked device's, with the reason.
ErrorRef storeFailure(const std::string& prefix, const std::string& why) {
    Dictionary info;
    info[kLocalizedDescriptionKey] = Value(prefix + why);
    info[kStoreFailureReasonKey] = Value(why);
    return std::make_shared<Error>(kErrorDomain, errorcode::kDatabaseInaccessible, std::move(info));
}
} // namespace

namespace {

std::atomic<bool> gHealthDataAvailable{true};
std::mutex gAnswerMutex;
std::optional<AuthorizationAnswer> gAnswer;

// ---- small SQLite helpers ----

class Statement {
public:
    // A statement of its own, finalised when it goes.
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    // A statement kept by the connection's cache: reset when it goes, not finalised.
    explicit Statement(sqlite3_stmt* cached) : stmt_(cached), rc_(cached ? SQLITE_OK : SQLITE_ERROR), owned_(false) {}
    ~Statement() {
        if (owned_) {
            sqlite3_finalize(stmt_);
        } else if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, const std::string& v) { sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bindNull(int i) { sqlite3_bind_null(stmt_, i); }
    template <class T> void bind(int i, const std::optional<T>& v) {
        if (v) bind(i, *v);
        else bindNull(i);
    }
    int step() { return sqlite3_step(stmt_); }

    bool isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    double real(int c) const { return sqlite3_column_double(stmt_, c); }
    std::int64_t integer(int c) const { return sqlite3_column_int64(stmt_, c); }
    std::string text(int c) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
    bool owned_ = true;
};

// ---- metadata and device as JSON text ----

nlohmann::json toJson(const Value& v) {
    if (auto b = v.get<bool>()) return *b;
    if (auto i = v.get<std::int64_t>()) return *i;
    if (auto d = v.get<double>()) return *d;
    if (auto s = v.get<std::string>()) return *s;
    if (auto t = v.get<Date>()) return t->timeIntervalSince1970();
    if (auto a = v.get<Array>()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : *a) out.push_back(toJson(e));
        return out;
    }
    if (auto m = v.get<Dictionary>()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, e] : *m) out[k] = toJson(e);
        return out;
    }
    if (v.isNull()) return nullptr;
    return v.description();
}

std::optional<std::string> metadataText(const Dictionary& metadata) {
    if (metadata.empty()) return std::nullopt;
    return toJson(Value(metadata)).dump();
}

Dictionary metadataFromText(const std::string& text) {
    auto j = parseJsonText(text);
    if (j.is_discarded() || !j.is_object()) return {};
    Value v = valueFromJSON(j);
    return v.get<Dictionary>() ? *v.get<Dictionary>() : Dictionary{};
}

std::optional<std::string> deviceText(const std::optional<HealthDevice>& d) {
    if (!d) return std::nullopt;
    nlohmann::json j = nlohmann::json::object();
    auto put = [&](const char* k, const std::optional<std::string>& v) {
        if (v) j[k] = *v;
    };
    put("name", d->name);
    put("manufacturer", d->manufacturer);
    put("model", d->model);
    put("hardwareVersion", d->hardwareVersion);
    put("firmwareVersion", d->firmwareVersion);
    put("softwareVersion", d->softwareVersion);
    put("localIdentifier", d->localIdentifier);
    put("udiDeviceIdentifier", d->udiDeviceIdentifier);
    return j.dump();
}

std::optional<HealthDevice> deviceFromText(const std::string& text) {
    auto j = parseJsonText(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    HealthDevice d;
    auto get = [&](const char* k, std::optional<std::string>& out) {
        if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
    };
    get("name", d.name);
    get("manufacturer", d.manufacturer);
    get("model", d.model);
    get("hardwareVersion", d.hardwareVersion);
    get("firmwareVersion", d.firmwareVersion);
    get("softwareVersion", d.softwareVersion);
    get("localIdentifier", d.localIdentifier);
    get("udiDeviceIdentifier", d.udiDeviceIdentifier);
    return d;
}

const char* kindName(ObjectKind k) {
    switch (k) {
    case ObjectKind::Quantity: return "quantity";
    case ObjectKind::Category: return "category";
    case ObjectKind::Workout: return "workout";
    case ObjectKind::ActivitySummary: return "activitySummary";
    }
    return "";
}

const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS samples (
    uuid TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    type TEXT NOT NULL,
    start_date REAL NOT NULL,
    end_date REAL NOT NULL,
    value REAL,
    unit TEXT,
    activity_type INTEGER,
    duration REAL,
    energy REAL,
    energy_unit TEXT,
    distance REAL,
    distance_unit TEXT,
    source_name TEXT NOT NULL,
    source_bundle TEXT NOT NULL,
    device TEXT,
    metadata TEXT,
    saved_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS samples_type_start_end ON samples (type, start_date, end_date);
CREATE TABLE IF NOT EXISTS authorization (
    bundle TEXT NOT NULL,
    type TEXT NOT NULL,
    status INTEGER NOT NULL,
    PRIMARY KEY (bundle, type)
);
)SQL";

const char* kColumns = "uuid, kind, type, start_date, end_date, value, unit, activity_type, duration, energy, "
                       "energy_unit, distance, distance_unit, source_name, source_bundle, device, metadata";

// The WHERE clause of a predicate over bound parameters; binds them later with
// bindPredicate. Only placeholders are generated, never values. With a lowest start, an
// overlap is looked for in a bounded stretch of the (type, start) index, not in everything
// that started before the end.
std::string predicateSql(const SamplePredicate& p, bool lowestStart = false) {
    std::string sql;
    switch (p.match) {
    case SamplePredicate::Match::Overlapping:
        sql = std::string("(") + (lowestStart ? "start_date >= ? AND " : "") +
              "start_date < ? AND (end_date > ? OR (start_date = end_date AND start_date >= ?)))";
        break;
    case SamplePredicate::Match::StartingWithin:
        sql = "(start_date >= ? AND start_date < ?)";
        break;
    case SamplePredicate::Match::UUIDs:
        if (p.uuids.empty()) {
            sql = "(0)";
        } else {
            sql = "(uuid IN (";
            for (std::size_t i = 0; i < p.uuids.size(); ++i) sql += i ? ",?" : "?";
            sql += "))";
        }
        break;
    }
    if (!p.excluding.empty()) {
        sql += " AND uuid NOT IN (";
        for (std::size_t i = 0; i < p.excluding.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
    }
    return sql;
}

int bindPredicate(Statement& st, int i, const SamplePredicate& p, std::optional<double> lowestStart = std::nullopt) {
    switch (p.match) {
    case SamplePredicate::Match::Overlapping:
        if (lowestStart) st.bind(i++, *lowestStart);
        st.bind(i++, p.end.timeIntervalSince1970());
        st.bind(i++, p.start.timeIntervalSince1970());
        st.bind(i++, p.start.timeIntervalSince1970());
        break;
    case SamplePredicate::Match::StartingWithin:
        st.bind(i++, p.start.timeIntervalSince1970());
        st.bind(i++, p.end.timeIntervalSince1970());
        break;
    case SamplePredicate::Match::UUIDs:
        for (const auto& u : p.uuids) st.bind(i++, u);
        break;
    }
    for (const auto& u : p.excluding) st.bind(i++, u);
    return i;
}

} // namespace

// ---- state: the connection, the queue of pending operations and the test faults ----

namespace {

constexpr const char* kLogOpenFailed = "Cannot open the health database %@: %@";
constexpr const char* kInaccessiblePrefix = "The health database is not accessible: ";

// SQLite's words for its last failure, with the system's cause where a file could not be
// opened or read ("unable to open database file: Too many open files").
std::string failureOf(sqlite3* handle) {
    std::string why = sqlite3_errmsg(handle);
    const int code = sqlite3_errcode(handle) & 0xff;
    if (code == SQLITE_CANTOPEN || code == SQLITE_IOERR)
        if (const int cause = sqlite3_system_errno(handle)) why += std::string(": ") + std::strerror(cause);
    return why;
}

// Writes that wait together are committed together; these bound one commit, so a long
// history never gathers into one huge transaction (or one huge piece of memory).
constexpr std::size_t kBatchMaxWrites = 512;
constexpr std::size_t kBatchMaxBytes = 1 << 20;
// Statements kept prepared per connection; the others are prepared for one use.
constexpr std::size_t kMaxCachedStatements = 64;

// A rough size of what a write holds, for the batch bound.
std::size_t estimatedBytes(const std::vector<HealthObjectRef>& objects) {
    std::size_t bytes = 0;
    for (const auto& o : objects) bytes += 256 + (o ? o->metadata().size() * 64 : 0);
    return bytes;
}

} // namespace

struct HealthStore::State {
    std::string path;
    Source source;

    std::mutex dbMutex;
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements; // dbMutex
    std::string lastOpenFailure;                      // dbMutex; logged once until it changes
    // dbMutex: the longest span (end - start) of a sample of each type, known since the
    // connection's data version `dataVersion`.
    std::map<std::string, double> longest;
    std::int64_t dataVersion = -1;
    // dbMutex: inside a batch's transaction, which holds the file's write lock, no other
    // connection can commit and no status can change under us: the data version is checked
    // once per batch, and each type's status read once.
    bool inBatch = false;
    std::map<std::string, AuthorizationStatus> batchStatus;
    bool diskFull = false; // dbMutex: tests' full disk

    // One operation waiting for the store's queue.
    struct Job {
        // Writes join the batch of the writes queued next to them.
        bool write = false;
        std::size_t bytes = 0;
        // Writes only: what needs no database (faults, the objects' own checks). An error ends the job.
        std::function<ErrorRef()> prepare;
        // Writes: the database work, inside the batch's transaction under a savepoint of its
        // own. Others: the whole operation, alone.
        std::function<ErrorRef()> run;
        // Calls the completion with the outcome.
        std::function<void(ErrorRef)> finish;
    };
    std::mutex jobMutex;
    std::deque<Job> jobs;  // jobMutex
    bool draining = false; // jobMutex: a drain is queued or running
    int holds = 0;         // jobMutex: living holdCommits() tokens

    std::mutex faultMutex;
    std::map<Operation, std::deque<long>> faults;
    double deletionDelay = 0;

    ~State() { close(); }

    void close() {
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
        statements.clear();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    std::optional<long> takeFault(Operation op) {
        std::lock_guard lock(faultMutex);
        auto& q = faults[op];
        if (q.empty()) return std::nullopt;
        long code = q.front();
        q.pop_front();
        return code;
    }

    double delay() {
        std::lock_guard lock(faultMutex);
        return deletionDelay;
    }

    std::string sqliteMessage() const { return db ? failureOf(db) : "no database"; }

    // dbMutex held, database open. A prepared statement, kept for the next use when it can be.
    Statement statement(const std::string& sql) {
        if (auto it = statements.find(sql); it != statements.end()) return Statement(it->second);
        sqlite3_stmt* stmt = nullptr;
        if (statements.size() < kMaxCachedStatements &&
            sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) == SQLITE_OK && stmt) {
            statements.emplace(sql, stmt);
            return Statement(stmt);
        }
        sqlite3_finalize(stmt);
        return Statement(db, sql);
    }

    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The same for a statement run once per write: kept prepared.
    bool step(const char* sql) {
        Statement st = statement(sql);
        return st.ok() && st.step() == SQLITE_DONE;
    }

    ErrorRef openFailure(std::string why) {
        if (why != lastOpenFailure) {
            lastOpenFailure = why;
            platform::log(kLogOpenFailed, path, why);
        }
        return storeFailure(kInaccessiblePrefix, why);
    }

    // dbMutex held. Opens (or creates) the file on first use; a failure is retried next time.
    // A file that is there but is no sound database, or may not be written, is refused before
    // anything is written to it, so it stays exactly as it was.
    ErrorRef open() {
        if (db) return nullptr;
        std::error_code ec;
        auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty() && !std::filesystem::exists(parent, ec)) makeDirectories(parent.string());
        struct stat info {};
        const bool exists = ::stat(path.c_str(), &info) == 0;
        // The permission bits count even for a user whom the system would let write anyway.
        if (exists && S_ISREG(info.st_mode) &&
            ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0))
            return openFailure("the file is read-only");
        // Health data is for the owner's eyes only. SQLite gives its journal, WAL and shared-memory
        // files the database file's mode, so a new file is made with the owner's mode first.
        if (!exists) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
        sqlite3* handle = nullptr;
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
        int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
        auto failed = [&](std::string why) {
            sqlite3_close_v2(handle);
            return openFailure(std::move(why));
        };
        if (rc != SQLITE_OK) return failed(handle ? failureOf(handle) : "out of memory");
        if (sqlite3_db_readonly(handle, "main") == 1) return failed("the file is read-only");
        sqlite3_busy_timeout(handle, 10000);
        // Reading the schema first makes SQLite check the header and the size of the file.
        if (sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            return failed(failureOf(handle));
        // Each commit reaches the disk before its writers hear of it.
        rc = sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(handle, "SELECT count(*) FROM authorization", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return failed(failureOf(handle));
        // A sound store an earlier version left readable to others is narrowed; a file that is
        // refused above stays exactly as it was.
        for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
                ::chmod(file.c_str(), st.st_mode & 0700);
        }
        db = handle;
        lastOpenFailure.clear();
        if (diskFull) applyDiskFull();
        return nullptr;
    }

    ErrorRef inaccessible() const { return storeFailure(kInaccessiblePrefix, sqliteMessage()); }

    // dbMutex held, database open. A full disk: the file may not grow by a page.
    void applyDiskFull() {
        std::int64_t pages = 1073741823; // SQLite's own bound
        if (diskFull) {
            Statement count = statement("PRAGMA page_count");
            if (count.ok() && count.step() == SQLITE_ROW) pages = count.integer(0);
        }
        exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
    }

    // dbMutex held, database open.
    std::optional<AuthorizationStatus> readStatus(const std::string& type) {
        Statement st = statement("SELECT status FROM authorization WHERE bundle = ? AND type = ?");
        if (!st.ok()) return std::nullopt;
        st.bind(1, source.bundleIdentifier);
        st.bind(2, type);
        int rc = st.step();
        if (rc == SQLITE_ROW) {
            auto v = st.integer(0);
            if (v == 1) return AuthorizationStatus::SharingDenied;
            if (v == 2) return AuthorizationStatus::SharingAuthorized;
            return AuthorizationStatus::NotDetermined;
        }
        if (rc == SQLITE_DONE) return AuthorizationStatus::NotDetermined;
        return std::nullopt;
    }

    bool writeStatus(const std::string& type, AuthorizationStatus status) {
        Statement st = statement("INSERT INTO authorization (bundle, type, status) VALUES (?, ?, ?) "
                                 "ON CONFLICT (bundle, type) DO UPDATE SET status = excluded.status");
        if (!st.ok()) return false;
        st.bind(1, source.bundleIdentifier);
        st.bind(2, type);
        st.bind(3, static_cast<std::int64_t>(status));
        return st.step() == SQLITE_DONE;
    }

    // dbMutex held, database open. Null when this app may write the type.
    ErrorRef checkSharing(const ObjectType& type) {
        std::optional<AuthorizationStatus> status;
        if (auto known = batchStatus.find(type.identifier()); inBatch && known != batchStatus.end()) {
            status = known->second;
        } else {
            status = readStatus(type.identifier());
            if (status && inBatch) batchStatus.emplace(type.identifier(), *status);
        }
        if (!status) return inaccessible();
        if (*status == AuthorizationStatus::SharingAuthorized) return nullptr;
        if (*status == AuthorizationStatus::SharingDenied)
            return makeHealthError(errorcode::kAuthorizationDenied,
                                   "Authorization is denied for " + type.identifier() + ".");
        return makeHealthError(errorcode::kAuthorizationNotDetermined,
                               "Authorization is not determined for " + type.identifier() + ".");
    }

    // dbMutex held, database open. Another connection's commit may have brought longer
    // samples: what is known of them is dropped. False when the version cannot be read.
    bool checkDataVersion() {
        Statement version = statement("PRAGMA data_version");
        if (!version.ok() || version.step() != SQLITE_ROW) return false;
        if (version.integer(0) != dataVersion) {
            longest.clear();
            dataVersion = version.integer(0);
        }
        return true;
    }

    // dbMutex held, database open. For an overlap: the earliest start a sample of the type
    // that overlaps can have (one second of margin below the start minus the longest span).
    std::optional<double> lowestStart(const ObjectType& type, const SamplePredicate& predicate) {
        if (predicate.match != SamplePredicate::Match::Overlapping) return std::nullopt;
        if (!inBatch && !checkDataVersion()) return std::nullopt;
        auto it = longest.find(type.identifier());
        if (it == longest.end()) {
            Statement st = statement("SELECT max(end_date - start_date) FROM samples WHERE type = ?");
            if (!st.ok()) return std::nullopt;
            st.bind(1, type.identifier());
            if (st.step() != SQLITE_ROW) return std::nullopt;
            it = longest.emplace(type.identifier(), st.isNull(0) ? 0.0 : st.real(0)).first;
        }
        if (!std::isfinite(it->second)) return std::nullopt;
        return predicate.start.timeIntervalSince1970() - it->second - 1;
    }

    // dbMutex held, database open, inside a transaction: deletes this app's objects of the
    // type that match.
    ErrorRef deleteMatching(const ObjectType& type, const SamplePredicate& predicate, std::size_t* count) {
        std::optional<double> lowest = lowestStart(type, predicate);
        Statement st = statement("DELETE FROM samples WHERE source_bundle = ? AND type = ? AND " +
                                 predicateSql(predicate, lowest.has_value()));
        if (!st.ok()) return inaccessible();
        st.bind(1, source.bundleIdentifier);
        st.bind(2, type.identifier());
        bindPredicate(st, 3, predicate, lowest);
        if (st.step() != SQLITE_DONE) return inaccessible();
        if (count) *count = static_cast<std::size_t>(sqlite3_changes(db));
        return nullptr;
    }

    // dbMutex held, database open: whether this app's objects of the type that match are, as
    // values, exactly `objects`. False when they cannot be read: the caller then replaces them.
    bool holdsExactly(const ObjectType& type, const SamplePredicate& predicate, const std::vector<HealthObjectRef>& objects);

    ErrorRef authorize(const std::set<ObjectType>& share, const std::set<ObjectType>& read);
    ErrorRef query(const ObjectType& type, const std::optional<SamplePredicate>& predicate,
                   std::vector<HealthObjectRef>& found);

    // Queues a job; the store's queue runs the jobs in the order they came.
    void submit(const std::shared_ptr<State>& self, const std::shared_ptr<DispatchQueue>& queue, Job job) {
        // A drain already under way takes the job without a block of its own: the completion
        // stays the caller's work, as a queued block would be.
        if (job.finish) job.finish = platform::Activity::follow(std::move(job.finish));
        {
            std::lock_guard lock(jobMutex);
            jobs.push_back(std::move(job));
            if (draining || holds > 0) return;
            draining = true;
        }
        queue->async([self] { self->drain(); });
    }

    void hold() {
        std::lock_guard lock(jobMutex);
        ++holds;
    }

    void release(const std::shared_ptr<State>& self, const std::shared_ptr<DispatchQueue>& queue) {
        {
            std::lock_guard lock(jobMutex);
            if (--holds > 0 || draining || jobs.empty()) return;
            draining = true;
        }
        queue->async([self] { self->drain(); });
    }

    // On the store's queue: runs what waits, a batch of writes or one other operation at a
    // time, until nothing is left.
    void drain() {
        for (;;) {
            std::vector<Job> batch;
            {
                std::lock_guard lock(jobMutex);
                if (jobs.empty() || holds > 0) {
                    draining = false;
                    return;
                }
                std::size_t bytes = 0;
                do {
                    bytes += jobs.front().bytes;
                    batch.push_back(std::move(jobs.front()));
                    jobs.pop_front();
                } while (batch.front().write && !jobs.empty() && jobs.front().write &&
                         batch.size() < kBatchMaxWrites && bytes + jobs.front().bytes <= kBatchMaxBytes);
            }
            std::vector<ErrorRef> errors(batch.size());
            if (batch.front().write) commit(batch, errors);
            else errors[0] = batch.front().run();
            for (std::size_t i = 0; i < batch.size(); ++i)
                if (batch[i].finish) batch[i].finish(errors[i]);
        }
    }

    // Writes in one transaction, each under its own savepoint, so a write that fails is
    // undone alone. No completion is called here: only once the commit is on disk.
    void commit(std::vector<Job>& batch, std::vector<ErrorRef>& errors) {
        std::vector<std::size_t> ready;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            errors[i] = batch[i].prepare ? batch[i].prepare() : nullptr;
            if (!errors[i]) ready.push_back(i);
        }
        if (ready.empty()) return;
        std::lock_guard lock(dbMutex);
        auto failAll = [&](const std::vector<std::size_t>& which, const ErrorRef& e) {
            for (auto i : which) errors[i] = e;
        };
        if (auto e = open()) return failAll(ready, e);
        if (!exec("BEGIN IMMEDIATE")) return failAll(ready, inaccessible());
        if (!checkDataVersion()) longest.clear(); // then each lookup asks the file again
        struct BatchScope {
            State& state;
            explicit BatchScope(State& s) : state(s) { state.inBatch = true; }
            ~BatchScope() {
                state.inBatch = false;
                state.batchStatus.clear();
            }
        } scope(*this);
        std::vector<std::size_t> written;
        for (std::size_t n = 0; n < ready.size(); ++n) {
            const std::size_t i = ready[n];
            if (!step("SAVEPOINT w")) {
                errors[i] = inaccessible();
                continue;
            }
            ErrorRef e = batch[i].run();
            // What made SQLite give up, before the clean-up below puts its own words in place.
            ErrorRef cause = sqlite3_get_autocommit(db) ? (e ? e : inaccessible()) : nullptr;
            if (e) {
                errors[i] = e;
                step("ROLLBACK TO w");
                step("RELEASE w");
            } else {
                step("RELEASE w");
                written.push_back(i);
            }
            if (sqlite3_get_autocommit(db)) {
                // SQLite gave up the whole transaction (disk full, I/O error): nothing of the
                // batch is kept, so no write of it may report success.
                ErrorRef lost = cause ? cause : inaccessible();
                failAll(written, lost);
                failAll(std::vector<std::size_t>(ready.begin() + static_cast<long>(n) + 1, ready.end()), lost);
                return;
            }
        }
        if (!exec("COMMIT")) {
            ErrorRef e = inaccessible();
            exec("ROLLBACK");
            failAll(written, e);
        }
    }

    static ErrorRef unavailable() {
        return makeHealthError(errorcode::kHealthDataUnavailable, "Health data is unavailable on this device.");
    }
    static ErrorRef faultError(long code) {
        switch (code) {
        case errorcode::kAuthorizationDenied: return makeHealthError(code, "Authorization is denied.");
        case errorcode::kAuthorizationNotDetermined: return makeHealthError(code, "Authorization is not determined.");
        case errorcode::kDatabaseInaccessible: return makeHealthError(code, "Protected health data is inaccessible.");
        default: return makeHealthError(code, "The health store could not complete the operation.");
        }
    }

    // The objects' own faults, found before the database is touched; collects their types.
    static ErrorRef checkObjects(const std::vector<HealthObjectRef>& objects, std::set<ObjectType>& types) {
        if (objects.empty()) return makeHealthError(errorcode::kInvalidArgument, "No objects were given to save.");
        for (const auto& o : objects) {
            if (!o) return makeHealthError(errorcode::kInvalidArgument, "A null object cannot be saved.");
            if (auto reason = o->invalidReason()) return makeHealthError(errorcode::kInvalidArgument, *reason);
            types.insert(o->sampleType());
        }
        return nullptr;
    }

    // dbMutex held, inside a transaction: the first failure's error; the caller rolls back.
    ErrorRef insertAll(const std::vector<HealthObjectRef>& objects) {
        for (const auto& o : objects) {
            if (insert(*o)) continue;
            if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_PRIMARYKEY)
                return makeHealthError(errorcode::kInvalidArgument, "The object " + o->uuid() + " has already been saved.");
            return inaccessible();
        }
        return nullptr;
    }

    bool insert(const HealthObject& o) {
        Statement st = statement(std::string("INSERT INTO samples (") + kColumns +
                                 ", saved_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (!st.ok()) return false;
        st.bind(1, o.uuid());
        st.bind(2, std::string(kindName(o.sampleType().kind())));
        st.bind(3, o.sampleType().identifier());
        st.bind(4, o.startDate().timeIntervalSince1970());
        st.bind(5, o.endDate().timeIntervalSince1970());
        for (int i = 6; i <= 13; ++i) st.bindNull(i);
        if (auto q = dynamic_cast<const QuantitySample*>(&o)) {
            st.bind(6, q->quantity().value());
            st.bind(7, q->quantity().unit().unitString());
        } else if (auto c = dynamic_cast<const CategorySample*>(&o)) {
            st.bind(6, static_cast<double>(c->value()));
        } else if (auto w = dynamic_cast<const Workout*>(&o)) {
            st.bind(8, static_cast<std::int64_t>(w->workoutActivityType()));
            st.bind(9, w->duration());
            if (w->totalEnergyBurned()) {
                st.bind(10, w->totalEnergyBurned()->value());
                st.bind(11, w->totalEnergyBurned()->unit().unitString());
            }
            if (w->totalDistance()) {
                st.bind(12, w->totalDistance()->value());
                st.bind(13, w->totalDistance()->unit().unitString());
            }
        }
        st.bind(14, source.name);
        st.bind(15, source.bundleIdentifier);
        st.bind(16, deviceText(o.device()));
        st.bind(17, metadataText(o.metadata()));
        st.bind(18, Clock::now().timeIntervalSince1970());
        if (st.step() != SQLITE_DONE) return false;
        if (auto it = longest.find(o.sampleType().identifier()); it != longest.end())
            it->second = std::max(it->second, o.endDate().timeIntervalSince1970() - o.startDate().timeIntervalSince1970());
        return true;
    }
};

namespace {

HealthObjectRef objectFromRow(const Statement& st) {
    std::string kind = st.text(1);
    std::string type = st.text(2);
    Date start = Date::fromTimeIntervalSince1970(st.real(3));
    Date end = Date::fromTimeIntervalSince1970(st.real(4));
    std::optional<HealthDevice> device = st.isNull(15) ? std::nullopt : deviceFromText(st.text(15));
    Dictionary metadata = st.isNull(16) ? Dictionary{} : metadataFromText(st.text(16));
    auto quantity = [&](int valueCol, int unitCol) -> std::optional<Quantity> {
        if (st.isNull(valueCol)) return std::nullopt;
        auto unit = Unit::fromString(st.text(unitCol));
        if (!unit) return std::nullopt;
        return Quantity(st.real(valueCol), *unit);
    };
    std::shared_ptr<HealthObject> o;
    if (kind == "quantity") {
        auto q = quantity(5, 6);
        if (!q) return nullptr;
        o = std::make_shared<QuantitySample>(ObjectType::quantityType(type), *q, start, end, metadata, device);
    } else if (kind == "category") {
        o = std::make_shared<CategorySample>(ObjectType::categoryType(type), static_cast<long>(st.real(5)), start, end,
                                             metadata, device);
    } else if (kind == "workout") {
        o = std::make_shared<Workout>(static_cast<std::uint64_t>(st.integer(7)), start, end, st.real(8),
                                      quantity(9, 10), quantity(11, 12), device, metadata);
    } else {
        return nullptr;
    }
    HealthObjectAccess::setIdentity(*o, st.text(0), Source{st.text(13), st.text(14)});
    return o;
}

} // namespace

namespace {

// What an object holds as the store keeps it, without its identity or save time: two objects
// with the same content are one sample to any reader.
std::string contentOf(const HealthObject& o) {
    nlohmann::json c = nlohmann::json::array();
    c.push_back(kindName(o.sampleType().kind()));
    c.push_back(o.sampleType().identifier());
    c.push_back(o.startDate().timeIntervalSince1970());
    c.push_back(o.endDate().timeIntervalSince1970());
    if (auto q = dynamic_cast<const QuantitySample*>(&o)) {
        c.push_back(q->quantity().value());
        c.push_back(q->quantity().unit().unitString());
    } else if (auto k = dynamic_cast<const CategorySample*>(&o)) {
        c.push_back(static_cast<double>(k->value()));
    } else if (auto w = dynamic_cast<const Workout*>(&o)) {
        c.push_back(static_cast<std::int64_t>(w->workoutActivityType()));
        c.push_back(w->duration());
        for (const auto& q : {w->totalEnergyBurned(), w->totalDistance()}) {
            if (q) {
                c.push_back(q->value());
                c.push_back(q->unit().unitString());
            } else {
                c.push_back(nullptr);
            }
        }
    }
    c.push_back(deviceText(o.device()).value_or(""));
    c.push_back(metadataText(o.metadata()).value_or(""));
    return c.dump();
}

} // namespace

bool HealthStore::State::holdsExactly(const ObjectType& type, const SamplePredicate& predicate,
                                      const std::vector<HealthObjectRef>& objects) {
    std::optional<double> lowest = lowestStart(type, predicate);
    Statement st = statement(std::string("SELECT ") + kColumns + " FROM samples WHERE source_bundle = ? AND type = ? AND " +
                             predicateSql(predicate, lowest.has_value()));
    if (!st.ok()) return false;
    st.bind(1, source.bundleIdentifier);
    st.bind(2, type.identifier());
    bindPredicate(st, 3, predicate, lowest);
    std::multiset<std::string> held;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto o = objectFromRow(st);
        if (!o) return false;
        held.insert(contentOf(*o));
        if (held.size() > objects.size()) return false;
    }
    if (rc != SQLITE_DONE) return false;
    std::multiset<std::string> wanted;
    for (const auto& o : objects) wanted.insert(contentOf(*o));
    return held == wanted;
}

// ---- the operations that run alone on the store's queue; the lock is released before completions ----

ErrorRef HealthStore::State::authorize(const std::set<ObjectType>& share, const std::set<ObjectType>& read) {
    if (!isHealthDataAvailable()) return unavailable();
    if (auto code = takeFault(Operation::Authorization)) return faultError(*code);
    if (auto problem = authorizationRequestProblem(share, read))
        return makeHealthError(errorcode::kInvalidArgument, *problem);
    AuthorizationStatus answer = authorizationAnswer() == AuthorizationAnswer::Allow
                                     ? AuthorizationStatus::SharingAuthorized
                                     : AuthorizationStatus::SharingDenied;
    std::lock_guard lock(dbMutex);
    if (auto e = open()) return e;
    for (const auto& t : share) {
        auto status = readStatus(t.identifier());
        if (!status) return inaccessible();
        if (*status == AuthorizationStatus::NotDetermined && !writeStatus(t.identifier(), answer))
            return inaccessible();
    }
    return nullptr;
}

ErrorRef HealthStore::State::query(const ObjectType& type, const std::optional<SamplePredicate>& predicate,
                                   std::vector<HealthObjectRef>& found) {
    if (!isHealthDataAvailable()) return unavailable();
    if (auto code = takeFault(Operation::Query)) return faultError(*code);
    std::lock_guard lock(dbMutex);
    if (auto e = open()) return e;
    std::string sql = std::string("SELECT ") + kColumns + " FROM samples WHERE type = ?";
    if (predicate) sql += " AND " + predicateSql(*predicate);
    sql += " ORDER BY start_date, rowid";
    Statement st(db, sql);
    if (!st.ok()) return inaccessible();
    st.bind(1, type.identifier());
    if (predicate) bindPredicate(st, 2, *predicate);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        if (auto o = objectFromRow(st)) found.push_back(std::move(o));
    if (rc != SQLITE_DONE) return inaccessible();
    return nullptr;
}

// ---- HealthStore ----

Source HealthStore::thisApp() { return Source{"Derazidiro", "derazidiro"}; }

std::shared_ptr<HealthStore> HealthStore::make() { return make(Home::health() + "/health.sqlite", thisApp()); }

std::shared_ptr<HealthStore> HealthStore::make(std::string path, Source source) {
    return std::shared_ptr<HealthStore>(new HealthStore(std::move(path), std::move(source)));
}

HealthStore::HealthStore(std::string path, Source source)
    : state_(std::make_shared<State>()), queue_(DispatchQueue::makeSerial("platform.health.store")) {
    state_->path = std::move(path);
    state_->source = std::move(source);
}

HealthStore::~HealthStore() = default;

const Source& HealthStore::source() const { return state_->source; }
const std::string& HealthStore::path() const { return state_->path; }

bool HealthStore::isHealthDataAvailable() { return gHealthDataAvailable.load(); }
void HealthStore::setHealthDataAvailable(bool available) { gHealthDataAvailable.store(available); }

void HealthStore::setAuthorizationAnswer(std::optional<AuthorizationAnswer> answer) {
    std::lock_guard lock(gAnswerMutex);
    gAnswer = answer;
}

AuthorizationAnswer HealthStore::authorizationAnswer() {
    {
        std::lock_guard lock(gAnswerMutex);
        if (gAnswer) return *gAnswer;
    }
    return Config::get("health.authorization", "allow") == "deny" ? AuthorizationAnswer::Deny
                                                                   : AuthorizationAnswer::Allow;
}

AuthorizationStatus HealthStore::authorizationStatusForType(const ObjectType& type) const {
    std::lock_guard lock(state_->dbMutex);
    if (state_->open()) return AuthorizationStatus::NotDetermined;
    return state_->readStatus(type.identifier()).value_or(AuthorizationStatus::NotDetermined);
}

void HealthStore::setAuthorizationStatus(const ObjectType& type, AuthorizationStatus status) {
    std::lock_guard lock(state_->dbMutex);
    if (!state_->open()) state_->writeStatus(type.identifier(), status);
}

ErrorRef HealthStore::openingError() const {
    std::lock_guard lock(state_->dbMutex);
    return state_->open();
}

std::optional<std::string> HealthStore::authorizationRequestProblem(const std::set<ObjectType>& typesToShare,
                                                                     const std::set<ObjectType>& typesToRead) {
    if (typesToShare.empty() && typesToRead.empty()) return "No types were given to authorize.";
    for (const auto& t : typesToShare) {
        auto known = ObjectType::forIdentifier(t.identifier());
        if (!known || !(*known == t)) return "Unknown object type " + t.identifier() + ".";
        if (t.kind() == ObjectKind::ActivitySummary)
            return "Authorization to share the following types is disallowed: " + t.identifier();
    }
    for (const auto& t : typesToRead) {
        auto known = ObjectType::forIdentifier(t.identifier());
        if (!known || !(*known == t)) return "Unknown object type " + t.identifier() + ".";
    }
    return std::nullopt;
}

void HealthStore::requestAuthorization(std::set<ObjectType> typesToShare, std::set<ObjectType> typesToRead,
                                       Completion completion) {
    State::Job job;
    job.run = [state = state_.get(), share = std::move(typesToShare), read = std::move(typesToRead)] {
        return state->authorize(share, read);
    };
    job.finish = [completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(error == nullptr, error);
    };
    state_->submit(state_, queue_, std::move(job));
}

void HealthStore::saveObject(HealthObjectRef object, Completion completion) {
    saveObjects({std::move(object)}, std::move(completion));
}

void HealthStore::saveObjects(std::vector<HealthObjectRef> objects, Completion completion) {
    struct Save {
        std::vector<HealthObjectRef> objects;
        std::set<ObjectType> types;
    };
    auto save = std::make_shared<Save>();
    save->objects = std::move(objects);
    State::Job job;
    job.write = true;
    job.bytes = estimatedBytes(save->objects);
    State* state = state_.get();
    job.prepare = [state, save]() -> ErrorRef {
        if (!isHealthDataAvailable()) return State::unavailable();
        if (auto code = state->takeFault(Operation::Save)) return State::faultError(*code);
        return State::checkObjects(save->objects, save->types);
    };
    job.run = [state, save]() -> ErrorRef {
        for (const auto& t : save->types)
            if (auto e = state->checkSharing(t)) return e;
        return state->insertAll(save->objects);
    };
    job.finish = [completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(error == nullptr, error);
    };
    state_->submit(state_, queue_, std::move(job));
}

void HealthStore::deleteObjectsOfType(ObjectType type, SamplePredicate predicate, DeleteCompletion completion) {
    auto count = std::make_shared<std::size_t>(0);
    State::Job job;
    job.write = true;
    job.bytes = 256 + 64 * (predicate.uuids.size() + predicate.excluding.size());
    State* state = state_.get();
    job.prepare = [state]() -> ErrorRef {
        if (double d = state->delay(); d > 0) sleepFor(d);
        if (!isHealthDataAvailable()) return State::unavailable();
        if (auto code = state->takeFault(Operation::Delete)) return State::faultError(*code);
        return nullptr;
    };
    job.run = [state, count, type = std::move(type), predicate = std::move(predicate)]() -> ErrorRef {
        if (auto e = state->checkSharing(type)) return e;
        return state->deleteMatching(type, predicate, count.get());
    };
    job.finish = [count, completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(error == nullptr, error ? 0 : *count, error);
    };
    state_->submit(state_, queue_, std::move(job));
}

void HealthStore::replaceObjects(std::vector<HealthObjectRef> objects, ObjectType type, SamplePredicate predicate,
                                 ReplaceCompletion completion) {
    struct Replace {
        std::vector<HealthObjectRef> objects;
        ObjectType type;
        SamplePredicate others; // the predicate, never matching the objects just saved
        std::set<ObjectType> types;
        Operation failedStep = Operation::Save;
        bool changed = false;
    };
    auto replace = std::make_shared<Replace>(Replace{std::move(objects), std::move(type), std::move(predicate), {}, {}, false});
    replace->types.insert(replace->type);
    State::Job job;
    job.write = true;
    job.bytes = estimatedBytes(replace->objects);
    State* state = state_.get();
    job.prepare = [state, replace]() -> ErrorRef {
        replace->failedStep = Operation::Save;
        if (!isHealthDataAvailable()) return State::unavailable();
        if (auto code = state->takeFault(Operation::Save)) return State::faultError(*code);
        if (auto e = State::checkObjects(replace->objects, replace->types)) return e;
        replace->failedStep = Operation::Delete;
        if (double d = state->delay(); d > 0) sleepFor(d);
        if (auto code = state->takeFault(Operation::Delete)) return State::faultError(*code);
        replace->failedStep = Operation::Save;
        return nullptr;
    };
    job.run = [state, replace]() -> ErrorRef {
        replace->failedStep = Operation::Save;
        replace->changed = false;
        for (const auto& t : replace->types)
            if (auto e = state->checkSharing(t)) return e;
        // Writing what is already there would only give a watcher of the store a change
        // that is none.
        if (replace->types.size() == 1 && state->holdsExactly(replace->type, replace->others, replace->objects))
            return nullptr;
        if (auto e = state->insertAll(replace->objects)) return e;
        replace->changed = true;
        replace->failedStep = Operation::Delete;
        for (const auto& o : replace->objects) replace->others.excluding.insert(o->uuid());
        return state->deleteMatching(replace->type, replace->others, nullptr);
    };
    job.finish = [replace, completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(error == nullptr, replace->failedStep, error, error == nullptr && replace->changed);
    };
    state_->submit(state_, queue_, std::move(job));
}

void HealthStore::holdsExactly(std::vector<HealthObjectRef> objects, ObjectType type, SamplePredicate predicate,
                               std::function<void(bool)> completion) {
    auto held = std::make_shared<bool>(false);
    State::Job job;
    job.run = [state = state_.get(), held, objects = std::move(objects), type = std::move(type),
               predicate = std::move(predicate)]() -> ErrorRef {
        if (!isHealthDataAvailable()) return State::unavailable();
        std::lock_guard lock(state->dbMutex);
        if (auto e = state->open()) return e;
        *held = state->holdsExactly(type, predicate, objects);
        return nullptr;
    };
    job.finish = [held, completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(!error && *held);
    };
    state_->submit(state_, queue_, std::move(job));
}

void HealthStore::querySamples(ObjectType type, std::optional<SamplePredicate> predicate, QueryCompletion completion) {
    auto found = std::make_shared<std::vector<HealthObjectRef>>();
    State::Job job;
    job.run = [state = state_.get(), found, type = std::move(type), predicate = std::move(predicate)] {
        return state->query(type, predicate, *found);
    };
    job.finish = [found, completion = std::move(completion)](ErrorRef error) {
        if (completion) completion(error ? std::vector<HealthObjectRef>{} : std::move(*found), error);
    };
    state_->submit(state_, queue_, std::move(job));
}

std::shared_ptr<void> HealthStore::holdCommits() {
    state_->hold();
    return std::shared_ptr<void>(nullptr, [state = state_, queue = queue_](void*) { state->release(state, queue); });
}

void HealthStore::injectFailure(Operation operation, long code, int times) {
    std::lock_guard lock(state_->faultMutex);
    for (int i = 0; i < times; ++i) state_->faults[operation].push_back(code);
}

void HealthStore::setDeletionDelay(double seconds) {
    std::lock_guard lock(state_->faultMutex);
    state_->deletionDelay = seconds;
}

void HealthStore::setDiskFull(bool full) {
    std::lock_guard lock(state_->dbMutex);
    state_->diskFull = full;
    if (state_->db) state_->applyDiskFull();
}

void HealthStore::clearInjectedFaults() {
    std::lock_guard lock(state_->faultMutex);
    state_->faults.clear();
    state_->deletionDelay = 0;
}

} // namespace platform::health
