#pragma once
// The sync engine. This file holds the state it keeps across launches: the field table and
// the two sync dates, stored in the defaults store.
//
// Threads: every member may be called from any thread. The field table, its records and
// saveFields are guarded by the one field-table lock (fieldTableMutex); no lock is held
// across a hop to another queue.
#include "core/FieldState.h"
#include "core/SyncRequest.h"
#include "platform/foundation/Defaults.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kFieldsKey = "Fields";
inline constexpr const char* kLastSyncedKey = "lastSynced";
inline constexpr const char* kFirstSyncedKey = "firstSynced";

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

    FieldTable fields() const;
    void setFields(FieldTable table);
    std::optional<platform::Date> lastSynced() const;
    void setLastSynced(std::optional<platform::Date> d);
    std::optional<platform::Date> firstSynced() const;
    void setFirstSynced(std::optional<platform::Date> d);

    void saveFields();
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

private:
    void load();
    // Caller holds the field-table lock.
    void storeFieldsLocked();

    platform::DefaultsStore& store_;
    FieldTable fields_;
    std::optional<platform::Date> lastSynced_;
    std::optional<platform::Date> firstSynced_;
};

} // namespace derazidiro
