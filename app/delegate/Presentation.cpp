// Onboarding, survey and sync start date pages, and the error screen: when they are offered,
// how they are presented and closed, and what the shell keeps of their answers.
#include "app/delegate/AppDelegate.h"

#include "VadururUI/factory/SwiftUIViewFactory.h"
#include "VadururUI/survey/OnboardSurveyView.h"
#include "VadururUI/onboarding/OnboardConfiguration.h"
#include "VadururUI/onboarding/Onboarding.h"
#include "VadururUI/survey/SurveyConfig.h"
#include "app/signin/SignIn.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/net/OAuthCredential.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"

#include <algorithm>

namespace derazidiro {

namespace {
inline constexpr const char* kDismissOnboardingLine = "onboardingDelegate:dismissOnboardingView";
inline constexpr const char* kErrorScreenLogFormat = "showErrorScreenForErrorMessage '%@' converted to error key %ld";
inline constexpr const char* kErrorScreenNilLine = "showErrorScreenForErrorMessage; view returned from factory method is nil.";
inline constexpr const char* kHelpRequestSentEvent = "HelpRequestSent";
inline constexpr const char* kHealthAccessGrantedLine = "HealthKit access granted";
inline constexpr const char* kHealthAccessFailureFormat = "Failure %@";
// What the pages before a sync wait for.
inline constexpr const char* kSyncWaitsForSurvey = "the survey's answer";
inline constexpr const char* kSyncWaitsForSyncDate = "a sync start date";
inline constexpr const char* kSyncWaitsForSurveyAndDate = "the survey's answer and a sync start date";
inline constexpr const char* kSyncWaitsForHealthAccess = "an answer on the Health permissions page";

platform::DefaultsStore& defaults() { return platform::DefaultsStore::standard(); }

// Case-sensitive substring test.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
} // namespace

// ---- When the pages are offered ------------------------------------------------------------

void AppDelegate::showOnboardingIfNeeded() {
    // Shown once only: a stored completed-or-skipped flag or an earlier launch skips it.
    if (defaults().boolForKey(kOnboardingCompletedOrSkippedKey) || hasPreviouslyLaunched_) return;
    // The remote switch must be exactly 1; any other value, including none, means no onboarding.
    if (remoteInteger(kRemoteOnboardingShow) != 1) return;
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // Weak: the delegate keeps the onboarding's controller, which keeps this configuration.
    auto configuration = OnboardConfiguration::initWithDelegate(shared_from_this(), getFieldsForOnboarding(), [weak] {
        if (auto self = weak.lock()) self->dismissOnboardingView();
    });
    // Only the onboarding pages are shown; the survey and sync date pages wait for
    // presentSurveyOnboardingForSyncIfNeeded.
    configuration->setShowOnboarding(true);
    configuration->setShowSurvey(false);
    configuration->setShowSyncDate(false);
    configuration->setSurveyConfig(nullptr);
    configuration->setShowATTPrompt(remoteInteger(kRemoteAttPrompt) == 1);
    configuration->setShowSkipOnboardButton(remoteInteger(kRemoteSkipOnboardingButton) == 1);
    // Runs once the presentation finishes, so the flag is set as soon as the pages appear, not
    // when they are answered.
    showOnboardingWithConfiguration(configuration, [] {
        defaults().setBool(kOnboardingCompletedOrSkippedKey, true);
    });
}

bool AppDelegate::presentSurveyOnboardingForSyncIfNeeded() {
    // A stored start date means no pages are wanted; false tells the caller its sync need not
    // wait.
    if (userSelectedSyncStartDate()) return false;
    auto survey = SurveyConfig::fromJson(remoteString(kRemoteSurveyConfig));
    if (survey) {
        auto seen = surveyQuestionIDsSeen();
        // Questions already answered are removed; a survey with none left is dropped and not
        // shown.
        if (!seen.empty()) survey->removeQuestionsWithIDs(seen);
        if (!survey->hasQuestions()) survey.reset();
    }
    const bool wantSurvey = remoteInteger(kRemoteShowSurvey) == 1 && survey;
    // The date page is only for an engine that has never synced.
    const bool wantSyncDate = remoteInteger(kRemoteShowSyncDate) == 1 && !SyncManager::sharedInstance()->lastSynced() &&
                              !userSelectedSyncStartDate();
    if (!wantSurvey && !wantSyncDate) return false;

    std::weak_ptr<AppDelegate> weak = shared_from_this();
    auto configuration = OnboardConfiguration::initWithDelegate(shared_from_this(), getFieldsForOnboarding(), [weak] {
        // Closing these pages posts SyncNow once the dismissal finishes.
        if (auto self = weak.lock())
            self->dismissOnboardingViewWithCompletion(
                [] { platform::NotificationCenter::defaultCenter().post(kOnboardingSyncNowNotification); });
    });
    configuration->setShowSurvey(wantSurvey);
    configuration->setShowSyncDate(wantSyncDate);
    configuration->setSurveyConfig(wantSurvey ? survey : nullptr);
    configuration->setShowOnboarding(false);
    configuration->setShowATTPrompt(false);
    configuration->setShowSkipOnboardButton(false);
    // The home screen waits for "OnboardingSyncNow": when nothing can be shown, the sync
    // must still start.
    presentOnboarding(
        configuration,
        [weak, configuration] {
            auto self = weak.lock();
            if (!self) return;
            // Records which controller shows the sync pages, so syncWaitsForPages can tell these
            // pages from the first-launch onboarding.
            self->syncPagesController_ = self->onboardingViewController_;
            self->syncPagesConfiguration_ = configuration;
        },
        [] { platform::NotificationCenter::defaultCenter().post(kOnboardingSyncNowNotification); });
    // True whenever pages were asked for, even if they later cannot be presented.
    return true;
}

std::vector<std::shared_ptr<OnboardField>> AppDelegate::getFieldsForOnboarding() {
    std::vector<std::string> names;
    {
        // Names are copied under the field table's lock; the onboarding fields are built after it
        // is released.
        auto table = SyncManager::sharedInstance()->fields();
        std::lock_guard lock(fieldTableMutex());
        for (const auto& [key, record] : table)
            if (record) names.push_back(record->name());
    }
    std::vector<std::shared_ptr<OnboardField>> out;
    std::shared_ptr<OnboardField> steps;
    for (const auto& name : names) {
        auto field = OnboardField::initWithName(name);
        // The first Steps field is switched on and held back; a later field of the same name goes
        // in order like any other.
        if (name == fieldname::kSteps && !steps) {
            field->setIsEnabled(true);
            steps = field;
            continue;
        }
        out.push_back(field);
    }
    // Steps, when present, leads the list.
    if (steps) out.insert(out.begin(), steps);
    return out;
}

// ---- Presenting and closing -------------------------------------------------------------------

void AppDelegate::showOnboardingWithConfiguration(const std::shared_ptr<OnboardConfiguration>& configuration,
                                                  std::function<void()> completion) {
    // No fallback when the pages cannot be presented: the completion simply never runs.
    presentOnboarding(configuration, std::move(completion), nullptr);
}

void AppDelegate::presentOnboarding(const std::shared_ptr<OnboardConfiguration>& configuration,
                                    std::function<void()> completion, std::function<void()> notPresented) {
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // Building and presenting happen on the main queue, whatever thread asked.
    platform::DispatchQueue::main()->async([weak, configuration, completion, notPresented] {
        auto self = weak.lock();
        auto controller = self ? SwiftUIViewFactory::onboardViewControllerWithConfig(configuration) : nullptr;
        auto presenter = self ? self->modalPresenter() : nullptr;
        // A gone delegate, no controller or nowhere to present from all lead to the notPresented
        // block.
        if (!controller || !presenter) {
            if (notPresented) notPresented();
            return;
        }
        // Stored before presenting, so isOnboardingInProgress is true at once.
        self->onboardingViewController_ = controller;
        controller->modalPresentationStyle = platform::ui::ModalPresentationStyle::fullScreen;
        controller->hidesBottomBarWhenPushed = true;
        presenter->presentViewController(controller, true, completion);
    });
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::modalPresenter() const {
    // Falls back to the application's key window when the delegate has none.
    auto window = window_ ? window_ : platform::ui::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root || !root->isViewLoaded() || !root->view()->isInWindow()) return nullptr;
    // The platform refuses a second presentation from the same controller.
    auto shown = root->presentationRoot()->presentedViewController();
    // Something already presented blocks a new presentation unless it is on its way out.
    if (shown && !shown->isBeingDismissed()) return nullptr;
    return root;
}

void AppDelegate::dismissOnboardingViewWithCompletion(std::function<void()> completion) {
    platform::log(kDismissOnboardingLine);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    platform::DispatchQueue::main()->async([weak, completion] {
        auto self = weak.lock();
        auto controller = self ? self->onboardingViewController_.lock() : nullptr;
        // Nothing on screen: the completion runs at once and the flag below is not set.
        if (!controller || !controller->isViewLoaded() || !controller->view()->isInWindow()) {
            if (completion) completion();
            return;
        }
        std::weak_ptr<platform::ui::ViewController> weakController = controller;
        controller->dismissViewController(true, [weak, weakController, completion] {
            if (auto self = weak.lock())
                if (self->onboardingViewController_.lock() == weakController.lock()) self->onboardingViewController_.reset();
            if (completion) completion();
        });
        // In progress no more from the moment the dismissal starts.
        if (self->onboardingViewController_.lock() == controller) self->onboardingViewController_.reset();
        // Set whenever on-screen pages are closed, including the survey and sync date pages.
        defaults().setBool(kOnboardingCompletedOrSkippedKey, true);
    });
}

void AppDelegate::dismissOnboardingView() { dismissOnboardingViewWithCompletion({}); }

bool AppDelegate::isOnboardingInProgress() const { return onboardingViewController_.lock() != nullptr; }

std::optional<std::string> AppDelegate::syncWaitsForPages() const {
    const auto pages = syncPagesController_.lock();
    // Answers only while the recorded sync pages are still the onboarding on screen and their
    // configuration is kept.
    if (!pages || pages != onboardingViewController_.lock() || !syncPagesConfiguration_) return std::nullopt;
    // What is still up, not what was put up: an answered survey waits no more.
    const auto run = syncPagesConfiguration_->run();
    // Without a run, page stays empty and the health-access answer below is given.
    const auto page = run ? std::optional<OnboardPage::Case>(run->page.get().kind()) : std::nullopt;
    if (page == OnboardPage::Case::survey)
        return syncPagesConfiguration_->showSyncDate() ? kSyncWaitsForSurveyAndDate : kSyncWaitsForSurvey;
    if (page == OnboardPage::Case::syncDate) return kSyncWaitsForSyncDate;
    return kSyncWaitsForHealthAccess;
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::onboardingViewController() const {
    return onboardingViewController_.lock();
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::errorViewController() const {
    return errorViewController_.lock();
}

// ---- What the pages produce ------------------------------------------------------------------

void AppDelegate::enableFields(const std::vector<std::shared_ptr<OnboardField>>& fields) {
    // An empty list leaves both the table and the saved fields untouched.
    if (fields.empty()) return;
    auto engine = SyncManager::sharedInstance();
    {
        auto table = engine->fields();
        std::lock_guard lock(fieldTableMutex());
        for (const auto& [key, record] : table) {
            if (!record) continue;
            const std::string name = record->name();
            bool named = std::any_of(fields.begin(), fields.end(),
                                     [&](const std::shared_ptr<OnboardField>& f) { return f && f->name() == name; });
            // Fields are only switched on here; a field not named keeps its current state.
            if (named) record->setEnabled(true);
        }
    }
    // Saved after the table's lock is released.
    engine->saveFields();
}

void AppDelegate::registerSurveyQuestionTrackingObserver() {
    // Registers at most one observer.
    if (surveyObserver_) return;
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    surveyObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kSurveySubmittedNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->handleSurveyQuestionsSubmitted(n);
        });
}

void AppDelegate::handleSurveyQuestionsSubmitted(const platform::Notification& notification) {
    auto it = notification.userInfo.find(kSurveyQuestionIdsKey);
    if (it == notification.userInfo.end()) return;
    const platform::Array* submitted = it->second.get<platform::Array>();
    // A missing key or a value that is not an array is ignored.
    if (!submitted) return;
    std::vector<std::string> ids = surveyQuestionIDsSeen();
    for (const auto& element : *submitted) {
        const std::string* id = element.get<std::string>();
        // Non-string and empty ids are skipped.
        if (!id || id->empty()) continue;
        // An id already stored is not added twice, and the stored order is kept.
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    setSurveyQuestionIDsSeen(ids);
}

std::vector<std::string> AppDelegate::surveyQuestionIDsSeen() {
    std::lock_guard lock(presentationMutex_);
    // Read from defaults once and then served from the cache; non-string elements are dropped.
    if (!surveyQuestionIDsSeen_) {
        std::vector<std::string> ids;
        if (auto stored = defaults().arrayForKey(kSurveyQuestionIdsSeenKey))
            for (const auto& element : *stored)
                if (const std::string* id = element.get<std::string>()) ids.push_back(*id);
        surveyQuestionIDsSeen_ = std::move(ids);
    }
    return *surveyQuestionIDsSeen_;
}

void AppDelegate::setSurveyQuestionIDsSeen(const std::optional<std::vector<std::string>>& ids) {
    std::lock_guard lock(presentationMutex_);
    // Passing nullopt clears the list the same way an empty list does.
    surveyQuestionIDsSeen_ = ids.value_or(std::vector<std::string>{});
    // An empty list removes the key rather than storing an empty array.
    if (surveyQuestionIDsSeen_->empty()) {
        defaults().removeObjectForKey(kSurveyQuestionIdsSeenKey);
    } else {
        platform::Array stored;
        for (const auto& id : *surveyQuestionIDsSeen_) stored.emplace_back(id);
        defaults().setObject(kSurveyQuestionIdsSeenKey, platform::Value(std::move(stored)));
    }
    defaults().synchronize();
}

std::optional<platform::Date> AppDelegate::userSelectedSyncStartDate() {
    // The engine asks from its own threads.
    std::lock_guard lock(presentationMutex_);
    // While nothing is stored, every call reads defaults again; once a date is found it is cached.
    if (!userSelectedSyncStartDate_) userSelectedSyncStartDate_ = defaults().dateForKey(kSyncStartDateKey);
    return userSelectedSyncStartDate_;
}

void AppDelegate::setUserSelectedSyncStartDate(const std::optional<platform::Date>& date) {
    std::lock_guard lock(presentationMutex_);
    userSelectedSyncStartDate_ = date;
    // No date removes the key, so the next read finds nothing.
    if (date) defaults().setObject(kSyncStartDateKey, platform::Value(*date));
    else defaults().removeObjectForKey(kSyncStartDateKey);
    defaults().synchronize();
}

// ---- The error screen ------------------------------------------------------------------------

void AppDelegate::showErrorScreenForErrorString(const std::string& message) {
    // Matching rules are in getLmrErrorForErrorMessageString; the key chosen decides which screen
    // the factory builds.
    LMRError::Kind key = getLmrErrorForErrorMessageString(message);
    platform::log(kErrorScreenLogFormat, message, static_cast<long>(key));
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    auto controller = SwiftUIViewFactory::errorViewControllerWithError(key, [weak](bool supportRequestSent) {
        if (auto self = weak.lock()) self->errorScreenDismissHandler(supportRequestSent);
    });
    // Only a weak reference is kept. A later message replaces it, which makes presentErrorScreen
    // drop the earlier screen.
    errorViewController_ = controller;
    if (!controller) {
        platform::log(kErrorScreenNilLine);
        return;
    }
    // The queued block holds the controller, keeping it alive until it is presented or dropped.
    platform::DispatchQueue::main()->async([weak, controller] {
        if (auto self = weak.lock()) self->presentErrorScreen(controller);
    });
}

void AppDelegate::presentErrorScreen(const std::shared_ptr<platform::ui::ViewController>& controller) {
    // A later message's screen has taken this one's place.
    if (errorViewController_.lock() != controller) return;
    // The same presenter rules as onboarding apply: an open presentation that is not being
    // dismissed blocks this one.
    if (auto presenter = modalPresenter()) {
        controller->modalPresentationStyle = platform::ui::ModalPresentationStyle::fullScreen;
        controller->hidesBottomBarWhenPushed = true;
        presenter->presentViewController(controller, true);
        return;
    }
    // A run that fails beneath an alert ("First Sync" stays up through the first run): the
    // screen comes once the alert is answered, rather than never.
    auto window = window_ ? window_ : platform::ui::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(
        root ? root->presentationRoot()->presentedViewController() : nullptr);
    // With no presenter and no alert on top, the screen is not shown.
    if (!alert) return;
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // Any earlier dismiss handler runs first. The retry goes through the same checks, so if
    // another alert has come up it waits again.
    alert->onDismissed = [weak, controller, before = std::move(alert->onDismissed)] {
        if (before) before();
        platform::DispatchQueue::main()->async([weak, controller] {
            if (auto self = weak.lock()) self->presentErrorScreen(controller);
        });
    };
}

void AppDelegate::errorScreenDismissHandler(bool supportRequestSent) {
    // The event is logged before the dismissal is queued.
    if (supportRequestSent) logEvent(kHelpRequestSentEvent);
    dismissErrorView();
}

void AppDelegate::dismissErrorView() {
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        auto controller = self ? self->errorViewController_.lock() : nullptr;
        // With nothing on screen this does nothing, and the stored controller stays.
        if (!controller || !controller->isViewLoaded() || !controller->view()->isInWindow()) return;
        controller->dismissViewController(true);
        self->errorViewController_.reset();
    });
}

// Checks run in order and the first match wins. A message holding both "Partial Sync Completed"
// and "connection" maps to partialSync. Because contains is case-sensitive, the later
// "Above_Rate_Limit" check only matches that exact spelling.
LMRError::Kind AppDelegate::getLmrErrorForErrorMessageString(const std::string& message) const {
    if (message == "HealthKit access denied.  Cannot sync") return LMRError::healthKitLocked;
    if (contains(message, "Fields Disabled")) return LMRError::healthKitNotAuthorized;
    if (message == "Error getting Fitbit profile.  Cannot sync.") return LMRError::fitbitProfilePermission;
    if (contains(message, "Partial Sync Completed") || contains(message, "ABOVE_RATE_LIMIT") ||
        contains(message, "Too many requests"))
        return LMRError::partialSync;
    if (contains(message, "Data Access Expired") || message == "Please logout. Login again.")
        return LMRError::fitbitProfileAccessExpired;
    if (contains(message, "Unauthorized Fields") || contains(message, "Fitbit field access required."))
        return LMRError::unauthorizedFields;
    if (contains(message, "Unknown error 5")) return LMRError::fitbitServerFailure;
    if (contains(message, "Gateway Timeout")) return LMRError::gatewayTimeout;
    if (contains(message, "connection")) return LMRError::networkConnectionLost;
    if (contains(message, "NSCocoaErrorDomain")) return LMRError::NSCocoaErrorDomain;
    if (contains(message, "Stairs")) return LMRError::incompatibleField;
    if (contains(message, "Above_Rate_Limit")) return LMRError::rateLimitExceeded;
    if (contains(message, "Your phone was locked during syncing")) return LMRError::healthKitLocked;
    return LMRError::unknown;
}

// ---- The onboarding's delegate messages ---------------------------------------------------------

void AppDelegate::syncLaterWithFields(const std::vector<std::shared_ptr<OnboardField>>& fields) {
    platform::log("onboardingDelegate:syncLater");
    logEvent("SetupSyncLater");
    enableFields(fields);
    // The pages are not closed here; the fields are saved and then the notification is posted.
    platform::NotificationCenter::defaultCenter().post(kOnboardingSyncLaterNotification);
}

void AppDelegate::didSkipOnboarding() {
    platform::log("onboardingDelegate:didSkipOnboarding");
    logEvent("setupSkip");
    // dismissOnboardingView sets the completed-or-skipped flag if the pages were on screen.
    dismissOnboardingView();
}

void AppDelegate::fieldsScreenDidAppear() {
    platform::log("onboardingDelegate:fieldsScreenDidAppear");
    logEvent("setupFields");
}

void AppDelegate::startFitbitLogIn() {
    auto onboarding = onboardingViewController_.lock();
    // Only offered while the onboarding is on screen; the browser is presented over it.
    if (!onboarding) return;
    // A sign-in of its own, with its state: the home screen below keeps only a redirect that
    // answers the sign-in under way.
    auto browser = makeFitbitSignInBrowser();
    browser->delegate = std::static_pointer_cast<platform::ui::InAppBrowserDelegate>(shared_from_this());
    // Kept so browserDidFinish can tell this browser from any other.
    onboardingSignInBrowser_ = browser;
    browser->hint = kSignInBrowserHint;
    onboarding->presentViewController(browser, true);
}

void AppDelegate::browserDidFinish(platform::ui::InAppBrowser& browser) {
    auto signIn = onboardingSignInBrowser_.lock();
    // Any other browser's finish is ignored.
    if (signIn.get() != &browser) return;
    // Its redirect, handed back later, would otherwise sign in behind a page the person left.
    cancelFitbitSignIn();
    // Dismissed only if its presenter still shows this browser.
    if (auto presenter = browser.presentingViewController(); presenter && presenter->presentedViewController() == signIn)
        presenter->dismissViewController(true);
}

void AppDelegate::fitbitAuthDidAppear() {
    platform::log("onboardingDelegate:fitbitAuthDidAppear");
    logEvent("setupFBLogin");
}

void AppDelegate::fitbitAuthUserDidTapNoAccount() {
    platform::log("onboardingDelegate:fitbitAuthUserDidTapNoAccount");
    logEvent("setupFBLogin_NoFitbit");
}

void AppDelegate::fitbitAuthUserDidTapWhyPermissions() {
    platform::log("onboardingDelegate:fitbitAuthUserDidTapWhyPermissions");
    logEvent("setupFBLogin_Why");
}

void AppDelegate::attemptAppleHealthConnectionWithCompletionHandler(std::function<void(bool granted)> handler) {
    platform::log("onboardingDelegate:attemptAppleHealthConnectionWithCompletionHandler");
    // onboardingHealthAccessCompletion: passes the answer on where the Health writer gave it.
    SyncManager::sharedInstance()->healthKitAPI()->requestAccessWithCompletion(
        [handler](bool granted, platform::ErrorRef error) {
            // A denial logs the error the Health writer returned.
            if (granted) platform::log(kHealthAccessGrantedLine);
            else platform::log(kHealthAccessFailureFormat, error);
            if (handler) handler(granted);
        });
}

void AppDelegate::appleHealthAuthDidAppear() {
    platform::log("onboardingDelegate:appleHealthAuthDidAppear");
    logEvent("setupApplePermissions");
}

void AppDelegate::userDidRespondToATTPromptWithAuthorized(bool authorized) {
    platform::log("onboardingDelegate:userDidRespondToATTPromptWithAuthorized:%i", authorized ? 1 : 0);
    logEvent(authorized ? "ATT_accept" : "ATT_deny");
}

void AppDelegate::userDidSkipATTPromptScreen() {
    platform::log("onboardingDelegate:userDidSkipATTPromptScreen");
    logEvent("ATT_skip");
}

void AppDelegate::aTTPromptDidAppear() {
    platform::log("onboardingDelegate:aTTPromptDidAppear");
    logEvent("ATT_prompt");
}

void AppDelegate::syncNowWithFields(const std::vector<std::shared_ptr<OnboardField>>& fields) {
    platform::log("onboardingDelegate:syncNowWithFields");
    // Fields are switched on and saved before the notification, so the sync it starts sees them.
    enableFields(fields);
    logEvent("SetupSyncNow");
    platform::NotificationCenter::defaultCenter().post(kOnboardingSyncNowNotification);
}

void AppDelegate::syncScreenDidAppear() {
    platform::log("onboardingDelegate:syncScreenDidAppear");
    logEvent("setupSyncScreen");
}

void AppDelegate::onboardingDidSelectSyncStartDate(const platform::Date& date) {
    platform::log("onboardingDelegate:onboardingDidSelectSyncStartDate:%@", date);
    // Stored and cached, so presentSurveyOnboardingForSyncIfNeeded stops offering pages from then
    // on.
    setUserSelectedSyncStartDate(date);
}

bool AppDelegate::isSignInStoredFromRedirect(const std::string& url) {
    const auto token = parseRedirectFragment(url).accessToken;
    auto stored = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    // True only when the redirect carries a non-empty token equal to the stored credential's
    // token. An empty fragment token or no stored credential gives false.
    return !token.empty() && stored && stored->accessToken() == token;
}

} // namespace derazidiro
