// The platform pieces the home screen stands on: the in-app browser that loads its page,
// opening other apps' URLs, the label's tap recogniser and the date formatter's styles.
#include "VadururUI/SharedViews.h"
#include "platform/declarative/HostingController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/ui/ViewController.h"
#include "tests/platform/ui/Fixture.h"

#include <httplib.h>

#include <thread>

namespace {

using namespace platform::ui;

// Remembers the URLs the system hands the app.
struct RecordingDelegate : ApplicationDelegate {
    std::vector<std::string> urls;
    // Returning true tells the application that the URL was handled.
    bool openURL(Application&, const std::string& url, const platform::Dictionary&) override {
        urls.push_back(url);
        return true;
    }
};

// Serves a small redirect graph on a loopback port. /start leads to /next, which redirects into
// the app's own scheme; /login is a plain page; /away leaves the host; /loop redirects to itself.
class BrowserTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "1", 1);
        server_.Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/next?a=1"); });
        server_.Get("/next", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ririzuzururaridez://fitbit/authorize#access_token=t&state=s");
        });
        server_.Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<form>password</form>", "text/html");
        });
        server_.Get("/away", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://192.0.2.1/elsewhere");
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // Binding to a free port before listening lets open() build URLs with the chosen port, and
        // the listening thread starts only once the socket is bound.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        delegate_ = std::make_shared<RecordingDelegate>();
        Application::shared().setDelegate(delegate_);
        root_ = std::make_shared<ViewController>();
        window->setRootViewController(root_);
        driver.settle();
    }
    void TearDown() override {
        // Stopping the server makes listen_after_bind return, so the join that follows does not
        // block.
        server_.stop();
        thread_.join();
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "0", 1);
        UITest::TearDown();
    }
    // Presents a browser on the local server and waits up to 30 for it to leave the loading state.
    // The caller then checks whichever state it settled in.
    std::shared_ptr<InAppBrowser> open(const std::string& path) {
        auto browser = std::make_shared<InAppBrowser>("http://127.0.0.1:" + std::to_string(port_) + path);
        root_->presentViewController(browser, true);
        driver.waitUntil([&] { return browser->loadState() != InAppBrowser::LoadState::loading; }, 30);
        return browser;
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<ViewController> root_;
};

TEST_F(BrowserTest, FollowsItsOwnHostAndHandsTheAppsSchemeToTheApp) {
    auto browser = open("/start");
    // Both same-host redirects are followed, and the scheme URL they end in reaches the delegate
    // exactly once.
    EXPECT_EQ(browser->loadState(), InAppBrowser::LoadState::handedOff);
    EXPECT_EQ(delegate_->urls, (std::vector<std::string>{"ririzuzururaridez://fitbit/authorize#access_token=t&state=s"}));
}

TEST_F(BrowserTest, APageWaitsForAPersonAndShowsItsAddress) {
    auto browser = open("/login");
    EXPECT_EQ(browser->loadState(), InAppBrowser::LoadState::page);
    EXPECT_TRUE(delegate_->urls.empty());
    const std::string text = driver.screenText();
    // The screen text shows the browser's address in quotes, followed by its loaded state.
    EXPECT_NE(text.find("browser \"http://127.0.0.1:" + std::to_string(port_) + "/login\""), std::string::npos) << text;
    EXPECT_NE(text.find("/login\" (loaded)"), std::string::npos) << text;
}

TEST_F(BrowserTest, AnotherHostOrAnEndlessChainIsNotFollowed) {
    auto away = open("/away");
    // A redirect to another host is not fetched. The browser stops as a page that shows that
    // address.
    EXPECT_EQ(away->loadState(), InAppBrowser::LoadState::page);
    EXPECT_EQ(away->currentURL(), "http://192.0.2.1/elsewhere");
    root_->dismissViewController(false);
    driver.settle();
    auto loop = open("/loop");
    // The self-redirect only has to end in some state other than loading; which state is left
    // open.
    EXPECT_NE(loop->loadState(), InAppBrowser::LoadState::loading);
    EXPECT_TRUE(delegate_->urls.empty());
}

TEST_F(BrowserTest, ABrowserInsideDeclarativeContentLoadsItsPageToo) {
    const std::string page = "http://127.0.0.1:" + std::to_string(port_) + "/login";
    // Finds the first browser among the host's children and reports whether it shows a page. A
    // host without a browser answers false.
    auto loaded = [](const platform::declarative::HostingController& host) {
        for (const auto& child : host.children())
            if (auto browser = std::dynamic_pointer_cast<InAppBrowser>(child))
                return browser->loadState() == InAppBrowser::LoadState::page;
        return false;
    };
    // On screen from the start, and joining content already on screen.
    auto sheet = platform::declarative::HostingController::make(derazidiro::WebView::view(page), "Sheet");
    root_->presentViewController(sheet, true);
    ASSERT_TRUE(driver.waitUntil([&] { return loaded(*sheet); }, 30)) << driver.screenText();
    EXPECT_NE(driver.screenText().find("\" (loaded)"), std::string::npos) << driver.screenText();
    root_->dismissViewController(false);
    driver.settle();
    // The second path: the host is on screen with plain text first, and the browser arrives later
    // through setRootView.
    auto later = platform::declarative::HostingController::make(platform::declarative::Text("empty"), "Later");
    root_->presentViewController(later, true);
    driver.settle();
    later->setRootView(derazidiro::WebView::view(page));
    ASSERT_TRUE(driver.waitUntil([&] { return loaded(*later); }, 30)) << driver.screenText();
}

TEST_F(UITest, OpeningAnotherAppsURLAnswersWhetherItIsInstalled) {
    auto& app = Application::shared();
    std::vector<bool> answers;
    // Neither app is installed yet, so both first attempts answer false.
    app.openURL("fitbit://", {}, [&](bool ok) { answers.push_back(ok); });
    app.openURL("x-apple-health://", {}, [&](bool ok) { answers.push_back(ok); });
    driver.settle();
    // The typed command marks the app installed and must not answer with an error. That is why the
    // third open, of the same URL, succeeds.
    EXPECT_EQ(driver.execute("app fitbit installed").rfind("error", 0), std::string::npos);
    driver.setAppInstalled("x-apple-health", true);
    app.openURL("fitbit://", {}, [&](bool ok) { answers.push_back(ok); });
    driver.settle();
    app.openURL("x-apple-health://", {}, [&](bool ok) { answers.push_back(ok); });
    driver.settle();
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true, true}));
    // requestedURLs records every attempt, while openedURLs holds only the two that succeeded.
    EXPECT_EQ(app.requestedURLs(),
              (std::vector<std::string>{"fitbit://", "x-apple-health://", "fitbit://", "x-apple-health://"}));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"fitbit://", "x-apple-health://"}));
    driver.setAppInstalled("fitbit", false);
    EXPECT_FALSE(app.canOpenURL("fitbit://"));
    // Once the app is marked as not installed, the bare app command answers with an error.
    EXPECT_TRUE(driver.execute("app fitbit").rfind("error", 0) == 0);
}

TEST_F(UITest, ALabelWithATapRecogniserCanBeTapped) {
    auto vc = std::make_shared<ViewController>();
    window->setRootViewController(vc);
    auto label = std::make_shared<Label>();
    label->text = "Sync error. Tap for more info.";
    vc->view()->addSubview(label);
    int taps = 0;
    // Nothing recognises it yet: the tap lands and the screen says it did nothing.
    EXPECT_NE(driver.execute("tap Sync error. Tap for more info.").find("notice \"a tap on this text does nothing"), std::string::npos);
    label->addTapGestureRecognizer([&] { ++taps; });
    EXPECT_TRUE(driver.tap("Sync error. Tap for more info."));
    label->userInteractionEnabled = false;
    EXPECT_TRUE(driver.tap("Sync error. Tap for more info.")); // lands, and does nothing
    // Only one tap is counted: the one made while interaction was enabled.
    EXPECT_EQ(taps, 1);
}

// A typed command's answer waits for the Health store's work it set going, also when the store's
// queue is already at work on something else and takes it along, and for what that work's
// completion queues on main.
TEST_F(UITest, ACommandsAnswerWaitsForTheHealthStoreWorkItStarted) {
    auto store = platform::health::HealthStore::make(home_ + "/health.sqlite", platform::health::HealthStore::thisApp());
    const auto water = platform::health::ObjectType::quantityType(platform::health::HKQuantityTypeIdentifierDietaryWater);
    store->setAuthorizationStatus(water, platform::health::AuthorizationStatus::SharingAuthorized);
    // Slow enough that an answer not waiting for it would come first.
    store->setDeletionDelay(0.4);
    const auto everything = platform::health::SamplePredicate::overlapping(platform::Date::fromTimeIntervalSince1970(0),
                                                                           platform::Date::fromTimeIntervalSince1970(4e9));
    auto vc = std::make_shared<ViewController>();
    window->setRootViewController(vc);
    auto label = std::make_shared<Label>();
    label->text = "idle";
    vc->view()->addSubview(label);
    auto button = std::make_shared<Button>();
    button->title = "Clear";
    std::weak_ptr<Label> weakLabel = label;
    // The button holds the label weakly, so the queued text update does nothing if the label is
    // gone. The completion hops to the main queue before it touches the view.
    button->addAction(kTouchUpInside, [store, water, everything, weakLabel](Control&) {
        store->deleteObjectsOfType(water, everything,
                                   [weakLabel](bool ok, std::size_t, platform::ErrorRef) {
                                       platform::DispatchQueue::main()->async([weakLabel, ok] {
                                           if (auto l = weakLabel.lock()) l->text = ok ? "cleared" : "not cleared";
                                       });
                                   });
    });
    vc->view()->addSubview(button);
    // The store is at work before the command: the command's deletion joins that work.
    platform::Semaphore earlierDone;
    // Signalled when this first deletion completes. It is checked after the answer to confirm that
    // the earlier work finished too.
    store->deleteObjectsOfType(water, everything, [&earlierDone](bool, std::size_t, platform::ErrorRef) { earlierDone.signal(); });
    // However slow the machine, the answer waits for the work.
    driver.setAnswerBound(120);
    const std::string answer = driver.execute("tap Clear");
    // The answer must already show the text set by the main-queue hop after the deletion. This
    // shows the answer waited for both the store and the main queue.
    EXPECT_NE(answer.find("text \"cleared\""), std::string::npos) << answer;
    EXPECT_TRUE(earlierDone.waitFor(60));
}

TEST(DateFormatterStyles, LongTimeWithoutDateInTheDevicesLocaleAndZone) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::setenv("LANGUAGE", "en_US", 1);
    auto formatter = platform::DateFormatter::withStyles(platform::DateFormatterStyle::none,
                                                         platform::DateFormatterStyle::longStyle);
    // Berlin is two hours ahead of UTC on that date, which gives the 11:00:00 the checks look for.
    const std::string text = formatter.stringFromDate(platform::Date::fromTimeIntervalSince1970(1718010000)); // 09:00 UTC
    EXPECT_NE(text.find("11:00:00"), std::string::npos) << text;
    // Passes if either AM or PM appears: when PM is absent, the position of AM is compared;
    // otherwise 0 stands in as found.
    EXPECT_NE(text.find("PM") == std::string::npos ? text.find("AM") : 0, std::string::npos) << text;
    // No year appears, because the date style is none.
    EXPECT_EQ(text.find("2024"), std::string::npos) << text;
    ::setenv("LANGUAGE", "de_DE", 1);
    // A formatter built after the language change still renders the same Berlin wall time.
    auto german = platform::DateFormatter::withStyles(platform::DateFormatterStyle::none,
                                                      platform::DateFormatterStyle::longStyle);
    EXPECT_NE(german.stringFromDate(platform::Date::fromTimeIntervalSince1970(1718010000)).find("11:00:00"),
              std::string::npos);
    ::unsetenv("LANGUAGE");
    ::unsetenv("TZ");
}

} // namespace
