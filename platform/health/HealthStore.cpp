#include "platform/health/HealthStore.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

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

std::atomic<bool> gHealthDataAvailable{true};
std::mutex gAnswerMutex;
std::optional<AuthorizationAnswer> gAnswer;

// ---- small SQLite helpers ----

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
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

Value fromJson(const nlohmann::json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) return Value(static_cast<long long>(j.get<std::int64_t>()));
    if (j.is_number()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_array()) {
        Array a;
        for (const auto& e : j) a.push_back(fromJson(e));
        return Value(std::move(a));
    }
    if (j.is_object()) {
        Dictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = fromJson(it.value());
        return Value(std::move(d));
    }
    return Value();
}

std::optional<std::string> metadataText(const Dictionary& metadata) {
    if (metadata.empty()) return std::nullopt;
    return toJson(Value(metadata)).dump();
}

Dictionary metadataFromText(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    Value v = fromJson(j);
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
    auto j = nlohmann::json::parse(text, nullptr, false);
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

// The WHERE clause of a predicate over the bound parameters starting at `first`; binds them
// later with bindPredicate. Only placeholders are generated, never values.
std::string predicateSql(const SamplePredicate& p) {
    std::string sql;
    switch (p.match) {
    case SamplePredicate::Match::Overlapping:
        sql = "(start_date < ? AND (end_date > ? OR (start_date = end_date AND start_date >= ?)))";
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

int bindPredicate(Statement& st, int i, const SamplePredicate& p) {
    switch (p.match) {
    case SamplePredicate::Match::Overlapping:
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

// ---- state: the connection and the test faults ----

struct HealthStore::State {
    std::string path;
    Source source;

    std::mutex dbMutex;
    sqlite3* db = nullptr;

    std::mutex faultMutex;
    std::map<Operation, std::deque<long>> faults;
    double deletionDelay = 0;

    ~State() {
        if (db) sqlite3_close_v2(db);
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

    std::string sqliteMessage() const { return db ? sqlite3_errmsg(db) : "no database"; }

    // dbMutex held. Opens (or creates) the file on first use; a failure is retried next time.
    ErrorRef open() {
        if (db) return nullptr;
        std::error_code ec;
        auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty() && !std::filesystem::exists(parent, ec)) makeDirectories(parent.string());
        sqlite3* handle = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(handle, 10000);
            rc = sqlite3_exec(handle, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK) rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
            sqlite3_close_v2(handle);
            return makeHealthError(errorcode::kDatabaseInaccessible,
                                   "The health database is not accessible: " + message);
        }
        db = handle;
        return nullptr;
    }

    ErrorRef inaccessible() const {
        return makeHealthError(errorcode::kDatabaseInaccessible, "The health database is not accessible: " + sqliteMessage());
    }

    // dbMutex held, database open.
    std::optional<AuthorizationStatus> readStatus(const std::string& type) {
        Statement st(db, "SELECT status FROM authorization WHERE bundle = ? AND type = ?");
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
        Statement st(db, "INSERT INTO authorization (bundle, type, status) VALUES (?, ?, ?) "
                         "ON CONFLICT (bundle, type) DO UPDATE SET status = excluded.status");
        if (!st.ok()) return false;
        st.bind(1, source.bundleIdentifier);
        st.bind(2, type);
        st.bind(3, static_cast<std::int64_t>(status));
        return st.step() == SQLITE_DONE;
    }

    // dbMutex held, database open. Null when this app may write the type.
    ErrorRef checkSharing(const ObjectType& type) {
        auto status = readStatus(type.identifier());
        if (!status) return inaccessible();
        if (*status == AuthorizationStatus::SharingAuthorized) return nullptr;
        if (*status == AuthorizationStatus::SharingDenied)
            return makeHealthError(errorcode::kAuthorizationDenied,
                                   "Authorization is denied for " + type.identifier() + ".");
        return makeHealthError(errorcode::kAuthorizationNotDetermined,
                               "Authorization is not determined for " + type.identifier() + ".");
    }

    ErrorRef authorize(const std::set<ObjectType>& share, const std::set<ObjectType>& read);
    ErrorRef save(const std::vector<HealthObjectRef>& objects);
    ErrorRef remove(const ObjectType& type, const SamplePredicate& predicate, std::size_t& count);
    ErrorRef replace(const std::vector<HealthObjectRef>& objects, const ObjectType& type,
                     const SamplePredicate& predicate, Operation& failedStep);
    ErrorRef query(const ObjectType& type, const std::optional<SamplePredicate>& predicate,
                   std::vector<HealthObjectRef>& found);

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
        std::string sql = std::string("INSERT INTO samples (") + kColumns +
                          ", saved_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        Statement st(db, sql);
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
        return st.step() == SQLITE_DONE;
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

// ---- the operations, run on the store's queue; the lock is released before completions ----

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

ErrorRef HealthStore::State::save(const std::vector<HealthObjectRef>& objects) {
    if (!isHealthDataAvailable()) return unavailable();
    if (auto code = takeFault(Operation::Save)) return faultError(*code);
    std::set<ObjectType> types;
    if (auto e = checkObjects(objects, types)) return e;
    std::lock_guard lock(dbMutex);
    if (auto e = open()) return e;
    for (const auto& t : types)
        if (auto e = checkSharing(t)) return e;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return inaccessible();
    if (auto e = insertAll(objects)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ErrorRef e = inaccessible();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    }
    return nullptr;
}

ErrorRef HealthStore::State::remove(const ObjectType& type, const SamplePredicate& predicate, std::size_t& count) {
    if (double d = delay(); d > 0) sleepFor(d);
    if (!isHealthDataAvailable()) return unavailable();
    if (auto code = takeFault(Operation::Delete)) return faultError(*code);
    std::lock_guard lock(dbMutex);
    if (auto e = open()) return e;
    if (auto e = checkSharing(type)) return e;
    Statement st(db, "DELETE FROM samples WHERE source_bundle = ? AND type = ? AND " + predicateSql(predicate));
    if (!st.ok()) return inaccessible();
    st.bind(1, source.bundleIdentifier);
    st.bind(2, type.identifier());
    bindPredicate(st, 3, predicate);
    if (st.step() != SQLITE_DONE) return inaccessible();
    count = static_cast<std::size_t>(sqlite3_changes(db));
    return nullptr;
}

ErrorRef HealthStore::State::replace(const std::vector<HealthObjectRef>& objects, const ObjectType& type,
                                     const SamplePredicate& predicate, Operation& failedStep) {
    failedStep = Operation::Save;
    if (!isHealthDataAvailable()) return unavailable();
    if (auto code = takeFault(Operation::Save)) return faultError(*code);
    std::set<ObjectType> types{type};
    if (auto e = checkObjects(objects, types)) return e;
    failedStep = Operation::Delete;
    if (double d = delay(); d > 0) sleepFor(d);
    if (auto code = takeFault(Operation::Delete)) return faultError(*code);
    failedStep = Operation::Save;
    std::lock_guard lock(dbMutex);
    if (auto e = open()) return e;
    for (const auto& t : types)
        if (auto e = checkSharing(t)) return e;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return inaccessible();
    auto rollback = [this](ErrorRef e) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    };
    if (auto e = insertAll(objects)) return rollback(e);
    failedStep = Operation::Delete;
    SamplePredicate others = predicate;
    for (const auto& o : objects) others.excluding.insert(o->uuid());
    Statement st(db, "DELETE FROM samples WHERE source_bundle = ? AND type = ? AND " + predicateSql(others));
    if (!st.ok()) return rollback(inaccessible());
    st.bind(1, source.bundleIdentifier);
    st.bind(2, type.identifier());
    bindPredicate(st, 3, others);
    if (st.step() != SQLITE_DONE) return rollback(inaccessible());
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return rollback(inaccessible());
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
    queue_->async([state = state_, share = std::move(typesToShare), read = std::move(typesToRead),
                   completion = std::move(completion)] {
        ErrorRef error = state->authorize(share, read);
        if (completion) completion(error == nullptr, error);
    });
}

void HealthStore::saveObject(HealthObjectRef object, Completion completion) {
    saveObjects({std::move(object)}, std::move(completion));
}

void HealthStore::saveObjects(std::vector<HealthObjectRef> objects, Completion completion) {
    queue_->async([state = state_, objects = std::move(objects), completion = std::move(completion)] {
        ErrorRef error = state->save(objects);
        if (completion) completion(error == nullptr, error);
    });
}

void HealthStore::deleteObjectsOfType(ObjectType type, SamplePredicate predicate, DeleteCompletion completion) {
    queue_->async([state = state_, type = std::move(type), predicate = std::move(predicate),
                   completion = std::move(completion)] {
        std::size_t count = 0;
        ErrorRef error = state->remove(type, predicate, count);
        if (completion) completion(error == nullptr, count, error);
    });
}

void HealthStore::replaceObjects(std::vector<HealthObjectRef> objects, ObjectType type, SamplePredicate predicate,
                                 ReplaceCompletion completion) {
    queue_->async([state = state_, objects = std::move(objects), type = std::move(type), predicate = std::move(predicate),
                   completion = std::move(completion)] {
        Operation failedStep = Operation::Save;
        ErrorRef error = state->replace(objects, type, predicate, failedStep);
        if (completion) completion(error == nullptr, failedStep, error);
    });
}

void HealthStore::querySamples(ObjectType type, std::optional<SamplePredicate> predicate, QueryCompletion completion) {
    queue_->async([state = state_, type = std::move(type), predicate = std::move(predicate),
                   completion = std::move(completion)] {
        std::vector<HealthObjectRef> found;
        ErrorRef error = state->query(type, predicate, found);
        if (completion) completion(error ? std::vector<HealthObjectRef>{} : std::move(found), error);
    });
}

void HealthStore::injectFailure(Operation operation, long code, int times) {
    std::lock_guard lock(state_->faultMutex);
    for (int i = 0; i < times; ++i) state_->faults[operation].push_back(code);
}

void HealthStore::setDeletionDelay(double seconds) {
    std::lock_guard lock(state_->faultMutex);
    state_->deletionDelay = seconds;
}

void HealthStore::clearInjectedFaults() {
    std::lock_guard lock(state_->faultMutex);
    state_->faults.clear();
    state_->deletionDelay = 0;
}

} // namespace platform::health
