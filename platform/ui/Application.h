#pragma once
// The application object: its state (active, inactive, background), its delegate, the key
// window, opening URLs (with a registry of installed URL schemes), the idle timer, the
// background-fetch interval and the review prompt. Main thread only.
//
// Background fetch: while the app is in the background and its minimum background-fetch
// interval is not "never", the application delivers a fetch to its delegate every
// max(interval, the system's floor) seconds of Clock time (a Timer on the main run loop),
// starting one period after the app went to the background. The floor is the setting
// "background.fetch_interval" (seconds, default 900). A fetch whose completion has not come
// yet is not overlapped: that tick is skipped. Coming to the foreground stops the deliveries.
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {

// A window is the root of a view tree; its root view controller's view fills it.
class Window : public View {
public:
    explicit Window(Rect frame = Rect(0, 0, 390, 844));
    std::string kind() const override { return "window"; }
    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // The old root disappears and the new one appears (will now, did on the next turn).
    void setRootViewController(std::shared_ptr<ViewController> vc);
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    // The controller on top: the end of the root's presentation chain.
    std::shared_ptr<ViewController> topViewController() const;
    // Runs pending layout and drawing at once (also posted to the run loop when needed).
    void layoutIfNeeded();
    void scheduleLayoutPass();

private:
    std::shared_ptr<ViewController> root_;
    bool passScheduled_ = false;
};

enum class ApplicationState { active, inactive, background };

inline constexpr double kBackgroundFetchIntervalMinimum = 0;
inline constexpr double kBackgroundFetchIntervalNever = std::numeric_limits<double>::max();
inline constexpr const char* kBackgroundFetchIntervalSetting = "background.fetch_interval";
inline constexpr long kBackgroundFetchIntervalDefault = 900;

enum class BackgroundFetchResult { newData, noData, failed };

class Application;

// The application delegate's operations. Defaults do nothing and answer no.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application&, const platform::Dictionary& options) { return true; }
    virtual void didBecomeActive(Application&) {}
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void willTerminate(Application&) {}
    virtual bool openURL(Application&, const std::string& url, const platform::Dictionary& options) { return false; }
    virtual void performFetch(Application&, std::function<void(BackgroundFetchResult)> completion) {
        completion(BackgroundFetchResult::noData);
    }
    virtual bool continueUserActivity(Application&, const platform::Dictionary& activity) { return false; }
    virtual void didReceiveRemoteNotification(Application&, const platform::Dictionary& payload,
                                              std::function<void(BackgroundFetchResult)> completion) {
        completion(BackgroundFetchResult::noData);
    }
};

inline constexpr const char* kOpenedOutsideNotice = "opened outside the app: ";
inline constexpr const char* kNotOpenedNotice = "not opened: ";

class Application {
public:
    static Application& shared();
    // Tests: a fresh application object (windows, delegate, records all forgotten).
    static void resetShared();

    ApplicationState state() const { return state_; }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }

    // Launch: the delegate finishes launching, then the app becomes active.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate, const platform::Dictionary& options = {});
    // The system launches the app in the background (for a background fetch): the delegate
    // finishes launching and the app stays in the background state; it never became active.
    bool launchInBackground(std::shared_ptr<ApplicationDelegate> delegate, const platform::Dictionary& options = {});
    // Launches and runs the main loop until stop() (the program's main()).
    int run(std::shared_ptr<ApplicationDelegate> delegate, const platform::Dictionary& options = {});
    void stop();

    // Life-cycle moves, as the system makes them.
    void enterBackground();  // resign active, enter background
    void enterForeground();  // enter foreground, become active
    void terminate();
    // The system hands the app a URL (another app opened it). Answers the delegate's result.
    bool deliverURL(const std::string& url, const platform::Dictionary& options = {});
    // The system wakes the app for a background fetch; completion gets the delegate's result.
    void deliverBackgroundFetch(std::function<void(BackgroundFetchResult)> completion = {});
    // The period of the timed background fetches now (none: no fetches are delivered).
    std::optional<double> backgroundFetchPeriod() const;
    // Timed fetches delivered so far.
    int timedFetchCount() const { return timedFetches_; }
    // The system hands the app a remote notification's payload.
    void deliverRemoteNotification(const platform::Dictionary& payload,
                                   std::function<void(BackgroundFetchResult)> completion = {});

    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    void addWindow(const std::shared_ptr<Window>& w, bool makeKey);

    // Opening URLs: http, https and the schemes of installed apps open (recorded in
    // openedURLs()); others answer false. Every request, opened or not, is recorded in
    // requestedURLs(), written to the log and shown as a notice of the screen text
    // ("opened outside the app: URL" or "not opened: URL (...)"). The completion runs on
    // the next turn of the main loop.
    // Installed apps: the schemes of the setting "installed_apps" (comma-separated, default
    // none: this machine has no other apps), plus those registered here.
    void openURL(const std::string& url, const platform::Dictionary& options = {},
                 std::function<void(bool)> completion = {});
    bool canOpenURL(const std::string& url) const;
    void registerURLScheme(const std::string& scheme); // an installed app answers it
    // The driver installs or removes the app of a scheme ("fitbit").
    void setAppInstalled(const std::string& scheme, bool installed);
    const std::vector<std::string>& openedURLs() const { return opened_; }
    const std::vector<std::string>& requestedURLs() const { return requested_; }

    bool idleTimerDisabled = false;
    double minimumBackgroundFetchInterval = kBackgroundFetchIntervalNever;
    // The system's app-review prompt: recorded (the count), never shown.
    void requestReview() { ++reviewRequests_; }
    int reviewRequests() const { return reviewRequests_; }
    // Ends editing anywhere (the first responder resigns).
    void endEditing() { ++endEditingCount_; }
    int endEditingCount() const { return endEditingCount_; }

    ~Application();

private:
    Application();
    void startFetchTimer();
    void stopFetchTimer();
    void fetchTick();
    ApplicationState state_ = ApplicationState::inactive;
    std::shared_ptr<platform::Timer> fetchTimer_;
    std::shared_ptr<std::atomic<bool>> fetchInFlight_ = std::make_shared<std::atomic<bool>>(false);
    int timedFetches_ = 0;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    std::set<std::string> schemes_;
    std::vector<std::string> opened_;
    std::vector<std::string> requested_;
    int reviewRequests_ = 0;
    int endEditingCount_ = 0;
};

} // namespace platform::ui
