// A first launch as a person lives it: the readiness gate times out, the onboarding is
// offered, the person signs in against the local Fitbit Web API, picks fields, allows Apple
// Health, answers the tracking prompt and taps "Sync Now"; the home screen below then syncs.
#include "StartupFixture.h"

#include "app/signin/SignIn.h"
#include "app/home/lmrHomeViewController.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/health/HealthStore.h"
#include "platform/ui/View.h"

#include <cstdlib>
#include <memory>

namespace derazidiro::testing {
namespace {

class FirstLaunchTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        // The person's clock: the Web API's days end today.
        platform::Clock::useSystem();
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "1", 1);
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        cancelFitbitSignIn();
        fitbitsim::Options options;
        options.days = 40;
        options.rateLimit = false;
        sim = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim->start());
        ::setenv("DERAZIDIRO_FITBIT_API_BASE", sim->baseUrl().c_str(), 1);
        ::setenv("DERAZIDIRO_FITBIT_AUTHORIZE_URL", (sim->baseUrl() + "/oauth2/authorize").c_str(), 1);
        platform::Config::reload();
    }
    void TearDown() override {
        platform::ui::Driver().waitUntil([] { return lmrHomeViewController::activeLoops() == 0; }, 120);
        StartupTest::TearDown();
        sim->stop();
        cancelFitbitSignIn();
        for (const char* v : {"DERAZIDIRO_BROWSER_LOADS_PAGES", "DERAZIDIRO_FITBIT_API_BASE", "DERAZIDIRO_FITBIT_AUTHORIZE_URL"})
            ::unsetenv(v);
        platform::Config::reload();
    }
    // This launch cannot fetch its remote values; those of the maker's configuration hold. The
    // gate times out and the onboarding comes with its log-in page.
    void launchToTheLogInPage(platform::ui::Driver& driver) {
        activatedEarlier(R"({"onboardingShow": 1, "attPrompt": 1, "setupTimeout": "1"})");
        launch();
        settleServices();
        ASSERT_TRUE(driver.waitUntil([&] {
            tick();
            return delegate->isOnboardingInProgress();
        }, 60)) << driver.screenText();
        ASSERT_TRUE(driver.waitFor("Log In", 30)) << driver.screenText();
    }
    // From there the person signs in, picks Weight, allows Health and tracking, and reaches the
    // last page.
    void throughOnboardingToTheSyncPage(platform::ui::Driver& driver) {
        ASSERT_NO_FATAL_FAILURE(launchToTheLogInPage(driver));
        ASSERT_TRUE(driver.tap("Log In")) << driver.lastError();
        ASSERT_TRUE(driver.waitFor("Step 2: Select Fields", 60)) << driver.screenText();
        EXPECT_TRUE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier))
            << "the home screen below keeps the sign-in";

        ASSERT_TRUE(driver.setSwitch("Weight", true)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Continue"));
        ASSERT_TRUE(driver.waitFor("Step 3: Allow Permissions", 30)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Allow Access"));
        ASSERT_TRUE(driver.waitFor("Last Step!", 60)) << driver.screenText();
        ASSERT_TRUE(driver.tap("Allow"));
        if (driver.alertTitle()) {
            ASSERT_TRUE(driver.answerAlert("Allow"));
        }
        ASSERT_TRUE(driver.waitFor("Ready to sync?", 30)) << driver.screenText();
    }

    std::unique_ptr<fitbitsim::Server> sim;
};

TEST_F(FirstLaunchTest, OnboardingThenTheHomeScreenSyncs) {
    platform::ui::Driver driver;
    ASSERT_NO_FATAL_FAILURE(throughOnboardingToTheSyncPage(driver));
    ASSERT_TRUE(driver.tap("Sync Now"));

    // The onboarding closes and the home screen's run starts with the "First Sync" alert.
    ASSERT_TRUE(driver.waitFor("First Sync", 60)) << driver.screenText();
    EXPECT_FALSE(delegate->isOnboardingInProgress());
    ASSERT_TRUE(driver.answerAlert("OK"));
    ASSERT_TRUE(driver.waitFor("Sync Completed", 240)) << driver.screenText();
    EXPECT_TRUE(platform::DefaultsStore::standard().boolForKey(kOnboardingCompletedOrSkippedKey));
    const auto weight = SyncManager::sharedInstance()->fields().at(fieldname::kWeight);
    EXPECT_TRUE(weight->enabled());
    EXPECT_TRUE(weight->lastSyncDate()) << "the chosen field synced";
}

TEST_F(FirstLaunchTest, SyncLaterLeavesTheHomeScreenWithTheAutoSyncHint) {
    platform::ui::Driver driver;
    ASSERT_NO_FATAL_FAILURE(throughOnboardingToTheSyncPage(driver));
    ASSERT_TRUE(driver.tap("Sync Later"));

    // The onboarding closes; the home screen says what auto-sync needs first.
    ASSERT_TRUE(driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>(hometext::kAutoSyncHint); }, 30))
        << driver.screenText();
    EXPECT_FALSE(delegate->isOnboardingInProgress());
    ASSERT_TRUE(driver.answerAlert("OK"));
    EXPECT_FALSE(driver.alertTitle()) << driver.screenText();
    EXPECT_TRUE(driver.find(kSyncButtonTitle)) << driver.screenText();
    // The chosen field is on and waits for a first manual sync: nothing was synced.
    const auto weight = SyncManager::sharedInstance()->fields().at(fieldname::kWeight);
    EXPECT_TRUE(weight->enabled());
    EXPECT_FALSE(weight->lastSyncDate());
    EXPECT_FALSE(SyncManager::sharedInstance()->lastSynced());
    for (const auto& r : sim->requests()) EXPECT_NE(r.path.rfind("/1/user/-/body", 0), 0u) << r.path;
    EXPECT_TRUE(event("SetupSyncLater"));
}

TEST_F(FirstLaunchTest, TheLogInPageMovesOnOnlyOnceTheSignInIsStored) {
    platform::ui::Driver driver;
    ASSERT_NO_FATAL_FAILURE(launchToTheLogInPage(driver));

    // The page's answer carries a token, but another sign-in started meanwhile: it is refused.
    ASSERT_TRUE(driver.tap("Log In")) << driver.lastError();
    beginFitbitSignIn();
    ASSERT_TRUE(driver.waitFor(signintext::kNotAcceptedTitle, 60)) << driver.screenText();
    ASSERT_TRUE(driver.answerAlert("OK"));
    driver.settle();
    EXPECT_FALSE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier));
    EXPECT_EQ(driver.screenText().find("Step 2: Select Fields"), std::string::npos) << driver.screenText();
    EXPECT_TRUE(delegate->isOnboardingInProgress());

    // Fitbit refuses: the page stays too, and says why.
    sim->setDenyAuthorization(true);
    ASSERT_TRUE(driver.tap("Log In")) << driver.lastError();
    ASSERT_TRUE(driver.waitFor(signintext::kNotCompletedTitle, 60)) << driver.screenText();
    EXPECT_NE(driver.screenText().find("Fitbit refused the sign-in: access_denied"), std::string::npos);
    ASSERT_TRUE(driver.answerAlert("OK"));
    driver.settle();
    EXPECT_EQ(driver.screenText().find("Step 2: Select Fields"), std::string::npos) << driver.screenText();

    // A sign-in that is stored moves on.
    sim->setDenyAuthorization(false);
    ASSERT_TRUE(driver.tap("Log In")) << driver.lastError();
    ASSERT_TRUE(driver.waitFor("Step 2: Select Fields", 60)) << driver.screenText();
    EXPECT_TRUE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier));
}

} // namespace
} // namespace derazidiro::testing
