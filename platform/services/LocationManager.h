#pragma once
// Location: the app's location authorisation and significant-change monitoring.
//
// What it guarantees
// - The authorisation status belongs to the app, not to a manager: every manager sees the
//   same status. It starts from the setting "location.authorization" ("notDetermined",
//   "restricted", "denied", "always" or "whenInUse"; default "notDetermined") and changes
//   when a person answers a request or changes it in the settings (setAuthorizationStatus,
//   the driver's verb).
// - requestAlwaysAuthorization asks only while the status is not determined; the person's
//   answer is the setting "location.answer" ("always", "whenInUse" or "denied"; default
//   "always"), or what setAuthorizationAnswer fixed. Once decided, a request changes nothing.
// - A manager reports the status to its delegate once after it was made, and again after
//   every change of the status.
// - While it monitors significant changes and the status is "always", a manager hands each
//   change (deliverSignificantChange, the driver's verb) to its delegate.
// - Every delegate call arrives on the main queue, on a later turn of the main loop; a
//   manager or delegate gone by then is skipped (the manager holds its delegate weakly).
// Managers live on the main thread (make them, set them up and start them there); the class
// operations may be called from any thread.
#include "platform/foundation/Date.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::services {

enum class LocationAuthorizationStatus { notDetermined, restricted, denied, authorizedAlways, authorizedWhenInUse };

inline constexpr const char* kLocationAuthorizationSetting = "location.authorization";
inline constexpr const char* kLocationAnswerSetting = "location.answer";
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyKilometer = 1000;

// "always" for authorizedAlways and so on; none for a text that names no status.
std::optional<LocationAuthorizationStatus> locationAuthorizationStatusFromName(const std::string& name);
std::string locationAuthorizationStatusName(LocationAuthorizationStatus status);

struct Location {
    double latitude = 0;
    double longitude = 0;
    platform::Date timestamp;
};

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& locations) {}
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager&, LocationAuthorizationStatus status) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    // A new manager; its first status report is queued at once.
    static std::shared_ptr<LocationManager> make();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    static LocationAuthorizationStatus authorizationStatus();

    std::weak_ptr<LocationManagerDelegate> delegate;
    bool pausesLocationUpdatesAutomatically = true;
    bool allowsBackgroundLocationUpdates = false;
    double desiredAccuracy = kLocationAccuracyBest;

    void requestAlwaysAuthorization();
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isMonitoringSignificantLocationChanges() const { return monitoring_.load(); }
    // Changes handed to the delegate so far.
    int deliveredCount() const { return delivered_.load(); }

    // ---- The driver's verbs (and the person's answers) ----
    // As if the person changed the app's permission in the settings: every manager reports it.
    static void setAuthorizationStatus(LocationAuthorizationStatus status);
    // The answer the person gives to the next requests; none returns to the setting.
    static void setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer);
    // A significant change at this place: queued to every manager that monitors while the
    // status is "always". Answers how many managers it was queued to.
    static int deliverSignificantChange(double latitude, double longitude);
    // Tests: back to the setting's status, no answer fixed, no managers.
    static void reset();

private:
    LocationManager() = default;
    void reportStatus();
    std::atomic<bool> monitoring_{false};
    std::atomic<int> delivered_{0};
};

} // namespace platform::services
