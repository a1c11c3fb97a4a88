#pragma once
// The home screen, the first tab: Fitbit sign-in and its status, the last-synced label, the
// auto-sync and entire-history switches, and the manual sync: Health access, the field
// checks, the one-click wait for the Fitbit app, the profile load, the window cut and the
// serial loop that hands one window at a time to the engine, with its progress, its end and
// the messages of a failed window.
//
// Threads: the screen lives on the main thread. The one-click wait and the serial loop run on
// the global queue; the engine's progress reports arrive on the main queue, the Health store's
// queue or the engine's worker and only touch the run's state slot (never a view). Window
// completions hop to the main queue. Every callback holds the screen weakly and the run
// strongly, so a loop never waits for a screen that is gone: a completion always signals.
#include "app/delegate/AppDelegate.h"        // the onboarding notifications
#include "app/delegate/BackgroundSyncRun.h"  // "UpdateUI"
#include "app/home/ResponseState.h"
#include "core/SyncRequest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class Button;
class Label;
class ScrollView;
class StackView;
class Switch;
} // namespace platform::ui

namespace derazidiro {

class FitbitUser;

// Captions of the screen's own controls (a person taps them by these).
inline constexpr const char* kLoginButtonTitle = "Log In";
inline constexpr const char* kSyncButtonTitle = "Sync";
inline constexpr const char* kFieldsButtonTitle = "Fields";
inline constexpr const char* kHealthButtonTitle = "Open Health";
inline constexpr const char* kHelpButtonTitle = "Help";
inline constexpr const char* kAutoSyncSwitchTitle = "Auto Sync";
inline constexpr const char* kEntireHistorySwitchTitle = "Sync Entire History";
inline constexpr const char* kProgressLabelIdentifier = "progressLabel";
inline constexpr const char* kLastSyncedLabelIdentifier = "lastSyncDateLabel";
inline constexpr const char* kFAQButtonIdentifier = "errorFAQButton";
inline constexpr const char* kRefusedDataLabelIdentifier = "refusedDataLabel";

// Texts of the screen.
namespace hometext {
inline constexpr const char* kNeverSynced = "Never synced";
inline constexpr const char* kLastSyncedPattern = "EEE, MMMM dd, yyyy 'at' hh:mm a";
inline constexpr const char* kInProgress = "In progress.  Please wait...";
inline constexpr const char* kHealthAccessDenied = "HealthKit access denied.  Cannot sync";
inline constexpr const char* kFieldsMissing = "Fields missing";
inline constexpr const char* kFieldsMissingMessage = "Please select a least one field to sync";
inline constexpr const char* kEveryFieldDisabled = "Every selected field is currently disabled in Apple Health.";
inline constexpr const char* kTapOkForInstructions =
    "Tap \"OK\" below for instructions to grant our app permission to use these fields.";
inline constexpr const char* kFollowingFieldsDisabled = "The following fields are currently disabled in Apple Health: ";
inline constexpr const char* kEnablePermissionsOrContinue =
    "Tap \"Enable Permissions\" below for instructions to grant our app permission to use these fields. If you'd "
    "like to continue your sync without these fields, tap \"Continue\".";
inline constexpr const char* kEnablePermissions = "Enable Permissions";
inline constexpr const char* kContinue = "Continue";
inline constexpr const char* kOK = "OK";
inline constexpr const char* kFirstSync = "First Sync";
inline constexpr const char* kFirstSyncMessage =
    "Please stay on this screen with your phone unlocked until syncing finishes.\n\n First-time syncs can take a "
    "while if you have lots of history. Fitbit caps hourly downloads, so we may need a few passes.";
inline constexpr const char* kSyncCompleted = "Sync Completed";
inline constexpr const char* kSyncCompletedMessage = "Your Fitbit data is now in Apple Health.";
inline constexpr const char* kPartialDataSyncedMessage =
    "Fitbit limits how much data can be downloaded each hour. Sync again after the time shown to get the rest.";
inline constexpr const char* kAutoSyncHint =
    "If you enable auto-sync, you must do at least 1 manual sync first before auto-sync can start working.";
inline constexpr const char* kWarning = "Warning";
inline constexpr const char* kIncompatibleDevice =
    "This app requires Apple Health to function. Apple Health is not included on iPads. Please use the app on an "
    "iPhone.";
inline constexpr const char* kFitbitAppURL = "fitbit://";
// Said on screen while Sync waits for the person to come back from the Fitbit app: on this
// machine nothing leaves the app, so the person is told how to come back.
inline constexpr const char* kWaitsForFitbitApp =
    "Sync waits for the Fitbit app: type background, then foreground, to start it";
inline constexpr const char* kHealthAppURL = "x-apple-health://";
inline constexpr const char* kSignInLostKeptAs =
    "Your Fitbit sign-in could not be read; the damaged file is kept as %@. Please log in again.";
inline constexpr const char* kSignInCannotBeKept = "Your Fitbit sign-in cannot be read or kept: %@.";
inline constexpr const char* kSettingsReset = "Your settings could not be read and were reset.";
inline constexpr const char* kSettingsResetKeptAs =
    "Your settings could not be read and were reset; the damaged file is kept as %@.";
inline constexpr const char* kSettingsCannotBeKept = "Your settings cannot be read or kept: %@.";
} // namespace hometext

// Notification names the screen observes.

// Whether the device is an iPad whose system is older than 17.0 (versions compare by number).
bool isIncompatibleDevice(const std::string& model, const std::string& systemVersion);

class lmrHomeViewController : public platform::ui::ViewController, public platform::ui::InAppBrowserDelegate {
public:
    lmrHomeViewController();
    ~lmrHomeViewController() override;
    std::string className() const override { return "lmrHomeViewController"; }

    // ---- Outlets and state ----
    std::shared_ptr<platform::ui::Button> loginBtn, fieldsBtn, syncBtn, launchHealthAppBtn, errorFAQButton, helpBtn;
    std::shared_ptr<platform::ui::Label> lastSyncDateLabel, progressLabel;
    // Under the progress label, from a run's end to the next run's start: the fields whose
    // data the run could not use (hidden when there were none).
    std::shared_ptr<platform::ui::Label> refusedDataLabel;
    std::shared_ptr<platform::ui::Switch> autoSyncSwitch, syncEntireHistorySwitch;
    std::shared_ptr<platform::ui::StackView> buttonsStack, progressStack;
    std::shared_ptr<platform::ui::ScrollView> scrollView;
    bool syncing = false;
    std::optional<std::string> errorMessage;
    std::string errorFaqURL;

    // Ends the process after the incompatible-device alert (tests replace it).
    static std::function<void(int status)>& exitHandler();

    // ---- Sign-in and status ----
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void loginAction();
    void signInToFitBit();
    void browserDidFinish(platform::ui::InAppBrowser& browser) override; // safariViewControllerDidFinish:
    void returnToInitalView(const platform::Notification& notification);
    // A sign-in that did not end signed in: an alert with what happened.
    void showSignInProblem(const std::string& title, const std::string& message);
    // Closes this screen's sign-in browser once it has nothing more to show.
    void dismissSignInBrowserIfDone();
    void autoSyncValueChanged();
    void syncEntireHistoryValueChanged();
    void updateUI(const platform::Notification& notification);
    void updateLastSynced();
    void onboardingSyncNowRequest(const platform::Notification& notification);
    void onboardingSyncLaterRequest(const platform::Notification& notification);
    void launchHealthAppAction();
    void helpAction();
    void fieldsAction();
    void showAlertIncompatibleDevice();

    // ---- The manual sync ----
    void syncAction();
    void doSyncAction();
    bool isAtLeastOneFieldSelected();
    bool containsRestrictedFields();
    bool isAtLeastOneAllowedField();
    void cannotSync_NoFieldSelected();
    void showNoAllowedFieldsAtAll();
    void showRestrictedFieldsAlert();
    void manageSync();
    void syncLater();
    void syncNow();
    void prepareViewForSync();
    void syncByType();
    // Asks for Health access; when it is refused the start ends with why (the refusal, or the
    // Health store's own failure), else `granted` runs with the screen, on the main queue.
    void withHealthAccess(std::function<void(lmrHomeViewController&)> granted);
    void syncDidEnd();
    // The sync ends before it started, with the message in red (access refused, or the Health
    // store's own failure).
    void endBeforeSync(const std::string& message);
    void setUpSyncToHealthKit();
    std::string getEventName();
    void saveUserProfileToDb(const std::shared_ptr<FitbitUser>& user);
    void requestLocationMonitoring();
    void displayAlertWithTitle(const std::string& title, const std::optional<std::string>& message,
                               std::function<void()> executionBlock);
    void displayAlertWithTitle(const std::string& title, const std::string& message, const std::string& buttonTitle,
                               std::function<void()> executionBlock, std::function<void()> continueBlock);
    // True from a start until that run (or the checks before it) ended.
    bool isRunPending() const { return runPending_; }
    // Serial loops whose thread has not ended yet (process-wide; tests check none is left).
    static int activeLoops();
    // The home screen in the delegate's window, wherever the tabs and the onboarding put it.
    static std::shared_ptr<lmrHomeViewController> inWindowOf(const std::shared_ptr<AppDelegate>& delegate);

    // ---- Failure messages (any thread for the first four) ----
    ResponseStateRef progressWithResponse(const ResponseStateRef& state, const SyncResultRef& result,
                                          const SyncRequest& request);
    ResponseStateRef parseProgressResult(const SyncResultRef& result, const ResponseStateRef& state);
    ResponseStateRef parseValue(const platform::HttpResponse& response);
    ResponseStateRef displayResult(const SyncResult& result);
    void cannotSyncWithError(const platform::ErrorRef& error);
    void handleTooManyRequest();
    void displayErrorFormForMessage(const std::string& message);
    void progressLabelTapped();
    void errorFAQButtonTapped();

    struct Run;

private:
    void returnToInitalViewOnMain(const platform::Notification& notification);
    void onboardingSyncNowOnMain(const platform::Notification& notification);
    void setSignedInLook(bool signedIn);
    void enterIdleLook();
    void startLoop(std::vector<SyncRequest> windows);
    void completionWithResponse(const std::shared_ptr<Run>& run, const ResponseStateRef& state);
    void presentStoppedRun(const ResponseStateRef& state);
    std::shared_ptr<lmrHomeViewController> self();
    // What start-up found wrong with the settings file, while it holds; empty otherwise.
    std::string settingsNote() const;
    // Says on the progress label what is wrong with the files the app keeps (the keychain's
    // part only while signed out), unless a run holds the label; clears what it said before
    // once that no longer holds.
    void showStorageNote(bool signedIn);

    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::weak_ptr<platform::ui::InAppBrowser> signInBrowser_;
    bool runPending_ = false;
    bool showsEndOfRun_ = false; // the progress label holds the message a run ended with
    // A run started after a damaged settings file was said: the reset is not said again.
    bool settingsResetSeen_ = false;
    std::string storageNote_; // what the label last said of the settings file and the keychain
};

} // namespace derazidiro
