/*
 * Drives each onboarding page through the on-screen driver and the declarative node tree the host
 * renders. It covers the sign-in page's buttons, help alerts, set-up sheet and pinch zoom; the
 * field switches; the permission request and its late answers; the tracking prompt; the sync-date
 * wheel and first-sync buttons; the survey's submit rules; and the frame's header, page dots and
 * size thresholds. The node helpers search the tree by name or kind, and PagesTest adds a shortcut
 * for a first-run configuration. Delegate logs and dismissal counts check the order of calls and
 * that taps after an ending add nothing.
 */
#include "OnboardingFixture.h"

#include "VadururUI/support/SupportForm.h"
#include "VadururUI/onboarding/OnboardSyncView.h"
#include "VadururUI/survey/OnboardSurveyView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Time.h"
#include "platform/ui/TrackingAuthorization.h"

#include <cstdlib>
#include <thread>

using namespace onboarding_test;
namespace ui = platform::ui;
namespace decl = platform::declarative;

namespace {
// Searches depth-first in child order, checking a node before its children. Returns the first node
// whose name matches, or nullptr when none does.
const decl::Node* byName(const decl::Node& n, const std::string& name) {
    if (n.name == name) return &n;
    for (const auto& c : n.children)
        if (auto f = byName(*c, name)) return f;
    return nullptr;
}

// Collects the image names under the first PageDots node in tree order, one per dot. With no
// PageDots node the list is empty.
std::vector<std::string> dots(const decl::Node& root) {
    std::vector<std::string> out;
    if (auto d = byName(root, "PageDots")) {
        std::vector<const decl::Node*> images;
        d->findAll("image", images);
        for (auto* i : images) out.push_back(i->text);
    }
    return out;
}

// The drawn pill of a styled button: its style body's frame.
std::optional<double> buttonMaxHeight(const decl::Node& root, const std::string& title) {
    // Gives nullopt when the button is missing, has no children, or its last child carries no
    // frame. The last child is taken as the style body.
    const decl::Node* b = root.find("button", title);
    if (!b || b->children.empty() || !b->children.back()->mods.frame) return std::nullopt;
    return b->children.back()->mods.frame->maxHeight;
}

const std::string kBack = "Back"; // the button shows its icon apart: button "Back" icon=arrow.backward

class PagesTest : public OnboardingTest {
protected:
    // Turns on the first run of sign-in steps; prompt adds the tracking-prompt page.
    void firstRun(bool prompt = false) {
        configure()->setShowOnboarding(true);
        config->setShowATTPrompt(prompt);
    }
};
} // namespace

// ---- log-in page ------------------------------------------------------------------------

TEST_F(PagesTest, SkipSetupEndsTheRunBeforeTellingTheDelegateOnce) {
    firstRun();
    show();
    // Per the expected log, the run is dismissed before the delegate hears didSkipOnboarding, and
    // each happens once.
    ASSERT_TRUE(driver.tap("Skip Setup"));
    EXPECT_TRUE(driver.tap("Skip Setup")); // still drawn by our host: nothing more happens
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"fitbitAuthDidAppear", "dismiss", "didSkipOnboarding"}));
    EXPECT_EQ(dismissals, 1);

    // A fresh configuration with the skip button hidden draws no Skip Setup at all.
    firstRun();
    config->setShowSkipOnboardButton(false);
    show();
    EXPECT_FALSE(driver.shows("Skip Setup"));
}

TEST_F(PagesTest, LogInAsksEachTimeAndStays) {
    firstRun();
    show();
    ASSERT_TRUE(driver.tap("Log In"));
    // Each tap asks the delegate again while the page waits on auth. A denied redirect leaves the
    // first step's title up.
    ASSERT_TRUE(driver.tap("Log In"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"fitbitAuthDidAppear", "startFitbitLogIn", "startFitbitLogIn"}));
    EXPECT_EQ(page(), "auth");
    postLogin("ririzuzururaridez://auth#error=access_denied");
    driver.settle();
    EXPECT_TRUE(driver.shows("Step 1: Log In to Fitbit"));
}

TEST_F(PagesTest, WithTheDelegateGoneLogInDoesNothingAndSkipStillEnds) {
    auto gone = std::make_shared<RecordingDelegate>();
    configure(gone)->setShowOnboarding(true);
    // The test releases its reference to the delegate before showing the run. Log In must still be
    // tappable and Skip Setup must still end the run once.
    gone.reset();
    show();
    ASSERT_TRUE(driver.tap("Log In"));
    ASSERT_TRUE(driver.tap("Skip Setup"));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(PagesTest, HelpAlertsAndTheSetupSheet) {
    firstRun();
    show();
    ASSERT_TRUE(driver.tap("Why are these permissions required?"));
    EXPECT_EQ(driver.alertTitle(), std::string("Why are these permissions required?"));
    ASSERT_TRUE(driver.answerAlert("Got it"));
    EXPECT_FALSE(driver.alertTitle());

    ASSERT_TRUE(driver.tap("Don't have a Fitbit account?"));
    EXPECT_EQ(driver.alertTitle(), std::string("Do I need a Fitbit account to use Vadurur?"));
    ASSERT_TRUE(driver.answerAlert("Close"));
    ASSERT_TRUE(driver.tap("Don't have a Fitbit account?")); // the flag went back with the alert
    ASSERT_TRUE(driver.answerAlert("Go to Fitbit Setup"));
    EXPECT_TRUE(driver.waitFor(fitbitSetupURL()));
    EXPECT_EQ(std::string(fitbitSetupURL()).rfind("https://", 0), 0u);
    ASSERT_TRUE(driver.closeBrowser()); // Done closes the sheet, which has no callback of its own
    EXPECT_FALSE(driver.shows(fitbitSetupURL()));
    EXPECT_TRUE(driver.shows("Log In"));
    ASSERT_TRUE(driver.tap("Don't have a Fitbit account?"));
    ASSERT_TRUE(driver.answerAlert("Go to Fitbit Setup"));
    EXPECT_TRUE(driver.waitFor(fitbitSetupURL())); // and opens again
    // Each tap on the no-account question is logged, three here, while answering the alerts adds
    // no entry.
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"fitbitAuthDidAppear", "fitbitAuthUserDidTapWhyPermissions",
                                        "fitbitAuthUserDidTapNoAccount", "fitbitAuthUserDidTapNoAccount",
                                        "fitbitAuthUserDidTapNoAccount"}));
}

// The set-up page is an outward address like every other: a run kept on loopback sets it.
TEST_F(PagesTest, TheSetupSheetOpensTheAddressItsSettingGives) {
    // The setting is set before the run is built and cleared after the sheet opened, so the
    // browser's page list then holds only this address.
    const std::string local = "http://127.0.0.1:9/setup";
    ::setenv("DERAZIDIRO_FITBIT_SETUP_URL", local.c_str(), 1);
    firstRun();
    show();
    ASSERT_TRUE(driver.tap("Don't have a Fitbit account?"));
    ASSERT_TRUE(driver.answerAlert("Go to Fitbit Setup"));
    EXPECT_TRUE(driver.waitFor(local)) << driver.screenText();
    ::unsetenv("DERAZIDIRO_FITBIT_SETUP_URL");
    EXPECT_EQ(ui::InAppBrowser::pages(), std::vector<std::string>{local});
}

TEST_F(PagesTest, PinchingThePictureShowsTheEnlargedCopyUntilTheFingersLift) {
    struct Case {
        double magnification;
        int shownWhilePinching;
    };
    // Only a magnification above 1 adds the enlarged copy, so 0.5 and 1.0 show one picture and 3.0
    // shows two.
    const Case cases[] = {{0.5, 1}, {1.0, 1}, {3.0, 2}};
    for (const auto& c : cases) {
        firstRun();
        show();
        // false keeps the fingers down, so the copy count is read mid-gesture.
        ASSERT_TRUE(driver.pinch("fitbit_auth", c.magnification, false));
        EXPECT_EQ(countText("fitbit_auth"), c.shownWhilePinching) << c.magnification;
        if (c.shownWhilePinching == 2) {
            std::vector<const decl::Node*> images;
            host->rootNode()->findAll("image", images);
            bool scaled = false;
            for (auto* i : images)
                if (i->text == "fitbit_auth" && i->mods.scale) scaled |= *i->mods.scale == c.magnification * 0.5;
            EXPECT_TRUE(scaled);
        }
        ASSERT_TRUE(driver.pinch("fitbit_auth", 1.0, true)); // the fingers lift
        EXPECT_EQ(countText("fitbit_auth"), 1);
    }
}

// ---- fields and permission pages ----------------------------------------------------------

TEST_F(PagesTest, FieldRowsFollowTheSharedFields) {
    firstRun();
    show();
    postLogin(kGrantedRedirect);
    driver.settle();
    auto steps = driver.find("Steps");
    ASSERT_TRUE(steps);
    // Steps starts on. Setting fields[1] from outside turns the Weight switch on, so the rows read
    // the shared field objects.
    EXPECT_EQ(steps->on, true);
    fields[1]->setIsEnabled(true); // the shell may switch one too
    auto weight = driver.find("Weight");
    ASSERT_TRUE(weight);
    EXPECT_EQ(weight->on, true);
    ASSERT_TRUE(driver.setSwitch("Steps", false));
    // Turning Steps off leaves Weight as the only enabled field.
    EXPECT_EQ(RecordingDelegate::names(config->enabledFields()), "[Weight]");
}

TEST_F(PagesTest, PermissionGrantRefusalDoubleTapAndBackWhilePending) {
    firstRun();
    show();
    postLogin(kGrantedRedirect);
    driver.settle();
    ASSERT_TRUE(driver.tap("Continue"));
    EXPECT_FALSE(driver.screenText().find("progress \"Loading\"") != std::string::npos);

    ASSERT_TRUE(driver.tap("Allow Access"));
    ASSERT_TRUE(driver.tap("Allow Access")); // ignored while the first request runs
    // The second tap started no second request: there is one handler, and the loading indicator is
    // up.
    EXPECT_EQ(delegate->healthHandlers.size(), 1u);
    EXPECT_NE(driver.screenText().find("progress \"Loading\""), std::string::npos);
    // A refusal removes the indicator and leaves the page where it is.
    delegate->healthHandlers[0](false);
    driver.settle();
    EXPECT_EQ(driver.screenText().find("progress \"Loading\""), std::string::npos);
    EXPECT_EQ(page(), "permissions(onboarding)");

    ASSERT_TRUE(driver.tap("Allow Access")); // asks again after a refusal
    ASSERT_EQ(delegate->healthHandlers.size(), 2u);
    ASSERT_TRUE(driver.tap(kBack));
    EXPECT_EQ(page(), "fields");
    // The grant for the request made before Back arrives from a separate thread.
    std::thread([h = delegate->healthHandlers[1]] { h(true); }).join();
    driver.settle();
    EXPECT_EQ(page(), "fields"); // the page that asked is gone
    delegate->healthHandlers[1](true); // a second answer is ignored
    driver.settle();
    EXPECT_EQ(page(), "fields");

    ASSERT_TRUE(driver.tap("Continue"));
    ASSERT_TRUE(driver.tap("Allow Access"));
    ASSERT_EQ(delegate->healthHandlers.size(), 3u);
    delegate->healthHandlers[2](true);
    driver.settle();
    EXPECT_EQ(page(), "sync");
    // The fields and permission appearance calls are logged again after going back and on. Each
    // Allow Access tap that was not ignored adds one connection attempt, three in all.
    const std::vector<std::string> expected = {
        "fitbitAuthDidAppear", "fieldsScreenDidAppear", "appleHealthAuthDidAppear", "attemptAppleHealthConnection",
        "attemptAppleHealthConnection", "fieldsScreenDidAppear", "appleHealthAuthDidAppear",
        "attemptAppleHealthConnection", "syncScreenDidAppear"};
    EXPECT_EQ(delegate->log, expected);
}

TEST_F(PagesTest, WithoutADelegateHealthAccessCountsAsGranted) {
    // With no delegate the sync-date run is sync date then permissions. The health request counts
    // as granted, so leaving the last page ends the run.
    configure(nullptr)->setShowSyncDate(true);
    show();
    ASSERT_TRUE(driver.tap("Set Sync Date"));
    ASSERT_TRUE(driver.tap("Allow Access"));
    EXPECT_EQ(dismissals, 1); // the permission page ends this list
}

TEST_F(PagesTest, ALateAnswerAfterTheScreenWentTouchesNothing) {
    firstRun();
    show();
    // Two steps move from auth to the permissions page without a sign-in.
    model->next();
    model->next();
    driver.settle();
    ASSERT_TRUE(driver.tap("Allow Access"));
    ASSERT_EQ(delegate->healthHandlers.size(), 1u);
    std::weak_ptr<Onboarding> weak = model;
    // Host, model and window root all let go, so the model is destroyed before the pending answer
    // arrives.
    host.reset();
    model.reset();
    window->setRootViewController(nullptr);
    driver.settle();
    EXPECT_TRUE(weak.expired());
    delegate->healthHandlers[0](true);
    driver.settle();
    EXPECT_EQ(dismissals, 0);
}

// ---- tracking prompt --------------------------------------------------------------------------

TEST_F(PagesTest, TrackingPromptAnswersReachTheDelegateThenTheFlowMovesOn) {
    struct Case {
        std::optional<ui::TrackingStatus> preset;
        std::string answer; // empty: no system prompt expected
        std::string message;
    };
    // A preset authorized or denied status answers without a system alert. notDetermined raises
    // the alert, and the chosen button decides YES or NO.
    const Case cases[] = {
        {std::nullopt, ui::kTrackingDenyTitle, "userDidRespondToATTPromptWithAuthorized NO"},
        {std::nullopt, ui::kTrackingAllowTitle, "userDidRespondToATTPromptWithAuthorized YES"},
        {ui::TrackingStatus::authorized, "", "userDidRespondToATTPromptWithAuthorized YES"},
        {ui::TrackingStatus::denied, "", "userDidRespondToATTPromptWithAuthorized NO"},
    };
    for (const auto& c : cases) {
        ui::TrackingAuthorization::setStatus(c.preset.value_or(ui::TrackingStatus::notDetermined));
        delegate->log.clear();
        firstRun(true);
        show();
        // The model jumps straight to the prompt page, and settle lets the host redraw it.
        model->page.set(OnboardPage::prompt());
        driver.settle();
        EXPECT_TRUE(driver.shows("Step 4: We know, it's a lot of permissions"));
        ASSERT_TRUE(driver.tap("Allow"));
        if (!c.answer.empty()) {
            EXPECT_TRUE(driver.alertTitle()) << driver.screenText();
            ASSERT_TRUE(driver.answerAlert(c.answer));
        } else {
            EXPECT_FALSE(driver.alertTitle());
        }
        driver.settle();
        EXPECT_EQ(page(), "sync");
        // The last two entries must be the answer, then the sync page's appearance, and the answer
        // is logged exactly once.
        const std::vector<std::string> tail(delegate->log.end() - 2, delegate->log.end());
        EXPECT_EQ(tail, (std::vector<std::string>{c.message, "syncScreenDidAppear"}));
        EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), c.message), 1);
    }
    // Restores the status so later tests start undetermined.
    ui::TrackingAuthorization::setStatus(ui::TrackingStatus::notDetermined);
}

// ---- sync-date and first-sync pages -----------------------------------------------------------

TEST_F(PagesTest, SetSyncDateAdvancesAlsoForADelegateWithoutTheOptionalOperation) {
    // The recording delegate does not implement the optional sync-start-date interface.
    ASSERT_FALSE(dynamic_cast<OnboardingSyncStartDateDelegate*>(delegate.get())) << "the delegate lacks the operation";
    configure()->setShowSyncDate(true);
    show();
    delegate->log.clear();
    ASSERT_TRUE(driver.tap("Set Sync Date"));
    EXPECT_EQ(page(), "permissions");
    // No date goes anywhere; the next page appears and says so, once.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"appleHealthAuthDidAppear"}));
    EXPECT_TRUE(driver.shows("Allow Access")) << driver.screenText();
    ASSERT_TRUE(driver.tap(kBack));
    EXPECT_EQ(page(), "syncDate");
}

TEST_F(PagesTest, TheDateWheelStartsOneCalendarYearBackAndEndsNow) {
    // TZ is saved so the original zone, or its absence, can be restored after the cases.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // A zone with daylight-saving changes gives the clock-change days in the cases below.
    setenv("TZ", "America/New_York", 1);
    struct Case {
        int year, month, day, hour;
        int wantYear, wantMonth, wantDay;
    };
    const Case cases[] = {
        {2024, 2, 29, 12, 2023, 2, 28}, // no 29 February a year back
        {2025, 2, 28, 12, 2024, 2, 28},
        {2024, 3, 10, 12, 2023, 3, 10}, // the day clocks go forward
        {2024, 11, 3, 1, 2023, 11, 3},  // the day they go back, in the repeated hour
    };
    for (const auto& c : cases) {
        const auto cal = platform::Calendar::current();
        platform::DateComponents when;
        when.year = c.year;
        when.month = c.month;
        when.day = c.day;
        when.hour = c.hour;
        // now is built in the set zone and fixed on the clock before the run is shown, so the
        // wheel reads it as the current time.
        const platform::Date now = *cal.dateFromComponents(when);
        platform::Clock::setFixed(now);
        configure()->setShowSyncDate(true);
        show();
        const decl::Node* wheel = host->rootNode()->find("datePicker");
        ASSERT_TRUE(wheel);
        // The wheel starts one calendar year back at the same hour. The leap day, which has no
        // match a year back, gives the last day of February a year earlier.
        const auto picked = cal.components(wheel->dateBinding.get());
        EXPECT_EQ(picked.year, c.wantYear);
        EXPECT_EQ(picked.month, c.wantMonth);
        EXPECT_EQ(picked.day, c.wantDay);
        EXPECT_EQ(picked.hour, c.hour);
        ASSERT_TRUE(wheel->maxDate);
        EXPECT_EQ(*wheel->maxDate, now);
        // A day after now is picked, yet the wheel holds now, because its maximum is the fixed
        // time.
        ASSERT_TRUE(driver.pickDate("Sync Date", now.dateByAddingTimeInterval(86400)));
        EXPECT_EQ(host->rootNode()->find("datePicker")->dateBinding.get(), now); // no day after today
    }
    // Back to the real clock, then to the saved zone or none.
    platform::Clock::useSystem();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

TEST_F(PagesTest, SyncNowAndLaterActOnceAfterTheDismissCallback) {
    struct Case {
        std::string first, second;
        std::string message;
    };
    // Only the first tap acts: Sync Now reports syncNow, Sync Later reports syncLater, and the
    // other button adds nothing. Steps is the only field on in a fresh run.
    const Case cases[] = {{"Sync Now", "Sync Later", "syncNowWithFields [Steps]"},
                          {"Sync Later", "Sync Now", "syncLaterWithFields [Steps]"},
                          {"Sync Later", "Sync Later", "syncLaterWithFields [Steps]"}};
    for (const auto& c : cases) {
        delegate->log.clear();
        dismissals = 0;
        firstRun();
        show();
        model->page.set(OnboardPage::sync());
        driver.settle();
        ASSERT_TRUE(driver.tap(c.first));
        ASSERT_TRUE(driver.tap(c.second));
        // The dismissal is logged before the sync message.
        EXPECT_EQ(delegate->log, (std::vector<std::string>{"fitbitAuthDidAppear", "syncScreenDidAppear", "dismiss",
                                                           c.message}));
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(PagesTest, SyncNowWithNothingOnOrNoDelegate) {
    // With Steps, the only field on by default, switched off, Sync Now reports an empty list.
    fields[0]->setIsEnabled(false);
    firstRun();
    show();
    model->page.set(OnboardPage::sync());
    driver.settle();
    ASSERT_TRUE(driver.tap("Sync Now"));
    EXPECT_EQ(delegate->log.back(), "syncNowWithFields []");

    configure(nullptr)->setShowOnboarding(true);
    show();
    model->page.set(OnboardPage::sync());
    driver.settle();
    ASSERT_TRUE(driver.tap("Sync Later"));
    // dismissals is not reset between the two runs, so 2 means the run without a delegate also
    // ended once.
    EXPECT_EQ(dismissals, 2);
}

// ---- survey page ----------------------------------------------------------------------------

TEST_F(PagesTest, SurveySubmitRules) {
    std::vector<SurveyAnswers> tracked;
    setSurveyEventSink([&](const std::string&, const SurveyAnswers& p) { tracked.push_back(p); });
    std::vector<platform::Array> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kSurveySubmittedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
            posted.push_back(*n.userInfo.at(kSurveyQuestionIdsKey).get<platform::Array>());
        });
    // Two questions, a with answers x and y and b with z. Each configuration below puts its own
    // options before this tail.
    const std::string two = R"("questions":[{"id":"a","question":"A?","answers":["x","y"]},)"
                            R"({"id":"b","question":"B?","answers":["z"]}]})";

    // Not required: nothing chosen still reports every id.
    configure()->setShowSurvey(true);
    config->setSurveyConfig(SurveyConfig::fromJson("{" + two));
    show();
    ASSERT_TRUE(driver.tap("Continue"));
    ASSERT_TRUE(driver.tap("Continue")); // the run is over: a second submit does nothing
    EXPECT_EQ(dismissals, 1);
    // The notification lists every question id in order, and the tracked answers map each id to an
    // empty string.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (platform::Array{platform::Value("a"), platform::Value("b")}));
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0], (SurveyAnswers{{"a", ""}, {"b", ""}}));

    // Required: a cleared choice shakes again; a replaced one counts once.
    configure()->setShowSurvey(true);
    config->setSurveyConfig(SurveyConfig::fromJson(R"({"requireAnswer":true,"buttonLabel":"Send",)" + two));
    show();
    // Tapping a chosen answer again clears it, so b is unanswered when Send is tapped and the
    // submit only shakes.
    ASSERT_TRUE(driver.tap("x"));
    ASSERT_TRUE(driver.tap("z"));
    ASSERT_TRUE(driver.tap("z")); // cleared
    ASSERT_TRUE(driver.tap("Send"));
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [] {
            for (const auto& r : ui::AnimationLog::records())
                if (r.note == "shakeOffset 0") return true;
            return false;
        },
        10));
    // Still one post, because the refused submit sent nothing.
    EXPECT_EQ(posted.size(), 1u);
    ASSERT_TRUE(driver.tap("y")); // replaces x
    ASSERT_TRUE(driver.tap("z"));
    ASSERT_TRUE(driver.tap("Send"));
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[1], (SurveyAnswers{{"a", "y"}, {"b", "z"}}));
    // configure does not reset the count, so this is the second run's one dismissal.
    EXPECT_EQ(dismissals, 2);
    // The observer and the sink capture locals by reference, so both are removed before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    setSurveyEventSink({});
}

// ---- flow frame -------------------------------------------------------------------------------

TEST_F(PagesTest, HeaderShowsAbove700Points) {
    auto survey = [](const std::string& extra) {
        return SurveyConfig::fromJson("{" + extra + R"("questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    };
    struct Case {
        std::function<void()> setUp;
        std::string title;
        std::optional<std::string> subtitle;
    };
    // Surveys take the header title and subtitle from the survey. A survey without a title falls
    // back to the default title with no subtitle, and an empty title stays empty.
    const Case cases[] = {
        {[&] { config->setShowOnboarding(true); }, "Vadurur", "Quick Setup"},
        {[&] { config->setShowSyncDate(true); }, "Vadurur", "Sync Configuration"},
        {[&] {
             config->setShowSurvey(true);
             config->setSurveyConfig(survey(R"("title":"Tell us","subtitle":"Two seconds",)"));
         },
         "Tell us", "Two seconds"},
        {[&] {
             config->setShowSurvey(true);
             config->setSurveyConfig(survey(""));
         },
         "Vadurur", std::nullopt},
        {[&] {
             config->setShowSurvey(true);
             config->setSurveyConfig(survey(R"("title":"",)"));
         },
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        for (double height : {700.0, 701.0}) {
            configure();
            c.setUp();
            show(390, height);
            const OnboardPage p = model->page.get();
            EXPECT_EQ(OnboardFlow::headerTitle(p), c.title);
            EXPECT_EQ(OnboardFlow::headerSubtitle(p), c.subtitle);
            // The header draws only above 700 points: 700 hides it and 701 shows it.
            const bool header = height > 700;
            int titles = 0;
            std::vector<const decl::Node*> texts;
            host->rootNode()->findAll("text", texts);
            // A header title is a 30-point rounded text equal to the expected title, so at 701
            // even the empty title is counted once.
            for (auto* t : texts)
                if (t->text == c.title && t->font.size == 30 && t->font.design == ui::FontDesign::rounded) ++titles;
            EXPECT_EQ(titles, header ? 1 : 0) << c.title << " at " << height;
            if (c.subtitle) {
                // The subtitle is on screen exactly when the header is.
                EXPECT_EQ(driver.shows(*c.subtitle), header) << *c.subtitle << " at " << height;
            }
        }
    }
}

TEST_F(PagesTest, PageDotsCountOneFewerThanThePages) {
    auto survey = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    configure()->setShowSurvey(true);
    config->setSurveyConfig(survey);
    config->setShowSyncDate(true);
    show();
    // Survey, sync date and permissions make three pages and two dots, and the first page fills
    // the first dot.
    EXPECT_EQ(dots(*host->rootNode()), (std::vector<std::string>{"circle.fill", "circle"}));
    model->next();
    model->next();
    driver.settle();
    EXPECT_EQ(dots(*host->rootNode()), (std::vector<std::string>{"circle", "circle"})); // third of three

    configure()->setShowOnboarding(true);
    show();
    // The four first-run pages give three dots.
    EXPECT_EQ(dots(*host->rootNode()).size(), 3u);
    model->page.set(OnboardPage::sync());
    driver.settle();
    EXPECT_EQ(dots(*host->rootNode()).size(), 3u); // kept, but invisible
    EXPECT_FALSE(driver.shows("circle"));

    configure(); // no pages at all
    show();
    // With no pages the PageDots content is empty.
    EXPECT_TRUE(dots(*host->rootNode()).empty());
}

TEST_F(PagesTest, ThePageIsOfferedTheWindowLessWhatStandsBesideIt) {
    firstRun();
    show(390, 844);
    const decl::Node* page = byName(*host->rootNode(), "OnboardAuthView");
    ASSERT_TRUE(page);
    // At 844 points the auth page gets more than 100 but less than 744, and the rest goes to the
    // frame around it.
    EXPECT_GT(page->size.height, 100);
    EXPECT_LT(page->size.height, 844 - 100); // header, title, text and dots take their share
    const double withHeader = page->size.height;
    show(390, 700);
    page = byName(*host->rootNode(), "OnboardAuthView");
    // The window shrinks by 144 points (844 − 700) and the header goes. The page must lose less
    // than those 144, so part of the header's room comes back to it.
    EXPECT_GT(page->size.height, withHeader - 144); // without the header the page gets more of less
}

TEST_F(PagesTest, PageThresholds) {
    struct Case {
        OnboardPage page;
        double height;
        bool footer;
        std::string button;
        double buttonHeight;
    };
    auto survey = SurveyConfig::fromJson(R"({"questions":[{"id":"q","question":"Q?","answers":["a"]}]})");
    // Fields and survey show the footer logo only above 400 and keep a 40-point button. Sync date
    // and sync switch on both the footer and a 55-point button above 500. Permissions always show
    // the footer and switch the button above 500. The prompt shows both at any height.
    const Case cases[] = {
        {OnboardPage::fields(), 400, false, "Continue", 40},
        {OnboardPage::fields(), 401, true, "Continue", 40},
        {OnboardPage::survey(survey), 400, false, "Continue", 40},
        {OnboardPage::survey(survey), 401, true, "Continue", 40},
        {OnboardPage::syncDate(), 500, false, "Set Sync Date", 40},
        {OnboardPage::syncDate(), 501, true, "Set Sync Date", 55},
        {OnboardPage::sync(), 500, false, "Sync Now", 40},
        {OnboardPage::sync(), 501, true, "Sync Now", 55},
        {OnboardPage::permissions(true), 500, true, "Allow Access", 40},
        {OnboardPage::permissions(true), 501, true, "Allow Access", 55},
        {OnboardPage::prompt(), 300, true, "Allow", 55}, // its button ignores the page
    };
    for (const auto& c : cases) {
        configure()->setShowOnboarding(true);
        // showPage opens the given page at this height, so each threshold is tested on both sides.
        showPage(c.page, c.height);
        EXPECT_EQ(showsImage("logo_black"), c.footer) << c.page.description() << " " << c.height;
        EXPECT_EQ(buttonMaxHeight(*host->rootNode(), c.button), c.buttonHeight) << c.page.description() << " " << c.height;
    }
}
