#pragma once
// The app-analytics service: events with typed parameters, a user id and user properties.
//
// configure() opens the service; calls before it are kept and written once it is configured.
// Each event is stamped (name, parameters, user id, user properties, time, a sequence number)
// and appended in call order as one JSON line to <home>/Library/Analytics/app-events.jsonl,
// written through at once: nothing is lost when the program ends. When an endpoint is
// configured ("appanalytics.endpoint", http or https), each line also goes to
// app-outbox.jsonl and is POSTed from there as a JSON array; lines leave the outbox only
// once the endpoint accepted them, so they wait out an endpoint that is down.
//
// All calls are thread-safe and return at once; file and network work runs on the service's
// own serial queue. The recent events are also kept in memory for readers in the program.
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace platform::services {

inline constexpr const char* kAppAnalyticsEndpointSetting = "appanalytics.endpoint";
inline constexpr const char* kAppAnalyticsEventsFile = "app-events.jsonl";
inline constexpr const char* kAppAnalyticsOutboxFile = "app-outbox.jsonl";

struct AppAnalyticsEvent {
    std::string name;
    platform::Dictionary parameters;
};

struct AppAnalyticsOptions {
    std::string storageDirectory; // empty: <home>/Library/Analytics
    std::string endpoint;         // empty: the setting; none set: only the file
};

class AppAnalytics : public std::enable_shared_from_this<AppAnalytics> {
public:
    static std::shared_ptr<AppAnalytics> shared();
    static void resetShared(); // tests
    static std::shared_ptr<AppAnalytics> create(AppAnalyticsOptions options = {});

    void configure();
    bool isConfigured() const;
    void setUserID(const std::optional<std::string>& userId);
    std::optional<std::string> userID() const;
    void setUserProperty(const std::optional<std::string>& value, const std::string& name);
    void logEvent(const std::string& name, const platform::Dictionary& parameters = {});

    // Events logged so far by this process, oldest first.
    std::vector<AppAnalyticsEvent> loggedEvents() const;
    std::vector<std::string> loggedEventNames() const;
    // Blocks until the file and network work queued so far has run.
    void waitUntilIdle();

    struct State;

private:
    explicit AppAnalytics(std::shared_ptr<State> state);
    void writeLocked(const std::string& line);
    std::shared_ptr<State> state_;
};

} // namespace platform::services
