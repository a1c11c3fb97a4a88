// Key-frame animations, animated switches, static-row table controllers and timed
// background fetches.
#include "Fixture.h"

#include "platform/ui/ViewController.h"

#include <cstdlib>

using namespace platform::ui;

namespace {

// The clock is fixed at 1000, so the animation log records time 1000. The keyframe animation is
// kept whole under its key. A basic animation added under the same key replaces it, and
// removeAllAnimations empties the keys.
TEST_F(UITest, KeyframeAnimationIsKeptByKeyAndRecorded) {
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1000));
    auto layer = Layer::make();
    // Five values paired with five key times from 0 to 1, a 0.4 duration, and a final true that
    // reads back as `additive`.
    KeyframeAnimation shake{"position.x", {0, 10, -10, 10, 0}, {0, 1.0 / 6, 0.5, 5.0 / 6, 1}, 0.4, true};
    layer->addAnimation(shake, "shake");
    auto kept = layer->keyframeAnimationForKey("shake");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->values, shake.values);
    EXPECT_EQ(kept->keyTimes, shake.keyTimes);
    EXPECT_TRUE(kept->additive);
    // animationForKey finds nothing although the key is taken, so it does not return keyframe
    // animations.
    EXPECT_FALSE(layer->animationForKey("shake")) << "a key holds one animation";
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"shake"});
    // One record for the one animation added so far; its curve names the animated key path.
    auto records = AnimationLog::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].curve, "position.x");
    EXPECT_DOUBLE_EQ(records[0].duration, 0.4);
    EXPECT_DOUBLE_EQ(records[0].time, 1000);

    // Replacing the entry under the same key leaves no keyframe animation behind.
    layer->addAnimation(BasicAnimation{"opacity"}, "shake");
    EXPECT_FALSE(layer->keyframeAnimationForKey("shake"));
    layer->removeAllAnimations();
    EXPECT_TRUE(layer->animationKeys().empty());
}

// The first setOn is an animated change and logs one "switch" record noted "on". Repeating the
// same value logs nothing. An unanimated change takes effect without a record. None of these
// programmatic changes run the value-changed action.
TEST_F(UITest, AnimatedSwitchChangeIsRecordedAndRunsNoAction) {
    auto s = std::make_shared<Switch>();
    int actions = 0;
    s->addAction(kValueChanged, [&](Control&) { ++actions; });
    s->setOn(true, true);
    s->setOn(true, true);  // no change, nothing to animate
    s->setOn(false, false);
    EXPECT_FALSE(s->isOn());
    EXPECT_EQ(actions, 0);
    auto records = AnimationLog::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].curve, "switch");
    EXPECT_EQ(records[0].note, "on");
}

// Builds its static table in viewDidLoad: one "Fields" section holding one "Steps" cell with the
// switch in its content view. The switch is public so the test can see a driver change reach it.
class RowsController : public TableViewController {
public:
    std::string className() const override { return "RowsController"; }
    std::shared_ptr<Switch> toggle = std::make_shared<Switch>();
    void viewDidLoad() override {
        auto cell = TableViewCell::make("Steps");
        cell->contentView()->addSubview(toggle);
        tableView()->sections.push_back(TableSection{"Fields", "", {cell}});
    }
};

TEST_F(UITest, TableViewControllerShowsItsStaticRows) {
    auto vc = std::make_shared<RowsController>();
    window->setRootViewController(vc);
    // Settling loads the view, so viewDidLoad has built the section before tableView() is read.
    driver.settle();
    ASSERT_TRUE(vc->tableView());
    EXPECT_EQ(vc->tableView()->rowCount(0), 1);
    std::string text = driver.screenText();
    EXPECT_NE(text.find("screen \"RowsController\""), std::string::npos) << text;
    EXPECT_NE(text.find("switch \"Steps\" [off]"), std::string::npos) << text;
    EXPECT_TRUE(driver.setSwitch("Steps", true));
    EXPECT_TRUE(vc->toggle->isOn());
}

// Counts performFetch calls. With holdCompletion set, the completion is stored in `pending` and
// the fetch stays unfinished; otherwise it completes at once with noData.
struct FetchCounter : ApplicationDelegate {
    int fetches = 0;
    std::function<void(BackgroundFetchResult)> pending;
    bool holdCompletion = false;
    void performFetch(Application&, std::function<void(BackgroundFetchResult)> completion) override {
        ++fetches;
        if (holdCompletion) pending = std::move(completion);
        else completion(BackgroundFetchResult::noData);
    }
};

// With a 900-second floor, nothing fires while active. In the background the first fetch comes at
// 900 seconds, not 899. A held fetch blocks the next one until it completes. Setting "never" stops
// fetches, and a 3600 interval after re-entering the background fires only at 900 + 2700 seconds.
TEST_F(UITest, BackgroundFetchesArriveAtTheirIntervalOnlyInTheBackground) {
    platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(0));
    auto delegate = std::make_shared<FetchCounter>();
    auto& app = Application::shared();
    app.launch(delegate);
    app.minimumBackgroundFetchInterval = kBackgroundFetchIntervalMinimum;
    // Asking for the minimum gives the 900-second floor.
    EXPECT_EQ(app.backgroundFetchPeriod(), 900.0) << "the system's floor";

    platform::Clock::advance(2000);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 0) << "no fetches while active";

    driver.enterBackground();
    platform::Clock::advance(899);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 0);
    platform::Clock::advance(1);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 1);

    // A fetch not yet completed is not overlapped.
    delegate->holdCompletion = true;
    platform::Clock::advance(900);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 2);
    platform::Clock::advance(900);
    driver.settle();
    // The second fetch is still held, so this interval brings no new fetch.
    EXPECT_EQ(delegate->fetches, 2);
    delegate->pending(BackgroundFetchResult::newData);
    platform::Clock::advance(900);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 3);
    // Completing the third fetch too leaves nothing pending when fetches are switched off.
    delegate->pending(BackgroundFetchResult::noData);

    app.minimumBackgroundFetchInterval = kBackgroundFetchIntervalNever;
    platform::Clock::advance(900);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 3) << "switched off in the background";

    app.minimumBackgroundFetchInterval = 3600;
    driver.enterForeground();
    driver.enterBackground();
    platform::Clock::advance(900);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 3) << "an interval longer than the floor holds";
    platform::Clock::advance(2700);
    driver.settle();
    // The fourth fetch comes 3600 seconds after re-entering the background, not at the 900 floor.
    EXPECT_EQ(delegate->fetches, 4);
    driver.enterForeground();
    platform::Clock::advance(36000);
    driver.settle();
    EXPECT_EQ(delegate->fetches, 4);
}

// The environment setting of 60 replaces the 900 floor when the minimum is asked for; "never"
// gives no period at all.
TEST_F(UITest, FetchFloorComesFromTheSetting) {
    setenv("DERAZIDIRO_BACKGROUND_FETCH_INTERVAL", "60", 1);
    auto& app = Application::shared();
    app.minimumBackgroundFetchInterval = kBackgroundFetchIntervalMinimum;
    EXPECT_EQ(app.backgroundFetchPeriod(), 60.0);
    unsetenv("DERAZIDIRO_BACKGROUND_FETCH_INTERVAL");
    app.minimumBackgroundFetchInterval = kBackgroundFetchIntervalNever;
    EXPECT_FALSE(app.backgroundFetchPeriod());
}

// Records delegate callbacks in order, and the application state seen inside didFinishLaunching.
struct LaunchRecorder : ApplicationDelegate {
    std::vector<std::string> calls;
    ApplicationState stateAtLaunch = ApplicationState::active;
    bool didFinishLaunching(Application& app, const platform::Dictionary&) override {
        stateAtLaunch = app.state();
        calls.push_back("launch");
        return true;
    }
    void didBecomeActive(Application&) override { calls.push_back("active"); }
    void didEnterBackground(Application&) override { calls.push_back("background"); }
};

// Launching in the background reports the background state during didFinishLaunching and sends
// "background" next, never "active".
TEST_F(UITest, LaunchInTheBackgroundNeverBecomesActive) {
    auto delegate = std::make_shared<LaunchRecorder>();
    EXPECT_TRUE(Application::shared().launchInBackground(delegate));
    EXPECT_EQ(delegate->stateAtLaunch, ApplicationState::background);
    EXPECT_EQ(Application::shared().state(), ApplicationState::background);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "background"}));
}

} // namespace
