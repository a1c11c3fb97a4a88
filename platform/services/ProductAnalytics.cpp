#include "platform/services/ProductAnalytics.h"

#include "platform/services/JsonPost.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/URL.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace platform::services {

struct ProductAnalyticsClient::State {
    ProductAnalyticsOptions options;
    std::shared_ptr<DispatchQueue> queue;

    mutable std::mutex mutex;
    std::vector<std::string> pending; // encoded events, oldest first
    // On record already, not yet in the outbox (its append failed). Analytics queue only.
    std::vector<std::string> unboxed;
    std::string distinctId;
    bool logging = false;
    std::mt19937_64 random{std::random_device{}()};
};

namespace {

// Every client shares one serial queue: file work of two clients never interleaves, and the
// queue (with its thread) lives as long as the process.
std::shared_ptr<DispatchQueue> analyticsQueue() {
    // Never destroyed: a client going away during the program's exit still has its queue.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::makeSerial("platform.services.analytics"));
    return *queue;
}

void logLine(const ProductAnalyticsClient::State& state, const std::string& message) {
    bool enabled;
    {
        std::lock_guard lock(state.mutex);
        enabled = state.logging;
    }
    if (enabled) Log::write("[ProductAnalytics] " + message);
}

std::string randomHex(std::mt19937_64& random, int bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(random() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::string randomUUID(std::mt19937_64& random) {
    std::string hex = randomHex(random, 16);
    hex[12] = '4';
    hex[16] = "89ab"[random() & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string encode(const nlohmann::json& value) {
    // Names and values come from callers as they are; bytes that are not UTF-8 must not
    // make a line unreadable.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool appendLines(const std::string& path, const std::vector<std::string>& lines) {
    // The process end waits for an append under way, and one that would begin after it never does.
    FileWriteUnderWay underWay(path);
    std::string data;
    for (const auto& line : lines) {
        data += line;
        data += '\n';
    }
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const off_t before = st.st_size;
    // A run that died while appending left half a line: start on a line of our own, or the
    // first event would be glued to the fragment and read as garbage.
    char last = '\n';
    if (before > 0 && ::pread(fd, &last, 1, before - 1) != 1) last = '\n';
    if (last != '\n') data.insert(data.begin(), '\n');
    bool ok = platform::writeAll(fd, data.data(), data.size());
    if (ok && ::fsync(fd) != 0) ok = false;
    // A failed append must not leave half a line behind (the lines are tried again).
    if (!ok) static_cast<void>(::ftruncate(fd, before) == 0);
    ::close(fd);
    return ok;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    auto content = readFile(path);
    if (!content) return lines;
    std::size_t start = 0;
    while (start < content->size()) {
        auto end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        std::string line = content->substr(start, end - start);
        // A torn last line (the program died while appending) is not an event.
        if (!line.empty() && nlohmann::json::accept(line)) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void sendOutbox(ProductAnalyticsClient::State& state, const std::string& outboxPath) {
    auto lines = readLines(outboxPath);
    const std::size_t batchSize = state.options.batchSize > 0 ? state.options.batchSize : 1;
    std::size_t done = 0;
    while (done < lines.size()) {
        std::size_t n = std::min(batchSize, lines.size() - done);
        std::string body = "[";
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) body += ',';
            body += lines[done + i];
        }
        body += ']';
        auto outcome = postJSON(state.options.endpoint, body);
        if (outcome.result == PostResult::failed) {
            logLine(state, "sending failed (" + outcome.detail + "); " + std::to_string(lines.size() - done) +
                               " events kept for the next flush");
            break;
        }
        if (outcome.result == PostResult::rejected) {
            logLine(state, "endpoint refused " + std::to_string(n) + " events (" + outcome.detail + ")");
        } else {
            logLine(state, "sent " + std::to_string(n) + " events");
        }
        done += n;
    }
    if (done == 0) return;
    std::string rest;
    for (std::size_t i = done; i < lines.size(); ++i) rest += lines[i] + '\n';
    if (!writeFileAtomically(outboxPath, rest, 0600)) {
        // The sent events stay in the outbox and may go twice; that beats losing the rest.
        logLine(state, "cannot update the outbox");
    }
}

// Runs on the analytics queue. Writes the kept events to disk; true when they are safe there.
bool persistPending(ProductAnalyticsClient::State& state, std::size_t* count) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(state.mutex);
        lines.swap(state.pending);
    }
    *count = lines.size();
    if (lines.empty() && state.unboxed.empty()) return true;
    const auto& dir = state.options.storageDirectory;
    // Only the client's own folder is made: a home removed while a client lived (wiped by its
    // person, a test's home gone) is not made again for a few events.
    ::mkdir(dir.c_str(), 0700);
    bool recorded = lines.empty() || appendLines(dir + "/" + kAnalyticsEventsFile, lines);
    if (!recorded) {
        // Keep them for the next flush, ahead of anything tracked since.
        std::lock_guard lock(state.mutex);
        state.pending.insert(state.pending.begin(), lines.begin(), lines.end());
    }
    if (state.options.endpoint.empty()) return recorded;
    // Each file gets each event once: what is on record but missed the outbox waits apart.
    std::vector<std::string> box = std::move(state.unboxed);
    state.unboxed.clear();
    if (recorded) box.insert(box.end(), lines.begin(), lines.end());
    if (!box.empty() && !appendLines(dir + "/" + kAnalyticsOutboxFile, box)) {
        state.unboxed = std::move(box);
        return false;
    }
    return recorded;
}

// Runs on the analytics queue.
void flushState(ProductAnalyticsClient::State& state) {
    std::size_t count = 0;
    bool kept = persistPending(state, &count);
    if (count > 0) {
        logLine(state, kept ? "flushed " + std::to_string(count) + " events"
                            : "cannot write " + std::to_string(count) + " events; kept in memory");
    }
    if (!state.options.endpoint.empty()) {
        sendOutbox(state, state.options.storageDirectory + "/" + kAnalyticsOutboxFile);
    }
}

// One event as the endpoint takes it: the caller's properties plus the client's own.
// The caller holds state.mutex.
std::string encodeEvent(ProductAnalyticsClient::State& state, const std::string& event,
                        const AnalyticsProperties& properties) {
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [key, value] : properties) props[key] = value;
    double now = Clock::now().timeIntervalSince1970();
    props["time"] = std::isfinite(now) ? static_cast<std::int64_t>(std::llround(now * 1000)) : 0;
    props["token"] = state.options.token;
    props["distinct_id"] = state.distinctId;
    props["$insert_id"] = randomHex(state.random, 16);
    return encode(nlohmann::json{{"event", event}, {"properties", std::move(props)}});
}

bool isWebURL(const std::string& text) {
    auto url = URL::parse(text);
    return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

} // namespace

std::shared_ptr<ProductAnalyticsClient> ProductAnalyticsClient::initialize(const std::string& token,
                                                                           bool trackAutomaticEvents,
                                                                           double flushInterval) {
    ProductAnalyticsOptions options;
    options.token = token;
    options.trackAutomaticEvents = trackAutomaticEvents;
    options.flushInterval = flushInterval;
    options.endpoint = Config::get(kAnalyticsEndpointSetting, "");
    return create(std::move(options));
}

std::shared_ptr<ProductAnalyticsClient> ProductAnalyticsClient::create(ProductAnalyticsOptions options) {
    if (options.storageDirectory.empty()) options.storageDirectory = Home::library() + "/Analytics";
    if (!options.endpoint.empty() && !isWebURL(options.endpoint)) {
        Log::write("[ProductAnalytics] the endpoint is not an http(s) URL; events are only written to disk");
        options.endpoint.clear();
    }
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->queue = analyticsQueue();
    state->distinctId = randomUUID(state->random);
    auto client = std::shared_ptr<ProductAnalyticsClient>(new ProductAnalyticsClient(state));

    if (state->options.trackAutomaticEvents) {
        // Decided on the queue, ahead of any flush of this client, so the start-up thread never
        // waits behind another client's sending; the event still comes first.
        std::string firstOpen;
        {
            std::lock_guard lock(state->mutex);
            firstOpen = encodeEvent(*state, kFirstOpenEvent, {});
        }
        state->queue->async([state, firstOpen = std::move(firstOpen)] {
            const std::string marker = state->options.storageDirectory + "/first_open";
            struct stat st {};
            if (::stat(marker.c_str(), &st) == 0) return;
            {
                std::lock_guard lock(state->mutex);
                state->pending.insert(state->pending.begin(), firstOpen);
            }
            // The home is marked only once the event is on disk: a run killed before its
            // first flush would otherwise lose the event for good.
            std::size_t count = 0;
            if (!persistPending(*state, &count)) return;
            writeFileAtomically(marker, "", 0600);
        });
    }
    client->scheduleFlush();
    return client;
}

ProductAnalyticsClient::ProductAnalyticsClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

ProductAnalyticsClient::~ProductAnalyticsClient() {
    // Whatever is still in memory goes to disk before the client is gone (also when the
    // program is exiting); the outbox goes out with the next flush of any client.
    auto state = state_;
    std::size_t count = 0;
    state->queue->sync([state, &count] { persistPending(*state, &count); });
}

void ProductAnalyticsClient::setLoggingEnabled(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->logging = enabled;
}

bool ProductAnalyticsClient::loggingEnabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->logging;
}

void ProductAnalyticsClient::identify(const std::string& distinctId) {
    if (distinctId.empty()) return;
    std::lock_guard lock(state_->mutex);
    state_->distinctId = distinctId;
}

std::string ProductAnalyticsClient::distinctId() const {
    std::lock_guard lock(state_->mutex);
    return state_->distinctId;
}

void ProductAnalyticsClient::track(const std::string& event, const AnalyticsProperties& properties) {
    bool logging;
    {
        // One lock from stamping to queueing: the kept order is the order of the calls.
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(encodeEvent(*state_, event, properties));
        logging = state_->logging;
    }
    if (logging) Log::write("[ProductAnalytics] tracked \"" + event + "\"");
}

void ProductAnalyticsClient::flush(std::function<void()> completion) {
    auto state = state_;
    state->queue->async([state, completion = std::move(completion)] {
        flushState(*state);
        if (completion) completion();
    });
}

void ProductAnalyticsClient::waitUntilIdle() {
    state_->queue->sync([] {});
}

const ProductAnalyticsOptions& ProductAnalyticsClient::options() const { return state_->options; }

void ProductAnalyticsClient::scheduleFlush() {
    const double interval = state_->options.flushInterval;
    if (!(interval > 0) || !std::isfinite(interval)) return;
    std::weak_ptr<ProductAnalyticsClient> weak = weak_from_this();
    DispatchQueue::global()->after(interval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->flush([weak] {
            if (auto again = weak.lock()) again->scheduleFlush();
        });
    });
}

} // namespace platform::services
