/*
 * Tests how MixPanelBridgeConfiguration validates and trims its input, and how MixPanelManager
 * drives an analytics client built by a fake factory. Each fake client records its calls in a
 * shared Recorder as "#n …" strings, where n is the order in which it was created. This lets tests
 * compare exact call sequences and tell which client got each call. The manager builds a client
 * only on the first configuration or when the trimmed token changes, then applies the logging flag
 * and identifies the user. reset lets the client go. The thread tests check that an event raised
 * while the factory runs reaches the new client, that per-thread event order survives
 * reconfiguration, and that shared() gives one instance.
 */
#include "analytics/MixPanelBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using derazidiro::MixPanelBridgeConfiguration;
using derazidiro::MixPanelManager;

namespace {

// Every call any fake client receives, in order, tagged with the client's number.
struct Recorder {
    // Guards calls, clients and gone, which fake clients and the factory may update from several
    // threads.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Counts factory calls; each new client takes the next number as its tag.
    int clients = 0;
    int gone = 0; // clients destroyed

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Hands back everything recorded so far and empties the list, so each assertion sees only
        // the calls made since the last take.
        return std::exchange(calls, {});
    }
};

class FakeClient : public platform::services::ProductAnalytics {
public:
    FakeClient(std::shared_ptr<Recorder> recorder, int number) : recorder_(std::move(recorder)), number_(number) {}
    // Counting destroyed clients under the lock lets a test confirm that reset really released the
    // client.
    ~FakeClient() override {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->gone;
    }
    void setLoggingEnabled(bool enabled) override {
        recorder_->add(tag() + "logging " + (enabled ? "on" : "off"));
    }
    void identify(const std::string& id) override { recorder_->add(tag() + "identify " + id); }
    void track(const std::string& event, const platform::services::AnalyticsProperties& properties) override {
        std::string call = tag() + "track " + event;
        // Properties are appended as key=value in iteration order and are not trimmed, so a value
        // " Too many " leaves doubled spaces in the recorded line.
        for (const auto& [k, v] : properties) call += " " + k + "=" + v;
        recorder_->add(call);
    }

private:
    std::string tag() const { return "#" + std::to_string(number_) + " "; }
    std::shared_ptr<Recorder> recorder_;
    int number_;
};

MixPanelManager::ClientFactory fakeFactory(const std::shared_ptr<Recorder>& recorder) {
    // The client is numbered under the lock before its init line is recorded. The flush interval
    // is truncated to an int, so the manager's interval shows as flush=60.
    return [recorder](const std::string& token, bool automatic, double interval) {
        int number;
        {
            std::lock_guard lock(recorder->mutex);
            number = ++recorder->clients;
        }
        recorder->add("#" + std::to_string(number) + " init " + token + " automatic=" + (automatic ? "on" : "off") +
                      " flush=" + std::to_string(static_cast<int>(interval)));
        return std::make_shared<FakeClient>(recorder, number);
    };
}

// Wraps initWithToken and fails the calling test at once if the configuration could not be built.
derazidiro::MixPanelConfigurationRef config(const std::string& token, bool logging,
                                            std::optional<std::string> user = std::nullopt) {
    auto c = MixPanelBridgeConfiguration::initWithToken(token, logging, user);
    EXPECT_TRUE(c) << token;
    return c;
}

using Calls = std::vector<std::string>;

} // namespace

TEST(MixPanelBridgeConfiguration, BlankTokensFail) {
    // Tokens made only of blanks are rejected, including the multi-byte sequences in this list,
    // which the trimming treats as blank. Rejection happens whether or not an error out-parameter
    // is given.
    for (const char* token : {"", " ", " \n", "\t\r\n", "\xc2\xa0\xe3\x80\x80", "\xe2\x80\xa8"}) {
        SCOPED_TRACE(token);
        platform::ErrorRef error;
        EXPECT_FALSE(MixPanelBridgeConfiguration::initWithToken(token, true, "user", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "MixPanelBridge");
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->localizedDescription(), "Mixpanel token cannot be empty");
        EXPECT_FALSE(MixPanelBridgeConfiguration::initWithToken(token, true, "user")); // no out-parameter
    }
}

TEST(MixPanelBridgeConfiguration, TokenAndUserIdAreTrimmed) {
    struct Case {
        const char* token;
        std::optional<std::string> user;
        const char* expectedToken;
        std::optional<std::string> expectedUser;
    };
    // A user of only blanks trims to an empty string rather than to nullopt, and nullopt stays
    // nullopt. Bytes that are not UTF-8 are not trimmed.
    const Case cases[] = {
        {"abc", std::nullopt, "abc", std::nullopt},
        {"  abc\n", std::string("  id-1 \t"), "abc", std::string("id-1")},
        {"\xe3\x80\x80" "a b" "\xc2\xa0", std::string(" \n "), "a b", std::string("")},
        {"\xc2\x85tok\xe2\x80\x89", std::string(""), "tok", std::string("")},
        // Bytes that are not UTF-8 are not blanks.
        {"\xff tok", std::string("\xffid"), "\xff tok", std::string("\xffid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        platform::ErrorRef error;
        auto configuration = MixPanelBridgeConfiguration::initWithToken(c.token, false, c.user, &error);
        ASSERT_TRUE(configuration);
        EXPECT_FALSE(error);
        EXPECT_EQ(configuration->token(), c.expectedToken);
        EXPECT_EQ(configuration->userId(), c.expectedUser);
        EXPECT_FALSE(configuration->loggingEnabled());
    }
}

class MixPanelManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // recorder is declared before manager, so it already exists when the factory lambda capturing
    // it is built.
    MixPanelManager manager{fakeFactory(recorder)};
};

TEST_F(MixPanelManagerTest, FirstConfigurationInitialisesAppliesLoggingAndIdentifies) {
    EXPECT_FALSE(manager.configuration());
    EXPECT_FALSE(manager.isLoggingEnabled());
    auto c = config(" token-a ", true, " install-1 ");
    manager.configureWith(c);
    // The order is fixed: init with the trimmed token, then the logging flag, then identify with
    // the trimmed user.
    EXPECT_EQ(recorder->take(), (Calls{"#1 init token-a automatic=on flush=60", "#1 logging on", "#1 identify install-1"}));
    EXPECT_EQ(manager.configuration(), c);
    EXPECT_TRUE(manager.isLoggingEnabled());
}

// A token that is equal after trimming keeps client #1, and only what changed is sent. A new user
// triggers identify, and a changed flag triggers logging. A nullopt user sends nothing. A user of
// blanks trims to "", so it sends nothing either, though the stored configuration is still
// replaced.
TEST_F(MixPanelManagerTest, SameTokenKeepsTheClient) {
    manager.configureWith(config("token-a", true, "one"));
    recorder->take();
    manager.configureWith(config("  token-a\n", true, "two"));
    EXPECT_EQ(recorder->take(), (Calls{"#1 identify two"}));
    manager.configureWith(config("token-a", false, std::nullopt));
    EXPECT_EQ(recorder->take(), (Calls{"#1 logging off"}));
    manager.configureWith(config("token-a", false, "   "));
    EXPECT_EQ(recorder->take(), Calls{});
    EXPECT_EQ(manager.configuration()->userId(), std::optional<std::string>(""));
}

TEST_F(MixPanelManagerTest, NewTokenInitialisesAgainWithTheLoggingSetting) {
    manager.configureWith(config("token-a", true));
    recorder->take();
    // Same flag as before: a new client still has to be told.
    manager.configureWith(config("token-b", true, "u"));
    // A new client is told the logging flag even though it is unchanged, and later events go to
    // #2.
    EXPECT_EQ(recorder->take(), (Calls{"#2 init token-b automatic=on flush=60", "#2 logging on", "#2 identify u"}));
    manager.trackWithEvent("sync");
    EXPECT_EQ(recorder->take(), (Calls{"#2 track sync"}));
}

// One launch of several in a process ends: its client is gone (having written what it kept)
// before the next launch, which makes its own for its own home.
TEST_F(MixPanelManagerTest, AResetLetsTheClientGoAndTheNextConfigurationMakesItsOwn) {
    manager.configureWith(config("token-a", true));
    recorder->take();
    // reset makes no call on the client, only releases it. An event tracked afterwards, with no
    // configuration, is dropped, and the next configuration builds client #2.
    manager.reset();
    EXPECT_EQ(recorder->gone, 1) << "the client was let go";
    EXPECT_EQ(recorder->take(), Calls{});
    EXPECT_FALSE(manager.configuration());
    manager.trackWithEvent("sync");
    manager.configureWith(config("token-a", false));
    EXPECT_EQ(recorder->take(), (Calls{"#2 init token-a automatic=on flush=60", "#2 logging off"}));
}

TEST_F(MixPanelManagerTest, TrackingNeedsAConfigurationAndAName) {
    // Events sent before any configuration are dropped, not queued. Nothing but init and logging
    // shows up once a configuration arrives.
    manager.trackWithEvent("tapped_login");
    manager.configureWith(config("token-a", false));
    EXPECT_EQ(recorder->take(), (Calls{"#1 init token-a automatic=on flush=60", "#1 logging off"}));

    manager.trackWithEvent(" \n\t");
    manager.trackWithEvent("");
    manager.trackWithEvent("  SyncError \n", {{"errorMessage", " Too many "}, {"field", "STEPS"}});
    manager.trackWithEvent("survey-response", {});
    // Event names are trimmed, and names that are blank or empty are dropped. Property values keep
    // their spaces, and an empty property map adds nothing after the name.
    EXPECT_EQ(recorder->take(), (Calls{"#1 track SyncError errorMessage= Too many  field=STEPS", "#1 track survey-response"}));
}

TEST_F(MixPanelManagerTest, LoggingSwitchWaitsForAConfiguration) {
    // Switching logging before any configuration is ignored, and even the later configuration's
    // flag is what gets applied.
    manager.setLoggingEnabled(true);
    EXPECT_FALSE(manager.isLoggingEnabled());
    manager.configureWith(config("token-a", false));
    EXPECT_EQ(recorder->take(), (Calls{"#1 init token-a automatic=on flush=60", "#1 logging off"}));
    EXPECT_FALSE(manager.isLoggingEnabled());

    manager.setLoggingEnabled(true);
    manager.setLoggingEnabled(true);
    // A repeated identical switch reaches the client once.
    EXPECT_EQ(recorder->take(), (Calls{"#1 logging on"}));
    EXPECT_FALSE(manager.configuration()->loggingEnabled()); // the configuration is not changed
    // The configuration's own flag differs from the one last applied.
    manager.configureWith(config("token-a", false));
    // Because the last applied flag was on, reapplying a configuration whose own flag is off sends
    // "logging off" again.
    EXPECT_EQ(recorder->take(), (Calls{"#1 logging off"}));
}

TEST(MixPanelManagerThreads, EventDuringTheFirstConfigurationReachesTheNewClient) {
    auto recorder = std::make_shared<Recorder>();
    std::mutex m;
    std::condition_variable cv;
    bool inFactory = false, trackerCalling = false;
    auto inner = fakeFactory(recorder);
    // The factory blocks until the tracker thread is about to call trackWithEvent, and the tracker
    // waits until the factory has been entered. So the event is raised while configureWith is
    // still building the client. The 10 second limits keep a broken handshake from hanging the
    // test.
    MixPanelManager manager([&](const std::string& token, bool automatic, double interval) {
        std::unique_lock lock(m);
        inFactory = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return trackerCalling; });
        lock.unlock();
        return inner(token, automatic, interval);
    });
    std::thread configurer([&] { manager.configureWith(config("token-a", true, "install")); });
    std::thread tracker([&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return inFactory; });
        trackerCalling = true;
        cv.notify_all();
        lock.unlock();
        manager.trackWithEvent("first_remote_config");
    });
    configurer.join();
    tracker.join();
    // The event must be neither lost nor sent ahead of setup. It arrives on #1 after init, logging
    // and identify.
    EXPECT_EQ(recorder->take(), (Calls{"#1 init token-a automatic=on flush=60", "#1 logging on",
                                       "#1 identify install", "#1 track first_remote_config"}));
}

// Four threads each track 200 numbered events while the main thread configures with two different
// tokens. Events before the first configuration may be dropped, but delivered ones must keep
// per-thread order and reach only the latest client.
TEST(MixPanelManagerThreads, EventsKeepTheirOrderAcrossThreadsAndReconfiguration) {
    auto recorder = std::make_shared<Recorder>();
    MixPanelManager manager(fakeFactory(recorder));
    constexpr int kThreads = 4, kEvents = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEvents; ++i) manager.trackWithEvent("e", {{"t", std::to_string(t)}, {"i", std::to_string(i)}});
        });
    }
    go = true;
    manager.configureWith(config("token-a", true, "u1"));
    manager.configureWith(config("token-b", false, "u2"));
    for (auto& th : threads) th.join();
    manager.trackWithEvent("last");

    auto calls = recorder->take();
    std::map<int, int> lastIndex;
    int client = 0;
    for (const auto& call : calls) {
        // The client number is the text between '#' and the first space.
        int number = std::stoi(call.substr(1, call.find(' ') - 1));
        std::string body = call.substr(call.find(' ') + 1);
        // rfind at position 0 is a starts-with test. Init lines must number consecutively, and
        // every other line must belong to the client most recently created.
        if (body.rfind("init ", 0) == 0) {
            EXPECT_EQ(number, client + 1);
            client = number;
            continue;
        }
        EXPECT_EQ(number, client) << "a call reached a client other than the current one: " << call;
        if (body.rfind("track e ", 0) == 0) {
            // Searching with a leading space finds the t= and i= properties as separate words.
            auto iPos = body.find(" i=");
            auto tPos = body.find(" t=");
            int i = std::stoi(body.substr(iPos + 3));
            int t = std::stoi(body.substr(tPos + 3));
            auto it = lastIndex.find(t);
            if (it != lastIndex.end()) {
                // Within one thread, the delivered event indices must strictly increase, even when
                // some events were dropped.
                EXPECT_GT(i, it->second) << call;
            }
            lastIndex[t] = i;
        }
    }
    EXPECT_EQ(client, 2);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "#2 track last");
}

TEST(MixPanelManagerThreads, SharedManagerIsOnePerProcess) {
    std::vector<MixPanelManager*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads request the shared manager at once, and all must get the same address.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &MixPanelManager::shared(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // None of these tests configures the shared manager, so it must still have no configuration.
    EXPECT_FALSE(MixPanelManager::shared().configuration());
}
