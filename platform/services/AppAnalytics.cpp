/*
 * Records analytics events in memory and writes each as one JSON line to an events file in a
 * storage folder; when an endpoint is set, the line also goes to an outbox file that is posted as
 * one array and emptied once accepted. Lines logged before configure() are held and queued in
 * their order when it runs. Every instance made by create() shares one serial queue for all file
 * and network work. Queued blocks hold the State, so they outlive the instance, and
 * waitUntilIdle() waits for them.
 */
#include "platform/services/AppAnalytics.h"

#include "platform/foundation/JsonText.h"
#include "platform/services/JsonPost.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <deque>

namespace platform::services {

// Shared by the instance and its queued blocks. The mutex guards the changing fields; options and
// queue are set before the State is shared and are read on the queue without it.
struct AppAnalytics::State {
    AppAnalyticsOptions options;
    std::shared_ptr<DispatchQueue> queue;
    mutable std::mutex mutex;
    bool configured = false;
    std::vector<std::string> early; // lines logged before configure()
    std::optional<std::string> userId;
    std::map<std::string, std::string> userProperties;
    std::vector<AppAnalyticsEvent> events;
    // Incremented before use, so the first event of an instance is numbered 1, in call order.
    long sequence = 0;
};

namespace {

// Guards the process-wide instance that shared() makes on first use and resetShared() drops.
std::mutex sharedMutex;
std::shared_ptr<AppAnalytics>& sharedSlot() {
    static std::shared_ptr<AppAnalytics> slot;
    return slot;
}

// Types are tried in this order; a value of any other kind is written as its description string.
nlohmann::json toJSON(const Value& v) {
    if (v.isNull()) return nullptr;
    if (auto b = v.get<bool>()) return *b;
    if (auto i = v.get<std::int64_t>()) return *i;
    if (auto d = v.get<double>()) return *d;
    if (auto s = v.get<std::string>()) return *s;
    if (auto a = v.get<Array>()) {
        auto out = nlohmann::json::array();
        for (const auto& e : *a) out.push_back(toJSON(e));
        return out;
    }
    if (auto m = v.get<Dictionary>()) {
        auto out = nlohmann::json::object();
        for (const auto& [k, e] : *m) out[k] = toJSON(e);
        return out;
    }
    return v.description();
}

bool appendLine(const std::string& path, const std::string& line) {
    // O_APPEND puts each line at the file's end; mode 0600 applies only when the file is created.
    // The file is opened and closed for every line.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string data = line + "\n";
    bool ok = writeAll(fd, data.data(), data.size());
    ::close(fd);
    return ok;
}

// Sends the outbox as one JSON array; it is emptied only once the endpoint took it.
void sendOutbox(const std::string& dir, const std::string& endpoint) {
    const std::string outbox = dir + "/" + kAppAnalyticsOutboxFile;
    auto text = readFile(outbox);
    if (!text || text->empty()) return;
    auto batch = nlohmann::json::array();
    // Splits on newlines and drops lines that do not parse. For "a\nb\n" (size 4): line "a" ends
    // at 1, "b" at 3, then start becomes 4 and the loop stops, so a trailing newline adds no empty
    // line.
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        auto line = parseJsonText(text->substr(start, end - start));
        if (!line.is_discarded()) batch.push_back(std::move(line));
        start = end + 1;
    }
    // On any result but accepted the outbox is kept, and its lines are sent again with the next
    // event's line.
    if (batch.empty() || postJSON(endpoint, batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).result !=
                               PostResult::accepted)
        return;
    // Lines appended meanwhile (same queue: none) would be lost by a blind truncate; the
    // queue is serial, so the file holds exactly what was sent.
    writeFileAtomically(outbox, "", 0600);
}

} // namespace

std::shared_ptr<AppAnalytics> AppAnalytics::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedSlot()) sharedSlot() = create();
    return sharedSlot();
}

void AppAnalytics::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::shared_ptr<AppAnalytics> AppAnalytics::create(AppAnalyticsOptions options) {
    if (options.storageDirectory.empty()) options.storageDirectory = Home::library() + "/Analytics";
    if (options.endpoint.empty()) options.endpoint = Config::get(kAppAnalyticsEndpointSetting, "");
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    // Never destroyed: a write queued during the program's exit still has its thread.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::makeSerial("platform.services.appanalytics"));
    state->queue = *queue;
    return std::shared_ptr<AppAnalytics>(new AppAnalytics(std::move(state)));
}

AppAnalytics::AppAnalytics(std::shared_ptr<State> state) : state_(std::move(state)) {}

void AppAnalytics::configure() {
    std::vector<std::string> early;
    {
        std::lock_guard lock(state_->mutex);
        // A second call does nothing. The early lines are queued while the lock is held, so they
        // reach the queue ahead of any line logged after this point.
        if (state_->configured) return;
        state_->configured = true;
        early.swap(state_->early);
        for (const auto& line : early) writeLocked(line);
    }
    Log::write("[AppAnalytics] configured");
}

bool AppAnalytics::isConfigured() const {
    std::lock_guard lock(state_->mutex);
    return state_->configured;
}

void AppAnalytics::setUserID(const std::optional<std::string>& userId) {
    std::lock_guard lock(state_->mutex);
    state_->userId = userId;
}

std::optional<std::string> AppAnalytics::userID() const {
    std::lock_guard lock(state_->mutex);
    return state_->userId;
}

void AppAnalytics::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
    std::lock_guard lock(state_->mutex);
    if (value)
        state_->userProperties[name] = *value;
    else
        state_->userProperties.erase(name);
}

void AppAnalytics::logEvent(const std::string& name, const Dictionary& parameters) {
    std::lock_guard lock(state_->mutex);
    // Built under the lock so that sequence numbers, stored events and queued lines all follow the
    // call order.
    nlohmann::json event;
    event["event"] = name;
    auto params = nlohmann::json::object();
    for (const auto& [k, v] : parameters) params[k] = toJSON(v);
    event["parameters"] = params;
    if (state_->userId) event["user_id"] = *state_->userId;
    if (!state_->userProperties.empty()) event["user_properties"] = state_->userProperties;
    event["time"] = Clock::now().timeIntervalSince1970();
    event["sequence"] = ++state_->sequence;
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Kept in memory whether or not configure() has run.
    state_->events.push_back({name, parameters});
    if (state_->configured)
        writeLocked(line);
    else
        state_->early.push_back(line);
}

// Caller holds the lock: lines reach the queue in the order of the calls.
void AppAnalytics::writeLocked(const std::string& line) {
    auto state = state_;
    state_->queue->async([state, line] {
        const auto& dir = state->options.storageDirectory;
        // A failed write to the events file is logged and does not stop the outbox step.
        if (!makeDirectories(dir) || !appendLine(dir + "/" + kAppAnalyticsEventsFile, line))
            Log::write("[AppAnalytics] could not write an event to " + dir);
        // Without an endpoint only the events file is written.
        if (state->options.endpoint.empty()) return;
        if (!appendLine(dir + "/" + kAppAnalyticsOutboxFile, line)) return;
        sendOutbox(dir, state->options.endpoint);
    });
}

std::vector<AppAnalyticsEvent> AppAnalytics::loggedEvents() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<std::string> AppAnalytics::loggedEventNames() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& e : state_->events) names.push_back(e.name);
    return names;
}

void AppAnalytics::waitUntilIdle() {
    // Called from the queue's own block, a sync would wait on itself, so it returns at once.
    // Otherwise the empty block runs only after every block queued before it.
    if (state_->queue->isCurrent()) return;
    state_->queue->sync([] {});
}

} // namespace platform::services
