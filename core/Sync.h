#pragma once
// The two user settings of the sync core: background sync ("autoSync") and the
// entire-history switch ("syncEntireHistory"), both false when absent.
#include "platform/foundation/Defaults.h"

#include <memory>

namespace derazidiro {

inline constexpr const char* kAutoSyncKey = "autoSync";
inline constexpr const char* kSyncEntireHistoryKey = "syncEntireHistory";

class UserDefaults {
public:
    // The standard store unless one is given (tests).
    explicit UserDefaults(platform::DefaultsStore* store = nullptr);

    void changeAutoSyncTo(bool v);
    void changeSyncEntireHistoryTo(bool v);
    void synchronize();
    bool getIsAutoSync() const;
    bool getIsEntireHistorySync() const;

private:
    platform::DefaultsStore& store() const;
    platform::DefaultsStore* store_;
};

// Read-only view of the settings.
class Sync {
public:
    explicit Sync(platform::DefaultsStore* store = nullptr);
    bool isAutoSynchronized() const;
    bool isEntireHistorySynchronized() const;

private:
    UserDefaults defaults_;
};

} // namespace derazidiro
