/*
 * Implements the window and the process-wide application object. A Window holds its root view
 * controller and fits that controller's view to its bounds. It also folds repeated layout requests
 * into one task on the main dispatch queue, and makeKeyAndVisible registers it with
 * Application::shared(). Application moves between active, inactive and background, calling the
 * delegate's life-cycle hooks in a fixed order. While in the background it runs a repeating
 * main-loop timer that delivers fetches without overlapping them. It also keeps a lowercase set of
 * URL schemes, seeded with http, https and the installed_apps setting, which openURL checks,
 * records and announces.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/ui/ScreenText.h"

#include <algorithm>

namespace platform::ui {

// ---- Window ---------------------------------------------------------------------------

Window::Window(Rect frame) : View(frame) {}

// Appearance is begun at once and ended on the next main-queue turn. The posted closure holds the
// old and new controllers strongly but the window only weakly, so it does not keep a discarded
// window alive.
void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    assertMainThread("setRootViewController");
    auto old = root_;
    // Setting the current root again fires no disappear/appear pair.
    if (old == vc) return;
    root_ = vc;
    if (old) old->beginAppearanceTransition(false, false);
    if (vc) {
        auto v = vc->view();
        v->setFrame(bounds());
        addSubview(v);
        vc->beginAppearanceTransition(true, false);
    }
    std::weak_ptr<View> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, old, vc] {
        if (old) {
            old->endAppearanceTransition();
            // Made the root again meanwhile: its view stays.
            auto w = std::static_pointer_cast<Window>(weak.lock());
            if (old->isViewLoaded() && !(w && w->root_ == old)) old->view()->removeFromSuperview();
        }
        if (vc) vc->endAppearanceTransition();
    });
}

void Window::makeKeyAndVisible() {
    hidden = false;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    Application::shared().addWindow(self, true);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// Follows presentedViewController links from the root until one has none; null when no root is
// set.
std::shared_ptr<ViewController> Window::topViewController() const {
    auto vc = root_;
    while (vc) {
        auto next = vc->presentedViewController();
        if (!next) break;
        vc = next;
    }
    return vc;
}

// The flag is cleared before laying out, so a pass scheduled during this layout or drawing posts a
// fresh task instead of being dropped.
void Window::layoutIfNeeded() {
    assertMainThread("Window::layoutIfNeeded");
    passScheduled_ = false;
    View::layoutIfNeeded();
    View::displayIfNeeded();
}

// While a pass is pending, further calls return at once. The posted task rechecks the flag because
// a direct layoutIfNeeded in between has already done the work and cleared it.
void Window::scheduleLayoutPass() {
    if (passScheduled_) return;
    passScheduled_ = true;
    std::weak_ptr<View> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto w = std::static_pointer_cast<Window>(weak.lock()))
            if (w->passScheduled_) w->layoutIfNeeded();
    });
}

// ---- Application ------------------------------------------------------------------------

namespace {
// The slot is a function-local static. shared() fills it on first use, and resetShared replaces
// it, destroying the old application, whose destructor stops its fetch timer.
std::unique_ptr<Application>& sharedSlot() {
    static std::unique_ptr<Application> app;
    return app;
}
} // namespace

inline constexpr const char* kInstalledAppsKey = "installed_apps";
inline constexpr const char* kDefaultInstalledApps = "";

// Splits the setting on commas, trims blanks and tabs, and skips empty pieces. For example, "
// Fitbit , ,maps" registers "fitbit" and "maps". The loop runs while start <= size, so the last
// piece is read; an empty setting yields one empty piece and nothing else.
Application::Application() : schemes_{"http", "https"} {
    const std::string list = platform::Config::get(kInstalledAppsKey, kDefaultInstalledApps);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string scheme = list.substr(start, comma - start);
        scheme.erase(0, scheme.find_first_not_of(" \t"));
        scheme.erase(scheme.find_last_not_of(" \t") + 1);
        if (!scheme.empty()) registerURLScheme(scheme);
        start = comma + 1;
    }
}

Application::~Application() { stopFetchTimer(); }

Application& Application::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot.reset(new Application());
    return *slot;
}

// ViewController::resetTransitions runs before the old application is destroyed and a new one
// takes the slot.
void Application::resetShared() {
    assertMainThread("Application::resetShared");
    ViewController::resetTransitions();
    sharedSlot().reset(new Application());
}

// The state is inactive while the delegate finishes launching, then becomes active whatever the
// delegate answered. The answer is only returned, and without a delegate the launch counts as
// successful.
bool Application::launch(std::shared_ptr<ApplicationDelegate> d, const platform::Dictionary& options) {
    assertMainThread("Application::launch");
    delegate_ = std::move(d);
    state_ = ApplicationState::inactive;
    bool ok = delegate_ ? delegate_->didFinishLaunching(*this, options) : true;
    state_ = ApplicationState::active;
    if (delegate_) delegate_->didBecomeActive(*this);
    return ok;
}

// Unlike launch, didBecomeActive is never called. The fetch timer starts here, so the first timed
// fetch comes one period later.
bool Application::launchInBackground(std::shared_ptr<ApplicationDelegate> d, const platform::Dictionary& options) {
    assertMainThread("Application::launchInBackground");
    delegate_ = std::move(d);
    state_ = ApplicationState::background;
    bool ok = delegate_ ? delegate_->didFinishLaunching(*this, options) : true;
    if (delegate_) delegate_->didEnterBackground(*this);
    startFetchTimer();
    return ok;
}

// Returns 0 after the main run loop's run returns, whatever launch answered.
int Application::run(std::shared_ptr<ApplicationDelegate> d, const platform::Dictionary& options) {
    launch(std::move(d), options);
    platform::RunLoop::main().run();
    return 0;
}

void Application::stop() { platform::RunLoop::main().stop(); }

// Does nothing when already in the background. From active it passes through inactive with
// willResignActive; from inactive it goes straight to background without that call.
void Application::enterBackground() {
    assertMainThread("Application::enterBackground");
    if (state_ == ApplicationState::background) return;
    auto d = delegate_;
    if (state_ == ApplicationState::active) {
        state_ = ApplicationState::inactive;
        if (d) d->willResignActive(*this);
    }
    state_ = ApplicationState::background;
    if (d) d->didEnterBackground(*this);
    startFetchTimer();
}

// Stops the timer even when already active. From background it passes through inactive with
// willEnterForeground, and didBecomeActive fires only when the app was not already active, so a
// second call fires no hooks.
void Application::enterForeground() {
    assertMainThread("Application::enterForeground");
    stopFetchTimer();
    auto d = delegate_;
    if (state_ == ApplicationState::background) {
        state_ = ApplicationState::inactive;
        if (d) d->willEnterForeground(*this);
    }
    if (state_ != ApplicationState::active) {
        state_ = ApplicationState::active;
        if (d) d->didBecomeActive(*this);
    }
}

void Application::terminate() {
    assertMainThread("Application::terminate");
    if (delegate_) delegate_->willTerminate(*this);
}

// The delegate is copied into a local so it stays alive for the call even if it replaces itself
// meanwhile.
bool Application::deliverURL(const std::string& url, const platform::Dictionary& options) {
    assertMainThread("Application::deliverURL");
    auto d = delegate_;
    return d ? d->openURL(*this, url, options) : false;
}

// Without a delegate the completion gets noData at once. Otherwise it is wrapped, so an empty
// completion is never invoked.
void Application::deliverBackgroundFetch(std::function<void(BackgroundFetchResult)> completion) {
    assertMainThread("Application::deliverBackgroundFetch");
    auto d = delegate_;
    if (!d) {
        if (completion) completion(BackgroundFetchResult::noData);
        return;
    }
    d->performFetch(*this, [completion](BackgroundFetchResult r) {
        if (completion) completion(r);
    });
}

// Examples: an interval of 60 with the setting at 900 gives 900, and an interval of 3600 gives
// 3600. A setting of 0 is raised to a floor of 1.
std::optional<double> Application::backgroundFetchPeriod() const {
    if (minimumBackgroundFetchInterval >= kBackgroundFetchIntervalNever) return std::nullopt;
    double floor = static_cast<double>(
        platform::Config::getInteger(kBackgroundFetchIntervalSetting, kBackgroundFetchIntervalDefault));
    if (floor < 1) floor = 1;
    return std::max(minimumBackgroundFetchInterval, floor);
}

void Application::startFetchTimer() {
    stopFetchTimer();
    // The period is fixed when the app goes to the background; each tick reads the interval
    // again, so switching fetches off meanwhile stops the deliveries.
    auto period = backgroundFetchPeriod();
    // With fetches off at the start, the timer still ticks at 900 s. fetchTick then finds no
    // period and delivers nothing, and fetches switched on later are picked up at the next tick.
    if (!period) period = static_cast<double>(kBackgroundFetchIntervalDefault);
    // The callback captures nothing and reaches the application through shared() on each tick, so
    // it holds no pointer to an application that may have been destroyed.
    fetchTimer_ = platform::Timer::scheduledTimer(*period, true, [](platform::Timer& timer) {
        auto& app = Application::shared();
        // A timer of an application that was replaced (tests) ends here.
        if (app.fetchTimer_.get() != &timer) {
            timer.invalidate();
            return;
        }
        app.fetchTick();
    });
}

void Application::stopFetchTimer() {
    if (fetchTimer_) fetchTimer_->invalidate();
    fetchTimer_.reset();
}

// exchange(true) tests and sets the in-flight flag in one step, so a tick before the previous
// completion returns without counting. The flag lives in a shared_ptr the completion copies, so a
// late completion still writes to live memory.
void Application::fetchTick() {
    if (state_ != ApplicationState::background || !backgroundFetchPeriod()) return;
    if (fetchInFlight_->exchange(true)) return;
    ++timedFetches_;
    auto inFlight = fetchInFlight_;
    deliverBackgroundFetch([inFlight](BackgroundFetchResult) { inFlight->store(false); });
}

void Application::deliverRemoteNotification(const platform::Dictionary& payload,
                                            std::function<void(BackgroundFetchResult)> completion) {
    assertMainThread("Application::deliverRemoteNotification");
    auto d = delegate_;
    if (!d) {
        if (completion) completion(BackgroundFetchResult::noData);
        return;
    }
    d->didReceiveRemoteNotification(*this, payload, [completion](BackgroundFetchResult r) {
        if (completion) completion(r);
    });
}

// Each window is listed once by pointer. makeKey replaces the key window even when the window was
// already listed. The key window is held weakly, but the list holds it strongly.
void Application::addWindow(const std::shared_ptr<Window>& w, bool makeKey) {
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
    if (makeKey) keyWindow_ = w;
}

// True only when URL::parse accepts the string and its scheme is in the set.
bool Application::canOpenURL(const std::string& url) const {
    auto u = platform::URL::parse(url);
    return u && schemes_.count(u->scheme()) > 0;
}

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
void Application::registerURLScheme(const std::string& scheme) {
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    schemes_.insert(lower);
}

// http and https are neither removed nor re-added. Inserting a present scheme or erasing a missing
// one changes nothing.
void Application::setAppInstalled(const std::string& scheme, bool installed) {
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "http" || lower == "https") return; // the browser cannot be removed
    if (installed) schemes_.insert(lower);
    else schemes_.erase(lower);
}

// Every request is recorded before the check, and only openable ones are added to opened_. The
// completion is posted to the main queue, so it runs after openURL returns even on the main
// thread.
void Application::openURL(const std::string& url, const platform::Dictionary&, std::function<void(bool)> completion) {
    assertMainThread("Application::openURL");
    requested_.push_back(url);
    const bool ok = canOpenURL(url);
    if (ok) opened_.push_back(url);
    // Nothing starts on this machine: the person reads where the link led.
    const std::string said = ok ? std::string(kOpenedOutsideNotice) + url
                                : std::string(kNotOpenedNotice) + url + " (no app here answers it)";
    platform::Log::write(said);
    postNotice(said);
    if (completion) platform::DispatchQueue::main()->async([completion, ok] { completion(ok); });
}

} // namespace platform::ui
