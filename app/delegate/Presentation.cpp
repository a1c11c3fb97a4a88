// Onboarding, survey and sync start date pages, and the error screen.
#include "app/delegate/AppDelegate.h"

#include "platform/ui/ViewController.h"

namespace derazidiro {

void AppDelegate::showOnboardingIfNeeded() {}

bool AppDelegate::presentSurveyOnboardingForSyncIfNeeded() { return false; }

std::vector<std::shared_ptr<OnboardField>> AppDelegate::getFieldsForOnboarding() { return {}; }

void AppDelegate::showOnboardingWithConfiguration(const std::shared_ptr<OnboardConfiguration>&, std::function<void()>) {}

void AppDelegate::dismissOnboardingViewWithCompletion(std::function<void()> completion) {
    if (completion) completion();
}

void AppDelegate::dismissOnboardingView() { dismissOnboardingViewWithCompletion({}); }

bool AppDelegate::isOnboardingInProgress() const { return onboardingViewController_.lock() != nullptr; }

std::shared_ptr<platform::ui::ViewController> AppDelegate::onboardingViewController() const {
    return onboardingViewController_.lock();
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::errorViewController() const {
    return errorViewController_.lock();
}

void AppDelegate::enableFields(const std::vector<std::shared_ptr<OnboardField>>&) {}

void AppDelegate::registerSurveyQuestionTrackingObserver() {}

void AppDelegate::handleSurveyQuestionsSubmitted(const platform::Notification&) {}

std::vector<std::string> AppDelegate::surveyQuestionIDsSeen() { return surveyQuestionIDsSeen_.value_or(std::vector<std::string>{}); }

void AppDelegate::setSurveyQuestionIDsSeen(const std::optional<std::vector<std::string>>&) {}

std::optional<platform::Date> AppDelegate::userSelectedSyncStartDate() { return userSelectedSyncStartDate_; }

void AppDelegate::setUserSelectedSyncStartDate(const std::optional<platform::Date>& date) { userSelectedSyncStartDate_ = date; }

void AppDelegate::showErrorScreenForErrorString(const std::string&) {}

LMRError::Kind AppDelegate::getLmrErrorForErrorMessageString(const std::string&) const { return LMRError::unknown; }

void AppDelegate::dismissErrorView() {}

void AppDelegate::syncLaterWithFields(const std::vector<std::shared_ptr<OnboardField>>&) {}
void AppDelegate::didSkipOnboarding() {}
void AppDelegate::fieldsScreenDidAppear() {}
void AppDelegate::startFitbitLogIn() {}
void AppDelegate::fitbitAuthDidAppear() {}
void AppDelegate::fitbitAuthUserDidTapNoAccount() {}
void AppDelegate::fitbitAuthUserDidTapWhyPermissions() {}
void AppDelegate::attemptAppleHealthConnectionWithCompletionHandler(std::function<void(bool)>) {}
void AppDelegate::appleHealthAuthDidAppear() {}
void AppDelegate::userDidRespondToATTPromptWithAuthorized(bool) {}
void AppDelegate::userDidSkipATTPromptScreen() {}
void AppDelegate::aTTPromptDidAppear() {}
void AppDelegate::syncNowWithFields(const std::vector<std::shared_ptr<OnboardField>>&) {}
void AppDelegate::syncScreenDidAppear() {}
void AppDelegate::onboardingDidSelectSyncStartDate(const platform::Date& date) { setUserSelectedSyncStartDate(date); }

} // namespace derazidiro
