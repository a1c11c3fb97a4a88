#pragma once
// AppDelegate: the one application delegate of the process, reached by everyone as the shared
// application's delegate (AppDelegate::shared()). One class, its concerns in their own sources:
//   AppDelegate.cpp            start-up, readiness gate, life cycle, screens, URL handling
//   RemoteConfiguration.cpp    remote-configuration defaults, fetch and readers
//   BackgroundSync.cpp         background fetch, location monitoring, background sync runs
//   Presentation.cpp           onboarding, survey, sync start date, error screen
//   InstallIdAndCloud.cpp      install id, tracking hits, cloud records
//   SearchAdsAttribution.cpp   search-ads lookup and install-attribution conversion data
//
// Threads: everything runs on the main thread unless a member says otherwise. The readiness
// flags and `waitingToSync` are atomic: services' completions write them from their own
// threads while the gate reads them on main. Callbacks handed to services hold weak handles.
#include "LMRError/LMRError.h"
#include "VadururUI/support/SupportForm.h" // kLogFileName
#include "core/SyncManager.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/services/InstallAttribution.h"
#include "platform/services/LocationManager.h"
#include "VadururUI/onboarding/OnboardConfiguration.h"
#include "platform/ui/Application.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Timer;
}
namespace platform::services {
class AppAnalytics;
class AppOpenAd;
class MobileAds;
class RemoteConfig;
class SocialAppEvents;
// Built with background sync and location monitoring.
class LocationManager;
struct Location;
enum class LocationAuthorizationStatus;
} // namespace platform::services
namespace platform::ui {
class ViewController;
class Window;
} // namespace platform::ui

namespace derazidiro {

class AppleSearchAdsAttribution;
class AppleSearchAdsAttributionDelegate;
class AttributionReporter;
class InstallId;
class BackgroundSyncRun;
enum class BackgroundSyncOutcome;
class OnboardConfiguration;
class OnboardField;
class SyncResult;

// ---- texts of start-up and the gate -----------------------------------------------------
inline constexpr const char* kAppURLScheme = "ririzuzururaridez";
inline constexpr const char* kLoginReturnedNotification = "LoginReturned";
inline constexpr const char* kLoginReturnedURLKey = "url";
inline constexpr const char* kUpdateFieldsInfoButtonNotification = "UpdateFieldsInfoButton";
inline constexpr const char* kHasPreviouslyLaunchedKey = "hasPreviouslyLaunched";
inline constexpr const char* kFirstLaunchTimestampKey = "firstLaunchTimestamp";
inline constexpr const char* kOneClickSyncKey = "preferences.oneClickSync";
// The storyboards the delegate shows; the program registers them before it launches the app.
inline constexpr const char* kLaunchScreenStoryboard = "LaunchScreen";
inline constexpr const char* kMainStoryboard = "Main";
inline constexpr const char* kAppVersionBuildFormat = "App Version %@_%@";

// Settings whose defaults are the built-in values.
inline constexpr const char* kAttributionDevKeySetting = "attribution.dev_key";
inline constexpr const char* kDefaultAttributionDevKey = "Kq7Vd2Lx9Rb4Tn6Wc3Hz8M";
inline constexpr const char* kAppOpenAdUnitSetting = "ads.app_open_unit";
inline constexpr const char* kDefaultAppOpenAdUnit = "ca-app-pub-3940256099942544/5575463023";

// ---- remote configuration keys and in-app defaults ----------------------------------------
inline constexpr const char* kRemoteSetupTimeout = "setupTimeout";
inline constexpr const char* kRemoteShowAppOpenAd = "showAppOpenAd";
inline constexpr const char* kRemoteErrorMessageStyle = "errorMessageStyle";
inline constexpr const char* kRemoteErrorMessageContent = "errorMessageContent";
inline constexpr const char* kRemoteNewTooManyRequest = "newTooManyRequest";
inline constexpr const char* kRemoteOnboardingShow = "onboardingShow";
inline constexpr const char* kRemoteAttPrompt = "attPrompt";
inline constexpr const char* kRemoteSkipOnboardingButton = "skipOnboardingButton";
inline constexpr const char* kRemoteShowSurvey = "showSurvey";
inline constexpr const char* kRemoteShowSyncDate = "showSyncDate";
inline constexpr const char* kRemoteSurveyConfig = "surveyConfig";
inline constexpr const char* kRemoteShowReviewPromptFBLogin = "showReviewPromptFBLogin";
inline constexpr long kDefaultSetupTimeout = 5;
inline constexpr const char* kDefaultSurveyConfig =
    "{\"requireAnswer\":true,\"buttonLabel\":\"Continue\",\"questions\":[{\"id\":\"goal\","
    "\"question\":\"Why are you syncing today?\",\"answers\":[\"Replacing my Fitbit with an Apple Watch\","
    "\"Using my Fitbit with Apple Health app\",\"Using my Fitbit with Apple Fitness app\",\"Other\"]}]}";
inline constexpr const char* kFirstRemoteConfigKey = "firstRemoteConfig";

// ---- onboarding's user defaults ---------------------------------------------------------------
inline constexpr const char* kSyncStartDateKey = "syncStartDate";
inline constexpr const char* kOnboardingCompletedOrSkippedKey = "onboardingCompletedOrSkipped";
inline constexpr const char* kSurveyQuestionIdsSeenKey = "surveyQuestionIdsSeen";
// What the shell posts when the onboarding's pages end.
inline constexpr const char* kOnboardingSyncNowNotification = "OnboardingSyncNow";
inline constexpr const char* kOnboardingSyncLaterNotification = "OnboardingSyncLater";

// The platform services the delegate talks to; standard() gives the process-wide ones.
// Tests hand in their own.
struct AppServices {
    std::shared_ptr<platform::services::RemoteConfig> remoteConfig;
    std::shared_ptr<platform::services::AppAnalytics> analytics;
    std::shared_ptr<platform::services::MobileAds> ads;
    std::shared_ptr<platform::services::SocialAppEvents> social;
    std::shared_ptr<platform::services::InstallAttribution> installAttribution;
    static AppServices standard();
};

class AppDelegate : public platform::ui::ApplicationDelegate,
                    public platform::services::InstallAttributionDelegate,
                    public platform::services::LocationManagerDelegate,
                    public OnboardingDelegate,
                    public OnboardingSyncStartDateDelegate,
                    public OnboardingSignInDelegate,
                    public platform::ui::InAppBrowserDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    explicit AppDelegate(AppServices services = AppServices::standard());
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The shared application's delegate; none before launch or when it is not an AppDelegate.
    static std::shared_ptr<AppDelegate> shared();
    const AppServices& services() const { return services_; }

    // ==== Start-up, readiness gate, life cycle, URL handling (AppDelegate.cpp) ====
    bool didFinishLaunching(platform::ui::Application& app, const platform::Dictionary& options) override;
    void willResignActive(platform::ui::Application& app) override;
    void didEnterBackground(platform::ui::Application& app) override;
    void willEnterForeground(platform::ui::Application& app) override;
    void didBecomeActive(platform::ui::Application& app) override;
    void willTerminate(platform::ui::Application& app) override;
    bool continueUserActivity(platform::ui::Application& app, const platform::Dictionary& activity) override;
    bool openURL(platform::ui::Application& app, const std::string& url, const platform::Dictionary& options) override;
    void didReceiveRemoteNotification(platform::ui::Application& app, const platform::Dictionary& payload,
                                      std::function<void(platform::ui::BackgroundFetchResult)> completion) override;

    void showLaunchScreen();
    void showMainScreen();
    void waitForAndDisplayAd(); // starts the readiness gate
    void requestAppOpenAd();
    void setupAnalyticsBridge();

    std::shared_ptr<platform::ui::Window> window() const { return window_; }
    void setWindow(std::shared_ptr<platform::ui::Window> window) { window_ = std::move(window); }
    bool hasPreviouslyLaunched() const { return hasPreviouslyLaunched_; }
    const std::string& appVersionBuildString() const { return appVersionBuildString_; }
    const std::optional<std::string>& uniqueDeviceIdentifier() const { return uniqueDeviceIdentifier_; }
    bool googleAdsReady() const { return googleAdsReady_.load(); }
    bool googleRemoteConfigReady() const { return googleRemoteConfigReady_.load(); }
    bool googleAppOpenReady() const { return googleAppOpenReady_.load(); }
    void setGoogleAdsReady(bool v) { googleAdsReady_.store(v); }
    void setGoogleRemoteConfigReady(bool v) { googleRemoteConfigReady_.store(v); }
    void setGoogleAppOpenReady(bool v) { googleAppOpenReady_.store(v); }
    std::shared_ptr<platform::Timer> timer() const { return timer_; }
    long gateTickCount() const { return gateTicks_; }
    bool waitingToSync() const { return waitingToSync_.load(); }
    void setWaitingToSync(bool v) { waitingToSync_.store(v); }
    std::shared_ptr<platform::services::AppOpenAd> appOpenAd() const { return appOpenAd_; }
    // The application's state as the life-cycle callbacks left it; any thread.
    ApplicationState applicationState() const { return applicationState_.load(); }
    // Whether launching moves standard error onto the log file (tests keep their own).
    bool redirectsLogToFile = true;
    // The log file's path: Documents/yourFile.txt in the home folder.
    static std::string logFilePath();

    // ==== Remote configuration (RemoteConfiguration.cpp) ====
    void setRemoteConfig();
    long errorMessageStyle();
    // The readers of the keys, at the moment of use.
    long remoteInteger(const std::string& key) const;
    bool remoteBool(const std::string& key) const;
    std::optional<std::string> remoteString(const std::string& key) const;
    // Fetch-and-activate completion; `launchedBefore` is what setRemoteConfig read.
    void remoteConfigFetchCompleted(bool success, const platform::ErrorRef& error, bool launchedBefore);

    // ==== Background sync and location monitoring (BackgroundSync.cpp) ====
    void performFetch(platform::ui::Application& app,
                      std::function<void(platform::ui::BackgroundFetchResult)> completion) override;
    void startLocationMonitoring();
    void locationManagerDidUpdateLocations(platform::services::LocationManager& manager,
                                           const std::vector<platform::services::Location>& locations) override;
    void locationManagerDidChangeAuthorizationStatus(platform::services::LocationManager& manager,
                                                     platform::services::LocationAuthorizationStatus status) override;
    // A background sync when due: nothing while a run is under way (manual or background) or
    // when the engine's gate refuses. Main thread.
    void sync();
    // The same, telling `done` (on the main thread) how the run ended: new data when a window
    // wrote, failed when set-up failed or the run stopped (or its windows only failed), no
    // data when nothing ran.
    void syncWithOutcome(std::function<void(BackgroundSyncOutcome)> done);
    void backgroundSyncSetupCompletion(bool success, const platform::ErrorRef& error);
    // The run under way, or the last one (none before the first).
    std::shared_ptr<BackgroundSyncRun> backgroundRun() const { return backgroundRun_; }
    bool isBackgroundSyncRunning() const { return backgroundRunUnderWay_; }
    // Why the last background wake-up ended as it did, in a few words a person reads after
    // "no data: " or "failed: " ("Auto Sync is off", "synced 12 minutes ago"). Main thread.
    const std::string& backgroundOutcomeReason() const { return backgroundOutcomeReason_; }
    std::shared_ptr<platform::services::LocationManager> locationManager() const;
    void setLocationManager(std::shared_ptr<platform::services::LocationManager> manager);

    // ==== Onboarding, survey, sync start date, error screen (Presentation.cpp) ====
    void showOnboardingIfNeeded();
    bool presentSurveyOnboardingForSyncIfNeeded();
    std::vector<std::shared_ptr<OnboardField>> getFieldsForOnboarding();
    void showOnboardingWithConfiguration(const std::shared_ptr<OnboardConfiguration>& configuration,
                                         std::function<void()> completion);
    void dismissOnboardingViewWithCompletion(std::function<void()> completion);
    void dismissOnboardingView();
    bool isOnboardingInProgress() const;
    // While the pages Sync puts up before its first run (the survey, the sync start date) wait
    // for the person, what they wait for ("the survey's answer", "a sync start date", or
    // both); none otherwise. Main thread.
    std::optional<std::string> syncWaitsForPages() const;
    std::shared_ptr<platform::ui::ViewController> onboardingViewController() const;
    std::shared_ptr<platform::ui::ViewController> errorViewController() const;
    void enableFields(const std::vector<std::shared_ptr<OnboardField>>& fields);
    void registerSurveyQuestionTrackingObserver();
    void handleSurveyQuestionsSubmitted(const platform::Notification& notification);
    std::vector<std::string> surveyQuestionIDsSeen();
    void setSurveyQuestionIDsSeen(const std::optional<std::vector<std::string>>& ids);
    std::optional<platform::Date> userSelectedSyncStartDate();
    void setUserSelectedSyncStartDate(const std::optional<platform::Date>& date);
    void showErrorScreenForErrorString(const std::string& message);
    LMRError::Kind getLmrErrorForErrorMessageString(const std::string& message) const;
    void dismissErrorView();
    // The error screen's dismiss callback: "HelpRequestSent" only when a support request was
    // sent, then dismissErrorView.
    void errorScreenDismissHandler(bool supportRequestSent);
    // The onboarding's delegate messages.
    void syncLaterWithFields(const std::vector<std::shared_ptr<OnboardField>>& fields) override;
    void didSkipOnboarding() override;
    void fieldsScreenDidAppear() override;
    void startFitbitLogIn() override;
    void fitbitAuthDidAppear() override;
    void fitbitAuthUserDidTapNoAccount() override;
    void fitbitAuthUserDidTapWhyPermissions() override;
    void attemptAppleHealthConnectionWithCompletionHandler(std::function<void(bool granted)> handler) override;
    void appleHealthAuthDidAppear() override;
    void userDidRespondToATTPromptWithAuthorized(bool authorized) override;
    void userDidSkipATTPromptScreen() override;
    void aTTPromptDidAppear() override;
    void syncNowWithFields(const std::vector<std::shared_ptr<OnboardField>>& fields) override;
    void syncScreenDidAppear() override;
    void onboardingDidSelectSyncStartDate(const platform::Date& date) override;
    // The stored credential holds the redirect's token (the home screen stored it).
    bool isSignInStoredFromRedirect(const std::string& url) override;
    // Done in the sign-in browser the onboarding presented: the sign-in ends with it, as the
    // home screen's does, and the browser closes.
    void browserDidFinish(platform::ui::InAppBrowser& browser) override;

    // ==== Install id, tracking hits, cloud records (InstallIdAndCloud.cpp) ====
    std::string getDizaderId();
    bool checkKeyChainForPreviousDizaderId();
    static bool isStringNilOrEmpty(const std::optional<std::string>& text);
    static std::string stringByStrippingWhitespace(const std::string& text);
    void sendEventToTracker(const std::string& eventName);
    void sendAppLaunchHit();       // "APP_LAUNCH", later launches
    void sendAppFirstLaunchHit();  // "APP_FIRST_LAUNCH", the first launch
    void configureCloudCredentials();
    void addDeviceToDynamoDb();
    const std::optional<std::string>& apnsDeviceToken() const { return apnsDeviceToken_; }

    // ==== Search-ads and install attribution (SearchAdsAttribution.cpp) ====
    // The first launch's lookup: creates `attribution`, this object its delegate, logging on.
    void startAppleSearchAdsAttribution();
    std::shared_ptr<AppleSearchAdsAttribution> attribution() const { return attribution_; }
    // The lookup's answer is the attribution API's JSON object, numbers as it sent them.
    void appleSearchAdsAttributionDidSucceedWithData(const nlohmann::json& data, const std::string& token);
    void appleSearchAdsAttributionDidFailWithError(const platform::ErrorRef& error);
    void appleSearchAdsAttributionRetrying(long attempt, long statusCode);
    void onConversionDataSuccess(const platform::Dictionary& conversionInfo) override;
    void onConversionDataFail(const platform::ErrorRef& error) override;

private:
    void logEvent(const std::string& name, const platform::Dictionary& parameters = {});
    void gateTick();

    AppServices services_;

    // Start-up and gate.
    std::shared_ptr<platform::ui::Window> window_;
    bool hasPreviouslyLaunched_ = false;
    std::string appVersionBuildString_;
    std::optional<std::string> uniqueDeviceIdentifier_;
    std::atomic<bool> googleAdsReady_{false};
    std::atomic<bool> googleRemoteConfigReady_{false};
    std::atomic<bool> googleAppOpenReady_{false};
    std::shared_ptr<platform::Timer> timer_;
    long gateTicks_ = 0;
    std::atomic<bool> waitingToSync_{false};
    std::atomic<ApplicationState> applicationState_{ApplicationState::Inactive};
    std::shared_ptr<platform::services::AppOpenAd> appOpenAd_;
    platform::NotificationCenter::ObserverToken surveyObserver_;

    // Background sync and location.
    void endBackgroundRun(BackgroundSyncOutcome outcome, std::string reason);
    // Why the engine's gate refuses a background sync now, as a person would put it.
    std::string backgroundRefusalReason() const;
    mutable std::mutex locationMutex_;
    std::shared_ptr<platform::services::LocationManager> locationManager_;
    bool backgroundRunUnderWay_ = false; // main thread
    std::function<void(BackgroundSyncOutcome)> backgroundRunDone_;
    std::shared_ptr<BackgroundSyncRun> backgroundRun_;
    std::string backgroundOutcomeReason_;

    // Presentation.
    // Presents the onboarding controller the factory builds for the configuration; when there
    // is none, or nothing to present from, `notPresented` runs instead.
    void presentOnboarding(const std::shared_ptr<OnboardConfiguration>& configuration,
                           std::function<void()> completion, std::function<void()> notPresented);
    // The window's root controller when it can present now, else none.
    std::shared_ptr<platform::ui::ViewController> modalPresenter() const;
    // Presents the error screen now, or once the alert it would have to cover is answered.
    void presentErrorScreen(const std::shared_ptr<platform::ui::ViewController>& controller);
    // Guards the two remembered answers: the engine reads the start date from its threads.
    mutable std::mutex presentationMutex_;
    std::weak_ptr<platform::ui::ViewController> onboardingViewController_;
    // The pages Sync put up before its run, and their configuration (which page is up).
    std::weak_ptr<platform::ui::ViewController> syncPagesController_;
    std::shared_ptr<OnboardConfiguration> syncPagesConfiguration_;
    std::weak_ptr<platform::ui::InAppBrowser> onboardingSignInBrowser_; // presented by startFitbitLogIn
    std::weak_ptr<platform::ui::ViewController> errorViewController_;
    std::optional<std::vector<std::string>> surveyQuestionIDsSeen_;
    std::optional<platform::Date> userSelectedSyncStartDate_;

    // Install id and cloud.
    std::optional<std::string> apnsDeviceToken_;
    std::once_flag installIdOnce_;
    std::shared_ptr<InstallId> installId_; // made on first use; one id for the process

    // Search ads.
    std::shared_ptr<AppleSearchAdsAttribution> attribution_;
    // The lookup's delegate: forwards to this object's three messages.
    std::shared_ptr<AppleSearchAdsAttributionDelegate> attributionDelegate_;
    std::once_flag reporterOnce_;
    std::shared_ptr<AttributionReporter> reporter_;
    std::shared_ptr<AttributionReporter> reporter();
};

} // namespace derazidiro
