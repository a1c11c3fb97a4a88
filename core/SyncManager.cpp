/*
 * Keeps the field table and the first and last sync dates in memory and mirrors them to a
 * DefaultsStore file that another program may also write. Every read first takes in a newer file
 * revision with a three-way merge against `stored_`, the file as this process last saw it: values
 * this process changed win, and the others take the file's. Saves hand the store merge closures
 * that repeat the same merge against whatever is on disk when it writes. Between holdForRun and
 * endHold, error marks a run adds and the sync dates stay out of the file until the run's outcome
 * is known. The recursive field-table lock guards all of this state.
 */
#include "core/SyncManager.h"

#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace derazidiro {

// True only for a non-null error that is both in the Health store's domain and has its
// database-inaccessible code.
bool isHealthStoreFailure(const platform::ErrorRef& error) {
    return error && error->domain() == platform::health::kErrorDomain &&
           error->code() == platform::health::errorcode::kDatabaseInaccessible;
}

// Empty for no error. When the error carries an HTTP response, the text names its status code;
// otherwise it is the error's own description.
std::string fitbitFailureReason(const platform::ErrorRef& error) {
    if (!error) return {};
    if (const auto& response = error->response()) return "Fitbit answered HTTP " + std::to_string(response->statusCode);
    return error->localizedDescription();
}

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// Allocated on the heap and never deleted, so the mutex is never destroyed and stays usable while
// static objects are torn down.
std::mutex& sharedMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<SyncManager>& sharedSlot() {
    static auto* s = new std::shared_ptr<SyncManager>();
    return *s;
}
} // namespace

// Creates the manager over the standard defaults store on the first call, and again on the first
// call after resetSharedInstance. Callers that still hold the old pointer keep that instance.
std::shared_ptr<SyncManager> SyncManager::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<SyncManager>(platform::DefaultsStore::standard());
    return slot;
}

void SyncManager::resetSharedInstance() {
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
}

// load() runs here, so `fields_` and the dates are filled before any caller sees the manager.
SyncManager::SyncManager(platform::DefaultsStore& store) : store_(store) { load(); }

// Makes one fresh record per field definition, keyed by its name. Records use each definition's
// on-by-default switch and have no sync date.
FieldTable SyncManager::defaultFields() {
    FieldTable table;
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        table[def.name] = std::make_shared<FieldState>(def.name, def.type, def.onByDefault);
    }
    return table;
}

namespace {

// The table as plain values: what the file keeps and what two programs merge.
using StoredTable = std::map<std::string, FieldValues>;

// Our own encoding: JSON of name -> keyed record. None when it can't be encoded (a name that
// is not UTF-8).
std::optional<platform::Data> archiveValues(const StoredTable& table) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [name, values] : table) {
        nlohmann::json coder;
        FieldState::encodeValues(values, coder);
        root[name] = std::move(coder);
    }
    try {
        // dump() throws for a name that is not valid UTF-8; the catch turns that into none instead
        // of a partial file.
        std::string text = root.dump();
        return platform::Data(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// None when the value is not a table of records.
std::optional<StoredTable> storedTableOf(const platform::Data& data) {
    // A single record that fails to decode rejects the whole table, so a caller never works from
    // half of it.
    nlohmann::json root = platform::parseJsonText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    StoredTable table;
    for (const auto& [name, coder] : root.items()) {
        auto values = FieldState::decodeValues(coder);
        if (!values) return std::nullopt;
        table[name] = std::move(*values);
    }
    return table;
}

std::optional<StoredTable> storedTableOf(const std::optional<platform::Value>& value) {
    // Gives none when the key is absent or its value is not Data.
    const platform::Data* data = value ? value->get<platform::Data>() : nullptr;
    if (!data) return std::nullopt;
    return storedTableOf(*data);
}

std::optional<platform::Date> storedDateOf(const std::optional<platform::Value>& value) {
    const platform::Date* date = value ? value->get<platform::Date>() : nullptr;
    if (!date) return std::nullopt;
    return *date;
}

// Gives none only when both sides are none.
std::optional<platform::Date> later(const std::optional<platform::Date>& a, const std::optional<platform::Date>& b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// Three-way merges: what this process changed since the file last told it a value wins; what
// it left alone takes the other program's. A date both changed takes the later of the two:
// dates move on as data reaches Health, whichever program wrote it.
std::optional<platform::Date> mergeDate(const std::optional<platform::Date>& base,
                                        const std::optional<platform::Date>& ours,
                                        const std::optional<platform::Date>& theirs) {
    // If base is D1, ours D1 and theirs D2, only they changed, so the result is D2. If base is D1,
    // ours D3 and theirs D2, both changed, so the result is the later of D3 and D2, which is D3.
    if (ours == base) return theirs;
    if (theirs == base) return ours;
    return later(ours, theirs);
}

FieldValues mergeRecord(const FieldValues& base, const FieldValues& ours, const FieldValues& theirs) {
    // Starts from the file's record, so every member not handled below, such as the name, comes
    // from the file.
    FieldValues merged = theirs;
    if (ours.enabled != base.enabled) merged.enabled = ours.enabled;
    if (ours.inError != base.inError) merged.inError = ours.inError;
    if (ours.type != base.type) merged.type = ours.type;
    merged.lastSyncDate = mergeDate(base.lastSyncDate, ours.lastSyncDate, theirs.lastSyncDate);
    return merged;
}

// What a record was before this process changed it, when it has not read it from the file:
// the field's record of a fresh install (the other program's for a name that is no field).
FieldValues baseOf(const StoredTable& base, const std::string& name, const FieldValues& theirs) {
    if (auto it = base.find(name); it != base.end()) return it->second;
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        if (name == def.name) return FieldValues{def.name, def.onByDefault, false, std::nullopt, def.type};
    }
    return theirs;
}

StoredTable mergeTables(const StoredTable& base, const StoredTable& ours, const StoredTable& theirs) {
    // Names only the file has are kept as they are, and names only this process has are added as
    // they are.
    StoredTable merged = theirs;
    for (const auto& [name, mine] : ours) {
        auto there = theirs.find(name);
        if (there == theirs.end()) merged[name] = mine; // a record the file lacks
        else merged[name] = mergeRecord(baseOf(base, name, there->second), mine, there->second);
    }
    return merged;
}

// The closure yields none when the merged date is none on both sides.
platform::DefaultsStore::Merge dateMerge(std::optional<platform::Date> base, std::optional<platform::Date> ours) {
    return [base, ours](const std::optional<platform::Value>& onDisk) -> std::optional<platform::Value> {
        const auto merged = mergeDate(base, ours, storedDateOf(onDisk));
        if (!merged) return std::nullopt;
        return platform::Value(*merged);
    };
}

} // namespace

std::optional<platform::Data> SyncManager::archiveFields(const FieldTable& table) {
    StoredTable values;
    for (const auto& [name, record] : table) {
        // A single null record makes the whole table unencodable, so nothing partial is archived.
        if (!record) return std::nullopt;
        values[name] = record->values();
    }
    return archiveValues(values);
}

std::optional<FieldTable> SyncManager::unarchiveFields(const platform::Data& data) {
    auto values = storedTableOf(data);
    if (!values) return std::nullopt;
    FieldTable table;
    for (auto& [name, record] : *values) table[name] = std::make_shared<FieldState>(std::move(record));
    return table;
}

void SyncManager::load() {
    Lock l(fieldTableMutex());
    // The revision is read before the values, so the next takeInFileLocked does not merge this
    // same file a second time.
    seenRevision_ = store_.revision();
    stored_.lastSynced = lastSynced_ = store_.dateForKey(kLastSyncedKey);
    stored_.firstSynced = firstSynced_ = store_.dateForKey(kFirstSyncedKey);

    auto stored = storedTableOf(store_.objectForKey(kFieldsKey));
    // An unreadable table is treated like a missing one. `stored_.fields` then stays empty, and
    // baseOf falls back to the fresh-install records.
    if (!stored) {
        // Nothing is stored yet: the defaults reach the store with the first save.
        fields_ = defaultFields();
        return;
    }
    stored_.fields = *stored;
    FieldTable table;
    for (auto& [name, values] : *stored) table[name] = std::make_shared<FieldState>(std::move(values));
    // Lean Body Mass is always given its time-series kind, even if the file stores another. A
    // missing or null record is replaced.
    if (auto it = table.find(fieldname::kLeanBodyMass); it != table.end() && it->second)
        it->second->setFitbitTimeSeriesType(TIME_SERIES_BODY_LEAN_MASS);
    else
        table[fieldname::kLeanBodyMass] = std::make_shared<FieldState>(fieldname::kLeanBodyMass, TIME_SERIES_BODY_LEAN_MASS);
    if (!table.count(fieldname::kWorkouts))
        table[fieldname::kWorkouts] = std::make_shared<FieldState>(fieldname::kWorkouts, ACTIVITIES);
    if (!table.count(fieldname::kSleepStages))
        table[fieldname::kSleepStages] = std::make_shared<FieldState>(fieldname::kSleepStages, TIME_SERIES_SLEEP_TIME_IN_BED);
    fields_ = std::move(table);
    // Writes the table back so the file gains any records added above. A failed write is only
    // logged.
    storeLocked(true);
}

void SyncManager::takeInFileLocked() const {
    const std::uint64_t revision = store_.revision();
    // When the store's revision is unchanged, nothing in the file has changed since this process
    // saw it, so this returns at once.
    if (revision == seenRevision_) return;
    seenRevision_ = revision;
    // Records are changed in place: screens and runs hold them.
    if (auto theirs = storedTableOf(store_.objectForKey(kFieldsKey))) {
        for (const auto& [name, there] : *theirs) {
            auto it = fields_.find(name);
            // A name the process lacks, or holds as null, gets a new record. Every other name is
            // merged into the existing record in place.
            if (it == fields_.end() || !it->second) fields_[name] = std::make_shared<FieldState>(there);
            else it->second->setValues(mergeRecord(baseOf(stored_.fields, name, there), it->second->values(), there));
        }
        // `stored_.fields` moves on only when the file's table is readable, so a damaged file does
        // not erase the base for later merges.
        stored_.fields = std::move(*theirs);
    }
    const auto last = store_.dateForKey(kLastSyncedKey);
    // The dates are merged on every new revision, even when a key is absent; then the file's value
    // (possibly none) becomes the new base.
    lastSynced_ = mergeDate(stored_.lastSynced, lastSynced_, last);
    stored_.lastSynced = last;
    const auto first = store_.dateForKey(kFirstSyncedKey);
    firstSynced_ = mergeDate(stored_.firstSynced, firstSynced_, first);
    stored_.firstSynced = first;
}

FieldTable SyncManager::fields() const {
    Lock l(fieldTableMutex());
    takeInFileLocked();
    // Copies the map, but its records are the same shared objects, so later changes show in the
    // copy.
    return fields_;
}

void SyncManager::setFields(FieldTable table) {
    Lock l(fieldTableMutex());
    // Neither saves nor takes in the file. A later store merges this table against the old base.
    fields_ = std::move(table);
}

std::optional<platform::Date> SyncManager::lastSynced() const {
    Lock l(fieldTableMutex());
    takeInFileLocked();
    return lastSynced_;
}

void SyncManager::setLastSynced(std::optional<platform::Date> d) {
    Lock l(fieldTableMutex());
    lastSynced_ = d;
}

std::optional<platform::Date> SyncManager::firstSynced() const {
    Lock l(fieldTableMutex());
    takeInFileLocked();
    return firstSynced_;
}

void SyncManager::setFirstSynced(std::optional<platform::Date> d) {
    Lock l(fieldTableMutex());
    firstSynced_ = d;
}

bool SyncManager::storeLocked(bool table) {
    std::vector<std::pair<std::string, platform::DefaultsStore::Merge>> merges;
    bool encoded = true;
    if (table) {
        StoredTable ours;
        for (const auto& [name, record] : fields_) {
            if (!record) {
                // A null record marks the table unencodable. The loop keeps going, but the table
                // merge is then skipped in favour of the else branch.
                encoded = false;
                continue;
            }
            FieldValues values = record->values();
            // A mark a run added waits for the run's outcome.
            if (runsHolding_ > 0 && values.inError && !baseOf(stored_.fields, name, values).inError) values.inError = false;
            ours[name] = std::move(values);
        }
        if (encoded && archiveValues(ours)) {
            merges.emplace_back(kFieldsKey, [base = stored_.fields, ours = std::move(ours)](
                                                const std::optional<platform::Value>& onDisk) -> std::optional<platform::Value> {
                // The closure captures the base and ours at queue time. An unreadable disk table
                // counts as empty, and if the merged table cannot be encoded, the disk value is
                // kept as is.
                auto merged = archiveValues(mergeTables(base, ours, storedTableOf(onDisk).value_or(StoredTable{})));
                if (!merged) return onDisk;
                return platform::Value(std::move(*merged));
            });
        } else {
            // Keep what is stored: removing it would throw away every switch and sync date.
            encoded = false;
            platform::log("Could not encode the field table; keeping the stored one");
        }
    }
    // A run's dates wait for its outcome.
    if (runsHolding_ == 0) {
        if (lastSynced_ != stored_.lastSynced) merges.emplace_back(kLastSyncedKey, dateMerge(stored_.lastSynced, lastSynced_));
        if (firstSynced_ != stored_.firstSynced)
            merges.emplace_back(kFirstSyncedKey, dateMerge(stored_.firstSynced, firstSynced_));
    }
    // With nothing to merge, the store is not touched and only the encoding outcome is reported.
    if (merges.empty()) return encoded;
    const bool written = store_.mergeObjects(std::move(merges));
    // What was written (or read on the way) is the file as this process now knows it.
    takeInFileLocked();
    if (!written)
        platform::log(table ? "Could not store the field table in %@: %@" : "Could not store the sync dates in %@: %@",
                      store_.filePath(), store_.lastWriteError());
    // True only when the store wrote and every record was encoded.
    return written && encoded;
}

bool SyncManager::saveFields() {
    Lock l(fieldTableMutex());
    return storeLocked(true);
}

platform::ErrorRef SyncManager::stateNotSavedError() const {
    // Without a recorded write error, a generic reason stands in its place.
    const std::string why = store_.lastWriteError().value_or("the file could not be written");
    platform::Dictionary info;
    info[platform::kLocalizedDescriptionKey] =
        platform::Value("The sync state could not be saved in " + store_.filePath() + ": " + why);
    // The reason a person reads names the file, as the launch does: what stands in its way,
    // else the write that failed.
    info[platform::kStoreFailureReasonKey] =
        platform::Value(store_.unusableReason().value_or(store_.filePath() + " cannot be written: " + why));
    return std::make_shared<platform::Error>(kSyncErrorDomain, syncerror::kStateNotSaved, std::move(info));
}

void SyncManager::saveLastSynced(platform::Date d) {
    Lock l(fieldTableMutex());
    lastSynced_ = d;
    // Stores only the dates, and while a run holds, not even those. The outcome is not returned.
    storeLocked(false);
}

void SyncManager::saveFirstSynced(platform::Date d) {
    Lock l(fieldTableMutex());
    firstSynced_ = d;
    storeLocked(false);
}

// Returns whether both the table and the dates reached the file.
bool SyncManager::saveLastSyncedWithFields(platform::Date d) {
    Lock l(fieldTableMutex());
    lastSynced_ = d;
    return storeLocked(true);
}

std::shared_ptr<SyncManager::RunHold> SyncManager::holdForRun() {
    Lock l(fieldTableMutex());
    // Takes in the file first, so the snapshot of marked names matches the file.
    takeInFileLocked();
    ++runsHolding_;
    std::set<std::string> inError;
    for (const auto& [name, record] : fields_)
        if (record && record->inError()) inError.insert(name);
    // shared_from_this requires that the manager be owned by a shared_ptr, as sharedInstance
    // ensures. The hold keeps the manager alive.
    return std::shared_ptr<RunHold>(new RunHold(shared_from_this(), std::move(inError)));
}

void SyncManager::RunHold::end(bool syncedNothing) {
    // Only the first end() counts. Later calls return at once, so `runsHolding_` drops once per
    // hold.
    if (ended_.exchange(true)) return;
    engine_->endHold(inErrorBefore_, syncedNothing);
}

void SyncManager::endHold(const std::set<std::string>& inErrorBefore, bool syncedNothing) {
    Lock l(fieldTableMutex());
    // The check keeps the count from going below zero.
    if (runsHolding_ > 0) --runsHolding_;
    takeInFileLocked();
    if (!syncedNothing) {
        // Stores only when the last hold ends. An earlier end leaves the held marks and dates for
        // that store.
        if (runsHolding_ == 0) storeLocked(true);
        return;
    }
    // Nothing the run held reached the file: it goes back to what the file holds, and nothing
    // needs writing on a disk that may have no room left.
    lastSynced_ = stored_.lastSynced;
    firstSynced_ = stored_.firstSynced;
    bool marksOnFile = false;
    for (const auto& [name, record] : fields_) {
        // Clears only the marks added during the run: names already marked before the hold keep
        // theirs.
        if (!record || !record->inError() || inErrorBefore.count(name)) continue;
        record->setInError(false);
        if (auto it = stored_.fields.find(name); it != stored_.fields.end() && it->second.inError) marksOnFile = true;
    }
    // Writes only when the file itself carries a mark that was just cleared; otherwise memory now
    // matches the file.
    if (marksOnFile) storeLocked(true);
}

void SyncManager::forgetEarlierWindows() {

    Lock l(fieldTableMutex());
    // Both tables are cleared together under the lock.
    failedWindows_.clear();
    refusedUntil_.clear();
}

bool SyncManager::holdsBack(FitbitTimeSeriesType kind) const {
    Lock l(fieldTableMutex());
    return failedWindows_.count(kind) > 0;
}

// The record of the field that carries the kind; else any record storing that kind.
FieldStateRef SyncManager::recordForTypeLocked(FitbitTimeSeriesType type) const {
    // The named field's record comes first, so a second record of the same kind is used only when
    // that field is absent or null.
    if (auto name = fieldNameForFitbitType(type)) {
        if (auto it = fields_.find(*name); it != fields_.end() && it->second) return it->second;
    }
    for (const auto& [name, record] : fields_)
        if (record && record->fitbitTimeSeriesType() == type) return record;
    return nullptr;
}

void SyncManager::setFieldStateWithFitbitType(FitbitTimeSeriesType type, std::optional<platform::Date> lastSynced,
                                              bool inError) {
    Lock l(fieldTableMutex());
    FieldStateRef target = recordForTypeLocked(type);
    // A kind with no record is a silent no-op. The change is not saved here.
    if (!target) return;
    target->setLastSyncDate(lastSynced);
    target->setInError(inError);
}

} // namespace derazidiro
