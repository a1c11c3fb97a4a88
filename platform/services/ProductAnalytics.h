#pragma once
// Product-analytics client.
//
// A client is made for one project token. track() stamps each event (token, distinct id,
// time, an insert id) and keeps it in memory in the order of the calls; a flush - every
// flushInterval seconds of Clock time and on flush() - appends the kept events as JSON lines
// to <home>/Library/Analytics/events.jsonl (a client going away writes its kept events
// there too, before its destructor returns). When an endpoint
// is configured ("analytics.endpoint", an http or https URL), flushed events also go to
// Library/Analytics/outbox.jsonl and are POSTed from there as JSON arrays in batches; a batch
// leaves the outbox only once the endpoint accepted it, so events wait out an endpoint that
// is down and go at a later flush (also in a later run of the program).
//
// All calls are thread-safe and return at once; file and network work runs on the client's
// own serial queue.
#include "platform/foundation/Dispatch.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::services {

using AnalyticsProperties = std::map<std::string, std::string>;

// What the app's analytics front needs of a client.
class ProductAnalytics {
public:
    virtual ~ProductAnalytics() = default;
    // Whether the client writes its own diagnostic log lines.
    virtual void setLoggingEnabled(bool enabled) = 0;
    // Later events (and the user's profile) belong to this id.
    virtual void identify(const std::string& distinctId) = 0;
    virtual void track(const std::string& event, const AnalyticsProperties& properties) = 0;
};

struct ProductAnalyticsOptions {
    std::string token;
    bool trackAutomaticEvents = true;
    double flushInterval = 60;     // Clock seconds; 0 or less: no timed flushes
    std::string endpoint;          // empty: events are only written to disk
    std::string storageDirectory;  // empty: <home>/Library/Analytics
    std::size_t batchSize = 50;
};

inline constexpr const char* kAnalyticsEndpointSetting = "analytics.endpoint";
inline constexpr const char* kAnalyticsEventsFile = "events.jsonl";
inline constexpr const char* kAnalyticsOutboxFile = "outbox.jsonl";
// Tracked once per home folder when automatic events are on.
inline constexpr const char* kFirstOpenEvent = "$ae_first_open";

class ProductAnalyticsClient : public ProductAnalytics,
                               public std::enable_shared_from_this<ProductAnalyticsClient> {
public:
    // A client for the token with the program's settings (endpoint from configuration).
    static std::shared_ptr<ProductAnalyticsClient> initialize(const std::string& token, bool trackAutomaticEvents,
                                                              double flushInterval);
    static std::shared_ptr<ProductAnalyticsClient> create(ProductAnalyticsOptions options);
    ~ProductAnalyticsClient() override;

    void setLoggingEnabled(bool enabled) override;
    bool loggingEnabled() const;
    void identify(const std::string& distinctId) override;
    std::string distinctId() const;
    void track(const std::string& event, const AnalyticsProperties& properties) override;

    // Writes and sends now; the completion runs on the client's queue when done.
    void flush(std::function<void()> completion = {});
    // Blocks until the work queued so far (flushes included) has run.
    void waitUntilIdle();

    const ProductAnalyticsOptions& options() const;

    struct State;

private:
    explicit ProductAnalyticsClient(std::shared_ptr<State> state);
    void scheduleFlush();

    std::shared_ptr<State> state_;
};

} // namespace platform::services
