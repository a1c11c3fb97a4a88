/*
 * Exercises ProductAnalyticsClient end to end: each fixture test points the platform Home at a
 * fresh temporary folder, builds clients through make() with automatic events and timed flushes
 * off, tracks events, flushes and waits, then reads back the JSON-lines record and outbox under
 * Library/Analytics. Endpoint runs a loopback HTTP server whose answer status a test sets, so
 * sending, keeping events after failure statuses and dropping refused batches can be checked
 * against what it accepted and how it split the batches. Tests that need time or the process end
 * use Clock's fixed time or a child process started through runTestInChild. TearDown restores the
 * system clock and waits on a throwaway client so flushes from destroyed clients finish before the
 * folder is removed.
 */
#include "platform/services/ProductAnalytics.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/ProcessEnd.h"
#include "tests/ChildProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::services::ProductAnalyticsClient;
using platform::services::ProductAnalyticsOptions;
using nlohmann::json;

namespace {

// Splits the file at newlines and parses each piece as one JSON value; when readFile yields
// nothing the list is empty, and a last piece without a trailing newline is still parsed. A
// malformed line makes json::parse throw and fail the test, so a torn line left in a file shows up
// here.
std::vector<json> readEvents(const std::string& path) {
    std::vector<json> events;
    auto content = platform::readFile(path);
    if (!content) return events;
    std::size_t start = 0;
    while (start < content->size()) {
        auto end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        // The end > start check skips empty pieces: for "a\n\nb" the middle piece has end equal to
        // start and is not parsed.
        if (end > start) events.push_back(json::parse(content->substr(start, end - start)));
        start = end + 1;
    }
    return events;
}

// Uses at(), so an event without an "event" field throws instead of yielding null.
std::vector<std::string> names(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("event").get<std::string>());
    return out;
}

// An endpoint on loopback that answers with a status chosen by the test and keeps what
// it accepted.
class Endpoint {
public:
    // Registers the /track handler, binds a free loopback port, serves on its own thread and waits
    // up to ten seconds for the server to report it is running.
    Endpoint() {
        server_.Post("/track", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++requests_;
            response.status = status_;
            // Only a 2xx answer parses the body as a JSON array and keeps its events and batch
            // size; other statuses are counted in requests_ but keep nothing, so a failed batch
            // reads as not delivered.
            if (status_ >= 200 && status_ < 300) {
                auto batch = json::parse(request.body);
                batches_.push_back(batch.size());
                for (auto& e : batch) accepted_.push_back(e);
            }
            response.set_content("1", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a server that is already listening.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    // Stopping and joining leaves the port with nothing listening, which
    // UnreachableEndpointKeepsEventsForALaterRun relies on.
    ~Endpoint() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/track"; }
    void setStatus(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Copies are returned under the lock because the handler appends from the server thread.
    std::vector<json> accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::vector<std::size_t> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    int status_ = 200;
    int requests_ = 0;
    std::vector<json> accepted_;
    std::vector<std::size_t> batches_;
};

class ProductAnalyticsTest : public ::testing::Test {
protected:
    // Names the home by process id and test name so concurrent runs and leftovers from earlier
    // runs do not share files; unsetting the endpoint variable and reloading configuration keeps
    // an endpoint from leaking in from the environment.
    void SetUp() override {
        home_ = fs::temp_directory_path() /
                ("analytics-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        platform::Home::setPath(home_.string());
        ::unsetenv("DERAZIDIRO_ANALYTICS_ENDPOINT");
        platform::Config::reload();
    }
    void TearDown() override {
        platform::Clock::useSystem();
        // Clients that went away flush on the shared analytics queue; let that finish first.
        make()->waitUntilIdle();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // flushInterval 0 means flushes happen only when a test asks; an empty endpoint keeps events
    // local, which the first test confirms by finding no outbox.
    std::shared_ptr<ProductAnalyticsClient> make(std::string endpoint = {}, std::size_t batchSize = 50) {
        ProductAnalyticsOptions options;
        options.token = "0123456789abcdef0123456789abcdef";
        options.trackAutomaticEvents = false;
        options.flushInterval = 0;
        options.endpoint = std::move(endpoint);
        options.batchSize = batchSize;
        return ProductAnalyticsClient::create(options);
    }
    // The record keeps every flushed event whether or not it was sent; the outbox keeps only the
    // events still waiting to be sent.
    std::string analytics() const { return (home_ / "Library" / "Analytics").string(); }
    std::string record() const { return analytics() + "/events.jsonl"; }
    std::string outbox() const { return analytics() + "/outbox.jsonl"; }

    fs::path home_;
};

// Once this returns, the files and the endpoint reflect the flush.
void flushAndWait(ProductAnalyticsClient& client) {
    client.flush();
    client.waitUntilIdle();
}

} // namespace

// Tracks before and after identify to check that only later events carry the given distinct_id,
// that custom properties and common fields are added, and that nothing reaches disk until a flush.
TEST_F(ProductAnalyticsTest, FlushWritesEventsInOrderAsJsonLines) {
    auto client = make();
    client->track("before", {});
    client->identify("install-7");
    client->track("sync", {{"field1", "Steps"}, {"field2", "Weight"}});
    // Byte 0xFF is never valid UTF-8, yet the record must still parse as JSON and keep this event.
    client->track("SyncError", {{"errorMessage", "bad \xff byte"}});
    EXPECT_FALSE(fs::exists(record())); // nothing on disk before a flush
    flushAndWait(*client);

    auto events = readEvents(record());
    ASSERT_EQ(names(events), (std::vector<std::string>{"before", "sync", "SyncError"}));
    EXPECT_NE(events[0]["properties"]["distinct_id"], "install-7");
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& p = events[i]["properties"];
        EXPECT_EQ(p["distinct_id"], "install-7");
        EXPECT_EQ(p["token"], "0123456789abcdef0123456789abcdef");
        EXPECT_TRUE(p["time"].is_number_integer());
        EXPECT_TRUE(p["$insert_id"].is_string());
    }
    EXPECT_EQ(events[1]["properties"]["field1"], "Steps");
    EXPECT_EQ(events[1]["properties"]["field2"], "Weight");
    EXPECT_EQ(events[0]["properties"]["$insert_id"] == events[1]["properties"]["$insert_id"], false);
    EXPECT_FALSE(fs::exists(outbox())); // no endpoint: nothing to send
    // The record must not be readable by other users.
    EXPECT_EQ(fs::status(record()).permissions() & fs::perms::others_read, fs::perms::none);

    // A second flush appends after the three lines already written rather than rewriting them.
    client->track("later", {});
    flushAndWait(*client);
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"before", "sync", "SyncError", "later"}));
}

TEST_F(ProductAnalyticsTest, FlushesEveryIntervalOfClockTime) {
    // With a fixed clock only Clock::advance moves time; 1'800'000'000 seconds shows up as
    // 1'800'000'000'000 in the event's time, so times are stored in milliseconds.
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1'800'000'000));
    ProductAnalyticsOptions options;
    options.token = "t";
    options.trackAutomaticEvents = false;
    options.flushInterval = 60;
    auto client = ProductAnalyticsClient::create(options);
    client->track("one", {});
    client->waitUntilIdle();
    EXPECT_FALSE(fs::exists(record()));
    // Advancing 61 seconds passes the 60-second interval; the timed flush writes from another
    // thread, so the main run loop is spun until the record has one event or the bound of 10 runs
    // out.
    platform::Clock::advance(61);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return readEvents(record()).size() == 1; }, 10));
    EXPECT_EQ(readEvents(record())[0]["properties"]["time"], 1'800'000'000'000LL);
    client->waitUntilIdle(); // the timed flush has finished and set up the next one

    // A second advance checks that the timer was set again after the first timed flush.
    client->track("two", {});
    platform::Clock::advance(61);
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return readEvents(record()).size() == 2; }, 10));
}

// trackAutomaticEvents keeps its default here, so the client adds $ae_first_open; the second
// client in the same home does not add it again, so it appears once, ahead of x.
TEST_F(ProductAnalyticsTest, FirstOpenIsTrackedOncePerHome) {
    ProductAnalyticsOptions options;
    options.token = "t";
    options.flushInterval = 0;
    {
        auto first = ProductAnalyticsClient::create(options);
        first->track("x", {});
        flushAndWait(*first);
    }
    auto second = ProductAnalyticsClient::create(options);
    second->track("y", {});
    flushAndWait(*second);
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"$ae_first_open", "x", "y"}));
}

// The only pointer is dropped without a flush, yet the event must reach the record; the second
// client's waitUntilIdle is what waits for the departing client's flush.
TEST_F(ProductAnalyticsTest, ClientGoingAwayKeepsItsEvents) {
    auto client = make();
    client->track("kept", {});
    client.reset();
    auto other = make();
    other->waitUntilIdle();
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"kept"}));
}

// The home went (its person wiped it, a test removed it) while a client still kept events: the
// client's last write does not make it again.
TEST_F(ProductAnalyticsTest, AHomeRemovedUnderAClientIsNotMadeAgain) {
    auto client = make();
    client->track("late", {});
    client->waitUntilIdle();
    fs::remove_all(home_);
    client.reset();
    EXPECT_FALSE(fs::exists(home_));
}

// Five events with batchSize 2 go out as batches of 2, 2 and 1 in tracking order; each sent batch
// leaves the outbox while the record keeps all five.
TEST_F(ProductAnalyticsTest, SendsBatchesInOrderAndEmptiesTheOutbox) {
    Endpoint endpoint;
    auto client = make(endpoint.url(), 2);
    for (int i = 0; i < 5; ++i) client->track("e" + std::to_string(i), {});
    flushAndWait(*client);
    EXPECT_EQ(names(endpoint.accepted()), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
    EXPECT_EQ(endpoint.batches(), (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_TRUE(readEvents(outbox()).empty());
    EXPECT_EQ(readEvents(record()).size(), 5u);
}

TEST_F(ProductAnalyticsTest, NothingIsLostWhileTheEndpointIsDown) {
    // Each status is a temporary failure; the analytics folder is cleared so every round starts
    // with empty files.
    for (int status : {503, 429, 408}) {
        SCOPED_TRACE(status);
        fs::remove_all(analytics());
        Endpoint endpoint;
        endpoint.setStatus(status);
        auto client = make(endpoint.url(), 2);
        client->track("a", {});
        client->track("b", {});
        client->track("c", {});
        flushAndWait(*client);
        EXPECT_EQ(endpoint.requests(), 1); // the first failed batch ends this flush's sending
        EXPECT_EQ(names(readEvents(outbox())), (std::vector<std::string>{"a", "b", "c"}));

        // After recovery the kept a, b and c go out ahead of the newly tracked d, all in one
        // flush.
        client->track("d", {});
        endpoint.setStatus(200);
        flushAndWait(*client);
        EXPECT_EQ(names(endpoint.accepted()), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_TRUE(readEvents(outbox()).empty());
    }
}

// The port of a destroyed Endpoint refuses connections, so the flush fails and the event stays in
// the outbox; a new client in the same home sends it on its first flush though it tracked nothing
// itself.
TEST_F(ProductAnalyticsTest, UnreachableEndpointKeepsEventsForALaterRun) {
    std::string url;
    {
        Endpoint closed;
        url = closed.url();
    } // nothing listens on that port now
    {
        auto client = make(url);
        client->track("offline", {});
        flushAndWait(*client);
        EXPECT_EQ(names(readEvents(outbox())), (std::vector<std::string>{"offline"}));
    }
    Endpoint endpoint;
    auto client = make(endpoint.url());
    flushAndWait(*client);
    EXPECT_EQ(names(endpoint.accepted()), (std::vector<std::string>{"offline"}));
    EXPECT_TRUE(readEvents(outbox()).empty());
}

// A 400 answer is final: the batch leaves the outbox instead of being retried, and the record
// still holds it.
TEST_F(ProductAnalyticsTest, RefusedBatchLeavesTheOutboxButStaysOnRecord) {
    Endpoint endpoint;
    endpoint.setStatus(400);
    auto client = make(endpoint.url());
    client->track("refused", {});
    flushAndWait(*client);
    EXPECT_TRUE(readEvents(outbox()).empty());
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"refused"}));
}

// initialize takes the endpoint from configuration after a reload; a file: URL is refused and
// leaves the endpoint empty, and the second and third arguments land in trackAutomaticEvents and
// flushInterval.
TEST_F(ProductAnalyticsTest, EndpointComesFromConfigurationAndMustBeWeb) {
    ::setenv("DERAZIDIRO_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/track", 1);
    platform::Config::reload();
    EXPECT_EQ(ProductAnalyticsClient::initialize("t", false, 0)->options().endpoint, "http://127.0.0.1:9/track");
    ::setenv("DERAZIDIRO_ANALYTICS_ENDPOINT", "file:///etc/passwd", 1);
    platform::Config::reload();
    EXPECT_EQ(ProductAnalyticsClient::initialize("t", false, 0)->options().endpoint, "");
    ::unsetenv("DERAZIDIRO_ANALYTICS_ENDPOINT");
    platform::Config::reload();
    auto client = ProductAnalyticsClient::initialize("t", true, 60);
    EXPECT_EQ(client->options().endpoint, "");
    EXPECT_TRUE(client->options().trackAutomaticEvents);
    EXPECT_EQ(client->options().flushInterval, 60);
}

// Four threads each track 100 events, flushing every 25th, with batchSize 7; both the record and
// the endpoint must then hold all 400 events with each thread's i values in order, which catches
// duplicates, losses and reordering.
TEST_F(ProductAnalyticsTest, ConcurrentTrackingAndFlushingKeepsEveryEventOnce) {
    Endpoint endpoint;
    auto client = make(endpoint.url(), 7);
    constexpr int kThreads = 4, kEvents = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEvents; ++i) {
                client->track("e", {{"t", std::to_string(t)}, {"i", std::to_string(i)}});
                if (i % 25 == 0) client->flush();
            }
        });
    }
    for (auto& th : threads) th.join();
    flushAndWait(*client);
    for (const auto& events : {readEvents(record()), endpoint.accepted()}) {
        ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEvents));
        std::map<std::string, int> last;
        for (const auto& e : events) {
            std::string t = e["properties"]["t"];
            int i = std::stoi(e["properties"]["i"].get<std::string>());
            auto it = last.find(t);
            // A thread's first event must have i of 0 and each later one must be one more than the
            // last seen.
            EXPECT_EQ(i, it == last.end() ? 0 : it->second + 1);
            last[t] = i;
        }
    }
}

TEST_F(ProductAnalyticsTest, LineTornByAnEarlierRunDoesNotSwallowTheNextEvent) {
    // The program died while appending: the files end in half a line.
    fs::create_directories(analytics());
    for (const auto& path : {record(), outbox()}) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The half line has no trailing newline, so a plain append would glue the next event onto
        // it.
        std::fputs("{\"event\":\"torn\",\"prop", f);
        std::fclose(f);
    }
    Endpoint endpoint;
    auto client = make(endpoint.url());
    client->track("next", {});
    flushAndWait(*client);
    EXPECT_EQ(names(endpoint.accepted()), (std::vector<std::string>{"next"}));
    auto content = platform::readFile(record());
    ASSERT_TRUE(content);
    // readEvents is not used on the record because the torn line would fail to parse; finding the
    // new event right after a newline shows it stands on its own line.
    EXPECT_NE(content->find("\n{\"event\":\"next\""), std::string::npos) << *content;
}

TEST_F(ProductAnalyticsTest, OutboxThatCannotBeWrittenDoesNotDuplicateTheRecord) {
    fs::create_directories(fs::path(outbox())); // appending to it fails
    Endpoint endpoint;
    auto client = make(endpoint.url());
    // Two flushes while the outbox cannot be appended to must not put "once" into the record
    // twice.
    client->track("once", {});
    flushAndWait(*client);
    flushAndWait(*client);
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"once"}));

    fs::remove_all(fs::path(outbox())); // writable again: the kept event goes out, once
    flushAndWait(*client);
    EXPECT_EQ(names(endpoint.accepted()), (std::vector<std::string>{"once"}));
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"once"}));
}

TEST_F(ProductAnalyticsTest, FirstOpenIsOnDiskOnceItIsMarkedAsTracked) {
    // The program may be killed before its first timed flush; a home marked as opened
    // must not have lost its first-open event.
    ProductAnalyticsOptions options;
    options.token = "t";
    options.flushInterval = 60;
    auto client = ProductAnalyticsClient::create(options);
    // No flush is asked for and the interval is 60, yet once the marker file exists the first-open
    // event must already be in the record.
    client->waitUntilIdle();
    ASSERT_TRUE(fs::exists(analytics() + "/first_open"));
    EXPECT_EQ(names(readEvents(record())), (std::vector<std::string>{"$ae_first_open"}));
}

namespace {

// The folder of the child that flushes once the process end has begun.
constexpr const char* kEndChildFolder = "DERAZIDIRO_ANALYTICS_TEST_END_CHILD_FOLDER";

// A flush that comes once the program's end has begun never appends: the end would cut the
// append, and a torn line or a lost event stays behind. The child writes one event, then a write
// held for the test waits for the end, tracks and flushes another and keeps its own write under
// way until that flush has run, so the end waits for it; an append that began would land.
TEST_F(ProductAnalyticsTest, AFlushOnceTheProcessEndHasBegunLeavesTheRecordAsItWas) {
    // Runs the child test in its own process with the held-write variable and the analytics
    // folder; the child must exit 0, and the record must hold only the event flushed before the
    // end began.
    fs::create_directories(analytics());
    EXPECT_EQ(testing_support::runTestInChild("ProductAnalyticsEndChild.FlushesOnceTheEndHasBegun",
                                              {"DERAZIDIRO_TEST_HOLD_WRITE=held.json",
                                               std::string(kEndChildFolder) + "=" + analytics()}),
              0);
    EXPECT_EQ(names(readEvents(record())), std::vector<std::string>{"before"});
}

// The test skips unless started by the parent, which passes the folder through the environment;
// storageDirectory points the client's files at it.
TEST(ProductAnalyticsEndChild, FlushesOnceTheEndHasBegun) {
    const char* folder = std::getenv(kEndChildFolder);
    if (!folder) GTEST_SKIP() << "runs only as the child of AFlushOnceTheProcessEndHasBegunLeavesTheRecordAsItWas";
    ProductAnalyticsOptions options;
    options.token = "0123456789abcdef0123456789abcdef";
    options.trackAutomaticEvents = false;
    options.flushInterval = 0;
    options.storageDirectory = folder;
    auto client = ProductAnalyticsClient::create(options);
    client->track("before", {});
    flushAndWait(*client);
    // The detached thread keeps a file write under way so the process end waits for it, then
    // tracks and flushes late; endProcess(0) begins that end while the thread still runs.
    std::thread([held = std::string(folder) + "/held.json", client] {
        platform::FileWriteUnderWay write(held);
        write.beforeRename(); // until the end has begun
        client->track("late", {});
        flushAndWait(*client);
    }).detach();
    platform::endProcess(0);
}

} // namespace
