/*
 * The home screen's controller builds its view in code, shows whether a Fitbit sign-in is held,
 * reports problems with the files the app keeps, and runs the manual sync. A tap goes through
 * syncAction and doSyncAction to the Health permission and field checks, then to manageSync, which
 * may first wait for the Fitbit app, and on to setUpSyncToHealthKit and startLoop. startLoop runs
 * the windows one at a time on a background queue: each waits on the run's semaphore until
 * completionWithResponse, on main, has counted it and updated the screen. The flags syncing,
 * runPending_ and showsEndOfRun_, together with storageNote_, decide what progressLabel may show
 * and when the sync button is enabled.
 */
#include "app/home/lmrHomeViewController.h"

#include "app/cloud/CloudRecords.h"

#include "analytics/MixPanelBridge.h"
#include "app/signin/SignIn.h"
#include "app/windows/SyncWindows.h"
#include "app/delegate/AppDelegate.h"
#include "app/home/SyncFailureMessages.h"
#include "core/HealthKitAPI.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/Time.h"
#include "platform/net/OAuthCredential.h"
#include "platform/security/Keychain.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScreenText.h"
#include "platform/ui/View.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

namespace derazidiro {

namespace {

using platform::ui::Color;

// Green marks a stopped run's message (presentStoppedRun), black the percentage and "in progress",
// and red every failure, storage note and refused-data sentence.
const Color kGreen = Color::rgb(0, 1, 0);
const Color kBlack = Color::black();
const Color kRed = Color::redColor();

// May be null, so every caller below checks the result before using it.
std::shared_ptr<AppDelegate> appDelegate() { return AppDelegate::shared(); }

// Uses the delegate's own analytics service when it has one, and the shared instance otherwise, so
// logging still works without a delegate.
std::shared_ptr<platform::services::AppAnalytics> appAnalytics() {
    if (auto d = appDelegate(); d && d->services().analytics) return d->services().analytics;
    return platform::services::AppAnalytics::shared();
}

void logEvent(const std::string& name, const platform::Dictionary& parameters = {}) {
    appAnalytics()->logEvent(name, parameters);
}

// Without a delegate the style is 0. Style 1 means failures are shown on the delegate's error
// screen through displayErrorFormForMessage instead of alerts and the FAQ button.
long errorMessageStyle() {
    auto d = appDelegate();
    return d ? d->errorMessageStyle() : 0;
}

// Without a delegate the newer rate-limit handling is assumed. It selects between the two branches
// of handleTooManyRequest and is passed to parseValue.
bool newTooManyRequest() {
    auto d = appDelegate();
    return d ? d->remoteBool(kRemoteNewTooManyRequest) : true;
}

// Dotted version texts compare part by part as numbers ("9.3" < "17.0" < "17.0.1").
int compareVersions(const std::string& a, const std::string& b) {
    // getline splits on '.', and a side that has run out counts as 0. So "17" and "17.0" compare
    // equal: 17 equals 17, then the missing part (0) equals 0, then both sides end. A part that is
    // not a number also reads as 0.
    std::istringstream x(a), y(b);
    std::string pa, pb;
    while (true) {
        const bool moreA = static_cast<bool>(std::getline(x, pa, '.'));
        const bool moreB = static_cast<bool>(std::getline(y, pb, '.'));
        // The loop only ends once both texts are used up, or at the first part that differs.
        if (!moreA && !moreB) return 0;
        const long na = moreA ? std::strtol(pa.c_str(), nullptr, 10) : 0;
        const long nb = moreB ? std::strtol(pb.c_str(), nullptr, 10) : 0;
        if (na != nb) return na < nb ? -1 : 1;
    }
}

// strtol stops at the first '.', so "9.3" gives 9 and "17.0.1" gives 17. Text without leading
// digits gives 0.
long majorVersion(const std::string& version) { return std::strtol(version.c_str(), nullptr, 10); }

// A sign-in counts only when a credential exists, its access token is non-empty and it has not
// expired. This decides the sync button's look after runs and the advice shown on sign-in
// problems.
bool holdsUsableToken() {
    auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    return credential && !credential->accessToken().empty() && !credential->isExpired();
}

// What the person looks at: the window's top screen, short of one on its way out and of an
// alert (a second alert waits on the first one's presenter until it is answered).
std::shared_ptr<platform::ui::ViewController> frontmostPresenter() {
    auto d = appDelegate();
    // Prefers the delegate's window and falls back to the application's key window; with neither,
    // there is no presenter and the caller presents nothing.
    auto window = d && d->window() ? d->window() : platform::ui::Application::shared().keyWindow();
    auto top = window ? window->rootViewController() : nullptr;
    while (top) {
        auto next = top->presentedViewController();
        // Stops below a controller that is being dismissed or is an alert, so the caller presents
        // over what will stay on screen.
        if (!next || next->isBeingDismissed() || std::dynamic_pointer_cast<platform::ui::AlertController>(next)) break;
        top = next;
    }
    return top;
}

// The identifier defaults to empty; only the FAQ button is given one here.
std::shared_ptr<platform::ui::Button> makeButton(const std::string& title, const std::string& identifier = {}) {
    auto button = std::make_shared<platform::ui::Button>();
    button->title = title;
    button->accessibilityIdentifier = identifier;
    return button;
}

std::shared_ptr<platform::ui::Switch> makeSwitch(const std::string& title) {
    auto control = std::make_shared<platform::ui::Switch>();
    control->accessibilityLabel = title;
    return control;
}

// Sent both as an analytics event and to the delegate's tracker when a sign-in stores a
// credential.
constexpr const char* kLoginYes = "LoginYes";

// Counts background sync loops that are running: startLoop adds one before dispatching, and the
// loop takes it away after its last window or after a stop.
std::atomic<int> g_activeLoops{0};
} // namespace

int lmrHomeViewController::activeLoops() { return g_activeLoops.load(); }

// rfind at position 0 is a prefix test. For example, "iPad7,5" on "16.7" is incompatible, while
// "iPad7,5" on "17.0.1" and any model not starting with "iPad" are not.
bool isIncompatibleDevice(const std::string& model, const std::string& systemVersion) {
    return model.rfind("iPad", 0) == 0 && compareVersions(systemVersion, "17.0") < 0;
}

// One manual run: its windows, and the one slot its state lives in.
struct lmrHomeViewController::Run {
    // slot starts out holding first. The progress handler later swaps in newer states, while the
    // loop always waits on first's semaphore and completionWithResponse signals whichever state is
    // current.
    explicit Run(std::vector<SyncRequest> w) : windows(std::move(w)), first(std::make_shared<const ResponseState>()), slot(first) {}
    const std::vector<SyncRequest> windows;
    const ResponseStateRef first; // owns the run's counter and semaphore
    ResponseSlot slot;
    // From before the first window to the run's end (or the run's going, when nobody is left
    // to show its end): what only the run's outcome decides reaches the file then.
    std::shared_ptr<SyncManager::RunHold> held;
    // The Health store could not take a write, or the settings could not keep the dates: the
    // run kept nothing whole, and its dates go back to what they were.
    std::atomic<bool> storeFailed{false};

    // The kinds whose data a window refused; reported on any thread.
    void noteRefused(FitbitTimeSeriesType kind) {
        // Guarded by a mutex because the progress handler adds kinds from the sync's threads while
        // completionWithResponse reads them on main.
        std::lock_guard lock(refusedMutex);
        refused.insert(kind);
    }
    // Returns a copy taken under the lock, so the caller can use it without holding the mutex.
    std::set<FitbitTimeSeriesType> refusedKinds() const {
        std::lock_guard lock(refusedMutex);
        return refused;
    }

private:
    mutable std::mutex refusedMutex;
    std::set<FitbitTimeSeriesType> refused;
};

lmrHomeViewController::lmrHomeViewController() = default;

// Removes every observer viewDidLoad registered, so no notification reaches a destroyed
// controller.
lmrHomeViewController::~lmrHomeViewController() {
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A single function shared by the whole process, returned by reference so it can be replaced. By
// default it ends the process with the given status, which is what the incompatible-device alert's
// OK calls.
std::function<void(int)>& lmrHomeViewController::exitHandler() {
    static std::function<void(int)> handler = [](int status) { platform::endProcess(status); };
    return handler;
}

// shared_from_this requires the controller to already be owned by a shared_ptr, so none of the
// methods using self may run before that.
std::shared_ptr<lmrHomeViewController> lmrHomeViewController::self() {
    return std::static_pointer_cast<lmrHomeViewController>(shared_from_this());
}

// ---- Layout (the storyboard's scene) ------------------------------------------------------------

void lmrHomeViewController::loadView() {
    ViewController::loadView();
    using namespace platform::ui;
    // The scroll view takes the root view's bounds at load time. viewDidLoad later makes its
    // content twice the screen's height.
    scrollView = std::make_shared<ScrollView>(view()->bounds());
    buttonsStack = std::make_shared<StackView>();
    progressStack = std::make_shared<StackView>();
    loginBtn = makeButton(kLoginButtonTitle);
    syncBtn = makeButton(kSyncButtonTitle);
    fieldsBtn = makeButton(kFieldsButtonTitle);
    launchHealthAppBtn = makeButton(kHealthButtonTitle);
    helpBtn = makeButton(kHelpButtonTitle);
    // The FAQ button stays hidden until a stopped run or a rate limit gives it a URL.
    // prepareViewForSync and displayErrorFormForMessage hide it again.
    errorFAQButton = makeButton("", kFAQButtonIdentifier);
    errorFAQButton->hidden = true;
    lastSyncDateLabel = std::make_shared<Label>();
    lastSyncDateLabel->accessibilityIdentifier = kLastSyncedLabelIdentifier;
    progressLabel = std::make_shared<Label>();
    progressLabel->accessibilityIdentifier = kProgressLabelIdentifier;
    progressLabel->userInteractionEnabled = false; // a label takes no touches until told to
    // The refused-data label is red and hidden until completionWithResponse, at a run's end, has
    // kinds to name. prepareViewForSync clears it.
    refusedDataLabel = std::make_shared<Label>();
    refusedDataLabel->accessibilityIdentifier = kRefusedDataLabelIdentifier;
    refusedDataLabel->textColor = kRed;
    refusedDataLabel->hidden = true;
    autoSyncSwitch = makeSwitch(kAutoSyncSwitchTitle);
    syncEntireHistorySwitch = makeSwitch(kEntireHistorySwitchTitle);

    // The order of this list is the order of the buttons in the stack.
    for (const auto& b : {loginBtn, syncBtn, fieldsBtn, launchHealthAppBtn, helpBtn}) buttonsStack->addSubview(b);
    progressStack->addSubview(progressLabel);
    progressStack->addSubview(refusedDataLabel);
    progressStack->addSubview(errorFAQButton);
    progressStack->addSubview(lastSyncDateLabel);
    scrollView->addSubview(buttonsStack);
    scrollView->addSubview(progressStack);
    scrollView->addSubview(autoSyncSwitch);
    scrollView->addSubview(syncEntireHistorySwitch);
    view()->addSubview(scrollView);

    // The actions capture only a weak reference, so the controls do not keep the controller alive.
    std::weak_ptr<lmrHomeViewController> weak = self();
    // Turns a member function into a control action that does nothing once the controller is gone.
    auto on = [weak](void (lmrHomeViewController::*method)()) {
        return [weak, method](Control&) {
            if (auto s = weak.lock()) ((*s).*method)();
        };
    };
    loginBtn->addAction(kTouchUpInside, on(&lmrHomeViewController::loginAction));
    syncBtn->addAction(kTouchUpInside, on(&lmrHomeViewController::syncAction));
    fieldsBtn->addAction(kTouchUpInside, on(&lmrHomeViewController::fieldsAction));
    launchHealthAppBtn->addAction(kTouchUpInside, on(&lmrHomeViewController::launchHealthAppAction));
    helpBtn->addAction(kTouchUpInside, on(&lmrHomeViewController::helpAction));
    errorFAQButton->addAction(kTouchUpInside, on(&lmrHomeViewController::errorFAQButtonTapped));
    autoSyncSwitch->addAction(kValueChanged, on(&lmrHomeViewController::autoSyncValueChanged));
    syncEntireHistorySwitch->addAction(kValueChanged, on(&lmrHomeViewController::syncEntireHistoryValueChanged));
}

// ---- Sign-in and status --------------------------------------------------------------------

void lmrHomeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    platform::log("%s", std::string("-[lmrHomeViewController viewDidLoad]"));
    std::weak_ptr<lmrHomeViewController> weak = self();
    if (auto tabs = tabBarController()) {
        // Tab switches are only logged, and only while this controller is alive.
        tabs->didSelectViewController = [weak](platform::ui::TabBarController&, const std::shared_ptr<ViewController>&) {
            if (weak.lock()) platform::log("working");
        };
    }
    // On an incompatible device nothing else is set up (no analytics, observers or tap handler);
    // the alert is the only path, and its OK ends the process.
    if (isIncompatibleDevice(platform::Device::model(), platform::Device::systemVersion())) {
        // Once the screen is in its window: an alert needs a presenter on screen.
        platform::DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock()) s->showAlertIncompatibleDevice();
        });
        return;
    }
    // The screen scale is recorded with three decimals, so a scale of 3 becomes "3.000".
    appAnalytics()->setUserProperty(platform::stringWithFormat("%.03f", platform::Device::screenScale()), "ScreenNativeScale");
    logEvent("HomeScreenView");

    auto& center = platform::NotificationCenter::defaultCenter();
    // Each observer captures the weak controller and a member function; the tokens are kept in
    // observers_ so the destructor can remove them.
    auto observe = [&](const char* name, void (lmrHomeViewController::*method)(const platform::Notification&)) {
        // Delivered on the posting thread; each handler hops to main where it must.
        observers_.push_back(center.addObserver(name, nullptr, nullptr, [weak, method](const platform::Notification& n) {
            if (auto s = weak.lock()) ((*s).*method)(n);
        }));
    };
    // Sign-in returns and onboarding "sync now" go through the OnMain variants, which hop to the
    // main thread when posted elsewhere. updateUI hops itself, and onboardingSyncLaterRequest only
    // dispatches an alert to main.
    observe(kLoginReturnedNotification, &lmrHomeViewController::returnToInitalViewOnMain);
    observe(kUpdateUINotification, &lmrHomeViewController::updateUI);
    observe(kOnboardingSyncNowNotification, &lmrHomeViewController::onboardingSyncNowOnMain);
    observe(kOnboardingSyncLaterNotification, &lmrHomeViewController::onboardingSyncLaterRequest);

    // The scrollable area is one screen wide and two screens tall.
    const auto screen = platform::ui::Window().bounds();
    scrollView->contentSize = platform::ui::Size{screen.width(), screen.height() * 2};
    // Systems at major version 9 or below hide the Health button: majorVersion("9.3") is 9, which
    // hides it, while "10.0" keeps it.
    if (majorVersion(platform::Device::systemVersion()) <= 9) launchHealthAppBtn->hidden = true;
    progressLabel->addTapGestureRecognizer([weak] {
        if (auto s = weak.lock()) s->progressLabelTapped();
    });
    // Touches are enabled only now, after the tap handler is attached; loadView left them off.
    progressLabel->userInteractionEnabled = true;
}

void lmrHomeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The switches are read again at each appearance, so changes made elsewhere, such as during
    // onboarding, show up here.
    Sync settings;
    autoSyncSwitch->setOn(settings.isAutoSynchronized());
    syncEntireHistorySwitch->setOn(settings.isEntireHistorySynchronized());

    auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    // Only called in the two branches where credential is known to be non-null. An expiration that
    // is not set is logged as "never".
    auto expiry = [&credential] {
        return credential->expiration() ? credential->expiration()->description() : std::string("never");
    };
    // Three cases: a usable token, a token that has expired, and no token or no credential. Only
    // the first enables Sync and dims Log In.
    if (credential && !credential->accessToken().empty() && !credential->isExpired()) {
        platform::log("Token: present, expires %@", expiry());
        setSignedInLook(true);
    } else if (credential && !credential->accessToken().empty()) {
        platform::log("Token Expired: present, expired %@", expiry());
        setSignedInLook(false);
    } else {
        platform::log("Token nil: %@", std::string(credential ? "no token" : "no credential"));
        setSignedInLook(false);
    }
    // While a failure is shown as the error form (errorMessage set), the last-synced refresh is
    // skipped, because it could clear progressLabel.
    if (!errorMessage) updateLastSynced();
    // Uses the same test as holdsUsableToken, so the keychain part of the note only appears while
    // signed out.
    showStorageNote(credential && !credential->accessToken().empty() && !credential->isExpired());
    if (auto d = appDelegate()) d->configureCloudCredentials();
}

void lmrHomeViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The onboarding covers the label, and its fields page is where switches that cannot be
    // kept are set: what the label says of the settings file goes along on its pages.
    auto d = appDelegate();
    // An empty note, no delegate, or no onboarding in progress means there is nothing to carry
    // over.
    const std::string note = settingsNote();
    if (note.empty() || !d || !d->isOnboardingInProgress()) return;
    std::weak_ptr<lmrHomeViewController> weak = self();
    std::weak_ptr<AppDelegate> weakDelegate = d;
    // The notice stays while this controller and the delegate are alive, onboarding is still in
    // progress, and the settings note still reads the same; a changed note ends it.
    platform::ui::holdNotice(note, [weak, weakDelegate, note] {
        auto s = weak.lock();
        auto delegate = weakDelegate.lock();
        return s && delegate && delegate->isOnboardingInProgress() && s->settingsNote() == note;
    });
}

// The damaged-file text is only given until settingsResetSeen_ is set, which manageSync does when
// a run starts. An empty kept name gives the plain reset text; any other name is put into the
// kept-as text.
std::string lmrHomeViewController::settingsNote() const {
    auto& settings = platform::DefaultsStore::standard();
    if (!settingsResetSeen_)
        if (auto kept = settings.damagedFileKeptAs())
            return kept->empty() ? std::string(hometext::kSettingsReset)
                                 : platform::stringWithFormat(hometext::kSettingsResetKeptAs, *kept);
    // Nothing switched on survives the launch for as long as this lasts.
    if (auto why = settings.unusableReason()) return platform::stringWithFormat(hometext::kSettingsCannotBeKept, *why);
    // An empty result means the settings file has nothing to report.
    return {};
}

void lmrHomeViewController::showStorageNote(bool signedIn) {
    // What start-up found wrong with the files the app keeps is said before the person acts,
    // and again at each appearance while it holds, whatever covered the screen meanwhile (the
    // onboarding, another tab): a settings file found damaged (until a run starts), or one
    // that cannot be kept at all, and a keychain that was set aside as unreadable or cannot be
    // used at all (the sign-in it held is gone). A run under way, or the message a run ended
    // with, keeps the label.
    if (syncing || runPending_ || showsEndOfRun_) return;
    // The sign-in part is only added while signed out, as the keychain's own note, since the
    // sign-in it held is gone.
    std::string said = settingsNote();
    if (!signedIn) {
        auto& keychain = platform::security::Keychain::sharedInstance();
        std::string signIn;
        if (auto kept = keychain.setAsideAs()) signIn = platform::stringWithFormat(hometext::kSignInLostKeptAs, *kept);
        else if (auto why = keychain.unusableReason()) signIn = platform::stringWithFormat(hometext::kSignInCannotBeKept, *why);
        // Joined with one space after the settings part, for example "<settings note> <sign-in
        // note>".
        if (!signIn.empty()) said += (said.empty() ? "" : " ") + signIn;
    }
    // With nothing left to say, the label is only cleared if it still shows the previous note. A
    // message from a run or the sign-in flow is left in place.
    if (!said.empty()) {
        progressLabel->text = said;
        progressLabel->textColor = kRed;
    } else if (!storageNote_.empty() && progressLabel->text == storageNote_) {
        progressLabel->text = ""; // what it said holds no more
    }
    // Remembered so that updateLastSynced and later calls can tell whether the label still shows
    // this note.
    storageNote_ = said;
}

// Log In is disabled and dimmed to 0.5 while signed in. Sync is disabled whenever signed out or
// during a run, and only brightened back to 1.0 when idle and signed in.
void lmrHomeViewController::setSignedInLook(bool signedIn) {
    loginBtn->userInteractionEnabled = !signedIn;
    loginBtn->alpha = signedIn ? 0.5 : 1.0;
    if (!signedIn) {
        syncBtn->userInteractionEnabled = false;
        syncBtn->alpha = 0.5;
    } else if (syncing) {
        syncBtn->userInteractionEnabled = false; // its alpha stays as the running sync set it
    } else {
        syncBtn->userInteractionEnabled = true;
        syncBtn->alpha = 1.0;
    }
}

void lmrHomeViewController::loginAction() { signInToFitBit(); }

void lmrHomeViewController::signInToFitBit() {
    logEvent("TapLoginButton");
    MixPanelManager::shared().trackWithEvent("tapped_login");
    auto browser = makeFitbitSignInBrowser();
    // The controller is the browser's delegate, so browserDidFinish runs when it is closed.
    browser->delegate = std::static_pointer_cast<platform::ui::InAppBrowserDelegate>(self());
    browser->hint = kSignInBrowserHint;
    // Kept as a weak reference, so it can be recognised later without keeping a dismissed browser
    // alive.
    signInBrowser_ = browser;
    presentViewController(browser, true);
}

void lmrHomeViewController::browserDidFinish(platform::ui::InAppBrowser& browser) {
    // Only the sign-in browser cancels the sign-in; Help's browser, also an in-app browser, does
    // not.
    if (signInBrowser_.lock().get() == &browser) cancelFitbitSignIn();
    // Only dismisses when the closing browser is the one this screen presents, never another
    // presented screen.
    if (presentedViewController().get() == &browser) dismissViewController(true);
}

void lmrHomeViewController::returnToInitalViewOnMain(const platform::Notification& notification) {
    // Already on main: handled right away. Otherwise the notification is copied into a block for
    // main, which does nothing if the controller is gone by then.
    if (platform::isMainThread()) return returnToInitalView(notification);
    std::weak_ptr<lmrHomeViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, notification] {
        if (auto s = weak.lock()) s->returnToInitalView(notification);
    });
}

void lmrHomeViewController::returnToInitalView(const platform::Notification& notification) {
    platform::log("%s", std::string("-[lmrHomeViewController returnToInitalView:]"));
    // A notification without userInfo is ignored entirely; no look or message changes.
    if (notification.userInfo.empty()) return;
    std::string url;
    // A missing URL, or one that is not text, is passed on as an empty string.
    if (auto it = notification.userInfo.find(kLoginReturnedURLKey); it != notification.userInfo.end())
        if (auto text = it->second.get<std::string>()) url = *text;
    // errno is cleared right before the call and read right after, so cause reflects only what
    // acceptSignInRedirect set. It explains a credential that could not be stored.
    errno = 0;
    auto result = acceptSignInRedirect(url);
    const int cause = errno;
    if (result.outcome == RedirectOutcome::rejected) {
        platform::log("Sign-in redirect ignored: %@", redirectRefusalLogReason(result.refusal));
        // A rejected redirect closes the sign-in browser only if it has finished, then explains
        // the refusal in an alert.
        dismissSignInBrowserIfDone();
        // Log In is disabled while signed in: the advice must not send the person to it.
        showSignInProblem(signintext::kNotAcceptedTitle, redirectRefusalMessage(result.refusal, holdsUsableToken()));
        return;
    }
    bool signedIn = result.credential != nullptr;
    if (signedIn) {
        // Registered with the log so the token is not written out in later log lines.
        platform::Log::addSecret(result.credential->accessToken());
        logEvent(kLoginYes);
        if (auto d = appDelegate()) d->sendEventToTracker(kLoginYes);
        // The keychain's reset is acknowledged once a new credential is stored, and the note is
        // shown again without the sign-in part.
        platform::security::Keychain::sharedInstance().acknowledgeReset();
        showStorageNote(true); // the sign-in's part is said no more; the settings' stays
    } else {
        logEvent("LoginNo");
        // With no credential returned, an older usable token still counts, so the look is not
        // reset to signed out.
        signedIn = holdsUsableToken(); // nothing was stored: the look follows what is kept
    }
    setSignedInLook(signedIn);

    auto d = appDelegate();
    // A sign-in that did not end with a token stored says why.
    const std::optional<std::string> problem =
        result.outcome == RedirectOutcome::notStored ? std::optional<std::string>(signInNotKeptReason(cause))
                                                     : signInIncompleteReason(url);
    // During onboarding the browser is left to the delegate, and only the problem, if any, is
    // shown.
    if (d && d->isOnboardingInProgress()) {
        platform::log("Onboarding in progress");
        if (problem) showSignInProblem(signintext::kNotCompletedTitle, *problem);
        return;
    }
    dismissSignInBrowserIfDone();
    if (problem) showSignInProblem(signintext::kNotCompletedTitle, *problem);
    // The review prompt is only asked for when the remote setting equals 1.
    if (d && d->remoteInteger(kRemoteShowReviewPromptFBLogin) == 1) platform::ui::Application::shared().requestReview();
}

void lmrHomeViewController::dismissSignInBrowserIfDone() {
    // Only the sign-in browser this screen presented, never another presented screen.
    if (auto browser = signInBrowser_.lock();
        browser && presentedViewController() == browser && !browser->isBeingDismissed() && isSignInBrowserDone(*browser))
        dismissViewController(true);
}

void lmrHomeViewController::showSignInProblem(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<platform::ui::AlertController>(title, message);
    alert->addAction({hometext::kOK, platform::ui::AlertActionStyle::defaultStyle, [] {}});
    // Where the person is, once the redirect is handled (the delegate closes the onboarding's
    // sign-in browser after this screen has handled it): over a sign-in browser still at its
    // page, the onboarding, Help's browser or another tab. A browser on its way out goes first.
    platform::DispatchQueue::main()->async([alert] {
        if (auto presenter = frontmostPresenter()) presenter->presentViewController(alert, true);
    });
}

void lmrHomeViewController::autoSyncValueChanged() {
    logEvent("TapAutoSync");
    const bool on = autoSyncSwitch->isOn();
    // Auto sync switches background fetch between the platform minimum interval and never, and the
    // choice is saved to the defaults.
    platform::ui::Application::shared().minimumBackgroundFetchInterval =
        on ? platform::ui::kBackgroundFetchIntervalMinimum : platform::ui::kBackgroundFetchIntervalNever;
    UserDefaults().changeAutoSyncTo(on);
}

void lmrHomeViewController::syncEntireHistoryValueChanged() {
    logEvent("TapSyncEntireHistory");
    UserDefaults().changeSyncEntireHistoryTo(syncEntireHistorySwitch->isOn());
}

void lmrHomeViewController::updateUI(const platform::Notification&) {
    // The same main-thread hop as returnToInitalViewOnMain, but for refreshing the last-synced
    // date.
    if (platform::isMainThread()) return updateLastSynced();
    std::weak_ptr<lmrHomeViewController> weak = self();
    platform::DispatchQueue::main()->async([weak] {
        if (auto s = weak.lock()) s->updateLastSynced();
    });
}

void lmrHomeViewController::updateLastSynced() {
    if (auto last = SyncManager::sharedInstance()->lastSynced()) {
        // Uses the fixed pattern with the device's locale, so month and day names follow the
        // device.
        platform::DateFormatter formatter(hometext::kLastSyncedPattern);
        formatter.setLocale(platform::DateFormatter::deviceLocale());
        const std::string text = formatter.stringFromDate(*last);
        lastSyncDateLabel->text = text;
        platform::log("Last synced at %@", text);
    } else {
        lastSyncDateLabel->text = hometext::kNeverSynced;
        // What ended the last run stays readable until the next run starts, and what is wrong
        // with the files the app keeps while it holds.
        if (!showsEndOfRun_ && (storageNote_.empty() || progressLabel->text != storageNote_)) progressLabel->text = "";
    }
}

void lmrHomeViewController::onboardingSyncNowOnMain(const platform::Notification& notification) {
    if (platform::isMainThread()) return onboardingSyncNowRequest(notification);
    std::weak_ptr<lmrHomeViewController> weak = self();
    platform::DispatchQueue::main()->async([weak, notification] {
        if (auto s = weak.lock()) s->onboardingSyncNowRequest(notification);
    });
}

void lmrHomeViewController::onboardingSyncNowRequest(const platform::Notification&) {
    platform::log("%s", std::string("-[lmrHomeViewController onboardingSyncNowRequest:]"));
    // Skips the tap event and the survey check that syncAction does, but keeps the one-run guard
    // in doSyncAction.
    doSyncAction();
}

void lmrHomeViewController::onboardingSyncLaterRequest(const platform::Notification&) {
    platform::log("%s", std::string("-[lmrHomeViewController onboardingSyncLaterRequest:]"));
    std::weak_ptr<lmrHomeViewController> weak = self();
    platform::DispatchQueue::main()->async([weak] {
        // Shown on the next turn of main, as a one-button alert with no message and an empty
        // action.
        if (auto s = weak.lock()) s->displayAlertWithTitle(hometext::kAutoSyncHint, std::nullopt, [] {});
    });
}

void lmrHomeViewController::launchHealthAppAction() {
    logEvent("TapLaunchHealthAppButton");
    platform::ui::Application::shared().openURL(hometext::kHealthAppURL);
}

void lmrHomeViewController::helpAction() {
    logEvent("TapHelpButton");
    presentViewController(std::make_shared<platform::ui::InAppBrowser>(helplinks::helpCentre()), true);
}

void lmrHomeViewController::fieldsAction() {
    logEvent("TapFieldsButton");
    // Index 1 is the tab this button leads to.
    if (auto tabs = tabBarController()) tabs->setSelectedIndex(1);
}

void lmrHomeViewController::showAlertIncompatibleDevice() {
    auto alert = std::make_shared<platform::ui::AlertController>(hometext::kWarning, hometext::kIncompatibleDevice);
    // OK ends the process with status 0 through exitHandler; the alert has no other button.
    alert->addAction({hometext::kOK, platform::ui::AlertActionStyle::defaultStyle, [] { exitHandler()(0); }});
    presentViewController(alert, true);
}

// ---- Alerts ----------------------------------------------------------------------------------

void lmrHomeViewController::displayAlertWithTitle(const std::string& title, const std::optional<std::string>& message,
                                                  std::function<void()> executionBlock) {
    // No message gives an alert with empty message text.
    auto alert = std::make_shared<platform::ui::AlertController>(title, message.value_or(""));
    alert->addAction({hometext::kOK, platform::ui::AlertActionStyle::defaultStyle, std::move(executionBlock)});
    presentViewController(alert, true);
}

// Two buttons: the named one runs executionBlock, and Continue (cancel style) runs continueBlock.
void lmrHomeViewController::displayAlertWithTitle(const std::string& title, const std::string& message,
                                                  const std::string& buttonTitle, std::function<void()> executionBlock,
                                                  std::function<void()> continueBlock) {
    auto alert = std::make_shared<platform::ui::AlertController>(title, message);
    alert->addAction({buttonTitle, platform::ui::AlertActionStyle::defaultStyle, std::move(executionBlock)});
    alert->addAction({hometext::kContinue, platform::ui::AlertActionStyle::cancel, std::move(continueBlock)});
    presentViewController(alert, true);
}

// ---- The manual sync -------------------------------------------------------------------------

void lmrHomeViewController::enterIdleLook() {
    // Clears both run flags, so a new run can start.
    syncing = false;
    runPending_ = false;
    // Sync follows the sign-in, which Log Out may have taken while the run went on.
    setSignedInLook(holdsUsableToken());
    // Allows screen dimming again; manageSync turned it off for the run.
    platform::ui::Application::shared().idleTimerDisabled = false;
}

void lmrHomeViewController::syncAction() {
    // A tap while a run is pending or under way is dropped without logging the tap.
    if (runPending_ || syncing) return; // one run at a time
    logEvent("TapSyncNowButton");
    // When the delegate presents a survey or onboarding first, this tap does not start a sync.
    if (auto d = appDelegate(); d && d->presentSurveyOnboardingForSyncIfNeeded()) return;
    doSyncAction();
}

void lmrHomeViewController::doSyncAction() {
    if (runPending_ || syncing) {
        platform::log("A sync is already pending or under way");
        return;
    }
    // Set before the asynchronous permission request, so a second request (a tap or onboarding) is
    // refused while the first waits.
    runPending_ = true;
    withHealthAccess([](lmrHomeViewController& s) {
        if (!s.isAtLeastOneFieldSelected())
            s.cannotSync_NoFieldSelected();
        else if (!s.containsRestrictedFields()) {
            // manageSync returns early while runPending_ is set, so it must be cleared first or
            // the run would never start.
            s.runPending_ = false;
            s.manageSync();
        } else if (s.isAtLeastOneAllowedField())
            s.showRestrictedFieldsAlert();
        else
            s.showNoAllowedFieldsAtAll();
    });
}

// Nothing happens if the controller is gone when the answer arrives. Both refusal paths clear the
// run flags, and only access that is granted goes on to the given step.
void lmrHomeViewController::withHealthAccess(std::function<void(lmrHomeViewController&)> granted) {
    std::weak_ptr<lmrHomeViewController> weak = self();
    HealthKitAPI::sharedInstance()->requestAccessWithCompletion(
        [weak, granted = std::move(granted)](bool allowed, platform::ErrorRef error) {
            auto s = weak.lock();
            if (!s) return;
            if (!allowed) {
                platform::log("Failure %@", error ? error->description() : std::string("(null)"));
                // A failing Health store gives its own message; any other refusal ends with the
                // access-denied text.
                if (auto message = storeFailureMessage(error)) s->endBeforeSync(*message);
                else s->syncDidEnd();
                return;
            }
            platform::log("HealthKit access granted");
            granted(*s);
        });
}

// Each test reads the manager's current list. Lists that change between calls can mix answers,
// which setUpSyncToHealthKit allows for when no window is left.
bool lmrHomeViewController::isAtLeastOneFieldSelected() { return !SyncManager::sharedInstance()->theDefaultRequests().empty(); }
bool lmrHomeViewController::containsRestrictedFields() { return !SyncManager::sharedInstance()->restrictionedRequests().empty(); }
bool lmrHomeViewController::isAtLeastOneAllowedField() { return !SyncManager::sharedInstance()->allowedRequests().empty(); }

void lmrHomeViewController::cannotSync_NoFieldSelected() {
    // The alert is shown, and the screen returns to idle, which also clears runPending_.
    displayAlertWithTitle(hometext::kFieldsMissing, std::string(hometext::kFieldsMissingMessage), [] {});
    enterIdleLook();
}

void lmrHomeViewController::showNoAllowedFieldsAtAll() {
    runPending_ = false; // no sync starts; the screen stays as it was
    // Style 1 shows the error screen with the "Fields Disabled" text; otherwise an alert whose OK
    // opens the permissions video.
    if (errorMessageStyle() == 1) {
        displayErrorFormForMessage(syncmessages::kFieldsDisabled);
        return;
    }
    displayAlertWithTitle(syncmessages::kFieldsDisabled,
                          platform::stringWithFormat("%@ %@", std::string(hometext::kEveryFieldDisabled),
                                                     std::string(hometext::kTapOkForInstructions)),
                          [] { platform::ui::Application::shared().openURL(helplinks::permissionsVideo()); });
}

void lmrHomeViewController::showRestrictedFieldsAlert() {
    runPending_ = false;
    if (errorMessageStyle() == 1) {
        displayErrorFormForMessage(syncmessages::kFieldsDisabled);
        return;
    }
    const auto refused = SyncManager::sharedInstance()->restrictionedRequests();
    // An empty list gives no alert and no sync; runPending_ is already cleared.
    if (refused.empty()) return;
    std::string list;
    bool first = true;
    // Names are joined with ", ": for fields A, B and C the list becomes "A", then "A, B", then
    // "A, B, C".
    for (const auto& request : refused) {
        const std::string name = shownFieldName(request.getFieldStateName());
        list = first ? platform::stringWithFormat("%@", name) : platform::stringWithFormat("%@, %@", list, name);
        first = false;
    }
    const std::string message = platform::stringWithFormat("%@ %@, %@", std::string(hometext::kFollowingFieldsDisabled),
                                                           list, std::string(hometext::kEnablePermissionsOrContinue));
    std::weak_ptr<lmrHomeViewController> weak = self();
    // Enable Permissions only opens the video. Continue starts the run with the allowed fields
    // through manageSync.
    displayAlertWithTitle(
        syncmessages::kFieldsDisabled, message, hometext::kEnablePermissions,
        [] { platform::ui::Application::shared().openURL(helplinks::permissionsVideo()); },
        [weak] {
            if (auto s = weak.lock()) s->manageSync();
        });
}

void lmrHomeViewController::manageSync() {
    // Only one run at a time: a run already pending or under way is not started again.
    if (syncing || runPending_) return;
    runPending_ = true;
    showsEndOfRun_ = false;
    settingsResetSeen_ = true; // said at launch (and over the onboarding): the person went on
    // The sync button is dimmed and disabled here. setSignedInLook keeps its alpha while syncing,
    // and enterIdleLook restores it.
    syncBtn->userInteractionEnabled = false;
    syncBtn->alpha = 0.5;
    progressLabel->text = hometext::kInProgress;
    progressLabel->textColor = kBlack;
    // The screen is kept awake until the run ends.
    platform::ui::Application::shared().idleTimerDisabled = true;
    // Without one-click sync the run starts at once. With it, the run waits until the Fitbit app
    // has been visited.
    if (!platform::DefaultsStore::standard().boolForKey(kOneClickSyncKey)) {
        syncNow();
        return;
    }
    syncLater();
    std::weak_ptr<AppDelegate> delegate = appDelegate();
    // If the Fitbit app opens, a notice stays while the delegate is still waiting. If it cannot
    // open, the wait is ended so syncLater's poll goes on to syncNow.
    platform::ui::Application::shared().openURL(hometext::kFitbitAppURL, {}, [delegate](bool opened) {
        if (opened) {
            logEvent("FitbitAppInstalledYes");
            platform::ui::holdNotice(hometext::kWaitsForFitbitApp, [delegate] {
                auto d = delegate.lock();
                return d && d->waitingToSync();
            });
            return;
        }
        logEvent("FitbitAppInstalledNo");
        if (auto d = delegate.lock()) d->setWaitingToSync(false);
    });
}

void lmrHomeViewController::syncLater() {
    auto delegate = appDelegate();
    // Without a delegate there is nothing to wait on, so the run starts at once.
    if (!delegate) {
        syncNow();
        return;
    }
    delegate->setWaitingToSync(true);
    std::weak_ptr<AppDelegate> weakDelegate = delegate;
    std::weak_ptr<lmrHomeViewController> weak = self();
    platform::DispatchQueue::global()->async([weakDelegate, weak] {
        // Until the app is active again after the Fitbit app, or "fitbit://" did not open.
        while (true) {
            auto d = weakDelegate.lock();
            if (!d || !d->waitingToSync()) break;
            d.reset();
            platform::sleepFor(1);
        }
        // syncNow runs on main once the wait ends or the delegate is gone, and only if the
        // controller still exists.
        platform::DispatchQueue::main()->async([weak] {
            if (auto s = weak.lock()) s->syncNow();
        });
    });
}

void lmrHomeViewController::prepareViewForSync() {
    // Marks the run as under way; runPending_ stays set until enterIdleLook or endBeforeSync.
    syncing = true;
    errorFAQButton->hidden = true;
    refusedDataLabel->hidden = true;
    refusedDataLabel->text = "";
    errorFaqURL.clear();
    // Clearing errorMessage stops label taps from reopening the last run's error screen.
    errorMessage.reset();
}

void lmrHomeViewController::syncNow() {
    prepareViewForSync();
    // Before any sync the first-sync alert is shown, and its OK asks for location access. The sync
    // starts at once without waiting for the alert.
    if (!SyncManager::sharedInstance()->lastSynced()) {
        std::weak_ptr<lmrHomeViewController> weak = self();
        displayAlertWithTitle(hometext::kFirstSync, std::string(hometext::kFirstSyncMessage), [weak] {
            if (auto s = weak.lock()) s->requestLocationMonitoring();
        });
    }
    syncByType();
}

void lmrHomeViewController::requestLocationMonitoring() {
    // Only asked when auto sync is on and location permission has never been decided.
    if (!Sync().isAutoSynchronized()) return;
    if (platform::services::LocationManager::authorizationStatus() !=
        platform::services::LocationAuthorizationStatus::notDetermined)
        return;
    auto d = appDelegate();
    if (!d) return;
    logEvent("permissionsLocationPrompt");
    d->startLocationMonitoring();
    if (auto manager = d->locationManager()) manager->requestAlwaysAuthorization();
}

void lmrHomeViewController::syncByType() {
    withHealthAccess([](lmrHomeViewController& s) { s.setUpSyncToHealthKit(); });
}

void lmrHomeViewController::syncDidEnd() {
    platform::log("HealthKit access denied");
    // The one ending used when Health access is refused without a store failure message.
    endBeforeSync(hometext::kHealthAccessDenied);
}

// Ends a run before any window ran: both flags are cleared, the look follows the token, and the
// red message stays as the run's end.
void lmrHomeViewController::endBeforeSync(const std::string& message) {
    syncing = false;
    runPending_ = false;
    setSignedInLook(holdsUsableToken());
    progressLabel->text = message;
    progressLabel->textColor = kRed;
    showsEndOfRun_ = true;
    // With style 1 the error form replaces the label's text with the generic sync-error text and
    // opens the error screen.
    if (errorMessageStyle() == 1) displayErrorFormForMessage(message);
    platform::ui::Application::shared().idleTimerDisabled = false;
}

// "sync_first" until a sync has been recorded, and "sync" after that.
std::string lmrHomeViewController::getEventName() { return SyncManager::sharedInstance()->lastSynced() ? "sync" : "sync_first"; }

void lmrHomeViewController::setUpSyncToHealthKit() {
    std::weak_ptr<lmrHomeViewController> weak = self();
    auto manager = SyncManager::sharedInstance();
    manager->setupWithCompletion([weak, manager](bool success, platform::ErrorRef error) {
        auto s = weak.lock();
        if (!s) return;
        // The windows come from the allowed requests and the loaded user, and are built before
        // success is checked, so the event below names the fields even when the profile failed.
        auto windows = parseRequests(manager->allowedRequests(), manager->fitbitUser());
        platform::Dictionary parameters;
        MixPanelManager::Properties properties;
        for (const auto& w : windows) {
            // Keyed by the type's number, so a type numbered 3 becomes "field3", with its name as
            // the value.
            const std::string key = platform::stringWithFormat("field%i", static_cast<int>(w.type()));
            parameters[key] = platform::Value(fitbitTimeSeriesTypeName(w.type()));
            properties[key] = fitbitTimeSeriesTypeName(w.type());
        }
        const std::string event = s->getEventName();
        logEvent(event, parameters);
        MixPanelManager::shared().trackWithEvent(event, properties);
        if (!success) {
            s->cannotSyncWithError(error);
            return;
        }
        // The profile is saved before the windows are checked, so it is kept even when nothing is
        // left to sync.
        s->saveUserProfileToDb(manager->fitbitUser());
        // An empty window list ends quietly: the label is cleared and the screen goes idle. No
        // hold is taken and no loop starts.
        if (windows.empty()) {
            // Fields refused between the checks and the profile load: nothing to run.
            platform::log("Nothing to sync: no window after the profile load");
            s->progressLabel->text = "";
            s->enterIdleLook();
            s->updateLastSynced();
            return;
        }
        s->startLoop(std::move(windows));
    });
}

void lmrHomeViewController::saveUserProfileToDb(const std::shared_ptr<FitbitUser>& user) {
    auto d = appDelegate();
    CloudRecords::saveUserProfileToDb(user, d ? d->uniqueDeviceIdentifier() : std::nullopt,
                                      d ? d->apnsDeviceToken() : std::nullopt);
}

void lmrHomeViewController::startLoop(std::vector<SyncRequest> windows) {
    auto run = std::make_shared<Run>(std::move(windows));
    std::weak_ptr<lmrHomeViewController> weak = self();
    auto manager = SyncManager::sharedInstance();
    // Taken on main before the first window, so what only the outcome decides waits until
    // completionWithResponse ends it.
    run->held = manager->holdForRun();
    // Counted before dispatch, so activeLoops already includes this loop when startLoop returns.
    g_activeLoops.fetch_add(1);
    platform::DispatchQueue::global()->async([run, weak, manager] {
        for (const auto& window : run->windows) {
            // A stop set by a previous window's handler ends the loop before the next window
            // starts.
            if (run->slot.current()->stop()) break;
            manager->sync(
                window,
                [run, weak, window](SyncResultRef result) { // manualSyncProgressHandler
                    // Refused kinds and store failures are kept on the run itself, so they survive
                    // even if the controller has gone.
                    if (result && result->refused()) run->noteRefused(result->type());
                    if (result && !result->success() &&
                        (isHealthStoreFailure(result->error()) || storeFailureMessage(result->error())))
                        run->storeFailed = true;
                    auto seen = run->slot.current();
                    auto s = weak.lock();
                    // Without a controller the state is kept as it is. The swap only replaces the
                    // slot's state if the slot still holds the one read here.
                    auto kept = s ? s->progressWithResponse(seen, result, window) : seen;
                    if (kept != seen) run->slot.compareAndSwap(seen, kept);
                },
                [run, weak] { // manualSyncRequestCompletion
                    // The state is read when the window completes and handed to main, where
                    // completionWithResponse may still prefer a newer stop.
                    auto state = run->slot.current();
                    platform::DispatchQueue::main()->async([run, weak, state] {
                        if (auto s = weak.lock())
                            s->completionWithResponse(run, state);
                        else
                            state->semaphore().signal(); // nobody to show it to: the loop still ends
                    });
                });
            // Waits until completionWithResponse, or the fallback above, signals, so windows run
            // strictly one after another.
            run->first->semaphore().wait();
        }
        g_activeLoops.fetch_sub(1);
    });
}

void lmrHomeViewController::completionWithResponse(const std::shared_ptr<Run>& run, const ResponseStateRef& reported) {
    // A stop reported after this completion was taken still ends the run here.
    auto state = run->slot.current();
    // A stop already in the slot wins. Otherwise the state reported at completion is used.
    if (!state->stop()) state = reported;
    const std::int64_t done = state->incrementRequestCounter();
    if (done == 1) platform::log("Sync Started");
    const auto total = static_cast<std::int64_t>(run->windows.size());
    // The run ends at a stop or when every window has completed: with 4 windows, done counts 1 to
    // 4 and the fourth ends it.
    const bool ended = state->stop() || done == total;
    // What the run held reaches the file now; when nothing of it reached Health it goes back:
    // the run must neither show as the last sync nor delay the next background one.
    if (ended) run->held->end(run->storeFailed);
    // Refused kinds are only read at the end, so the label and the final alert name every kind
    // from every window.
    const auto refused = ended ? run->refusedKinds() : std::set<FitbitTimeSeriesType>{};
    if (!refused.empty()) {
        refusedDataLabel->text = refusedDataMessage(refused);
        refusedDataLabel->hidden = false;
    }
    if (state->stop()) {
        // A store that cannot take a write ends the run as one that could not open it does.
        if (run->storeFailed) endBeforeSync(state->errorMessage());
        else presentStoppedRun(state);
        // Signalled after the screen is updated, so the loop checks the stop only after the run's
        // end has been shown.
        state->semaphore().signal();
        return;
    }
    // Integer percentage: after 1 of 3 windows, 100 / 3 gives "33%"; after 3 of 3, "100%".
    progressLabel->text = platform::stringWithFormat("%lld%%", static_cast<long long>(done * 100 / total));
    progressLabel->textColor = kBlack;
    if (done == total) {
        platform::log("Sync Ended");
        enterIdleLook();
        updateLastSynced();
        // Any refused data follows the completed message after a blank line, and the alert's OK
        // asks for a review.
        std::string message = hometext::kSyncCompletedMessage;
        if (!refused.empty()) message += "\n\n" + refusedDataMessage(refused);
        displayAlertWithTitle(hometext::kSyncCompleted, message,
                              [] { platform::ui::Application::shared().requestReview(); });
    }
    // Lets the loop start the next window.
    state->semaphore().signal();
}

// ---- Failure messages ------------------------------------------------------------------------

ResponseStateRef lmrHomeViewController::progressWithResponse(const ResponseStateRef& state, const SyncResultRef& result,
                                                             const SyncRequest& request) {
    // Also called from the progress handler, away from main; it reads no view and only logs
    // analytics for failed results.
    auto kept = parseProgressResult(result, state);
    if (result && result->error() && !result->success()) {
        // An empty message is logged as "nil". One tracker gets the request type's number, the
        // other the result type's name.
        const std::string message = kept->errorMessage().empty() ? std::string("nil") : kept->errorMessage();
        logEvent("SyncError", {{"field", platform::Value(std::to_string(request.type()))},
                               {"errorMessage", platform::Value(message)}});
        MixPanelManager::shared().trackWithEvent(
            "SyncError", {{"field", fitbitTimeSeriesTypeName(result->type())}, {"errorMessage", message}});
    }
    return kept;
}

ResponseStateRef lmrHomeViewController::parseProgressResult(const SyncResultRef& result, const ResponseStateRef& state) {
    // A missing, successful or error-free result keeps the run's state unchanged.
    if (!result || result->success() || !result->error()) return state;
    const auto& response = result->error()->response();
    // An error with an HTTP response is judged by that response; otherwise by the error's domain
    // and code.
    auto made = response ? parseValue(*response) : displayResult(*result);
    // The new state is joined to the run that the current state belongs to.
    return made->carryingRunOf(*state);
}

ResponseStateRef lmrHomeViewController::parseValue(const platform::HttpResponse& response) {
    // Passes the remote setting that chooses between the old and new rate-limit messages.
    return derazidiro::parseValue(response, newTooManyRequest());
}

ResponseStateRef lmrHomeViewController::displayResult(const SyncResult& result) { return derazidiro::displayResult(result); }

void lmrHomeViewController::presentStoppedRun(const ResponseStateRef& state) {
    // Goes idle first, so the flags are cleared before the message is shown.
    enterIdleLook();
    progressLabel->text = state->errorMessage();
    progressLabel->textColor = kGreen;
    showsEndOfRun_ = true;
    // The FAQ button appears only when the state gives a non-empty URL, and takes the stop message
    // as its title.
    if (state->errorFaqURL()) errorFaqURL = *state->errorFaqURL();
    if (!errorFaqURL.empty()) {
        errorFAQButton->hidden = false;
        errorFAQButton->title = state->errorMessage();
    }
    updateLastSynced();
    const std::string& message = state->errorMessage();
    // Case-sensitive search: kPartialSyncCompleted contains "Partial" and takes the rate-limit
    // path. Other stops open the error screen only with style 1.
    if (message.find("Too Many") != std::string::npos || message.find("Partial") != std::string::npos)
        handleTooManyRequest();
    else if (errorMessageStyle() == 1)
        displayErrorFormForMessage(message);
}

void lmrHomeViewController::handleTooManyRequest() {
    const long style = errorMessageStyle();
    // The older handling either shows the error screen with the too-many-requests text or only
    // retitles the FAQ button.
    if (!newTooManyRequest()) {
        if (style == 1)
            displayErrorFormForMessage(syncmessages::kTooManyRequests);
        else
            errorFAQButton->title = syncmessages::kTooManyRequestsTapForResolution;
        return;
    }
    const platform::Date now = platform::Clock::now();
    auto last = SyncManager::sharedInstance()->lastSynced();
    // Retry is an hour after the last sync, but never earlier than now. With the last sync at
    // 09:00 and now 09:20 it is 10:00; with the last sync at 07:00 it would be 08:00, already
    // past, so it becomes 10:20.
    platform::Date retry = (last ? *last : now).dateByAddingTimeInterval(3600);
    if (retry < now) retry = now.dateByAddingTimeInterval(3600); // never a time already past
    const auto formatter =
        platform::DateFormatter::withStyles(platform::DateFormatterStyle::none, platform::DateFormatterStyle::longStyle);
    // Only the time is shown, in long style; no date.
    errorFAQButton->title = platform::stringWithFormat(syncmessages::kTryAgainFormat, formatter.stringFromDate(retry));
    if (style == 1) {
        displayErrorFormForMessage(syncmessages::kPartialSyncCompleted);
        return;
    }
    auto alert = std::make_shared<platform::ui::AlertController>(syncmessages::kPartialDataSynced,
                                                                 hometext::kPartialDataSyncedMessage);
    alert->addAction({hometext::kOK, platform::ui::AlertActionStyle::defaultStyle, [] {}});
    std::weak_ptr<lmrHomeViewController> weak = self();
    // Learn More opens the same URL as the FAQ button, and does nothing if the controller is gone.
    alert->addAction({syncmessages::kLearnMore, platform::ui::AlertActionStyle::defaultStyle, [weak] {
                          if (auto s = weak.lock()) s->errorFAQButtonTapped();
                      }});
    presentViewController(alert, true);
}

void lmrHomeViewController::cannotSyncWithError(const platform::ErrorRef& error) {
    // The message alone cannot tell an unreachable Fitbit from a refusing one: its reason follows.
    // Without an error and without a sign-in there was none to load it with (signed out while a
    // run went on).
    const std::string reason = error               ? fitbitFailureReason(error)
                               : holdsUsableToken() ? std::string()
                                                    : std::string(syncmessages::kNotSignedIn);
    // For example, "Error getting Fitbit profile.  Cannot sync. (not signed in to Fitbit; tap Log
    // In)"; with no reason, the brackets are left out.
    const std::string said = std::string(syncmessages::kProfileFailed) + (reason.empty() ? "" : " (" + reason + ")");
    progressLabel->text = said;
    progressLabel->textColor = kRed;
    showsEndOfRun_ = true;
    std::string eventMessage = syncmessages::kProfileFailed;
    const auto response = error ? error->response() : nullptr;
    // Logs the gateway header, or "(null)" when the response has none.
    if (response) platform::log("%@", response->valueForHeader(syncmessages::kGatewayErrorHeader).value_or("(null)"));
    if (response && isRateLimited(*response)) {
        // The event carries the header's value, or the profile message if the header is missing,
        // as with a plain 429.
        eventMessage = response->valueForHeader(syncmessages::kGatewayErrorHeader).value_or(syncmessages::kProfileFailed);
        errorFAQButton->hidden = false;
        errorFaqURL = helplinks::incompleteSync();
        handleTooManyRequest();
    } else if (errorMessageStyle() == 1) {
        // With style 1 the error form replaces the label's bracketed reason with the generic
        // sync-error text.
        displayErrorFormForMessage(syncmessages::kProfileFailed); // the error screen knows it by these words
    }
    logEvent("SyncError", {{"errorMessage", platform::Value(eventMessage)}});
    // The flags are cleared last, after the message and the rate-limit handling are in place.
    enterIdleLook();
}

void lmrHomeViewController::displayErrorFormForMessage(const std::string& message) {
    // Stored so that a tap on the label can reopen the error screen through progressLabelTapped.
    errorMessage = message;
    progressLabel->text = syncmessages::kSyncErrorTapForInfo;
    progressLabel->textColor = kRed;
    showsEndOfRun_ = true;
    progressLabel->hidden = false;
    // The FAQ button and its URL are cleared, so the generic label and the error screen are the
    // only way to the error.
    errorFAQButton->hidden = true;
    errorFaqURL.clear();
    // The error screen opens on the next turn of main, through the delegate, if there still is
    // one.
    platform::DispatchQueue::main()->async([message] {
        if (auto d = appDelegate()) d->showErrorScreenForErrorString(message);
    });
}

void lmrHomeViewController::progressLabelTapped() {
    // Reopens only with style 1, outside a run, with a stored non-empty message and a label that
    // is not empty.
    if (errorMessageStyle() == 1 && !syncing && errorMessage && !errorMessage->empty() && !progressLabel->text.empty())
        displayErrorFormForMessage(*errorMessage);
}

void lmrHomeViewController::errorFAQButtonTapped() { platform::ui::Application::shared().openURL(errorFaqURL); }

namespace {
// Depth-first through child controllers, returning the first home screen found.
std::shared_ptr<lmrHomeViewController> findHome(const std::shared_ptr<platform::ui::ViewController>& vc) {
    if (!vc) return nullptr;
    if (auto home = std::dynamic_pointer_cast<lmrHomeViewController>(vc)) return home;
    for (const auto& child : vc->children())
        if (auto home = findHome(child)) return home;
    return nullptr;
}
} // namespace

// No delegate, window or root controller gives no home screen.
std::shared_ptr<lmrHomeViewController> lmrHomeViewController::inWindowOf(const std::shared_ptr<AppDelegate>& delegate) {
    auto window = delegate ? delegate->window() : nullptr;
    return findHome(window ? window->rootViewController() : nullptr);
}

} // namespace derazidiro
