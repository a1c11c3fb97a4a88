/*
 * Hosts onboarding runs for tests. RecordingDelegate turns every delegate message into one log
 * line. OnboardingTest builds a configuration around a delegate and the field list, places an
 * Onboarding model's OnboardFlow (or a single page) in a window, and lets the driver settle. A
 * test must call configure before show or showPage, since both read config. The dismiss callback
 * counts dismissals and also writes "dismiss" into the fixture delegate's log, so delegate
 * messages and dismissal can be checked in one order. Standard defaults are reset before and after
 * each test so stored onboarding state does not carry over between runs.
 */
#pragma once
// A small host for onboarding runs: a recording delegate, a configuration, the flow in a
// window of a chosen size, and the driver.
#include "VadururUI/onboarding/OnboardConfiguration.h"
#include "VadururUI/onboarding/OnboardFlow.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "VadururUI/Theme.h"
#include "VadururUI/resource_bundle_accessor.h"
#include "platform/declarative/HostingController.h"
#include "platform/foundation/Defaults.h"
#include "tests/platform/ui/Fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace onboarding_test {

using namespace derazidiro;

// Records every message as one line, in order.
class RecordingDelegate : public OnboardingDelegate {
public:
    std::vector<std::string> log;
    // Completion handlers from health-connection requests, held until the test calls one with its
    // answer; filled only while onHealthRequest is empty.
    std::vector<std::function<void(bool)>> healthHandlers; // kept until the test answers
    std::function<void(std::function<void(bool)>)> onHealthRequest; // answers at once when set

    // Joins field names inside brackets. s.size() > 1 becomes true once a name follows the opening
    // bracket, so a comma goes only between names: Steps and Weight give "[Steps,Weight]", and no
    // fields give "[]".
    static std::string names(const OnboardFields& fields) {
        std::string s = "[";
        for (const auto& f : fields) s += (s.size() > 1 ? "," : "") + f->name();
        return s + "]";
    }
    void syncLaterWithFields(const OnboardFields& f) override { log.push_back("syncLaterWithFields " + names(f)); }
    void didSkipOnboarding() override { log.push_back("didSkipOnboarding"); }
    void fieldsScreenDidAppear() override { log.push_back("fieldsScreenDidAppear"); }
    void startFitbitLogIn() override { log.push_back("startFitbitLogIn"); }
    void fitbitAuthDidAppear() override { log.push_back("fitbitAuthDidAppear"); }
    void fitbitAuthUserDidTapNoAccount() override { log.push_back("fitbitAuthUserDidTapNoAccount"); }
    void fitbitAuthUserDidTapWhyPermissions() override { log.push_back("fitbitAuthUserDidTapWhyPermissions"); }
    // The request is logged first, then the handler goes either to onHealthRequest for an
    // immediate answer or into healthHandlers, so the log line always comes before anything the
    // answer causes.
    void attemptAppleHealthConnectionWithCompletionHandler(std::function<void(bool)> handler) override {
        log.push_back("attemptAppleHealthConnection");
        if (onHealthRequest)
            onHealthRequest(std::move(handler));
        else
            healthHandlers.push_back(std::move(handler));
    }
    void appleHealthAuthDidAppear() override { log.push_back("appleHealthAuthDidAppear"); }
    // The flag is written as YES or NO, e.g. "userDidRespondToATTPromptWithAuthorized YES".
    void userDidRespondToATTPromptWithAuthorized(bool a) override {
        log.push_back(std::string("userDidRespondToATTPromptWithAuthorized ") + (a ? "YES" : "NO"));
    }
    void userDidSkipATTPromptScreen() override { log.push_back("userDidSkipATTPromptScreen"); }
    void aTTPromptDidAppear() override { log.push_back("aTTPromptDidAppear"); }
    void syncNowWithFields(const OnboardFields& f) override { log.push_back("syncNowWithFields " + names(f)); }
    void syncScreenDidAppear() override { log.push_back("syncScreenDidAppear"); }
};

// Also takes the sync start date.
class DateTakingDelegate : public RecordingDelegate, public OnboardingSyncStartDateDelegate {
public:
    std::vector<platform::Date> dates;
    // Each chosen date is kept in arrival order and also logged, so a test can check both the
    // value and where it fell among the other messages.
    void onboardingDidSelectSyncStartDate(platform::Date d) override {
        dates.push_back(d);
        log.push_back("onboardingDidSelectSyncStartDate");
    }
};

// Builds one field per name, in the given order, each from OnboardField::initWithName; isEnabled
// stays as that initializer leaves it.
inline OnboardFields fieldsNamed(const std::vector<std::string>& names) {
    OnboardFields out;
    for (const auto& n : names) out.push_back(OnboardField::initWithName(n));
    return out;
}

class OnboardingTest : public UITest {
protected:
    // Every test starts with Steps, Weight and Sleep Analysis, of which only Steps is switched on
    // here, and with standard defaults reset after the base fixture's setup.
    void SetUp() override {
        UITest::SetUp();
        platform::DefaultsStore::resetStandard();
        fields = fieldsNamed({"Steps", "Weight", "Sleep Analysis"});
        fields[0]->setIsEnabled(true);
    }
    // Host, model and configuration are dropped before the base teardown, and defaults are reset
    // again afterwards so anything the flow stored during the test is gone.
    void TearDown() override {
        host.reset();
        model.reset();
        config.reset();
        UITest::TearDown();
        platform::DefaultsStore::resetStandard();
    }

    std::shared_ptr<OnboardConfiguration> configure(std::shared_ptr<OnboardingDelegate> d) {
        // The callback captures this: it counts every call and, while the fixture's delegate
        // exists, logs "dismiss" into that delegate's log. A different delegate passed in here
        // gets no dismiss line of its own.
        config = OnboardConfiguration::initWithDelegate(d, fields, [this] {
            ++dismissals;
            if (delegate) delegate->log.push_back("dismiss");
        });
        return config;
    }
    std::shared_ptr<OnboardConfiguration> configure() { return configure(delegate); }

    // The flow for the configuration, as the root of a window of this size.
    void show(double width = 390, double height = 844) {
        // The window is replaced only when its size differs from the request; with the defaults of
        // 390 by 844, an existing window of that size is reused.
        if (window->bounds().size.height != height || window->bounds().size.width != width) {
            window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, width, height));
            window->makeKeyAndVisible();
        }
        // A fresh model is made on every call, so each show starts the flow from its beginning
        // with the current config.
        model = Onboarding::make(config);
        host = platform::declarative::HostingController::make(platform::declarative::make<OnboardFlow>(model),
                                                              "OnboardFlow");
        window->setRootViewController(host);
        // Settling lets the first render and its appearance callbacks run before the test checks
        // anything.
        driver.settle();
    }

    // A page view on its own, offered the whole window (its GeometryReader gets that size).
    void showPage(const OnboardPage& page, double height) {
        // Always a new window, 390 wide, so the page's geometry sees exactly the requested height.
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 390, height));
        window->makeKeyAndVisible();
        // The model starts at the given page and is injected as an environment object, because the
        // bare page view has no flow above it to provide one.
        model = Onboarding::make(config, page);
        host = platform::declarative::HostingController::make(page.pageView().environmentObject(model), "Page");
        window->setRootViewController(host);
        driver.settle();
    }

    // Posts kLoginReturnedNotification on the default center with no sender and the URL string
    // under kLoginReturnedURLKey.
    void postLogin(const std::string& url) {
        platform::NotificationCenter::defaultCenter().post(kLoginReturnedNotification, nullptr,
                                                           {{kLoginReturnedURLKey, platform::Value(url)}});
    }

    // The model's current page as text, for comparing against expected page descriptions.
    std::string page() const { return model->page.get().description(); }
    // True when any element the driver reports is an image whose text is exactly name.
    bool showsImage(const std::string& name) {
        for (const auto& e : driver.elements())
            if (e.kind == "image" && e.text == name) return true;
        return false;
    }
    // Counts exact text matches across elements of every kind, so a text shown twice counts as 2.
    int countText(const std::string& text) {
        int n = 0;
        for (const auto& e : driver.elements())
            if (e.text == text) ++n;
        return n;
    }

    OnboardFields fields;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<OnboardConfiguration> config;
    std::shared_ptr<Onboarding> model;
    std::shared_ptr<platform::declarative::HostingController> host;
    // Incremented by the dismiss callback that configure installs.
    int dismissals = 0;
};

// A redirect URL whose fragment carries a token, user id, scope, token type and lifetime, for
// passing to postLogin.
inline const std::string kGrantedRedirect =
    "ririzuzururaridez://auth#access_token=abc&user_id=U1&scope=activity&token_type=Bearer&expires_in=86400";

} // namespace onboarding_test
