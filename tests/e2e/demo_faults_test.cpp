// The demo when things go wrong: a route that fails ends the run with the home screen's
// message, and a later run after the fault heals ends where a clean run does.
#include "DemoRun.h"
#include "app/demo/DemoRoad.h"
#include "app/windows/SyncWindows.h"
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
#include "platform/ui/ViewController.h"
#include "tests/platform/ui/Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace derazidiro {
namespace {

using DemoFaultsTest = testing::DemoRunTest;

// A clean run on the first home folder sets the baseline store; more than 200 samples makes sure
// the later comparisons are made against real data and not an almost empty store.
TEST_F(DemoFaultsTest, AFaultedRouteEndsTheRunWithTheHomeScreensMessageAndALaterCleanRunCatchesUp) {
    std::string clean;
    ASSERT_EQ(demo(clean), 0) << clean;
    const auto expected = storeContents();
    ASSERT_GT(expected.size(), 200u);

    // Every weight request answers 429: the run stops with the rate-limit message, and the
    // last lines say so as the home screen does.
    useHome("b");
    // With every weight request answering 429, demo returns 1 rather than 0, and the run's last
    // five lines must quote the home screen's partial-sync text and its retry time, with no "Sync
    // Completed" alert anywhere in the output.
    std::string faulty;
    EXPECT_EQ(demo(faulty, {{"/1/user/-/body/log/weight", 429}}), 1) << faulty;
    const std::string end = lastLines(faulty, 5);
    EXPECT_NE(end.find("The sync failed. The home screen says:\n  Partial Sync Completed\n  Try Again @ "),
              std::string::npos)
        << faulty;
    EXPECT_EQ(faulty.find("(alert) Sync Completed"), std::string::npos) << faulty;
    EXPECT_EQ(summary(faulty).at("Weight").note, "  (failed)") << faulty;
    // The refused weight windows leave the store short of the clean run's contents.
    EXPECT_NE(storeContents(), expected);

    // The fault is gone: a later launch fetches the missing days, and the store ends as a
    // clean run's.
    useHome("b");
    std::string resumed;
    ASSERT_EQ(demo(resumed), 0) << resumed;
    EXPECT_NE(resumed.find("A later launch: no onboarding."), std::string::npos) << resumed;
    EXPECT_EQ(storeContents(), expected);
}

// A gateway time-out stops the run: the fields it never came to say so, not "-", which would
// read as if they had nothing to sync.
TEST_F(DemoFaultsTest, FieldsARunNeverReachedAfterAFailureAreMarkedSo) {
    // A 504 on the heart route fails the run; the summary still has one row per field.
    std::string out;
    EXPECT_EQ(demo(out, {{"/1/user/-/activities/heart", 504}}), 1) << out;
    const auto rows = summary(out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFieldCount)) << out;
    EXPECT_EQ(rows.at("Resting Heart Rate").note, "  (failed)") << out;
    long notReached = 0;
    // Fields the run never got to may not show "-", which reads as "nothing to sync"; the failed
    // field and fields switched off are skipped, and at least one other must be marked as not
    // reached, either in its last-sync column or in its note.
    for (const auto& [name, row] : rows) {
        if (name == "Resting Heart Rate" || row.note.find("(off)") != std::string::npos) continue;
        EXPECT_NE(row.lastSync, "-") << name << "\n" << out;
        if (row.lastSync == "not reached" || row.note.find("(not reached)") != std::string::npos) ++notReached;
    }
    EXPECT_GT(notReached, 0) << out;
}

TEST_F(DemoFaultsTest, TheProfileFailingStopsTheSyncBeforeAnyWindow) {
    std::string out;
    EXPECT_EQ(demo(out, {{"/1/user/-/profile.json", 500}}), 1) << out;
    EXPECT_NE(lastLines(out, 2).find("The sync failed. The home screen says:\n  Error getting Fitbit profile. Cannot sync."),
              std::string::npos)
        << out;
    // An inStore of -1 marks a row whose samples another row counts, so clamping at 0 lets the
    // check be "nothing written" for every row.
    for (const auto& [name, row] : summary(out)) EXPECT_EQ(std::max(row.inStore, 0L), 0) << name; // -1: counted by another row
}

TEST_F(DemoFaultsTest, ASignInThatDoesNotFinishSaysWhyAndSyncsNothing) {
    struct Case {
        const char* name;
        std::function<void(fitbitsim::Server&)> prepare;
        std::function<void()> before;
        const char* why;
    };
    // Each case breaks the sign-in in its own way: prepare changes the simulated server before the
    // run, before changes the home folder first, and why is the text the last two lines must
    // contain.
    const Case cases[] = {
        {"page without redirect",
         [](fitbitsim::Server& sim) {
             // A 200 answer with a plain page and no redirect, so the browser never comes back to
             // the app.
             fitbitsim::Fault page;
             page.status = 200;
             page.body = fitbitsim::Fault::Body::Custom;
             page.customBody = "<html>Log in</html>";
             sim.setFault("/oauth2/authorize", page);
         },
         {}, "The sync was not started: the sign-in page at "},
        {"refused", [](fitbitsim::Server& sim) { sim.setDenyAuthorization(true); }, {},
         "The sync was not started: Fitbit refused the sign-in: access_denied"},
        {"keychain not writable", {},
         [] {
             // A file named Keychains, where a folder is needed, keeps the credential from being
             // stored.
             std::filesystem::create_directories(platform::Home::path() + "/Library");
             std::ofstream(platform::Home::path() + "/Library/Keychains") << "not a folder";
         },
         // The onboarding stays on its sign-in page, and the app says why.
         "The sync was not started: The Fitbit sign-in could not be kept: "},
    };
    for (const auto& c : cases) {
        // Each case gets its own home folder, so one case's failed sign-in cannot carry into the
        // next.
        useHome(c.name);
        if (c.before) c.before();
        std::string out;
        EXPECT_EQ(demo(out, {}, c.prepare), 1) << c.name << "\n" << out;
        EXPECT_NE(lastLines(out, 2).find(c.why), std::string::npos) << c.name << "\n" << out;
        for (const auto& [name, row] : summary(out)) EXPECT_EQ(std::max(row.inStore, 0L), 0) << c.name << " " << name;
    }
}

// On a busy machine the browser can open, hand its redirect over and close before the demo's
// wait first looks: the outcome is told from what stays (the alert).
class DemoSignInWaitTest : public UITest {
protected:
    // Any sign-in left pending is cancelled, and a bare root view controller is installed, so each
    // test starts with nothing waiting and has something to present alerts on.
    void SetUp() override {
        UITest::SetUp();
        cancelFitbitSignIn();
        window->setRootViewController(std::make_shared<platform::ui::ViewController>());
        driver.settle();
    }
    void TearDown() override {
        cancelFitbitSignIn();
        UITest::TearDown();
    }
    // Ends the pending sign-in with this fragment, as the redirect's handling does.
    static void redirectWith(const std::string& fragment) {
        // The state is the text after the last "&state=" (7 characters) of the sign-in page; the
        // redirect must carry it or it is rejected.
        const std::string page = beginFitbitSignIn();
        const std::string state = page.substr(page.rfind("&state=") + 7);
        ASSERT_NE(acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#" + fragment + "&state=" + state).outcome,
                  RedirectOutcome::rejected);
    }
    void alert(const std::string& title, const std::string& message) {
        // Presented without animation, then settled, so the alert is on screen before the wait
        // first looks.
        auto shown = std::make_shared<platform::ui::AlertController>(title, message);
        shown->addAction({"OK", platform::ui::AlertActionStyle::defaultStyle, [] {}});
        window->rootViewController()->presentViewController(shown, false);
        driver.settle();
    }
};

// In each case the sign-in ends and its alert is up before waitForSignIn runs, so the answer must
// come from the alert alone; the alert is then dismissed and the credential removed, so the next
// case starts signed out.
TEST_F(DemoSignInWaitTest, ASignInOverBeforeTheFirstLookSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* why;
    };
    const Case cases[] = {
        {"refused",
         [this] {
             redirectWith("error=access_denied");
             alert(signintext::kNotCompletedTitle, "Fitbit refused the sign-in: access_denied");
         },
         "Fitbit refused the sign-in: access_denied"},
        {"not kept",
         [this] {
             redirectWith("access_token=abc&token_type=Bearer");
             platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
             alert(signintext::kNotCompletedTitle, "The Fitbit sign-in could not be kept: no room");
         },
         "The Fitbit sign-in could not be kept: no room"},
        {"not accepted", [this] { alert(signintext::kNotAcceptedTitle, signintext::kOtherStateMessage); },
         signintext::kOtherStateMessage},
    };
    for (const auto& c : cases) {
        c.before();
        EXPECT_EQ(waitForSignIn(driver, 60), c.why) << c.name;
        if (driver.alertTitle()) {
            ASSERT_TRUE(driver.answerAlert("OK")) << c.name;
        }
        platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
    }
    // An earlier launch's refusal, while this sign-in still waits for its page: not its answer.
    redirectWith("error=access_denied");
    beginFitbitSignIn();
    EXPECT_EQ(waitForSignIn(driver, 1), "the onboarding stayed on its sign-in page");
}

TEST_F(DemoFaultsTest, AHealthStoreThatCannotBeOpenedStopsTheOnboardingAndStaysAsItWas) {
    // Bytes that are not a database stand in place of the health store file; the onboarding must
    // stop before "Ready to sync?" and leave the file byte for byte as it was.
    const std::string folder = platform::Home::path() + "/Health";
    std::filesystem::create_directories(folder);
    const std::string garbage = "this is not a database, and it must stay exactly as it is\n";
    { std::ofstream(folder + "/health.sqlite", std::ios::binary) << garbage; }
    std::string out;
    EXPECT_EQ(demo(out), 1) << out;
    EXPECT_NE(lastLines(out, 2).find("The sync was not started: Apple Health access failed: "), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Ready to sync?"), std::string::npos) << out;
    std::stringstream kept;
    kept << std::ifstream(folder + "/health.sqlite", std::ios::binary).rdbuf();
    EXPECT_EQ(kept.str(), garbage);
}

TEST_F(DemoFaultsTest, ShortListPagesStillSyncEveryNightAndWorkout) {
    std::string full;
    ASSERT_EQ(demo(full), 0) << full;
    const auto expected = storeContents();

    // The second run, with 3 as demo's fourth argument, must end with the same store as the full
    // run.
    useHome("b");
    std::string capped;
    ASSERT_EQ(demo(capped, {}, {}, 3), 0) << capped;
    EXPECT_EQ(storeContents(), expected);
}

TEST_F(DemoFaultsTest, WindowsNeverStartBeforeTheWebApi) {
    // The clock is fixed at 2008-03-10 and the member-since date lies far earlier; the steps
    // window must still start at 2008-01-01, not earlier. The clock goes back to the system before
    // any ASSERT can leave the test early with it still fixed.
    platform::DateComponents c;
    c.year = 2008, c.month = 3, c.day = 10, c.hour = 9, c.minute = 0, c.second = 0;
    platform::Clock::setFixed(*platform::Calendar::current().dateFromComponents(c));
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(platform::Date::fromTimeIntervalSince1970(-62135596800)); // 0001-01-01
    SyncRequest steps;
    steps.setType(TIME_SERIES_ACTIVITY_STEPS);
    auto windows = parseRequests({steps}, user);
    platform::Clock::useSystem();
    ASSERT_EQ(windows.size(), 1u);
    platform::DateFormatter day("yyyy-MM-dd");
    EXPECT_EQ(day.stringFromDate(*windows[0].startDate()), "2008-01-01");
}

} // namespace
} // namespace derazidiro
