/*
 * Exercises a UI toolkit modelled on a mobile view-controller API through the UITest fixture,
 * which supplies a window and a driver. The driver settles the run loop, renders the screen as
 * text and plays a person's taps, switches, tab choices, alert answers and typed commands. Each
 * test builds controllers and views, attaches them to the window, then checks the order of
 * life-cycle callbacks, which presentation requests go through, what the text rendering shows or
 * hides, and the exact error strings the command line returns. Much of the work lands on a later
 * loop turn, so settle() sits between an action and the assertions that depend on it.
 */
#include "Fixture.h"

#include "platform/ui/Storyboard.h"

#include <sstream>
#include <vector>

using namespace platform::ui;

namespace {
// Writes each life-cycle call into a shared log.
class Recorder : public ViewController {
public:
    // Keeps a reference to the caller's log rather than a copy, so several recorders append to one
    // sequence that a single EXPECT_EQ can compare.
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // Reports the name given at construction, not a type name.
    std::string className() const override { return name_; }
    // Each entry is the name joined to the event, such as "Modal.didLoad". The animated flag is
    // ignored, so entries read the same for animated and instant transitions.
    void viewDidLoad() override { log_.push_back(name_ + ".didLoad"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;
} // namespace

TEST_F(UITest, FullScreenPresentAndDismissFollowThePlatformOrder) {
    Log log;
    auto root = std::make_shared<Recorder>("Root", log);
    // The root's own appearance entries are flushed by settling and then cleared, so the later
    // comparisons see only the modal's transition.
    window->setRootViewController(root);
    driver.settle();
    log.clear();

    auto modal = std::make_shared<Recorder>("Modal", log);
    modal->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    // The completion writes "presented" so the test can see where it falls relative to the did*
    // callbacks.
    root->presentViewController(modal, true, [&] { log.push_back("presented"); });
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    // Before the loop turns, only the "will" half has run: the modal loads and will appear, and
    // the full-screen root will disappear. The "did" half and the completion wait for settle().
    EXPECT_EQ(log, (Log{"Modal.didLoad", "Modal.willAppear", "Root.willDisappear"}));
    driver.settle();
    EXPECT_EQ(log, (Log{"Modal.didLoad", "Modal.willAppear", "Root.willDisappear", "Modal.didAppear",
                        "Root.didDisappear", "presented"}));

    log.clear();
    // The presented controller asks to dismiss itself here, rather than its presenter doing it.
    modal->dismissViewController(true, [&] { log.push_back("dismissed"); });
    // The flag is already true between the request and the loop turn that finishes it.
    EXPECT_TRUE(modal->isBeingDismissed());
    driver.settle();
    // Dismissal mirrors presentation: both "will" calls, then both "did" calls, then the
    // completion last.
    EXPECT_EQ(log, (Log{"Modal.willDisappear", "Root.willAppear", "Modal.didDisappear", "Root.didAppear", "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    // Once the dismissal finishes, the modal's view has left the window.
    EXPECT_FALSE(modal->view()->isInWindow());
}

TEST_F(UITest, SheetLeavesPresenterOnScreenAndQueuedRequestsWaitTheirTurn) {
    Log log;
    auto root = std::make_shared<Recorder>("Root", log);
    window->setRootViewController(root);
    driver.settle();
    log.clear();

    auto sheet = std::make_shared<Recorder>("Sheet", log);
    auto second = std::make_shared<Recorder>("Second", log);
    // No presentation style is set here, so the default applies; the expected log below has no
    // Root entries, so the presenter stays on screen.
    root->presentViewController(sheet, true);
    // Asked for during the first transition: it waits, then is refused (root is presenting).
    root->presentViewController(second, true, [&] { log.push_back("second presented"); });
    // The presenter asks to dismiss what it presents. The request comes in mid-transition, so it
    // runs after Sheet.didAppear.
    root->dismissViewController(true, [&] { log.push_back("dismissed"); });
    driver.settle();
    // "second presented" never appears and Second never loads, because root was still presenting
    // the sheet when the queued request got its turn.
    EXPECT_EQ(log, (Log{"Sheet.didLoad", "Sheet.willAppear", "Sheet.didAppear", "Sheet.willDisappear",
                        "Sheet.didDisappear", "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(UITest, PresentingFromAControllerOutsideTheWindowIsRefused) {
    auto loose = std::make_shared<ViewController>();
    auto other = std::make_shared<ViewController>();
    bool called = false;
    // loose was never put in a window, so the request is dropped: the completion never runs and
    // nothing becomes presented.
    loose->presentViewController(other, false, [&] { called = true; });
    driver.settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(loose->presentedViewController(), nullptr);
}

TEST_F(UITest, DismissingTheMiddleOfAChainRemovesEverythingAboveIt) {
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto a = std::make_shared<ViewController>();
    auto b = std::make_shared<ViewController>();
    // Both presentations are made without animation and without settling in between; a single
    // settle() afterwards brings b to the top.
    root->presentViewController(a, false);
    a->presentViewController(b, false);
    driver.settle();
    EXPECT_EQ(window->topViewController(), b);
    // Dismissing from root takes away a and b together, so a's link to b is cleared as well.
    root->dismissViewController(false);
    driver.settle();
    EXPECT_EQ(window->topViewController(), root);
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(UITest, AlertActionRunsAfterTheAlertIsGone) {
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto alert = std::make_shared<AlertController>("Fields missing", "Please select a least one field to sync");
    bool okRan = false, cancelRan = false;
    // This starts out non-null, so a null at the end proves the OK handler ran and saw no
    // presented controller.
    std::shared_ptr<ViewController> presentedWhenRun = root;
    alert->addAction({"OK", AlertActionStyle::defaultStyle, [&] {
                          okRan = true;
                          presentedWhenRun = root->presentedViewController();
                      }});
    alert->addAction({"Continue", AlertActionStyle::cancel, [&] { cancelRan = true; }});
    root->presentViewController(alert, true);

    // No settle() is needed: the alert is readable as soon as it is presented.
    EXPECT_EQ(driver.alertTitle(), "Fields missing");
    const std::string text = driver.screenText();
    EXPECT_NE(text.find("alert \"Fields missing\""), std::string::npos) << text;
    EXPECT_NE(text.find("action \"Continue\" (cancel)"), std::string::npos) << text;
    // While the alert is up, nothing behind it can be operated.
    EXPECT_FALSE(driver.tap("Something"));
    // Answering with a title that matches none of the actions fails and runs nothing.
    EXPECT_FALSE(driver.answerAlert("Nope"));

    EXPECT_TRUE(driver.answerAlert("OK"));
    EXPECT_TRUE(okRan);
    EXPECT_FALSE(cancelRan);
    // The OK handler saw root presenting nothing, so the alert was removed before its action ran.
    EXPECT_EQ(presentedWhenRun, nullptr);
    EXPECT_FALSE(driver.alertTitle());
    // After one answer, the remaining action can no longer be tapped.
    EXPECT_FALSE(alert->tapAction("Continue")); // answered once only
}

TEST_F(UITest, SwitchActionRunsOnlyForAPersonsFlip) {
    auto root = std::make_shared<ViewController>();
    auto row = std::make_shared<View>();
    auto caption = std::make_shared<Label>();
    caption->text = "Auto Sync";
    auto sw = std::make_shared<Switch>();
    int actions = 0;
    // The cast is valid because this handler is registered only on sw. isOn() must be true because
    // the only flip meant to reach here turns the switch on.
    sw->addAction(kValueChanged, [&](Control& c) {
        ++actions;
        EXPECT_TRUE(static_cast<Switch&>(c).isOn());
    });
    row->addSubview(caption);
    row->addSubview(sw);
    root->view()->addSubview(row);
    window->setRootViewController(root);

    // A programmatic change does not fire the value-changed action.
    sw->setOn(false);
    EXPECT_EQ(actions, 0);
    // The driver finds the switch by the text of the label beside it in the same row.
    EXPECT_TRUE(driver.setSwitch("Auto Sync", true));
    EXPECT_EQ(actions, 1);
    EXPECT_NE(driver.screenText().find("switch \"Auto Sync\" [on]"), std::string::npos);
    // Even with the second argument set, a programmatic change does not count, so actions stays 1.
    sw->setOn(false, true);
    EXPECT_EQ(actions, 1);

    // A disabled switch is refused, and lastError() says why.
    sw->enabled = false;
    EXPECT_FALSE(driver.setSwitch("Auto Sync", true));
    EXPECT_NE(driver.lastError().find("disabled"), std::string::npos);
    sw->enabled = true;
    // Disabling interaction on an ancestor row also blocks the switch, even though the switch
    // itself is enabled.
    row->userInteractionEnabled = false;
    EXPECT_FALSE(driver.setSwitch("Auto Sync", true));
    EXPECT_EQ(actions, 1);
}

TEST_F(UITest, ButtonsTablesAndHiddenViewsAsAPersonSeesThem) {
    auto root = std::make_shared<ViewController>();
    auto button = std::make_shared<Button>();
    button->title = "Sync";
    int taps = 0;
    button->addAction(kTouchUpInside, [&](Control&) { ++taps; });
    auto hiddenLabel = std::make_shared<Label>();
    hiddenLabel->text = "secret";
    hiddenLabel->hidden = true;
    auto faded = std::make_shared<Button>();
    faded->title = "Faded";
    // Zero alpha counts as invisible, just like hidden, so neither view appears in the screen
    // text.
    faded->alpha = 0;
    auto table = std::make_shared<TableView>();
    // One section with empty header strings and two cells. "Logout" renders as [0,1], that is,
    // section 0 and row 1.
    table->sections = {TableSection{"", "", {TableViewCell::make("Preferences"), TableViewCell::make("Logout")}}};
    std::vector<long> selected;
    // Only the row is recorded, so tapping "Logout" should leave {1}.
    table->didSelectRow = [&](IndexPath ip) { selected.push_back(ip.row); };
    for (auto v : std::vector<std::shared_ptr<View>>{button, hiddenLabel, faded, table}) root->view()->addSubview(v);
    window->setRootViewController(root);

    const std::string text = driver.screenText();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("Faded"), std::string::npos) << text;
    EXPECT_NE(text.find("row \"Logout\" [0,1]"), std::string::npos) << text;
    EXPECT_TRUE(driver.tap("Sync"));
    EXPECT_TRUE(driver.tap("Logout"));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(selected, (std::vector<long>{1}));
    // The fully transparent button cannot be tapped, even though its view is attached.
    EXPECT_FALSE(driver.tap("Faded"));

    // Once disabled, the same button refuses a tap and the counter does not move.
    button->enabled = false;
    EXPECT_FALSE(driver.tap("Sync"));
    EXPECT_EQ(taps, 1);
}

TEST_F(UITest, TabSelectionByAPersonTellsTheDelegateProgrammaticDoesNot) {
    auto tabs = std::make_shared<TabBarController>();
    auto home = std::make_shared<ViewController>();
    // home gets only a title and fields only a tab-bar item title; the driver finds tabs by either
    // one.
    home->title = "Home";
    auto fields = std::make_shared<ViewController>();
    fields->tabBarItem.title = "Fields";
    tabs->setViewControllers({home, fields});
    int told = 0;
    // Only the driver's selection of "Fields" should reach this callback, so any other controller
    // here fails the test.
    tabs->didSelectViewController = [&](TabBarController&, const std::shared_ptr<ViewController>& vc) {
        EXPECT_EQ(vc, fields);
        ++told;
    };
    window->setRootViewController(tabs);
    driver.settle();
    EXPECT_NE(driver.screenText().find("tab \"Home\" (selected)"), std::string::npos);
    EXPECT_TRUE(driver.selectTab("Fields"));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(told, 1);
    // A selection made in code does not tell the delegate.
    tabs->setSelectedIndex(0);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(driver.selectTab("Nothing"));
}

// An alert takes every touch: what it covers is refused, naming the alert and its answers;
// what comes from outside the screen (the system, a wait) goes on.
TEST_F(UITest, AnAlertTakesTheScreenUntilItIsAnswered) {
    auto tabs = std::make_shared<TabBarController>();
    auto home = std::make_shared<ViewController>();
    home->title = "Home";
    auto sync = std::make_shared<Button>();
    sync->title = "Sync";
    bool synced = false;
    sync->addAction(kTouchUpInside, [&](Control&) { synced = true; });
    home->view()->addSubview(sync);
    auto fields = std::make_shared<ViewController>();
    fields->tabBarItem.title = "Fields";
    tabs->setViewControllers({home, fields});
    window->setRootViewController(tabs);
    auto alert = std::make_shared<AlertController>("Sync Completed", "Your Fitbit data is now in Apple Health.");
    alert->addAction({"OK", AlertActionStyle::defaultStyle, [] {}});
    alert->addAction({"Learn More", AlertActionStyle::defaultStyle, [] {}});
    tabs->presentViewController(alert, true);

    // The refusal names the alert's title and offers each of its actions in the order they were
    // added.
    const std::string up = "error: the alert \"Sync Completed\" is up; answer it first with alert OK or alert Learn More";
    // Each command that would act on what the alert covers is refused with the same message: tab
    // by name or index, back, closing a sheet or browser, and picking a file.
    for (const std::string command : {"tab Fields", "tab 1", "back", "close sheet", "close browser", "pick a.png"})
        EXPECT_EQ(driver.execute(command), up + "\n") << command;
    // A tap adds that the alert has no such action, and the button behind the alert does not fire.
    EXPECT_EQ(driver.execute("tap Sync"), up + "; it has no \"Sync\"\n");
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_FALSE(synced);
    // A check of rfind("error", 0) against npos means the output does not start with "error".
    // Reading the screen, waiting, app life-cycle changes and fetches still go through while the
    // alert is up.
    for (const std::string command : {"screen", "wait Sync Completed 1", "background", "foreground", "fetch"})
        EXPECT_EQ(driver.execute(command).rfind("error", 0), std::string::npos) << command;

    // ASSERT stops the test here, because the checks that follow rely on the alert having gone.
    ASSERT_EQ(driver.execute("alert OK").rfind("error", 0), std::string::npos);
    EXPECT_EQ(driver.execute("tab Fields").rfind("error", 0), std::string::npos);
    EXPECT_EQ(tabs->selectedIndex(), 1);
}

TEST_F(UITest, NavigationPushPopAndSegues) {
    auto first = std::make_shared<ViewController>();
    first->title = "Settings";
    auto nav = std::make_shared<NavigationController>(first);
    // The segue is registered as a factory, so each performSegue builds a fresh controller and
    // pushes it.
    first->registerSegue("showPreferencesSegueFromSettings", [] {
        auto p = std::make_shared<ViewController>();
        p->navigationItem().title = "Preferences";
        return p;
    });
    window->setRootViewController(nav);
    driver.settle();
    EXPECT_EQ(first->navigationController(), nav);
    EXPECT_TRUE(first->performSegue("showPreferencesSegueFromSettings"));
    // An unregistered identifier returns false and pushes nothing.
    EXPECT_FALSE(first->performSegue("unknown"));
    // The pushed controller's navigation-item title is what the screen shows as the title.
    EXPECT_NE(driver.screenText().find("title \"Preferences\""), std::string::npos);
    // back() pops the pushed controller, leaving first on top again.
    EXPECT_TRUE(driver.back());
    EXPECT_EQ(nav->topViewController(), first);
}

TEST_F(UITest, StoryboardsBuildRegisteredControllers) {
    Storyboard::registerStoryboard("LaunchScreen", [] {
        auto vc = std::make_shared<ViewController>();
        vc->title = "Launch";
        return vc;
    }, {{"Help", [] { return std::make_shared<ViewController>(); }}});
    auto vc = Storyboard::instantiateInitialViewController("LaunchScreen");
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->title, "Launch");
    // A controller built by identifier carries that identifier as its restoration identifier.
    EXPECT_EQ(Storyboard::instantiateViewController("LaunchScreen", "Help")->restorationIdentifier, "Help");
    EXPECT_EQ(Storyboard::instantiateViewController("LaunchScreen", "Nope"), nullptr);
    // An unregistered storyboard gives null rather than failing.
    EXPECT_EQ(Storyboard::instantiateInitialViewController("Main"), nullptr);
    // The registry is static, so clearing it keeps "LaunchScreen" from showing up in other tests.
    Storyboard::unregisterAll();
}

namespace {
struct AppRecorder : ApplicationDelegate {
    std::vector<std::string> calls;
    bool didFinishLaunching(Application&, const platform::Dictionary&) override {
        calls.push_back("launch");
        return true;
    }
    void didBecomeActive(Application&) override { calls.push_back("active"); }
    void willResignActive(Application&) override { calls.push_back("resign"); }
    void didEnterBackground(Application&) override { calls.push_back("background"); }
    void willEnterForeground(Application&) override { calls.push_back("foreground"); }
    bool openURL(Application&, const std::string& url, const platform::Dictionary&) override {
        calls.push_back("url " + url);
        // rfind with position 0 is a prefix test, so only URLs that start with this scheme are
        // accepted; every URL is still logged.
        return url.rfind("ririzuzururaridez:", 0) == 0;
    }
    void performFetch(Application&, std::function<void(BackgroundFetchResult)> done) override {
        calls.push_back("fetch");
        // The completion runs synchronously with newData, so the test's result is set by the time
        // deliverBackgroundFetch returns.
        done(BackgroundFetchResult::newData);
    }
};
} // namespace

TEST_F(UITest, ApplicationLifeCycleUrlsAndFetchThroughTheDriver) {
    auto d = std::make_shared<AppRecorder>();
    auto& app = Application::shared();
    // Launching calls didFinishLaunching and then didBecomeActive, which leaves the state active.
    app.launch(d);
    EXPECT_EQ(app.state(), ApplicationState::active);
    // Going to the background resigns active first and then enters the background, as the expected
    // call list shows.
    driver.enterBackground();
    EXPECT_EQ(app.state(), ApplicationState::background);
    // Coming back to the foreground logs "foreground" and then "active" again.
    driver.enterForeground();
    EXPECT_TRUE(driver.deliverURL("ririzuzururaridez://auth#access_token=x"));
    // The driver returns the delegate's answer, false for this scheme, while the call is still
    // logged.
    EXPECT_FALSE(driver.deliverURL("other://x"));
    std::optional<BackgroundFetchResult> result;
    driver.deliverBackgroundFetch([&](BackgroundFetchResult r) { result = r; });
    EXPECT_EQ(result, BackgroundFetchResult::newData);
    EXPECT_EQ(d->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground", "active",
                                                  "url ririzuzururaridez://auth#access_token=x", "url other://x",
                                                  "fetch"}));
    // With no location handler installed, a location change is not delivered.
    EXPECT_FALSE(driver.deliverLocationChange(1, 2));
    std::pair<double, double> where;
    Driver::setLocationHandler([&](double a, double b) { where = {a, b}; });
    EXPECT_TRUE(driver.deliverLocationChange(48.1, 11.5));
    EXPECT_EQ(where, (std::pair<double, double>{48.1, 11.5}));
    // The handler is static and captures a local, so it is cleared before that local goes away.
    Driver::setLocationHandler({});
}

TEST_F(UITest, OpenURLAnswersByInstalledSchemeOnTheNextTurn) {
    auto& app = Application::shared();
    std::vector<std::pair<std::string, bool>> answers;
    for (const std::string url : {"https://example.org/help", "fitbit://", "x-apple-health://"})
        app.openURL(url, {}, [&answers, url](bool ok) { answers.emplace_back(url, ok); });
    EXPECT_TRUE(answers.empty());
    driver.settle();
    // The https address is answered true, while the two schemes that have not been registered are
    // answered false.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{
                           {"https://example.org/help", true}, {"fitbit://", false}, {"x-apple-health://", false}}));
    // Registering a scheme afterwards makes it openable, but openedURLs() still lists only the
    // address that was answered true.
    app.registerURLScheme("fitbit");
    EXPECT_TRUE(app.canOpenURL("fitbit://"));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"https://example.org/help"}));
}

TEST_F(UITest, InAppBrowserDoneTellsItsDelegateOrClosesItself) {
    struct Delegate : InAppBrowserDelegate {
        int finished = 0;
        // The delegate must do the dismissal itself; closing the browser only tells it that the
        // browser finished.
        void browserDidFinish(InAppBrowser& b) override {
            ++finished;
            b.dismissViewController(true);
        }
    };
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto d = std::make_shared<Delegate>();
    auto browser = std::make_shared<InAppBrowser>("https://www.fitbit.com/oauth2/authorize?x=1");
    browser->delegate = d;
    root->presentViewController(browser, true);
    EXPECT_NE(driver.screenText().find("browser \"https://www.fitbit.com/oauth2/authorize?x=1\""), std::string::npos);
    // With a delegate set, Done calls browserDidFinish once, and that call dismisses the browser.
    EXPECT_TRUE(driver.closeBrowser());
    EXPECT_EQ(d->finished, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Without a delegate, Done closes the browser on its own.
    auto lone = std::make_shared<InAppBrowser>("https://example.org");
    root->presentViewController(lone, true);
    EXPECT_TRUE(driver.closeBrowser());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // pages() records every presented address in presentation order, across both browsers.
    EXPECT_EQ(InAppBrowser::pages(),
              (std::vector<std::string>{"https://www.fitbit.com/oauth2/authorize?x=1", "https://example.org"}));
}

// Every page ends in the marks a web view inside a screen shows; what to do with the page is
// said only where its opener asked for it (the sign-in's).
TEST_F(UITest, EveryBrowserPageEndsInTheSameMarksAndOnlyAHintedOneSaysWhatToDo) {
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    struct Case {
        std::string url;
        bool loads;
        std::string hint;
        std::string shown;
    };
    // With loading off, an https page is shown as not loaded, plus a text line when a hint is set.
    // With loading on, an ftp address fails as unsupported. Every case ends in a Done button.
    const Case cases[] = {
        {"https://example.org/help", false, "", "browser \"https://example.org/help\" (not loaded here: open this address in a browser)\n  button \"Done\""},
        {"https://example.org/sign-in", false, "hand the redirect back", "browser \"https://example.org/sign-in\" (not loaded here: open this address in a browser)\n  text \"hand the redirect back\"\n  button \"Done\""},
        {"ftp://example.org/help", true, "", "browser \"ftp://example.org/help\" (failed: unsupported URL)\n  button \"Done\""},
    };
    for (const auto& c : cases) {
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", c.loads ? "1" : "0", 1);
        auto browser = std::make_shared<InAppBrowser>(c.url);
        browser->hint = c.hint;
        root->presentViewController(browser, true);
        EXPECT_NE(driver.screenText().find(c.shown), std::string::npos) << c.url << "\n" << driver.screenText();
        // Each browser is closed before the next case, so root is free to present again.
        EXPECT_TRUE(driver.closeBrowser());
    }
    ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "0", 1);
}

TEST_F(UITest, LayoutPassesRunOnTheLoopAndDrawOnce) {
    struct Counting : View {
        int layouts = 0, draws = 0;
        void layoutSubviews() override { ++layouts; }
        void drawRect(Rect) override { ++draws; }
    };
    auto v = std::make_shared<Counting>();
    auto root = std::make_shared<ViewController>();
    root->view()->addSubview(v);
    window->setRootViewController(root);
    driver.settle();
    // The first settle after attaching lays the view out once and draws it once.
    EXPECT_EQ(v->layouts, 1);
    EXPECT_EQ(v->draws, 1);
    // Two layout requests in one turn collapse into one pass, and layout alone does not trigger
    // another draw.
    v->setNeedsLayout();
    v->setNeedsLayout();
    driver.settle();
    EXPECT_EQ(v->layouts, 2);
    EXPECT_EQ(v->draws, 1);
}

TEST_F(UITest, SubviewLayersFollowTheSubviewOrder) {
    auto parent = std::make_shared<View>();
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), behind = std::make_shared<View>();
    parent->addSubview(a);
    parent->addSubview(b);
    // Inserting at index 0 puts behind first, and the backing layers follow the same order.
    parent->insertSubview(behind, 0);
    EXPECT_EQ(parent->subviews().front(), behind);
    EXPECT_EQ(parent->layer().sublayers(), (std::vector<std::shared_ptr<Layer>>{behind->layerRef(), a->layerRef(), b->layerRef()}));
    // Removing a view also removes its layer, leaving 2 sublayers.
    b->removeFromSuperview();
    EXPECT_EQ(parent->layer().sublayers().size(), 2u);
}

TEST_F(UITest, LayersKeepOrderMasksAndAnimationsAsData) {
    auto layer = Layer::make();
    auto a = GradientLayer::make();
    auto b = ShapeLayer::make();
    layer->insertSublayer(a, 0);
    // Inserting at 0 twice leaves b in front of a.
    layer->insertSublayer(b, 0);
    EXPECT_EQ(layer->sublayers().front(), b);
    auto c = GradientLayer::make();
    // The replacement takes b's place at the front and detaches b, so the sublayer count stays at
    // 2.
    layer->replaceSublayer(b, c);
    EXPECT_EQ(layer->sublayers().front(), c);
    EXPECT_EQ(b->superlayer(), nullptr);
    EXPECT_EQ(layer->sublayers().size(), 2u);

    BasicAnimation spin{"transform.rotation.z", 0, 6.283, 2, std::numeric_limits<float>::max(), true};
    layer->addAnimation(spin, "rotationAnimation");
    ASSERT_TRUE(layer->animationForKey("rotationAnimation"));
    // The newest record in the animation log carries the key path the animation was built with.
    EXPECT_EQ(AnimationLog::records().back().curve, "transform.rotation.z");
    // Removing all animations leaves no keys behind.
    layer->removeAllAnimations();
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(UITest, DriverCommandLine) {
    auto root = std::make_shared<ViewController>();
    auto button = std::make_shared<Button>();
    button->title = "Log In";
    bool tapped = false;
    button->addAction(kTouchUpInside, [&](Control&) { tapped = true; });
    auto field = std::make_shared<TextField>();
    field->placeholder = "Name";
    root->view()->addSubview(button);
    root->view()->addSubview(field);
    window->setRootViewController(root);

    EXPECT_NE(driver.execute("screen").find("button \"Log In\""), std::string::npos);
    // A successful tap answers with the new screen, so the output starts with "screen".
    EXPECT_EQ(driver.execute("tap Log In").rfind("screen", 0), 0u);
    EXPECT_TRUE(tapped);
    // The text field is found by its placeholder, and the text after " = " becomes its contents.
    driver.execute("type Name = Ada Lovelace");
    EXPECT_EQ(field->text, "Ada Lovelace");
    EXPECT_EQ(driver.execute("tap Nothing"), "error: nothing to tap named \"Nothing\"\n");
    EXPECT_EQ(driver.execute("switch X maybe"), "error: usage: switch NAME on|off\n");
    EXPECT_EQ(driver.execute("fly"), "error: unknown command \"fly\" (help lists the commands)\n");
    // A wait that times out after 0.05 seconds reports the text it was waiting for.
    EXPECT_EQ(driver.execute("wait Never 0.05"), "error: the screen did not show \"Never\"\n");
}

// A person typing by hand gets, for a command the program knows, how it is written or what
// is wrong with its argument, on one line that quotes at most 200 characters of the input.
TEST_F(UITest, DriverCommandErrorsSayWhatIsWrong) {
    window->setRootViewController(std::make_shared<ViewController>());
    bool located = false;
    // The handler records whether any location reached the app; the rejected commands below must
    // leave this false.
    Driver::setLocationHandler([&](double, double) { located = true; });
    struct Case {
        std::string command;
        std::string answer;
    };
    // The cases show that control characters are escaped when quoted, that a 300-character name is
    // cut to 200 characters followed by "...", that empty or blank quoted names are refused, and
    // that an unclosed quote or text after a closing quote is reported instead of read as part of
    // a name.
    const Case cases[] = {
        {"tap", "usage: tap TEXT"},
        {"url", "usage: url URL"},
        {"wait  ", "usage: wait TEXT [SECONDS]"},
        {"pinch", "usage: pinch NAME SCALE"},
        {"location", "usage: location LAT LON"},
        {"app", "usage: app SCHEME installed|missing"},
        {"choose", "usage: choose PICKER = OPTION"},
        {"location-auth", "usage: location-auth always|whenInUse|denied|restricted|notDetermined"},
        {"url not a url", "\"not a url\" is not a URL; usage: url SCHEME:ADDRESS, such as the sign-in redirect"},
        {"url fitbit", "\"fitbit\" is not a URL; usage: url SCHEME:ADDRESS, such as the sign-in redirect"},
        {"location 999 999", "no place has latitude \"999\"; LAT is from -90 to 90"},
        {"location 52.5 -181", "no place has longitude \"-181\"; LON is from -180 to 180"},
        {"location north 13", "usage: location LAT LON (degrees, such as 52.52 13.40)"},
        {"location 1 2 3", "usage: location LAT LON (degrees, such as 52.52 13.40)"},
        {"location nan 2", "usage: location LAT LON (degrees, such as 52.52 13.40)"},
        {"pinch Photo 0", "a pinch cannot make something \"0\" times its size; SCALE is above 0 (2 zooms in, 0.5 out)"},
        {"pinch Photo -2", "a pinch cannot make something \"-2\" times its size; SCALE is above 0 (2 zooms in, 0.5 out)"},
        {"fly\x1b[2J\tnow", "unknown command \"fly\\x1b[2J\\tnow\" (help lists the commands)"},
        {"tap " + std::string(300, 'x'), "nothing to tap named \"" + std::string(200, 'x') + "\"..."},
        {"tap \"\"", "\"\" names nothing on screen; usage: tap TEXT"},
        {"tap \"  \"", "\"  \" names nothing on screen; usage: tap TEXT"},
        {"switch \"\" on", "\"\" names nothing on screen; usage: switch NAME on|off"},
        {"wait \"\"", "\"\" names nothing on screen; usage: wait TEXT [SECONDS]"},
        {"wait Sync -3", "a wait cannot last \"-3\" seconds; SECONDS is 0 or more (default 10)"},
        {"wait Sync inf", "a wait cannot last \"inf\" seconds; SECONDS is 0 or more (default 10)"},
        // A quote that opens a name and does not close it is a slip, not a name with a quote in it.
        {"tap \"Log In", "\"\\\"Log In\" opens a double quote and does not close it; a name in double quotes ends with "
                         "one (write \\\" for a quote inside)"},
        {"tap \"Log\" In", "\"\\\"Log\\\" In\" goes on after its closing double quote; a name in double quotes ends "
                            "with it (write \\\" for a quote inside)"},
        {"switch \"Auto Sync on", "\"\\\"Auto Sync\" opens a double quote and does not close it; a name in double "
                                  "quotes ends with one (write \\\" for a quote inside)"},
        {"type \"Name = Ann", "\"\\\"Name\" opens a double quote and does not close it; a name in double quotes ends "
                              "with one (write \\\" for a quote inside)"},
        {"type Name = \"Ann", "\"\\\"Ann\" opens a double quote and does not close it; a name in double quotes ends "
                              "with one (write \\\" for a quote inside)"},
        {"wait \"Sync Completed 5", "\"\\\"Sync Completed\" opens a double quote and does not close it; a name in "
                                    "double quotes ends with one (write \\\" for a quote inside)"},
    };
    // Each answer is prefixed with "error: " and ends with one newline.
    for (const auto& c : cases) EXPECT_EQ(driver.execute(c.command), "error: " + c.answer + "\n") << c.command;
    EXPECT_FALSE(located) << "no place off the globe reaches the app";
    // A latitude and longitude inside their ranges are delivered to the handler.
    EXPECT_EQ(driver.execute("location 52.52 13.40").rfind("error", 0), std::string::npos);
    EXPECT_TRUE(located);
    Driver::setLocationHandler({});
}

TEST_F(UITest, CommandServerRunsEachLineOnMainInOrder) {
    auto root = std::make_shared<ViewController>();
    auto label = std::make_shared<Label>();
    label->text = "Ready";
    auto button = std::make_shared<Button>();
    button->title = "Go";
    button->addAction(kTouchUpInside, [label](Control&) {
        // The label changes 0.05 seconds after the tap, on a later loop turn, so "wait Done 5" has
        // to keep the loop running until it sees the change.
        platform::DispatchQueue::main()->after(0.05, [label] { label->text = "Done"; });
    });
    root->view()->addSubview(label);
    root->view()->addSubview(button);
    window->setRootViewController(root);

    // Four commands, one per line; only the last one fails.
    std::istringstream in("screen\ntap Go\nwait Done 5\ntap Nothing\n");
    std::ostringstream out;
    bool ended = false;
    {
        // The callback marks the end of the input. The server lives only inside this block, so it
        // is destroyed before the output is read.
        CommandServer server(in, out, [&] { ended = true; });
        server.start();
        // runUntil returns true once ended is set, within the 10-second limit.
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return ended; }, 10));
    }
    const std::string text = out.str();
    const auto first = text.find("text \"Ready\"");
    const auto second = text.find("text \"Done\"");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    // The first screen shows "Ready" before the later one shows "Done", so the lines ran in order.
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("error: nothing to tap named \"Nothing\""), std::string::npos) << text;
}

TEST_F(UITest, ScreenShownAgainWithinOneTurnKeepsItsView) {
    // A transition's tail runs on the next turn; a screen that came back meanwhile must stay.
    auto a = std::make_shared<ViewController>();
    auto b = std::make_shared<ViewController>();
    window->setRootViewController(a);
    driver.settle();
    // Replacing the root twice in one turn leaves a transition's tail pending from the first swap.
    // That tail must not take a's view out of the window.
    window->setRootViewController(b);
    window->setRootViewController(a);
    driver.settle();
    EXPECT_TRUE(a->view()->isInWindow());
    EXPECT_FALSE(b->view()->isInWindow());

    auto first = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(first);
    window->setRootViewController(nav);
    driver.settle();
    // A push followed at once by a pop in the same turn must leave first on top and in the window.
    nav->pushViewController(std::make_shared<ViewController>(), true);
    nav->popViewController(true);
    driver.settle();
    EXPECT_EQ(nav->topViewController(), first);
    EXPECT_TRUE(first->view()->isInWindow());
}

