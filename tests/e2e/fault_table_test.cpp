// The Web API's faults as a person at the home screen meets them. Each fault the local Fitbit
// Web API can make, on the route of each kind of data: the screen says what the Part's message
// says, Health holds nothing a clean sync would not have written (no doubled or half days),
// and once the fault is gone a sync leaves Health exactly as a clean sync does.
#include "app/signin/SignIn.h"
#include "app/delegate/AppDelegate.h"
#include "app/home/lmrHomeViewController.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/LocationManager.h"
#include "platform/services/RemoteConfig.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Font.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace derazidiro {
namespace {

// ---- What Health holds ----

struct Sample {
    platform::Date start, end;
    std::string line; // type and what it holds, when; without the object's own id
};

// How the app writes a kind: a day at a time (series, weigh-ins, a day's workouts), or a night
// at a time (its samples overlap or touch one another).
enum class Unit { Day, Night };

// The samples of the store in whole units, by a key naming the unit; each unit's lines sorted.
using Units = std::map<std::string, std::vector<std::string>>;

std::vector<Sample> storeSamples() {
    std::vector<Sample> out;
    auto health = HealthKitAPI::sharedInstance();
    for (const auto& type : health->dataTypesToWrite()) {
        platform::Semaphore answered; // the store answers on its own queue
        health->healthStore()->querySamples(type, std::nullopt,
                                            [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                                                for (const auto& s : samples) {
                                                    if (!s) continue;
                                                    std::string text = s->description();
                                                    if (auto at = text.find(s->uuid()); at != std::string::npos)
                                                        text.erase(at, s->uuid().size());
                                                    out.push_back({s->startDate(), s->endDate(), type.identifier() + " " + text});
                                                }
                                                answered.signal();
                                            });
        EXPECT_TRUE(answered.waitFor(60));
    }
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) {
        return a.start != b.start ? a.start < b.start : a.line < b.line;
    });
    return out;
}

Units unitsOf(const std::vector<Sample>& samples, Unit unit) {
    Units units;
    const platform::DateFormatter day("yyyy-MM-dd");
    std::string night;
    std::optional<platform::Date> nightEnd;
    for (const auto& s : samples) { // in start order
        std::string key;
        if (unit == Unit::Day) {
            key = day.stringFromDate(s.start);
        } else {
            if (!nightEnd || nightEnd->timeIntervalSinceDate(s.start) < 0) {
                night = s.start.description();
                nightEnd = s.end;
            }
            if (s.end > *nightEnd) nightEnd = s.end;
            key = night;
        }
        units[key].push_back(s.line);
    }
    for (auto& [key, lines] : units) std::sort(lines.begin(), lines.end());
    return units;
}

std::vector<std::string> linesOf(const std::vector<Sample>& samples) {
    std::vector<std::string> lines;
    for (const auto& s : samples) lines.push_back(s.line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---- The phone ----

// The app freshly installed on a phone of its own (home folder, keychain, settings, Health
// store), signed in to the local Web API, one field switched on, the home screen in front.
// It synced once long ago, so a failure's message stays on the screen after the run.
class Phone {
public:
    Phone(fitbitsim::Server& sim, const std::string& field) {
        std::string tmpl = testing_support::temporaryPattern("e2e-fault-table");
        if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
        home_ = tmpl;
        platform::Home::setPath(home_);
        platform::RunLoop::main();
        platform::Clock::useSystem();
        platform::ui::Application::resetShared();
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::services::LocationManager::reset();
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        cancelFitbitSignIn();
        window_ = std::make_shared<platform::ui::Window>();
        window_->makeKeyAndVisible();

        AppServices services;
        platform::services::RemoteConfigOptions rc;
        rc.sourceURL = "file://" + home_ + "/remote.json"; // absent: the in-app defaults hold
        services.remoteConfig = platform::services::RemoteConfig::create(rc);
        services.analytics = platform::services::AppAnalytics::create({home_ + "/Library/Analytics", ""});
        delegate_ = std::make_shared<AppDelegate>(services);
        delegate_->setRemoteConfig();
        services.remoteConfig->waitUntilIdle();
        platform::ui::Application::shared().setDelegate(delegate_);

        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim.issueToken(), "Bearer");
        platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier);
        auto manager = SyncManager::sharedInstance();
        for (const auto& [name, record] : manager->fields()) record->setEnabled(name == field);
        manager->saveFields();
        manager->saveLastSynced(platform::Clock::now().dateByAddingTimeInterval(-200 * 86400.0));

        home = std::make_shared<lmrHomeViewController>();
        tabs_ = std::make_shared<platform::ui::TabBarController>();
        tabs_->setViewControllers({home, std::make_shared<platform::ui::ViewController>()});
        window_->setRootViewController(tabs_);
        driver.settle();
    }

    ~Phone() {
        driver.settle();
        driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60);
        home.reset();
        tabs_.reset();
        platform::ui::Application::shared().setDelegate(nullptr);
        delegate_.reset();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        platform::services::LocationManager::reset();
        platform::Log::clearSecrets();
        window_.reset();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().drain();
        platform::ui::FontManager::reset();
        platform::Home::reset();
        ::testing_support::removeTree(home_);
    }

    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // The person taps Sync and waits until the run has ended; false (with the failure
    // recorded) when it could not be tapped or the run did not end.
    bool sync() {
        if (!driver.tap(kSyncButtonTitle)) {
            ADD_FAILURE() << "Sync cannot be tapped: " << driver.lastError() << "\n" << driver.screenText();
            return false;
        }
        if (!driver.waitUntil([&] { return !home->syncing && !home->isRunPending(); }, 120) ||
            !driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60)) {
            ADD_FAILURE() << "the sync did not end\n" << driver.screenText();
            return false;
        }
        driver.settle();
        return true;
    }

    platform::ui::Driver driver;
    std::shared_ptr<lmrHomeViewController> home;

private:
    std::string home_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<platform::ui::TabBarController> tabs_;
};

// ---- The table ----

// A kind of data as the person switches it on, and the route its data comes from.
struct Kind {
    const char* field;
    const char* route;          // the simulator's path prefix for its data
    const char* enumeratorName; // how the support message names it
    // Answers the route gives normally before the fault, from what a clean sync wrote: the
    // fault hits the middle of a kind that reads several windows or pages.
    std::function<int(const std::vector<Sample>& clean)> answersBefore;
    bool paged; // a list with next-page links
    Unit unit;
};

// What the screen shows beside the message.
enum class Shows {
    Message,         // the message alone
    MessageWithHelp, // the FAQ button too, titled with the message
    RateLimit,       // the retry time on the FAQ button and the "Partial data synced!" alert
};

struct Row {
    std::string name;
    fitbitsim::Fault fault;
    std::string message; // the progress label; "%@" stands for the kind's enumerator name
    Shows shows;

    bool listsOnly() const { return fault.next || fault.repeatNext; }
    // A late answer is cut off by a deadline of a few seconds instead of the default five
    // minutes (still far beyond what any other answer on loopback takes).
    bool late() const { return fault.delaySeconds > 0; }
};

fitbitsim::Fault withStatus(int status, fitbitsim::Fields headers = {}) {
    fitbitsim::Fault f;
    f.status = status;
    f.headers = std::move(headers);
    return f;
}

fitbitsim::Fault withBody(fitbitsim::Fault::Body body, std::string custom = {}) {
    fitbitsim::Fault f;
    f.body = body;
    f.customBody = std::move(custom);
    return f;
}

constexpr const char* kContactSupport = "Issue. Tap to contact support. Try disabling %@ and syncing again";

std::vector<Row> rows(const std::string& foreignBase) {
    fitbitsim::Fault late;
    late.delaySeconds = 8;
    fitbitsim::Fault dropped;
    dropped.dropConnection = true;
    fitbitsim::Fault foreign;
    foreign.next = foreignBase + "/1/user/-/activities/list.json?offset=5&limit=25&sort=desc&beforeDate=2030-01-01";
    fitbitsim::Fault repeating;
    repeating.repeatNext = true;

    return {
        {"401", withStatus(401), "Please logout. Login again.", Shows::Message},
        {"403", withStatus(403), "Fitbit field access required.", Shows::Message},
        {"429", withStatus(429), "Partial Sync Completed", Shows::RateLimit},
        {"429 with x-gateway-error", withStatus(429, {{"x-gateway-error", "ABOVE_RATE_LIMIT"}}), "Partial Sync Completed",
         Shows::RateLimit},
        {"500", withStatus(500), "Unknown error 500. Tap for FAQ.", Shows::MessageWithHelp},
        {"504", withStatus(504), "Gateway timeout. Try again.", Shows::Message},
        {"time-out", late, "Issue. Check your internet connection. -1001", Shows::Message},
        {"dropped connection", dropped, "Issue. Check your internet connection. -1005", Shows::Message},
        {"body not JSON", withBody(fitbitsim::Fault::Body::NonJson), kContactSupport, Shows::MessageWithHelp},
        {"invalid UTF-8", withBody(fitbitsim::Fault::Body::InvalidUtf8), kContactSupport, Shows::MessageWithHelp},
        {"empty body", withBody(fitbitsim::Fault::Body::Custom, ""), kContactSupport, Shows::MessageWithHelp},
        {"foreign next", foreign, kContactSupport, Shows::MessageWithHelp},
        {"repeating next", repeating, kContactSupport, Shows::MessageWithHelp},
    };
}

std::string replaced(std::string text, const std::string& with) {
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, with);
    return text;
}

class FaultTable : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        fitbitsim::Options options;
        options.days = 30;
        options.rateLimit = false;
        options.pageCap = 1; // lists come one entry a page
        // One account for the whole table: the reference run and every row see the same days,
        // also when the table runs across midnight.
        const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        options.clock = [started] { return started; };
        sim = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim->start());
        elsewhere = std::make_unique<fitbitsim::Server>();
        ASSERT_TRUE(elsewhere->start());
        ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim->baseUrl().c_str(), 1);
        ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/oauth2/authorize").c_str(), 1);
    }
    void TearDown() override {
        sim->stop();
        elsewhere->stop();
        for (const char* v : {"TZ", "DERAZIDIRO_FITBIT_API_BASE", "DERAZIDIRO_FITBIT_AUTHORIZE_URL",
                              "DERAZIDIRO_FITBIT_API_TIMEOUT"})
            ::unsetenv(v);
    }

    // What a clean sync of the kind leaves in Health.
    std::vector<Sample> cleanRun(const Kind& kind) {
        Phone phone(*sim, kind.field);
        if (!phone.sync()) return {};
        EXPECT_EQ(phone.driver.alertTitle(), std::optional<std::string>(hometext::kSyncCompleted)) << phone.driver.screenText();
        return storeSamples();
    }

    void runTable(const Kind& kind) {
        const auto clean = cleanRun(kind);
        ASSERT_FALSE(clean.empty());
        const Units cleanUnits = unitsOf(clean, kind.unit);
        for (const auto& row : rows(elsewhere->baseUrl())) {
            if (row.listsOnly() && !kind.paged) continue;
            SCOPED_TRACE("row: " + row.name + " on " + kind.field);
            runRow(kind, row, clean, cleanUnits);
            sim->clearFaults();
            ::unsetenv("DERAZIDIRO_FITBIT_API_TIMEOUT");
        }
    }

    void runRow(const Kind& kind, const Row& row, const std::vector<Sample>& clean, const Units& cleanUnits) {
        Phone phone(*sim, kind.field);
        auto& driver = phone.driver;
        auto fault = row.fault;
        fault.after = kind.answersBefore(clean);
        sim->setFault(kind.route, fault);
        if (row.late()) ::setenv("DERAZIDIRO_FITBIT_API_TIMEOUT", "3", 1);
        const bool ended = phone.sync();
        ::unsetenv("DERAZIDIRO_FITBIT_API_TIMEOUT");
        sim->clearFaults();
        if (!ended) return;

        // What the person reads.
        const std::string message = replaced(row.message, kind.enumeratorName);
        EXPECT_EQ(phone.home->progressLabel->text, message) << driver.screenText();
        if (row.shows == Shows::RateLimit) {
            EXPECT_FALSE(phone.home->errorFAQButton->hidden);
            EXPECT_EQ(phone.home->errorFAQButton->title.rfind("Try Again @ ", 0), 0u) << phone.home->errorFAQButton->title;
            EXPECT_EQ(driver.alertTitle(), std::optional<std::string>("Partial data synced!")) << driver.screenText();
        } else {
            const bool help = row.shows == Shows::MessageWithHelp;
            EXPECT_EQ(phone.home->errorFAQButton->hidden, !help);
            if (help) {
                EXPECT_EQ(phone.home->errorFAQButton->title, message);
            }
            EXPECT_FALSE(driver.alertTitle()) << driver.screenText();
        }
        if (driver.alertTitle()) driver.answerAlert("OK");
        EXPECT_TRUE(phone.home->syncBtn->userInteractionEnabled);
        EXPECT_TRUE(elsewhere->requests().empty()) << "a request went to another host";

        expectCleanOnceTheFaultIsGone(phone, kind, clean, cleanUnits);
    }

    // Nothing written wrongly: every day or night in Health is one a clean sync writes, whole
    // and once. Then, the fault gone, the next sync completes and Health is as after a clean sync.
    void expectCleanOnceTheFaultIsGone(Phone& phone, const Kind& kind, const std::vector<Sample>& clean,
                                       const Units& cleanUnits) {
        const Units units = unitsOf(storeSamples(), kind.unit);
        for (const auto& [key, lines] : units) {
            auto it = cleanUnits.find(key);
            if (it == cleanUnits.end()) {
                ADD_FAILURE() << key << " is in Health, but a clean sync writes nothing there";
                continue;
            }
            EXPECT_EQ(lines, it->second) << key << " is not as a clean sync writes it";
        }
        if (!phone.sync()) return;
        auto& driver = phone.driver;
        EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(hometext::kSyncCompleted)) << driver.screenText();
        if (driver.alertTitle()) driver.answerAlert("OK");
        EXPECT_EQ(linesOf(storeSamples()), linesOf(clean));
    }

    std::unique_ptr<fitbitsim::Server> sim;
    std::unique_ptr<fitbitsim::Server> elsewhere; // a host that is not the Web API
};

int none(const std::vector<Sample>&) { return 0; }
int one(const std::vector<Sample>&) { return 1; }

// The list comes one workout a page, newest first: the answers before the page that holds the
// older of two workouts of one day, so that a fault there leaves that day read in part.
int answersBeforeASplitDay(const std::vector<Sample>& clean) {
    const platform::DateFormatter day("yyyy-MM-dd");
    for (size_t i = clean.size(); i-- > 1;)
        if (day.stringFromDate(clean[i].start) == day.stringFromDate(clean[i - 1].start))
            return static_cast<int>(clean.size() - i);
    ADD_FAILURE() << "no day with two workouts";
    return 1;
}

TEST_F(FaultTable, DailySeries) {
    runTable({"Steps", "/1/user/-/activities/steps", "TIME_SERIES_ACTIVITY_STEPS", none, false, Unit::Day});
}

TEST_F(FaultTable, WeightLog) {
    // 30 days of weigh-ins are two windows: the second one meets the fault.
    runTable({"Weight", "/1/user/-/body/log/weight", "TIME_SERIES_BODY_WEIGHT", one, false, Unit::Day});
}

TEST_F(FaultTable, SleepList) {
    runTable({"Sleep Stages", "/1.2/user/-/sleep/list.json", "TIME_SERIES_SLEEP_TIME_IN_BED", one, true, Unit::Night});
}

TEST_F(FaultTable, ActivityList) {
    runTable({"Workouts", "/1/user/-/activities/list.json", "ACTIVITIES", answersBeforeASplitDay, true, Unit::Day});
}

// Faults off the data routes: the profile request before any window, and the Health store
// itself (a file that is no database, a full disk, a write it refuses). Each says what the
// person must know and leaves Health as a clean sync does once it is gone.
TEST_F(FaultTable, ProfileAndHealthStore) {
    const Kind kind{"Steps", "/1/user/-/activities/steps", "TIME_SERIES_ACTIVITY_STEPS", none, false, Unit::Day};
    const auto clean = cleanRun(kind);
    ASSERT_FALSE(clean.empty());
    const Units cleanUnits = unitsOf(clean, kind.unit);
    auto store = [] { return HealthKitAPI::sharedInstance()->healthStore(); };
    struct SideRow {
        std::string name;
        std::function<void()> make;
        std::function<void()> clear;
        std::string message;
        Shows shows;
    };
    const SideRow sideRows[] = {
        {"profile 500",
         [&] {
             fitbitsim::Fault broken;
             broken.status = 500;
             sim->setFault("/1/user/-/profile.json", broken);
         },
         [&] { sim->clearFaults(); }, "Error getting Fitbit profile.  Cannot sync. (Fitbit answered HTTP 500)",
         Shows::Message},
        {"store that is no database",
         [&] {
             ASSERT_TRUE(platform::makeDirectories(platform::Home::health()));
             ASSERT_TRUE(platform::writeFileAtomically(platform::Home::health() + "/health.sqlite",
                                                       std::string(8192, 'x'), 0600));
         },
         [&] { std::filesystem::remove(platform::Home::health() + "/health.sqlite"); },
         "The Health store cannot be used: file is not a database. Cannot sync.", Shows::Message},
        {"full disk", [&] { store()->setDiskFull(true); }, [&] { store()->setDiskFull(false); },
         "The Health store cannot be used: database or disk is full. Cannot sync.", Shows::Message},
        {"refused write",
         [&] {
             store()->injectFailure(platform::health::HealthStore::Operation::Save,
                                    platform::health::errorcode::kAuthorizationDenied);
         },
         [&] { store()->clearInjectedFaults(); }, "Please authorize. Tap for more info.", Shows::MessageWithHelp},
    };
    for (const auto& row : sideRows) {
        SCOPED_TRACE("row: " + row.name);
        Phone phone(*sim, kind.field);
        auto& driver = phone.driver;
        row.make();
        const bool ended = phone.sync();
        row.clear();
        if (!ended) continue;

        EXPECT_EQ(phone.home->progressLabel->text, row.message) << driver.screenText();
        const bool help = row.shows == Shows::MessageWithHelp;
        EXPECT_EQ(phone.home->errorFAQButton->hidden, !help) << driver.screenText();
        if (help) {
            EXPECT_EQ(phone.home->errorFAQButton->title, row.message);
        }
        EXPECT_FALSE(driver.alertTitle()) << driver.screenText();
        if (driver.alertTitle()) driver.answerAlert("OK");
        EXPECT_TRUE(phone.home->syncBtn->userInteractionEnabled);
        expectCleanOnceTheFaultIsGone(phone, kind, clean, cleanUnits);
    }
}

} // namespace
} // namespace derazidiro
