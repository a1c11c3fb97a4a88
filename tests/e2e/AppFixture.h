#pragma once
// The whole app in this process, used as a person would: launched on a temporary home folder
// against the local Fitbit Web API (fitbit-sim), writing a real Health store file, with its
// cloud records going to dynalite under the Cognito stand-in when dynalite is installed.
// Builds on the start-up fixture of the app's suite (one process, one launch at a time).
#include "StartupFixture.h"

#include "app/signin/SignIn.h"
#include "app/main/Storyboards.h"
#include "app/cloud/CloudRecords.h"
#include "app/cloud/DbRecord.h"
#include "app/fields/lmrFieldsViewController.h"
#include "app/home/lmrHomeViewController.h"
#include "core/FieldState.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/CloudTables.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Time.h"
#include "tests/platform/services/CognitoStandIn.h"
#include "tests/platform/services/DynaliteServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include "tests/TemporaryFolder.h"

namespace derazidiro::testing {

class AppTest : public StartupTest {
protected:
    static constexpr int kDays = 40;

    void SetUp() override {
        StartupTest::SetUp();
        // The person's clock: the Web API's days end today (UTC, as the simulator counts).
        platform::Clock::useSystem();
        ::setenv("TZ", "UTC", 1);
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "1", 1);
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        cancelFitbitSignIn();
        fitbitsim::Options options;
        options.days = kDays;
        startSim(options);
        startCloud();
    }

    void TearDown() override {
        platform::ui::Driver().waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 120);
        StartupTest::TearDown();
        HealthKitAPI::resetSharedInstance();
        platform::services::DynamoDBClient::resetDefault();
        if (sim) sim->stop();
        cancelFitbitSignIn();
        platform::health::HealthStore::setAuthorizationAnswer(std::nullopt);
        platform::Log::clearSecrets();
        for (const char* v : {"TZ", "DERAZIDIRO_BROWSER_LOADS_PAGES", "DERAZIDIRO_FITBIT_API_BASE",
                              "DERAZIDIRO_FITBIT_AUTHORIZE_URL", "DERAZIDIRO_COGNITO_IDENTITYPOOLID"})
            ::unsetenv(v);
        platform::Config::reload();
        for (const auto& dir : otherHomes_) ::testing_support::removeTree(dir);
    }

    // A local Web API (replacing the one running), without its hourly limit, and the app
    // pointed at it.
    void startSim(fitbitsim::Options options) {
        if (sim) sim->stop();
        options.rateLimit = false;
        // A test compares what runs at different moments wrote: its account keeps the day the
        // test started on, also when the test runs across midnight.
        if (options.lastDay.empty() && !options.clock) {
            const double started =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            options.clock = [started] { return started; };
        }
        sim = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim->start());
        ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim->baseUrl().c_str(), 1);
        ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/oauth2/authorize").c_str(), 1);
        platform::Config::reload();
    }

    // ---- cloud records ----
    void startCloud() {
        if (!dynalite_.start()) {
            if (testing_support::DynaliteServer::required()) FAIL() << dynalite_.why();
            return; // the records' failures are only logged; the scenarios check them when it runs
        }
        cloud = true;
        ::setenv("DERAZIDIRO_COGNITO_ENDPOINT", cognito_.endpoint().c_str(), 1);
        ::setenv("DERAZIDIRO_DYNAMODB_ENDPOINT", dynalite_.endpoint().c_str(), 1);
        ::setenv("DERAZIDIRO_COGNITO_IDENTITYPOOLID", "us-east-1:e2e-pool", 1);
        CloudRecords::configureCloudCredentials();
        for (const char* table : {"devices", "profiles"}) createTable(std::string(kCloudTablePrefix) + table, false);
        for (const char* table : {"devices_history", "profiles_history"})
            createTable(std::string(kCloudTablePrefix) + table, true);
    }
    nlohmann::json cloudCall(const std::string& operation, nlohmann::json request) {
        auto done = std::make_shared<std::promise<nlohmann::json>>();
        auto future = done->get_future();
        platform::services::DynamoDBClient::defaultClient()->call(
            operation, std::move(request), [done](nlohmann::json answer, platform::ErrorRef error) {
                done->set_value(error ? nlohmann::json() : std::move(answer));
            });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return nullptr;
        return future.get();
    }
    void createTable(const std::string& name, bool ranged) {
        nlohmann::json schema = nlohmann::json::array({{{"AttributeName", "deviceId"}, {"KeyType", "HASH"}}});
        nlohmann::json definitions = nlohmann::json::array({{{"AttributeName", "deviceId"}, {"AttributeType", "S"}}});
        if (ranged) {
            schema.push_back({{"AttributeName", "timeStamp"}, {"KeyType", "RANGE"}});
            definitions.push_back({{"AttributeName", "timeStamp"}, {"AttributeType", "N"}});
        }
        ASSERT_TRUE(cloudCall("CreateTable", {{"TableName", name},
                                              {"KeySchema", schema},
                                              {"AttributeDefinitions", definitions},
                                              {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}})
                        .is_object())
            << name;
    }
    // The item of this device in a table ("devices", "profiles"), once it is there.
    nlohmann::json cloudItem(const std::string& table) {
        if (!cloud || !delegate || !delegate->uniqueDeviceIdentifier()) return nullptr;
        const std::string device = *delegate->uniqueDeviceIdentifier();
        nlohmann::json item;
        platform::ui::Driver().waitUntil(
            [&] {
                auto answer = cloudCall("GetItem", {{"TableName", std::string(kCloudTablePrefix) + table},
                                                    {"Key", {{"deviceId", {{"S", device}}}}}});
                item = answer.is_object() ? answer.value("Item", nlohmann::json()) : nlohmann::json();
                return !item.is_null();
            },
            60);
        return item;
    }

    // ---- launches ----
    // The readiness gate's ticks in virtual time, until `through` holds; then the person's
    // clock runs on.
    bool passGate(const std::function<bool()>& through) {
        platform::Clock::setFixed(platform::Clock::now());
        const bool passed = platform::ui::Driver().waitUntil([&] {
            tick();
            return through();
        }, 60);
        platform::Clock::useSystem();
        return passed;
    }
    // Lets the readiness gate tick until the main screen (the home tab) is up.
    bool reachHome() {
        settleServices();
        platform::ui::Driver driver;
        return passGate([&] {
            return driver.find(kSyncButtonTitle).has_value() && !delegate->isOnboardingInProgress() &&
                   driver.find(kHomeTabTitle).has_value();
        });
    }
    lmrHomeViewController& home() {
        auto tabs = delegate->window()->rootViewController();
        auto screen = std::dynamic_pointer_cast<lmrHomeViewController>(tabs->children().at(0));
        EXPECT_TRUE(screen);
        return *screen;
    }

    // A first launch that offers the onboarding: sign in through the Web API's authorisation
    // page, every field on, Health allowed, tracking allowed, "Sync Now"; the home screen's run
    // starts behind the "First Sync" alert, which is answered.
    void onboardAndSyncNow(const std::string& remoteValues = "") {
        activatedEarlier(R"({"onboardingShow": 1, "attPrompt": 1, "setupTimeout": "1")" + remoteValues + "}");
        launch();
        settleServices();
        platform::ui::Driver driver;
        ASSERT_TRUE(passGate([&] { return delegate->isOnboardingInProgress(); })) << driver.screenText();
        ASSERT_TRUE(driver.waitFor("Log In", 30)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Log In")) << driver.lastError();
        ASSERT_TRUE(driver.waitFor("Step 2: Select Fields", 60)) << driver.screenText();
        for (const auto& name : fieldNames())
            ASSERT_TRUE(driver.setSwitch(shownFieldName(name), true)) << shownFieldName(name) << driver.screenText();
        ASSERT_TRUE(driver.tap("Continue"));
        ASSERT_TRUE(driver.waitFor("Step 3: Allow Permissions", 30)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Allow Access"));
        ASSERT_TRUE(driver.waitFor("Last Step!", 60)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Allow"));
        if (driver.alertTitle()) {
            ASSERT_TRUE(driver.answerAlert("Allow"));
        }
        ASSERT_TRUE(driver.waitFor("Ready to sync?", 30)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Sync Now"));
        ASSERT_TRUE(driver.waitFor(hometext::kFirstSync, 60)) << driver.screenText();
        ASSERT_TRUE(driver.answerAlert(hometext::kOK));
        ASSERT_FALSE(delegate->isOnboardingInProgress());
    }
    // The same, up to the end of the run: "Sync Completed", closed.
    void firstLaunchThroughOnboarding(const std::string& remoteValues = "") {
        ASSERT_NO_FATAL_FAILURE(onboardAndSyncNow(remoteValues));
        platform::ui::Driver driver;
        ASSERT_TRUE(driver.waitFor(hometext::kSyncCompleted, 240)) << driver.screenText();
        ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    }
    // Waits until the home screen's run has ended and its loop is gone.
    bool waitForRunEnd() {
        platform::ui::Driver driver;
        const bool ended = driver.waitUntil([&] { return !home().syncing && !home().isRunPending(); }, 240);
        return driver.waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 60) && ended;
    }

    // Signs in on the home screen through the in-app browser and the authorisation page.
    void signInOnHome() {
        platform::ui::Driver driver;
        ASSERT_TRUE(driver.tap(kLoginButtonTitle)) << driver.lastError() << driver.screenText();
        ASSERT_TRUE(driver.waitUntil([&] {
            return !std::dynamic_pointer_cast<platform::ui::InAppBrowser>(driver.topViewController()) &&
                   home().syncBtn->userInteractionEnabled;
        }, 60)) << driver.screenText();
    }

    // Taps Sync on the home screen and waits until the run has ended, answering the "First
    // Sync" alert on the way. Answers whether it ended with "Sync Completed" (then closed).
    bool syncOnHome() {
        platform::ui::Driver driver;
        if (!driver.tap(kSyncButtonTitle)) {
            ADD_FAILURE() << driver.lastError() << driver.screenText();
            return false;
        }
        if (!SyncManager::sharedInstance()->lastSynced()) {
            EXPECT_TRUE(driver.waitFor(hometext::kFirstSync, 60)) << driver.screenText();
            driver.answerAlert(hometext::kOK);
        }
        EXPECT_TRUE(waitForRunEnd()) << driver.screenText();
        if (driver.alertTitle() != std::optional<std::string>(hometext::kSyncCompleted)) return false;
        return driver.answerAlert(hometext::kOK);
    }

    // ---- homes ----
    // Moves to another, empty home folder: the next launch there is a first launch.
    void useAnotherHome() {
        endProcess();
        std::string tmpl = testing_support::temporaryPattern("app-e2e");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        otherHomes_.push_back(tmpl);
        platform::Home::setPath(tmpl);
        platform::Log::clearSecrets();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        activatedEarlierAt(tmpl);
    }
    // The remote values of the fixture's first home hold for the other ones too.
    void activatedEarlierAt(const std::string& home) {
        const auto text = platform::readFile(home_ + "/Library/RemoteConfig/activated.json");
        if (!text) return;
        platform::makeDirectories(home + "/Library/RemoteConfig");
        platform::writeFileAtomically(home + "/Library/RemoteConfig/activated.json", *text);
    }

    // ---- what the app keeps ----
    static std::vector<std::string> fieldNames() {
        std::vector<std::string> names;
        for (const auto& [name, field] : SyncManager::sharedInstance()->fields()) names.push_back(name);
        return names;
    }
    std::map<std::string, std::optional<platform::Date>> lastSyncDates() {
        std::map<std::string, std::optional<platform::Date>> dates;
        for (const auto& [name, field] : SyncManager::sharedInstance()->fields()) dates[name] = field->lastSyncDate();
        return dates;
    }

    // The app's samples of one Health type.
    std::vector<platform::health::HealthObjectRef> samplesOf(const std::string& identifier) {
        std::vector<platform::health::HealthObjectRef> out;
        auto type = platform::health::ObjectType::forIdentifier(identifier);
        if (!type) return out;
        platform::Semaphore answered;
        HealthKitAPI::sharedInstance()->healthStore()->querySamples(
            *type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                for (auto& s : samples)
                    if (s && s->source() == platform::health::HealthStore::thisApp()) out.push_back(std::move(s));
                answered.signal();
            });
        EXPECT_TRUE(answered.waitFor(60));
        return out;
    }

    // Everything the Health store of the current home holds, one line per object.
    std::vector<std::string> storeContents() {
        static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
        std::vector<std::string> out;
        for (const auto& type : HealthKitAPI::sharedInstance()->dataTypesToWrite())
            for (const auto& s : samplesOf(type.identifier()))
                out.push_back(type.identifier() + " " + std::regex_replace(s->description(), uuid, "-"));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Distinct local days ("yyyy-MM-dd") on which samples of the type start.
    std::set<std::string> daysOf(const std::string& identifier) {
        platform::DateFormatter day("yyyy-MM-dd");
        std::set<std::string> days;
        for (const auto& s : samplesOf(identifier))
            days.insert(day.stringFromDate(s->startDate()));
        return days;
    }

    std::unique_ptr<fitbitsim::Server> sim;
    bool cloud = false;

private:
    testing_support::DynaliteServer dynalite_;
    testing_support::CognitoStandIn cognito_;
    std::vector<std::string> otherHomes_;
};

} // namespace derazidiro::testing
