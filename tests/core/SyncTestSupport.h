// What the sync-engine suites share: a temporary home, the local Fitbit Web API with a signed-in
// credential, a sync manager with an authorised Health store, and log capture; plus the helpers
// that drive one sync request and read back what the store holds.
#pragma once

#include "TestDates.h"
#include "core/FitbitApiHelper.h"
#include "core/HealthKitAPI.h"
#include "core/Sync.h"
#include "core/SyncManager.h"

#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace derazidiro::synctest {

// The suites use these names unqualified, through `using namespace synctest`.
using platform::Date;
using platform::ErrorRef;
using namespace platform::health;

// One report of a sync request, and whether it came on the main thread.
struct Report {
    SyncResultRef result;
    bool onMain = false;
};

using testdates::local;

inline SyncRequest request(FitbitTimeSeriesType type, std::optional<Date> start,
                           std::optional<Date> end) {
    SyncRequest r;
    r.setType(type);
    r.setStartDate(start);
    r.setEndDate(end);
    return r;
}

// Log lines of the test, as the log makes them, from construction to destruction.
class LogCapture {
public:
    LogCapture() {
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setCapture({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    bool contains(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    std::vector<std::string> startingWith(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    long count(const std::string& prefix) { return static_cast<long>(startingWith(prefix).size()); }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SyncFixture : public ::testing::Test {
protected:
    // Days of data the simulator holds, ending on 2024-03-20.
    virtual int simDays() const { return 60; }
    // How long one sync request may take before run() gives up on its completion.
    virtual double runTimeout() const { return 60; }
    // Most entries the simulator serves a list page (0: as many as asked for).
    virtual int simPageCap() const { return 0; }
    // The device's zone, set before any thread of the test starts.
    virtual std::string zone() const { return "Europe/Berlin"; }

    void SetUp() override {
        platform::RunLoop::main().drain();
        std::string tmpl = testing_support::temporaryPattern("sync-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        ::setenv("TZ", zone().c_str(), 1);
        fitbitsim::Options options;
        options.days = simDays();
        options.lastDay = "2024-03-20";
        options.rateLimit = false;
        options.pageCap = simPageCap();
        sim_ = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim_->start());
        useApi(sim_->baseUrl());
        signIn(sim_->issueToken());

        defaults_ = std::make_unique<platform::DefaultsStore>(dir_ + "/defaults.json");
        manager_ = std::make_shared<SyncManager>(*defaults_);
        HealthStore::setAuthorizationAnswer(AuthorizationAnswer::Allow);
        health_ = std::make_shared<HealthKitAPI>(HealthStore::make());
        manager_->setHealthKitAPI(health_);
        bool done = false;
        health_->requestAccessWithCompletion([&](bool, ErrorRef) { done = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 30));
        sim_->clearRequests();
        log_ = std::make_unique<LogCapture>();
    }

    void TearDown() override {
        log_.reset();
        platform::Log::clearSecrets();
        HealthStore::setAuthorizationAnswer(std::nullopt);
        if (sim_) sim_->stop();
        manager_.reset();
        health_.reset();
        ::unsetenv("DERAZIDIRO_FITBIT_API_BASE");
        ::unsetenv("TZ");
        platform::Clock::useSystem();
        platform::Home::reset();
        if (!dir_.empty()) testing_support::removeTree(dir_);
    }

    static void useApi(const std::string& base) { ::setenv("DERAZIDIRO_FITBIT_API_BASE", base.c_str(), 1); }

    void signIn(const std::string& token) {
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(token, "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));
    }

    // Answers every request under the path with this body (and status, when given).
    void serve(const std::string& pathPrefix, const std::string& body, int status = 0) {
        fitbitsim::Fault fault;
        fault.status = status;
        if (!body.empty()) {
            fault.body = fitbitsim::Fault::Body::Custom;
            fault.customBody = body;
        }
        sim_->setFault(pathPrefix, fault);
    }

    // Runs one request; returns the reports. Checks the completion comes once, after every report.
    std::vector<Report> run(const SyncRequest& r) {
        auto reports = std::make_shared<std::vector<Report>>();
        auto mutex = std::make_shared<std::mutex>();
        auto completions = std::make_shared<std::atomic<int>>(0);
        auto reportsAtCompletion = std::make_shared<std::atomic<int>>(-1);
        auto lockFreeAtCompletion = std::make_shared<std::atomic<bool>>(false);
        manager_->sync(
            r,
            [=](SyncResultRef result) {
                std::lock_guard lock(*mutex);
                reports->push_back({result, platform::isMainThread()});
            },
            [=] {
                lockFreeAtCompletion->store(tableLockIsFree());
                std::lock_guard lock(*mutex);
                reportsAtCompletion->store(static_cast<int>(reports->size()));
                completions->fetch_add(1);
            });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return completions->load() > 0; }, runTimeout()));
        // Nothing may arrive after the completion.
        platform::RunLoop::main().runUntil([] { return false; }, 0.05);
        std::lock_guard lock(*mutex);
        EXPECT_EQ(completions->load(), 1);
        EXPECT_EQ(reportsAtCompletion->load(), static_cast<int>(reports->size()));
        // The completion reaches the screens, which take locks of their own.
        EXPECT_TRUE(lockFreeAtCompletion->load()) << "the completion ran under the field table's lock";
        EXPECT_FALSE(manager_->syncing());
        return *reports;
    }

    // Whether another thread can take the field table's lock: not while the calling thread holds
    // it (the lock is recursive, so the caller cannot ask itself); a moment's hold by another
    // thread is waited out.
    static bool tableLockIsFree() {
        bool taken = false;
        std::thread other([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!taken && std::chrono::steady_clock::now() < deadline) {
                if (fieldTableMutex().try_lock()) {
                    fieldTableMutex().unlock();
                    taken = true;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        other.join();
        return taken;
    }

    // Everything the store holds of a type, in the store's order.
    std::vector<HealthObjectRef> stored(const ObjectType& type) {
        // The answer arrives on the store's queue.
        auto out = std::make_shared<std::vector<HealthObjectRef>>();
        platform::Semaphore answered;
        health_->healthStore()->querySamples(type, std::nullopt,
                                             [out, &answered](std::vector<HealthObjectRef> s, ErrorRef) {
                                                 *out = std::move(s);
                                                 answered.signal();
                                             });
        EXPECT_TRUE(answered.waitFor(30));
        return *out;
    }

    // The samples of a type that are a T, oldest start first.
    template <class T>
    std::vector<std::shared_ptr<const T>> storedAs(const ObjectType& type) {
        std::vector<std::shared_ptr<const T>> out;
        for (const auto& o : stored(type))
            if (auto t = std::dynamic_pointer_cast<const T>(o)) out.push_back(t);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->startDate() < b->startDate(); });
        return out;
    }

    // Deletes what the predicate matches; false when the store did not answer in time.
    bool removeAll(const ObjectType& type, SamplePredicate predicate) {
        platform::Semaphore done;
        health_->healthStore()->deleteObjectsOfType(type, std::move(predicate),
                                                    [&done](auto&&...) { done.signal(); });
        return done.waitFor(30);
    }

    FieldStateRef field(const std::string& name) { return manager_->fields().at(name); }
    bool fieldsStored() { return platform::DefaultsStore(dir_ + "/defaults.json").objectForKey(kFieldsKey).has_value(); }

    std::string dir_;
    std::unique_ptr<fitbitsim::Server> sim_;
    std::unique_ptr<platform::DefaultsStore> defaults_;
    std::shared_ptr<SyncManager> manager_;
    std::shared_ptr<HealthKitAPI> health_;
    std::unique_ptr<LogCapture> log_;
};

} // namespace derazidiro::synctest
