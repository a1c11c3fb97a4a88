#include "core/SyncManager.h"

#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/health/HealthStore.h"

#include <nlohmann/json.hpp>

namespace derazidiro {

bool isHealthStoreFailure(const platform::ErrorRef& error) {
    return error && error->domain() == platform::health::kErrorDomain &&
           error->code() == platform::health::errorcode::kDatabaseInaccessible;
}

std::string fitbitFailureReason(const platform::ErrorRef& error) {
    if (!error) return {};
    if (const auto& response = error->response()) return "Fitbit answered HTTP " + std::to_string(response->statusCode);
    return error->localizedDescription();
}

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

std::mutex& sharedMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<SyncManager>& sharedSlot() {
    static auto* s = new std::shared_ptr<SyncManager>();
    return *s;
}
} // namespace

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

SyncManager::SyncManager(platform::DefaultsStore& store) : store_(store) { load(); }

FieldTable SyncManager::defaultFields() {
    FieldTable table;
    for (int i = 0; i < kFieldCount; ++i) {
        const auto& def = fieldDefinitions()[i];
        table[def.name] = std::make_shared<FieldState>(def.name, def.type, def.onByDefault);
    }
    return table;
}

std::optional<platform::Data> SyncManager::archiveFields(const FieldTable& table) {
    Lock l(fieldTableMutex());
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [name, record] : table) {
        if (!record) return std::nullopt;
        nlohmann::json coder;
        record->encodeWithCoder(coder);
        root[name] = std::move(coder);
    }
    try {
        std::string text = root.dump();
        return platform::Data(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<FieldTable> SyncManager::unarchiveFields(const platform::Data& data) {
    nlohmann::json root = platform::parseJsonText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    FieldTable table;
    for (const auto& [name, coder] : root.items()) {
        auto record = FieldState::initWithCoder(coder);
        if (!record) return std::nullopt;
        table[name] = std::move(record);
    }
    return table;
}

void SyncManager::load() {
    lastSynced_ = store_.dateForKey(kLastSyncedKey);
    firstSynced_ = store_.dateForKey(kFirstSyncedKey);

    std::optional<FieldTable> stored;
    if (auto data = store_.dataForKey(kFieldsKey)) stored = unarchiveFields(*data);

    Lock l(fieldTableMutex());
    if (!stored) {
        // Nothing is stored yet: the defaults reach the store with the first save.
        fields_ = defaultFields();
        return;
    }
    FieldTable table = std::move(*stored);
    if (auto it = table.find(fieldname::kLeanBodyMass); it != table.end() && it->second)
        it->second->setFitbitTimeSeriesType(TIME_SERIES_BODY_LEAN_MASS);
    else
        table[fieldname::kLeanBodyMass] = std::make_shared<FieldState>(fieldname::kLeanBodyMass, TIME_SERIES_BODY_LEAN_MASS);
    if (!table.count(fieldname::kWorkouts))
        table[fieldname::kWorkouts] = std::make_shared<FieldState>(fieldname::kWorkouts, ACTIVITIES);
    if (!table.count(fieldname::kSleepStages))
        table[fieldname::kSleepStages] = std::make_shared<FieldState>(fieldname::kSleepStages, TIME_SERIES_SLEEP_TIME_IN_BED);
    fields_ = std::move(table);
    storeFieldsLocked();
}

FieldTable SyncManager::fields() const {
    Lock l(fieldTableMutex());
    return fields_;
}

void SyncManager::setFields(FieldTable table) {
    Lock l(fieldTableMutex());
    fields_ = std::move(table);
}

std::optional<platform::Date> SyncManager::lastSynced() const {
    Lock l(fieldTableMutex());
    return lastSynced_;
}

void SyncManager::setLastSynced(std::optional<platform::Date> d) {
    Lock l(fieldTableMutex());
    lastSynced_ = d;
}

std::optional<platform::Date> SyncManager::firstSynced() const {
    Lock l(fieldTableMutex());
    return firstSynced_;
}

void SyncManager::setFirstSynced(std::optional<platform::Date> d) {
    Lock l(fieldTableMutex());
    firstSynced_ = d;
}

bool SyncManager::storeFieldsLocked() {
    auto data = archiveFields(fields_);
    if (!data) {
        // Keep what is stored: removing it would throw away every switch and sync date.
        platform::log("Could not encode the field table; keeping the stored one");
        return false;
    }
    store_.setObject(kFieldsKey, platform::Value(std::move(*data)));
    if (store_.synchronize()) return true;
    platform::log("Could not store the field table in %@: %@", store_.filePath(), store_.lastWriteError());
    return false;
}

bool SyncManager::saveFields() {
    Lock l(fieldTableMutex());
    return storeFieldsLocked();
}

platform::ErrorRef SyncManager::stateNotSavedError() const {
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
    store_.setObject(kLastSyncedKey, platform::Value(d));
    store_.synchronize();
    setLastSynced(d);
}

bool SyncManager::saveLastSyncedWithFields(platform::Date d) {
    Lock l(fieldTableMutex());
    lastSynced_ = d;
    std::vector<std::pair<std::string, platform::Value>> entries;
    entries.emplace_back(kLastSyncedKey, platform::Value(d));
    auto data = archiveFields(fields_);
    if (data) entries.emplace_back(kFieldsKey, platform::Value(std::move(*data)));
    else platform::log("Could not encode the field table; keeping the stored one");
    store_.setObjects(std::move(entries));
    if (!store_.synchronize()) {
        platform::log("Could not store the field table in %@: %@", store_.filePath(), store_.lastWriteError());
        return false;
    }
    return data.has_value();
}

SyncManager::SyncDates SyncManager::syncDates() const {
    Lock l(fieldTableMutex());
    SyncDates dates{lastSynced_, firstSynced_, {}};
    for (const auto& [name, record] : fields_)
        if (record && record->inError()) dates.inError.insert(name);
    return dates;
}

bool SyncManager::restoreSyncDates(const SyncDates& dates) {
    Lock l(fieldTableMutex());
    lastSynced_ = dates.lastSynced;
    firstSynced_ = dates.firstSynced;
    // The marks the run added go with it; one a window of the run cleared stays cleared.
    for (const auto& [name, record] : fields_)
        if (record && !dates.inError.count(name)) record->setInError(false);
    auto valueOf = [](const std::optional<platform::Date>& d) { return d ? platform::Value(*d) : platform::Value(); };
    std::vector<std::pair<std::string, platform::Value>> entries = {{kLastSyncedKey, valueOf(dates.lastSynced)},
                                                                    {kFirstSyncedKey, valueOf(dates.firstSynced)}};
    if (auto data = archiveFields(fields_)) entries.emplace_back(kFieldsKey, platform::Value(std::move(*data)));
    store_.setObjects(std::move(entries));
    if (store_.synchronize()) return true;
    platform::log("Could not store the sync dates in %@: %@", store_.filePath(), store_.lastWriteError());
    return false;
}

void SyncManager::forgetEarlierWindows() {
    Lock l(fieldTableMutex());
    failedWindows_.clear();
    refusedUntil_.clear();
}

bool SyncManager::holdsBack(FitbitTimeSeriesType kind) const {
    Lock l(fieldTableMutex());
    return failedWindows_.count(kind) > 0;
}

void SyncManager::saveFirstSynced(platform::Date d) {
    store_.setObject(kFirstSyncedKey, platform::Value(d));
    store_.synchronize();
    setFirstSynced(d);
}

// The record of the field that carries the kind; else any record storing that kind.
FieldStateRef SyncManager::recordForTypeLocked(FitbitTimeSeriesType type) const {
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
    if (!target) return;
    target->setLastSyncDate(lastSynced);
    target->setInError(inError);
}

} // namespace derazidiro
