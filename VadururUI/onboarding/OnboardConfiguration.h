#pragma once
// The onboarding's inputs and its only ways back to the shell: the configuration's dismiss
// callback and the OnboardingDelegate.
//
// The shell builds one OnboardConfiguration per run on the main thread, sets its flags and
// hands it to the view factory; the pages read it on the main thread. The delegate is held
// weakly and read at the moment of each message (send()); a delegate that is gone gets
// nothing and the action carries on. The dismiss callback runs at most once per
// configuration: dismiss() latches, so a late notification, a double tap or a second step
// past the end never closes the run twice. OnboardField objects are shared with the shell
// for the whole run; the fields page flips their isEnabled.
#include "VadururUI/survey/SurveyConfig.h"
#include "platform/declarative/Combine.h"
#include "platform/foundation/Date.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace derazidiro {

namespace decl = platform::declarative;

// One field offered on the fields page, named as in the shell's field table (its identity).
class OnboardField : public decl::ObservableObject {
public:
    explicit OnboardField(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<OnboardField> initWithName(std::string name) {
        return std::make_shared<OnboardField>(std::move(name));
    }
    const std::string& name() const { return name_; }
    bool isEnabled() const { return enabled.get(); }
    // Observers hear of the change before the new value is stored.
    void setIsEnabled(bool on) { enabled.set(on); }

    decl::Published<bool> enabled{this, false};

private:
    std::string name_;
};

using OnboardFields = std::vector<std::shared_ptr<OnboardField>>;

// What the shell answers. Every operation is sent on the main thread.
class OnboardingDelegate {
public:
    virtual ~OnboardingDelegate() = default;
    virtual void syncLaterWithFields(const OnboardFields& fields) = 0;
    virtual void didSkipOnboarding() = 0;
    virtual void fieldsScreenDidAppear() = 0;
    virtual void startFitbitLogIn() = 0;
    virtual void fitbitAuthDidAppear() = 0;
    virtual void fitbitAuthUserDidTapNoAccount() = 0;
    virtual void fitbitAuthUserDidTapWhyPermissions() = 0;
    // The delegate calls the handler exactly once, on any thread, with whether access was granted.
    virtual void attemptAppleHealthConnectionWithCompletionHandler(std::function<void(bool)> handler) = 0;
    virtual void appleHealthAuthDidAppear() = 0;
    virtual void userDidRespondToATTPromptWithAuthorized(bool authorized) = 0;
    virtual void userDidSkipATTPromptScreen() = 0;
    virtual void aTTPromptDidAppear() = 0;
    virtual void syncNowWithFields(const OnboardFields& fields) = 0;
    virtual void syncScreenDidAppear() = 0;
};

// The optional operation: a delegate that also adopts this takes the chosen sync start date.
class OnboardingSyncStartDateDelegate {
public:
    virtual ~OnboardingSyncStartDateDelegate() = default;
    virtual void onboardingDidSelectSyncStartDate(const platform::Date& date) = 0;
};

// The optional operation: a delegate that also adopts this tells whether a sign-in's redirect
// ended with its credential stored; the log-in page then moves on only for such a redirect.
class OnboardingSignInDelegate {
public:
    virtual ~OnboardingSignInDelegate() = default;
    virtual bool isSignInStoredFromRedirect(const std::string& url) = 0;
};

class Onboarding;

class OnboardConfiguration {
public:
    using Dismiss = std::function<void()>;

    OnboardConfiguration(const std::shared_ptr<OnboardingDelegate>& delegate, OnboardFields fields, Dismiss dismiss);
    static std::shared_ptr<OnboardConfiguration> initWithDelegate(const std::shared_ptr<OnboardingDelegate>& delegate,
                                                                  OnboardFields fields, Dismiss dismiss) {
        return std::make_shared<OnboardConfiguration>(delegate, std::move(fields), std::move(dismiss));
    }

    // The delegate, when it still exists.
    std::shared_ptr<OnboardingDelegate> delegate() const { return delegate_.lock(); }
    // Sends a message to the delegate on the main thread; nothing when it is gone.
    // Answers whether it was sent.
    bool send(const std::function<void(OnboardingDelegate&)>& message) const;

    const OnboardFields& fields() const { return fields_; }
    void setFields(OnboardFields fields) { fields_ = std::move(fields); }
    // The fields switched on, in list order.
    OnboardFields enabledFields() const;

    std::shared_ptr<SurveyConfig> surveyConfig() const { return surveyConfig_; }
    void setSurveyConfig(std::shared_ptr<SurveyConfig> s) { surveyConfig_ = std::move(s); }

    bool showSurvey() const { return showSurvey_; }
    void setShowSurvey(bool v) { showSurvey_ = v; }
    bool showSyncDate() const { return showSyncDate_; }
    void setShowSyncDate(bool v) { showSyncDate_ = v; }
    bool showOnboarding() const { return showOnboarding_; }
    void setShowOnboarding(bool v) { showOnboarding_ = v; }
    bool showATTPrompt() const { return showATTPrompt_; }
    void setShowATTPrompt(bool v) { showATTPrompt_ = v; }
    bool showSkipOnboardButton() const { return showSkipOnboardButton_; }
    void setShowSkipOnboardButton(bool v) { showSkipOnboardButton_ = v; }

    // Runs the dismiss callback the first time; answers false (and runs nothing) after that.
    bool dismiss();
    bool isDismissed() const { return dismissed_; }

    // The run this configuration drives, while it lasts (set when the run is made): whoever
    // presented it can tell which page is up.
    std::shared_ptr<Onboarding> run() const { return run_.lock(); }
    void setRun(const std::shared_ptr<Onboarding>& run) { run_ = run; }

private:
    std::weak_ptr<OnboardingDelegate> delegate_;
    std::weak_ptr<Onboarding> run_;
    Dismiss dismiss_;
    OnboardFields fields_;
    std::shared_ptr<SurveyConfig> surveyConfig_;
    bool showSurvey_ = false;
    bool showSyncDate_ = false;
    bool showOnboarding_ = false;
    bool showATTPrompt_ = false;
    bool showSkipOnboardButton_ = true;
    bool dismissed_ = false;
};

} // namespace derazidiro
