// Start-up, the readiness gate, the life-cycle callbacks, the two screens of start-up and the
// URLs opened into the app.
#include "app/delegate/AppDelegate.h"

#include "LMRError/ErrorJSONParser.h"
#include "analytics/MixPanelBridge.h"
#include "app/signin/SignIn.h"
#include "app/tracking/Tracker.h"
#include "core/FitbitRecords.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/BundleInfo.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/MobileAds.h"
#include "platform/services/RemoteConfig.h"
#include "platform/services/SocialAppEvents.h"
#include "platform/ui/Storyboard.h"

#include <cctype>

namespace derazidiro {

namespace {
// Each tag names the life-cycle callback it is logged from.
constexpr const char* kDidFinishLaunching = "-[AppDelegate application:didFinishLaunchingWithOptions:]";
constexpr const char* kWillResignActive = "-[AppDelegate applicationWillResignActive:]";
constexpr const char* kDidEnterBackground = "-[AppDelegate applicationDidEnterBackground:]";
constexpr const char* kWillEnterForeground = "-[AppDelegate applicationWillEnterForeground:]";
constexpr const char* kDidBecomeActive = "-[AppDelegate applicationDidBecomeActive:]";
constexpr const char* kWillTerminate = "-[AppDelegate applicationWillTerminate:]";
constexpr const char* kOpenURL = "-[AppDelegate application:openURL:options:]";

constexpr const char* kInitialErrorLoadLine = "errorMessageContent: Initial load of default error messages.";
constexpr const char* kAppReadyFormat = "AppReady; setupTime:%li";
constexpr const char* kGateFlagsFormat = "counter:%li googleAdsReady:%i googleRemoteConfigReady:%i googleAppOpenReady:%i";
constexpr const char* kAboutToSetLaunchScreen = "About to set LaunchScreen";
constexpr const char* kAboutToSetMainScreen = "About to set Main screen";
constexpr const char* kAppOpenLoadFailedFormat = "openAds:Failed to load app open ad: %@";
constexpr const char* kMixPanelFailedFormat = "MixPanel configuration failed: %@";

constexpr const char* kEventFirstLaunch = "FirstLaunch";
constexpr const char* kEventAppReady = "AppReady";
constexpr const char* kEventAppNotReady = "AppNotReady";
constexpr const char* kEventAppOpenAdLoad = "AppOpenAdLoad";
constexpr const char* kEventAppOpenAdLoadFailed = "AppOpenAdLoadFailed";
constexpr const char* kEventAppOpenAdLoadSuccess = "AppOpenAdLoadSuccess";
constexpr const char* kParamSetupTime = "setupTime";
constexpr const char* kParamAdsReady = "googleAdsReady";
constexpr const char* kParamRemoteConfigReady = "googleRemoteConfigReady";
constexpr const char* kParamAppOpenReady = "googleAppOpenReady";

// Gate ticks come one second apart, so the tick count doubles as the set-up time in seconds.
constexpr double kGateInterval = 1.0;
// The remote app-open setting with this value means no ad is requested and the app-open flag is
// set ready at once.
constexpr long kShowAppOpenAdNever = 2;

// Case folding goes through tolower byte by byte; texts of different lengths never match.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The scheme of an absolute URL ("scheme:..."), empty when the text has none.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    // No colon, or a colon first, means there is no scheme.
    if (colon == std::string::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
        // For example, "myapp:x" gives "myapp" while "my app:x" gives empty.
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return url.substr(0, colon);
}
} // namespace

// Gathers the shared service instances. Every use in this file of analytics, ads, social events
// and install attribution checks that service for null first.
AppServices AppServices::standard() {
    AppServices s;
    s.remoteConfig = platform::services::RemoteConfig::remoteConfig();
    s.analytics = platform::services::AppAnalytics::shared();
    s.ads = platform::services::MobileAds::sharedInstance();
    s.social = platform::services::SocialAppEvents::sharedInstance();
    s.installAttribution = platform::services::InstallAttribution::sharedInstance();
    return s;
}

AppDelegate::AppDelegate(AppServices services) : services_(std::move(services)) {}

// Stops the repeating gate timer and removes the survey observer from the notification center.
AppDelegate::~AppDelegate() {
    if (timer_) timer_->invalidate();
    if (surveyObserver_) platform::NotificationCenter::defaultCenter().removeObserver(surveyObserver_);
}

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    // Null when the application's delegate is not an AppDelegate.
    return std::dynamic_pointer_cast<AppDelegate>(platform::ui::Application::shared().delegate());
}

std::string AppDelegate::logFilePath() { return platform::Home::documents() + "/" + kLogFileName; }

void AppDelegate::logEvent(const std::string& name, const platform::Dictionary& parameters) {
    if (services_.analytics) services_.analytics->logEvent(name, parameters);
}

// ---- start-up ----------------------------------------------------------------------------

bool AppDelegate::didFinishLaunching(platform::ui::Application& app, const platform::Dictionary& options) {
    auto& defaults = platform::DefaultsStore::standard();
    // The delegate must already be owned by a shared_ptr, because weak_from_this and
    // shared_from_this below depend on it. The callbacks capture this weak pointer so they never
    // keep the delegate alive.
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    // What the phone provides before the delegate runs: the window, the app's own URL scheme,
    // the device's settings; and what the engine needs of the shell. The storyboards are the
    // program's, registered before launch.
    if (!window_) window_ = std::make_shared<platform::ui::Window>();
    window_->makeKeyAndVisible();
    app.registerURLScheme(kAppURLScheme);
    platform::services::DeviceInfo::applySettings();
    registerFitbitRecordClasses();
    auto engine = SyncManager::sharedInstance();
    // On the main thread the provider asks the delegate directly; once the delegate is gone, it
    // answers none.
    engine->setSyncStartDateProvider([weak]() -> std::optional<platform::Date> {
        // The engine may ask from its own threads: they read the stored choice instead of
        // waiting for the main thread.
        if (platform::isMainThread()) {
            auto self = weak.lock();
            return self ? self->userSelectedSyncStartDate() : std::nullopt;
        }
        return platform::DefaultsStore::standard().dateForKey(kSyncStartDateKey);
    });
    engine->setApplicationStateProvider([weak]() {
        auto self = weak.lock();
        // A destroyed delegate is reported as active.
        return self ? self->applicationState() : ApplicationState::Active;
    });

    // 1.
    hasPreviouslyLaunched_ = defaults.boolForKey(kHasPreviouslyLaunchedKey);

    // 2.
    if (auto social = services_.social) {
        social->enableLoggingBehavior(platform::services::kSocialLoggingBehaviorAppEvents);
        social->setAdvertiserTrackingEnabled(false);
        social->setAutoLogAppEventsEnabled(false);
        social->didFinishLaunchingWithOptions(options);
    }

    // 3. A log file that cannot be opened leaves the log on the standard error we started with.
    if (redirectsLogToFile) {
        // Creates the documents directory first so the log file can be opened in it.
        platform::makeDirectories(platform::Home::documents());
        platform::Log::redirectStandardErrorToFile(logFilePath());
    }

    // 4.
    platform::log(kInitialErrorLoadLine);
    ErrorJSONParser::loadErrorJson(std::nullopt);

    // 5.
    appVersionBuildString_ = platform::stringWithFormat(kAppVersionBuildFormat,
                                                        platform::services::BundleInfo::shortVersionString(),
                                                        platform::services::BundleInfo::bundleVersion());
    platform::log("%s %@", kDidFinishLaunching, appVersionBuildString_);

    // 6.
    if (auto attribution = services_.installAttribution) {
        attribution->setAppsFlyerDevKey(platform::Config::get(kAttributionDevKeySetting, kDefaultAttributionDevKey));
        attribution->setAppleAppID(Tracker::storeIdentifier());
        // The attribution service gets only a weak reference to the delegate.
        attribution->setDelegate(std::weak_ptr<platform::services::InstallAttributionDelegate>(shared_from_this()));
    }

    // 7.
    if (services_.analytics) {
        services_.analytics->configure();
        services_.analytics->setUserID(getDizaderId());
    }

    // 8.
    if (services_.ads) {
        // Runs once the ad service has started: it marks ads ready and only then requests the
        // app-open ad, so that request never comes before the start.
        services_.ads->start([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->setGoogleAdsReady(true);
            self->requestAppOpenAd();
        });
    }

    // 9, 10.
    setupAnalyticsBridge();
    setRemoteConfig();

    // 11, 12.
    app.minimumBackgroundFetchInterval = Sync().isAutoSynchronized() ? platform::ui::kBackgroundFetchIntervalMinimum
                                                                       : platform::ui::kBackgroundFetchIntervalNever;
    // Flushes the defaults read or written so far before the later steps use them.
    defaults.synchronize();

    // 13.
    uniqueDeviceIdentifier_ = platform::services::DeviceInfo::identifierForVendor();

    // 14.
    if (engine->lastSynced() && Sync().isAutoSynchronized()) startLocationMonitoring();

    // 15.
    configureCloudCredentials();
    addDeviceToDynamoDb();

    // 16.
    if (!defaults.objectForKey(kOneClickSyncKey)) defaults.setBool(kOneClickSyncKey, true);

    // 17.
    if (hasPreviouslyLaunched_) {
        // A returning launch sends only the launch hit. A first launch stores the flag and the
        // time, flushes them, then starts search-ad attribution and sends the first-launch hit.
        sendAppLaunchHit();
    } else {
        logEvent(kEventFirstLaunch);
        defaults.setBool(kHasPreviouslyLaunchedKey, true);
        // The first-launch time is stored as a date value from the app clock.
        defaults.setObject(kFirstLaunchTimestampKey, platform::Value(platform::Clock::now()));
        defaults.synchronize();
        startAppleSearchAdsAttribution();
        sendAppFirstLaunchHit();
    }

    // 18 - 21.
    showLaunchScreen();
    waitForAndDisplayAd();
    registerSurveyQuestionTrackingObserver();
    return true;
}

// ---- readiness gate ---------------------------------------------------------------------

void AppDelegate::waitForAndDisplayAd() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Scheduled asynchronously on the main queue, so gateTicks_ and timer_ are set on the main
    // thread and the first tick comes one interval later.
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->gateTicks_ = 0;
        self->timer_ = platform::Timer::scheduledTimer(kGateInterval, true, [weak](platform::Timer& timer) {
            auto owner = weak.lock();
            // A tick that fires after the delegate is gone stops the repeating timer itself.
            if (!owner) {
                timer.invalidate();
                return;
            }
            owner->gateTick();
        });
    });
}

// The remote time-out; one that is negative or not a number counts as the default, so the
// gate always ends.
static long gateTimeout(const AppDelegate& delegate) {
    auto text = delegate.remoteString(kRemoteSetupTimeout);
    if (!text) return kDefaultSetupTimeout;
    const char* begin = text->c_str();
    char* end = nullptr;
    // strtod only checks that the text begins with a number; the value itself comes from
    // remoteInteger. For example, "abc" and "-3" both give the default, while "20" gives 20 ticks.
    std::strtod(begin, &end);
    if (end == begin) return kDefaultSetupTimeout;
    long value = delegate.remoteInteger(kRemoteSetupTimeout);
    return value < 0 ? kDefaultSetupTimeout : value;
}

void AppDelegate::gateTick() {
    if (!timer_) return; // a tick already due when the gate ended
    ++gateTicks_;
    // The time-out is read again on every tick, so a remote value that arrives mid-gate applies at
    // once.
    const long timeout = gateTimeout(*this);
    const bool ads = googleAdsReady(), remote = googleRemoteConfigReady(), appOpen = googleAppOpenReady();
    // With all three flags set, it logs the ticks taken, stops the timer and shows the main
    // screen.
    if (ads && remote && appOpen) {
        platform::log(kAppReadyFormat, gateTicks_);
        logEvent(kEventAppReady, {{kParamSetupTime, platform::Value(gateTicks_)}});
        timer_->invalidate();
        // Resetting timer_ makes a tick already queued return at its first check.
        timer_.reset();
        showMainScreen();
        return;
    }
    platform::log(kGateFlagsFormat, gateTicks_, static_cast<int>(ads), static_cast<int>(remote), static_cast<int>(appOpen));
    // The comparison is strictly greater, so with a time-out of 5 the gate gives up on tick 6,
    // about six seconds in.
    if (gateTicks_ > timeout) {
        logEvent(kEventAppNotReady, {{kParamSetupTime, platform::Value(gateTicks_)},
                                     {kParamAdsReady, platform::Value(ads)},
                                     {kParamRemoteConfigReady, platform::Value(remote)},
                                     {kParamAppOpenReady, platform::Value(appOpen)}});
        timer_->invalidate();
        timer_.reset();
        showMainScreen();
        // On the time-out path the onboarding check follows the main screen.
        showOnboardingIfNeeded();
    }
}

// ---- screens -------------------------------------------------------------------------------

void AppDelegate::showLaunchScreen() {
    platform::log(kAboutToSetLaunchScreen);
    auto vc = platform::ui::Storyboard::instantiateInitialViewController(kLaunchScreenStoryboard);
    // Without a window, the controller is created but not shown.
    if (window_) window_->setRootViewController(vc);
}

void AppDelegate::showMainScreen() {
    platform::log(kAboutToSetMainScreen);
    auto vc = platform::ui::Storyboard::instantiateInitialViewController(kMainStoryboard);
    // Starts on the first tab when the main storyboard's initial controller is a tab bar.
    if (auto tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(vc)) tabs->setSelectedIndex(0);
    if (window_) window_->setRootViewController(vc);
}

// ---- app-open advertisement ------------------------------------------------------------------

void AppDelegate::requestAppOpenAd() {
    // Drops any earlier ad so appOpenAd_ holds only the latest result. With the ad turned off
    // remotely, the flag is set at once and nothing is loaded.
    appOpenAd_.reset();
    if (remoteInteger(kRemoteShowAppOpenAd) == kShowAppOpenAdNever) {
        setGoogleAppOpenReady(true);
        return;
    }
    logEvent(kEventAppOpenAdLoad);
    // Without the ad service, the app-open flag stays unchanged and the gate waits for its
    // time-out.
    if (!services_.ads) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    services_.ads->loadAppOpenAd(
        platform::Config::get(kAppOpenAdUnitSetting, kDefaultAppOpenAdUnit),
        [weak](std::shared_ptr<platform::services::AppOpenAd> ad, platform::ErrorRef error) {
            auto self = weak.lock();
            if (!self) return;
            // A failed load sets the flag false, so the gate then ends only by time-out; nothing
            // here retries the load.
            if (error || !ad) {
                platform::log(kAppOpenLoadFailedFormat, error ? error->description() : std::string("(null)"));
                self->logEvent(kEventAppOpenAdLoadFailed);
                self->setGoogleAppOpenReady(false);
                return;
            }
            self->logEvent(kEventAppOpenAdLoadSuccess);
            self->appOpenAd_ = std::move(ad);
            self->setGoogleAppOpenReady(true);
        });
}

// ---- product analytics -------------------------------------------------------------------------

void AppDelegate::setupAnalyticsBridge() {
    platform::ErrorRef error;
    // The last argument receives the error when no configuration can be built.
    auto configuration = MixPanelBridgeConfiguration::initWithToken(mixPanelProjectToken(), true, getDizaderId(), &error);
    if (!configuration) {
        // A failed configuration is only logged; the bridge stays unconfigured and start-up goes
        // on.
        platform::log(kMixPanelFailedFormat, error ? error->localizedDescription() : std::string());
        return;
    }
    MixPanelManager::shared().configureWith(configuration);
}

// ---- life cycle ------------------------------------------------------------------------------

void AppDelegate::willResignActive(platform::ui::Application&) {
    platform::log("%s", kWillResignActive);
    // The state is stored atomically because the engine's state provider may read it from its own
    // threads.
    applicationState_.store(ApplicationState::Inactive);
}

void AppDelegate::didEnterBackground(platform::ui::Application&) {
    platform::log("%s", kDidEnterBackground);
    applicationState_.store(ApplicationState::Background);
}

void AppDelegate::willEnterForeground(platform::ui::Application&) {
    platform::log("%s", kWillEnterForeground);
    applicationState_.store(ApplicationState::Inactive);
    platform::NotificationCenter::defaultCenter().post(kUpdateFieldsInfoButtonNotification);
}

void AppDelegate::didBecomeActive(platform::ui::Application&) {
    platform::log("%s", kDidBecomeActive);
    applicationState_.store(ApplicationState::Active);
    // Attribution is started on every activation, not only at launch.
    if (services_.installAttribution) services_.installAttribution->start();
    // Becoming active clears any pending wait to sync.
    setWaitingToSync(false);
}

void AppDelegate::willTerminate(platform::ui::Application&) { platform::log("%s", kWillTerminate); }

bool AppDelegate::continueUserActivity(platform::ui::Application&, const platform::Dictionary& activity) {
    // Always reports the activity as handled, whatever attribution does with it.
    if (services_.installAttribution) services_.installAttribution->continueUserActivity(activity, {});
    return true;
}

void AppDelegate::didReceiveRemoteNotification(platform::ui::Application&, const platform::Dictionary& payload,
                                               std::function<void(platform::ui::BackgroundFetchResult)> completion) {
    if (services_.installAttribution) services_.installAttribution->handlePushNotification(payload);
    // Always reports new data once attribution has seen the payload.
    if (completion) completion(platform::ui::BackgroundFetchResult::newData);
}

// ---- URLs ------------------------------------------------------------------------------------

bool AppDelegate::openURL(platform::ui::Application&, const std::string& url, const platform::Dictionary& options) {
    platform::log("%s", kOpenURL);
    // Both services see every URL before the scheme check, including URLs this app then refuses.
    if (services_.social) services_.social->openURL(url, options);
    if (services_.installAttribution) services_.installAttribution->handleOpenURL(url, options);
    // The sign-in asks for a redirect written in mixed case; schemes do not care about case.
    if (!equalsIgnoringCase(schemeOf(url), kAppURLScheme)) return false;
    // Posts the full URL under the login URL key to observers of the sign-in result.
    platform::NotificationCenter::defaultCenter().post(kLoginReturnedNotification, nullptr,
                                                       {{kLoginReturnedURLKey, platform::Value(url)}});
    // Only the sign-in browser goes: with nothing presented, a dismissal would close the
    // onboarding itself and skip its pages. It goes once its sign-in is over: after a refused
    // redirect it stays for the right one, as the home screen's does.
    if (auto onboarding = isOnboardingInProgress() ? onboardingViewController() : nullptr)
        if (auto browser = onboardingSignInBrowser_.lock();
            browser && onboarding->presentedViewController() == browser && isSignInBrowserDone(*browser))
            onboarding->dismissViewController(true, [] {});
    // The URL counts as handled whether or not the browser was dismissed.
    return true;
}

} // namespace derazidiro
