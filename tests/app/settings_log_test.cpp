// The settings, preferences, help, more-apps and log screens, used as a person would.
#include "app/delegate/AppDelegate.h"
#include "app/log/lmrLogViewController.h"
#include "app/settings/lmrSettingsTableViewController.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Log.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/BundleInfo.h"
#include "tests/ClosedPort.h"
#include "tests/app/ScopedEnv.h"
#include "tests/core/TestDates.h"
#include "tests/platform/services/MailTestServer.h"
#include "tests/platform/ui/Fixture.h"
#include "SyncedBefore.h"

#include <httplib.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace derazidiro;
using namespace platform::ui;

namespace {

// Each test starts with reloaded config, fresh standard defaults and a reset sync manager, and
// collects log lines into lines_. The tab bar holds home (0), settings (1) and log (2), the last
// two inside navigation controllers; show() picks one of them.
class SideScreensTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        platform::Config::reload();
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        // Lines can arrive from other threads, as in the log-clearing test, so lines_ is guarded
        // by mutex_.
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        home = std::make_shared<ViewController>();
        settings = std::make_shared<lmrSettingsTableViewController>();
        log = std::make_shared<lmrLogViewController>();
        tabs = std::make_shared<TabBarController>();
        tabs->setViewControllers({home, std::make_shared<NavigationController>(settings),
                                  std::make_shared<NavigationController>(log)});
    }
    // The capture is dropped first so no line arrives during teardown; the mail override is unset
    // and Config is reloaded so later tests read the settings without it.
    void TearDown() override {
        platform::Log::setCapture({});
        ::unsetenv("DERAZIDIRO_MAIL_SERVER");
        platform::Config::reload();
        UITest::TearDown();
        SyncManager::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }
    // Selects the tab before making tabs the window's root, then settles, so the chosen screen has
    // loaded its view before the test taps anything.
    void show(long tab) {
        tabs->setSelectedIndex(tab);
        window->setRootViewController(tabs);
        driver.settle();
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    void clearLog() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Stores a Bearer credential under the app's identifier; if storing fails, only this helper
    // ends.
    void storeCredential(const std::string& token) {
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(token, "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));
    }
    void writeLogFile(const std::string& text) {
        platform::makeDirectories(platform::Home::documents());
        std::ofstream(AppDelegate::logFilePath(), std::ios::binary) << text;
    }
    // The label is held weakly; "<no label>" marks a label that is gone, which an empty log cannot
    // be mistaken for.
    std::string labelText() {
        auto label = log->logLabel.lock();
        return label ? label->text : std::string("<no label>");
    }

    std::shared_ptr<ViewController> home;
    std::shared_ptr<lmrSettingsTableViewController> settings;
    std::shared_ptr<lmrLogViewController> log;
    std::shared_ptr<TabBarController> tabs;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string numberedLines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

} // namespace

// Drives every row in sections 0 and 3: the handler acts on the row alone, logs it and must clear
// the selection. Row 0 pushes Preferences, rows 1, 2 and 4 present a screen, row 3 opens a URL,
// and row 5 is logged as not valid.
TEST_F(SideScreensTest, SettingsRowsLogActAndDeselectWhateverTheSection) {
    Application::shared().registerURLScheme("itms-apps"); // the store app is installed
    show(1);
    struct Case { long row; std::string line; std::string presented; };
    const Case cases[] = {
        {0, "Preferences Row pressed", "PreferencesViewController"},
        {1, "Logout Row pressed", "AlertController"},
        {2, "Help Row pressed", "InAppBrowser"},
        {3, "Review Row pressed", ""},
        {4, "Share Row pressed", "ActivityViewController"},
        {5, "Touch detected, not valid row", ""},
    };
    for (long section : {0L, 3L}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line + " in section " + std::to_string(section));
            clearLog();
            // A tap reaches only the rows on screen; the screen's handler takes any index path.
            if (section == 0 && c.row < 5) settings->tableView->selectRow({section, c.row});
            else settings->tableViewDidSelectRowAtIndexPath({section, c.row});
            driver.settle();
            EXPECT_TRUE(logged("-[lmrSettingsTableViewController tableView:didSelectRowAtIndexPath:]"));
            EXPECT_TRUE(logged(c.line));
            EXPECT_FALSE(settings->tableView->selectedRow());
            auto top = driver.topViewController();
            // Row 0 is pushed, not presented, so it is checked on the settings navigation stack
            // and popped; presented screens are dismissed from tabs, so the next case starts with
            // none on top.
            if (c.row == 0) {
                EXPECT_EQ(settings->navigationController()->topViewController()->className(), c.presented);
                settings->navigationController()->popViewController(false);
            } else if (!c.presented.empty()) {
                ASSERT_TRUE(top);
                EXPECT_EQ(top->className(), c.presented);
                tabs->dismissViewController(false);
            }
            driver.settle();
        }
    }
    // With itms-apps registered at the start, the review row's write-review address must be the
    // last URL opened.
    const auto& opened = Application::shared().openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_NE(opened.back().find("action=write-review"), std::string::npos);
}

// The sheet's three items come in a fixed order: the text, an empty string, then the configured
// share URL.
TEST_F(SideScreensTest, ShareSheetHoldsTextEmptyStringAndLink) {
    show(1);
    ASSERT_TRUE(driver.tap("Share"));
    auto sheet = std::dynamic_pointer_cast<ActivityViewController>(driver.topViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items.size(), 3u);
    EXPECT_EQ(sheet->items[0], "Try this app. ");
    EXPECT_EQ(sheet->items[1], "");
    EXPECT_EQ(sheet->items[2], shareURL());
}

TEST_F(SideScreensTest, FooterShowsTheVersionAsStartUpLogsIt) {
    show(1);
    auto footer = std::dynamic_pointer_cast<Label>(settings->tableView->tableFooterView);
    ASSERT_TRUE(footer);
    // The bundle's short version and build, as the start-up line "App Version 1.0_1" has them.
    const auto version = platform::services::BundleInfo::objectForInfoDictionaryKey(platform::services::kBundleShortVersionKey);
    const auto build = platform::services::BundleInfo::objectForInfoDictionaryKey(platform::services::kBundleVersionKey);
    ASSERT_TRUE(version && !version->empty());
    ASSERT_TRUE(build && !build->empty());
    EXPECT_EQ(footer->text, "App Version " + *version + "_" + *build);
    // The footer's label is given a fixed height of 44.
    EXPECT_EQ(footer->frame().size.height, 44);
}

// With OK, a stored credential logs "token deleted" and a missing one logs "token not deleted";
// both return to tab 0 and drop the user and the held-back steps window. Cancel logs nothing,
// keeps the credential and the hold-back, and stays on tab 1.
TEST_F(SideScreensTest, LogOutDeletesTheCredentialAndReturnsHome) {
    struct Case { bool stored; std::string answer; std::string line; bool kept; };
    const Case cases[] = {
        {true, "OK", "token deleted", false},
        {false, "OK", "token not deleted", false},
        {true, "Cancel", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer + (c.stored ? " with a credential" : " without"));
        // Deleting first means a credential exists in a case only when that case stores one.
        platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
        if (c.stored) storeCredential("token-of-the-person-0123456789");
        auto user = std::make_shared<FitbitUser>();
        SyncManager::sharedInstance()->setFitbitUser(user);
        // Gives the sync manager a held-back steps window, which a confirmed logout must clear.
        ASSERT_TRUE(testing_support::holdAStepsWindowBack());
        clearLog();
        show(1);
        ASSERT_TRUE(driver.tap("Log Out"));
        ASSERT_EQ(driver.alertTitle(), std::optional<std::string>("Warning"));
        EXPECT_TRUE(driver.shows("Vadurur wont be able to sync your data while logged out."));
        ASSERT_TRUE(driver.answerAlert(c.answer));
        driver.settle();
        const bool kept = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier) != nullptr;
        // A credential survives only when one was stored and the answer was Cancel.
        EXPECT_EQ(kept, c.stored && c.kept);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line));
            EXPECT_EQ(tabs->selectedIndex(), 0);
            EXPECT_FALSE(SyncManager::sharedInstance()->fitbitUser()) << "the next sign-in must not inherit this profile";
            EXPECT_FALSE(SyncManager::sharedInstance()->holdsBack(TIME_SERIES_ACTIVITY_STEPS))
                << "nor wait for this one's failed days";
        } else {
            EXPECT_FALSE(logged("token deleted"));
            EXPECT_EQ(tabs->selectedIndex(), 1);
            EXPECT_TRUE(SyncManager::sharedInstance()->holdsBack(TIME_SERIES_ACTIVITY_STEPS));
        }
    }
}

TEST_F(SideScreensTest, LogOutForgetsTheRefusalsThatKeepFieldsInError) {
    // The windows of one pass, one after another: the first reads a day no body can have,
    // which keeps Steps in error through the later windows of the pass. Signed out in between,
    // the next window (perhaps of another person) is judged on its own.
    fitbitsim::Options options;
    options.lastDay = "2024-03-20";
    // Rate limiting is off, so the back-to-back syncs below are never refused for their pace.
    options.rateLimit = false;
    fitbitsim::Server sim(options);
    ASSERT_TRUE(sim.start());
    // The API base points at the simulator for this test; resetting HealthKitAPI means no instance
    // built before the override is reused.
    testing_support::ScopedEnv env{{"DERAZIDIRO_FITBIT_API_BASE", sim.baseUrl()}};
    HealthKitAPI::resetSharedInstance();
    using derazidiro::testdates::local;
    // Makes the simulator answer the steps path with a one-day body for the given day, the value
    // quoted as a string.
    auto serveSteps = [&sim](const char* day, const char* value) {
        fitbitsim::Fault fault;
        fault.body = fitbitsim::Fault::Body::Custom;
        fault.customBody = std::string(R"({"activities-steps":[{"dateTime":")") + day + R"(","value":")" + value + "\"}]}";
        sim.setFault("/1/user/-/activities/steps", fault);
    };
    // Runs one steps sync over the window and waits up to 60 s for its completion; done outlives
    // the wait because the wait ends before the lambda returns.
    auto syncSteps = [this](platform::Date start, platform::Date end) {
        SyncRequest steps;
        steps.setType(TIME_SERIES_ACTIVITY_STEPS);
        steps.setStartDate(start);
        steps.setEndDate(end);
        bool done = false;
        SyncManager::sharedInstance()->sync(steps, {}, [&done] { done = true; });
        ASSERT_TRUE(driver.waitUntil([&done] { return done; }, 60));
    };
    auto steps = [] { return SyncManager::sharedInstance()->fields().at("Steps"); };

    // Cancel keeps the refusal, so the second window stays in error; OK forgets it, so the second
    // window is judged alone and comes out clear.
    for (const auto& [answer, forgotten] : {std::pair{"Cancel", false}, std::pair{"OK", true}}) {
        SCOPED_TRACE(answer);
        storeCredential(sim.issueToken());
        serveSteps("2024-03-05", "5000000");
        syncSteps(local(2024, 3, 2, 0), local(2024, 3, 8, 23));
        ASSERT_TRUE(steps()->inError());

        show(1);
        ASSERT_TRUE(driver.tap("Log Out"));
        ASSERT_TRUE(driver.answerAlert(answer));
        driver.settle();
        // Signed in again: the next window has only a day without steps, nothing to refuse.
        storeCredential(sim.issueToken());
        serveSteps("2024-03-12", "0");
        syncSteps(local(2024, 3, 9, 0), local(2024, 3, 15, 23));
        // In both cases the sync reaches the end of the window; only the error state differs.
        EXPECT_EQ(steps()->lastSyncDate(), local(2024, 3, 15, 23));
        EXPECT_EQ(steps()->inError(), !forgotten);
    }
    HealthKitAPI::resetSharedInstance();
    sim.stop();
}

TEST_F(SideScreensTest, OneClickPreferenceSurvivesARestart) {
    // Stored as on, so the screen must first show the switch on before the test turns it off.
    platform::DefaultsStore::standard().setBool(kOneClickSyncKey, true);
    show(1);
    ASSERT_TRUE(driver.tap("Preferences"));
    EXPECT_TRUE(driver.shows("Preferences"));
    auto sw = driver.find("oneClickSyncSwitch");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->on, std::optional<bool>(true));
    ASSERT_TRUE(driver.setSwitch("oneClickSyncSwitch", false));
    // A new process reads the file again.
    platform::DefaultsStore::resetStandard();
    EXPECT_FALSE(platform::DefaultsStore::standard().boolForKey(kOneClickSyncKey));
    // A new Preferences screen, loaded without being shown, must read off from the reloaded
    // defaults.
    auto again = std::make_shared<PreferencesViewController>();
    again->loadViewIfNeeded();
    EXPECT_FALSE(again->oneClickSyncSwitch.lock()->isOn());
}

// App 7's URL is overridden with a space and an extra query member. The table has three sections
// of 2, 1 and 4 rows, seven apps in all; a fourth section has no rows, and row 2 of section 0 has
// no app.
TEST_F(SideScreensTest, MoreAppsRowsOpenTheirOwnHits) {
    ::setenv("DERAZIDIRO_MOREAPPS_7_URL", "itms-apps://itunes.apple.com/app/id7?mt=8&x=y z", 1);
    platform::Config::reload();
    auto apps = std::make_shared<lmrAppsTableViewController>();
    window->setRootViewController(std::make_shared<NavigationController>(apps));
    driver.settle();
    EXPECT_EQ(apps->numberOfSectionsInTableView(), 3);
    const long rows[] = {2, 1, 4, 0};
    for (long s = 0; s < 4; ++s) EXPECT_EQ(apps->tableViewNumberOfRowsInSection(s), rows[s]);
    EXPECT_FALSE(lmrAppsTableViewController::appAt({0, 2}));

    const auto all = otherApps();
    // index walks otherApps() in the same order as sections then rows, so (1,0) is app 2 and (2,3)
    // is app 6.
    for (long s = 0, index = 0; s < 3; ++s) {
        for (long r = 0; r < rows[s]; ++r, ++index) {
            apps->tableView->selectRow({s, r});
            driver.settle();
            const auto& opened = Application::shared().openedURLs();
            ASSERT_FALSE(opened.empty());
            EXPECT_EQ(opened.back(), moreAppsHitURL(all[static_cast<std::size_t>(index)]));
            EXPECT_FALSE(apps->tableView->selectedRow());
        }
    }
    // all[6] is the seventh app, the one whose URL was overridden above.
    const std::string last = moreAppsHitURL(all[6]);
    // Members in their fixed order, no install id, the value unable to add a member.
    const auto at = [&](const char* k) { return last.find(k); };
    EXPECT_LT(at("/hit?hitType=OTHER_INSIDE_APP_TRACKING"), at("&url="));
    EXPECT_LT(at("&url="), at("&campaign_id=DerazidiroInApp"));
    EXPECT_LT(at("&campaign_id=DerazidiroInApp"), at("&appName="));
    EXPECT_EQ(last.find("dizader_track_id"), std::string::npos);
    // The override's "&x=y" and its space must both end up escaped inside the url member.
    EXPECT_EQ(last.find("&x=y"), std::string::npos);
    EXPECT_EQ(last.find(' '), std::string::npos);
    ::unsetenv("DERAZIDIRO_MOREAPPS_7_URL");
}

// /help redirects to /help/page, so the loaded case must follow a redirect. Loading on with the
// server up ends loaded; loading on with a closed port ends failed; loading off shows the address
// without loading it.
TEST_F(SideScreensTest, HelpScreenLoadsItsPageAndGoesBack) {
    httplib::Server server;
    server.Get("/help", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/help/page"); });
    server.Get("/help/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("help", "text/html"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Nothing listens on this port, so the load is bound to fail.
    const int closed = testing_support::closedLoopbackPort();
    struct Case {
        std::string loads, url, shown, delegateLine;
    };
    const Case cases[] = {
        {"1", "http://127.0.0.1:" + std::to_string(port) + "/help", "(loaded)", "-[lmrHelpViewController webViewDidFinishLoad:]"},
        {"1", "http://127.0.0.1:" + std::to_string(closed) + "/help", "(failed: ",
         "-[lmrHelpViewController webView:didFailLoadWithError:]"},
        {"0", "http://127.0.0.1:" + std::to_string(port) + "/help", "(not loaded here: open this address in a browser)", ""},
    };
    for (const auto& c : cases) {
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", c.loads.c_str(), 1);
        ::setenv("DERAZIDIRO_HELP_CENTRE_URL", c.url.c_str(), 1);
        platform::Config::reload();
        clearLog();
        show(1);
        ASSERT_TRUE(driver.tap("FAQ")) << driver.screenText();
        auto nav = std::dynamic_pointer_cast<NavigationController>(tabs->presentedViewController());
        ASSERT_TRUE(nav);
        auto help = std::dynamic_pointer_cast<lmrHelpViewController>(nav->topViewController());
        ASSERT_TRUE(help);
        // helpCentreURL() is read after the Config reload, so it reflects the address set for this
        // case.
        EXPECT_EQ(help->webView.lock()->currentURL(), helpCentreURL());
        // The page's load ends, one way or the other: the screen never stays "(loading)".
        EXPECT_TRUE(driver.waitUntil([&] { return !help->webView.lock()->isLoading(); }, 30)) << c.url;
        const std::string shown = driver.screenText();
        EXPECT_NE(shown.find("web \"" + c.url + "\""), std::string::npos) << shown;
        EXPECT_EQ(shown.find("(loading)"), std::string::npos) << shown;
        if (!c.shown.empty()) EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        if (!c.delegateLine.empty()) EXPECT_TRUE(logged(c.delegateLine)) << c.url;
        // The start callback is logged only when pages are loaded, so the off case must not log
        // it.
        EXPECT_EQ(logged("-[lmrHelpViewController webViewDidStartLoad:]"), c.loads == "1");
        ASSERT_TRUE(driver.tap("Back"));
        driver.settle();
        EXPECT_FALSE(tabs->presentedViewController());
        EXPECT_TRUE(logged("-[lmrHelpViewController backBtnAction:]"));
    }
    server.stop();
    serving.join();
    ::unsetenv("DERAZIDIRO_HELP_CENTRE_URL");
    ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "0", 1);
}

TEST_F(SideScreensTest, LogTailShowsTheLastFiveHundredLines) {
    struct Case { std::string file; std::string shown; };
    const Case cases[] = {
        {"", ""},
        {numberedLines(1, 500), numberedLines(1, 500)},
        {numberedLines(1, 501), "Showing most recent 500 lines...\n\n" + numberedLines(2, 501)},
        {"first\nlast without line feed", "first\nlast without line feed"},
    };
    const std::string path = AppDelegate::logFilePath();
    // Checked before anything is written: a missing file also yields empty text.
    EXPECT_EQ(logTail(path), "") << "a missing file shows nothing";
    for (const auto& c : cases) {
        writeLogFile(c.file);
        EXPECT_EQ(logTail(path), c.shown);
    }
}

// Both the stored credential after "Token:" and a different string after "Bearer" must be hidden,
// while ordinary lines stay.
TEST_F(SideScreensTest, LogScreenNeverShowsASecret) {
    storeCredential("abcdefghijklmnopqrstuvwxyz0123");
    writeLogFile("Token: abcdefghijklmnopqrstuvwxyz0123\nGET https://x/y Bearer qqqqqqqqqqqqqqqq\nplain\n"
                 "Token: present, expires 2026-12-14\n[ASA] Error getting attribution token: The operation failed\n");
    show(2);
    const std::string text = labelText();
    EXPECT_EQ(text.find("abcdefghijklmnopqrstuvwxyz0123"), std::string::npos);
    EXPECT_EQ(text.find("qqqqqqqqqqqqqqqq"), std::string::npos);
    EXPECT_NE(text.find("plain\n"), std::string::npos);
    // What only names a token is no secret: the screen keeps it readable.
    EXPECT_NE(text.find("Token: present, expires 2026-12-14\n"), std::string::npos) << text;
    EXPECT_NE(text.find("attribution token: The operation failed\n"), std::string::npos) << text;
}

// With no mail server set, Send Log shows a warning alert and logs that mail is unavailable.
TEST_F(SideScreensTest, WithoutMailTheLogScreenWarns) {
    show(2);
    ASSERT_TRUE(driver.tap("Send Log"));
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>("Warning"));
    EXPECT_TRUE(driver.shows("No email account configured.  Please add an email account to send this email."));
    EXPECT_TRUE(logged("Mail services are not available."));
    EXPECT_TRUE(driver.answerAlert("OK"));
}

// The token written to the log must not reach the mail, in the decoded attachment or anywhere in
// the raw message, so it is not merely hidden by base64.
TEST_F(SideScreensTest, LogMailArrivesWithTheTokenMasked) {
    MailTestServer server;
    ASSERT_GT(server.port(), 0);
    ::setenv("DERAZIDIRO_MAIL_SERVER", server.url().c_str(), 1);
    platform::Config::reload();
    storeCredential("zyxwvutsrqponmlkjihgfedcba9876");
    writeLogFile("Token: zyxwvutsrqponmlkjihgfedcba9876\nsomething happened\n");
    show(2);
    ASSERT_TRUE(driver.tap("Send Log"));
    auto composer = std::dynamic_pointer_cast<platform::services::MailComposeController>(driver.topViewController());
    ASSERT_TRUE(composer);
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(driver.waitUntil([&] { return logged("Mail sent"); }, 60));
    driver.settle();
    // The compose sheet is gone and the screen says the mail went.
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>(kLogMailSentTitle));
    EXPECT_TRUE(driver.shows("The log was sent to support@vadurur.com."));
    EXPECT_FALSE(std::dynamic_pointer_cast<platform::services::MailComposeController>(driver.topViewController()));
    // Exactly one message arrived; message() and raw() are indexed from 1.
    ASSERT_EQ(server.count(), 1);
    const auto mail = server.message(1);
    // rfind with position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(mail["subject"].get<std::string>().rfind("Log File (", 0), 0u);
    EXPECT_EQ(mail["body"].get<std::string>().rfind("See attached log file", 0), 0u);
    ASSERT_EQ(mail["attachments"].size(), 1u);
    EXPECT_EQ(mail["attachments"][0]["fileName"], "logFile.txt");
    EXPECT_EQ(mail["attachments"][0]["contentType"], "text/plain");
    const std::string attached = MailTestServer::decodeBase64(mail["attachments"][0]["data"].get<std::string>());
    EXPECT_NE(attached.find("something happened\n"), std::string::npos);
    EXPECT_EQ(attached.find("zyxwvutsrqponmlkjihgfedcba9876"), std::string::npos);
    EXPECT_EQ(server.raw(1).find("zyxwvutsrqponmlkjihgfedcba9876"), std::string::npos);
}

TEST_F(SideScreensTest, ClearingTheLogStartsANewFile) {
    const std::string path = AppDelegate::logFilePath();
    writeLogFile("old line\n");
    // Standard error goes to the log file as start-up sets it, and comes back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_TRUE(platform::Log::redirectStandardErrorToFile(path));
    show(2);
    ASSERT_NE(labelText().find("old line"), std::string::npos);
    ASSERT_TRUE(driver.tap("Clear Log"));
    EXPECT_EQ(driver.alertTitle(), std::optional<std::string>("Success:"));
    EXPECT_TRUE(driver.shows("Log file cleared."));
    EXPECT_EQ(labelText(), "");
    // A line logged from another thread after clearing must reach the file at the same path, while
    // the old line must be gone.
    std::thread([] { platform::log("a line from another thread"); }).join();
    std::stringstream now;
    now << std::ifstream(path).rdbuf();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(now.str().find("old line"), std::string::npos);
    EXPECT_NE(now.str().find("a line from another thread"), std::string::npos);
    EXPECT_TRUE(driver.answerAlert("Close"));
}

// No log file is written here, so the mail must still go with its usual body but with no
// attachment.
TEST_F(SideScreensTest, WithoutALogFileTheMailGoesWithoutAttachment) {
    MailTestServer server;
    ASSERT_GT(server.port(), 0);
    ::setenv("DERAZIDIRO_MAIL_SERVER", server.url().c_str(), 1);
    platform::Config::reload();
    show(2);
    ASSERT_TRUE(driver.tap("Send Log"));
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_TRUE(driver.waitUntil([&] { return logged("Mail sent"); }, 60));
    ASSERT_EQ(server.count(), 1);
    const auto mail = server.message(1);
    EXPECT_EQ(mail["body"].get<std::string>().rfind("See attached log file", 0), 0u);
    EXPECT_TRUE(mail["attachments"].empty());
}
