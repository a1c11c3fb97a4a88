#pragma once
// The settings tab: preferences, log-out, help, review and share rows, the app's version
// in the footer; from its navigation bar the maker's other apps and the help screen.
// Also the preferences screen (one-click sync), the help screen (a web page) and the list of
// the maker's other apps. Main thread only.
//
// Addresses are settings (see the constants); the more-apps rows open fixed tracking hits on
// the tracking endpoint, every value in them percent-encoded.
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace derazidiro {

inline constexpr const char* kSettingsFooterFormat = "App Version %@_%@";
inline constexpr const char* kPreferencesSegue = "showPreferencesSegueFromSettings";
inline constexpr const char* kPreferencesRowLine = "Preferences Row pressed";
inline constexpr const char* kLogoutRowLine = "Logout Row pressed";
inline constexpr const char* kHelpRowLine = "Help Row pressed";
inline constexpr const char* kReviewRowLine = "Review Row pressed";
inline constexpr const char* kShareRowLine = "Share Row pressed";
inline constexpr const char* kInvalidRowLine = "Touch detected, not valid row";
inline constexpr const char* kLogoutTitle = "Warning";
inline constexpr const char* kLogoutMessage =
    "Are you sure you want to log out? Vadurur wont be able to sync your data while logged out.";
inline constexpr const char* kTokenDeletedLine = "token deleted";
inline constexpr const char* kTokenNotDeletedLine = "token not deleted";
inline constexpr const char* kShareText = "Try this app. ";
inline constexpr const char* kPreferencesTitle = "Preferences";

// Settings and their defaults.
inline constexpr const char* kReviewURLSetting = "review.url";
inline constexpr const char* kReviewURLDefaultFormat = "itms-apps://itunes.apple.com/app/%@?action=write-review";
inline constexpr const char* kShareURLSetting = "share.url";
inline constexpr const char* kShareURLDefaultFormat =
    "https://apps.apple.com/app/%@?action=write-review&at=1000lvur&ct=derazidiro_share";

inline constexpr const char* kMoreAppsHitFormat =
    "%@/hit?hitType=OTHER_INSIDE_APP_TRACKING&url=%@&campaign_id=DerazidiroInApp&appName=%@";

// One of the maker's other apps: a name, its store page and its store identifier
// (settings "moreApps.N.name", "moreApps.N.url", "moreApps.N.id", N from 1 to 7).
struct OtherApp {
    std::string name, storePage, storeIdentifier;
};
std::vector<OtherApp> otherApps();
// The tracking hit a more-apps row opens.
std::string moreAppsHitURL(const OtherApp& app);

// The help centre's page for this app, as the home screen's help button opens it.
std::string helpCentreURL();
std::string reviewURL(const std::string& storeIdentifier);
std::string shareURL();

class lmrSettingsTableViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "lmrSettingsTableViewController"; }
    std::shared_ptr<platform::ui::TableView> tableView;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void tableViewDidSelectRowAtIndexPath(platform::ui::IndexPath indexPath);
    void rateAppWithId(const std::string& storeIdentifier);
};

class PreferencesViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "PreferencesViewController"; }
    std::weak_ptr<platform::ui::Switch> oneClickSyncSwitch;

    void loadView() override;
    void viewDidLoad() override;
    void oneClickSyncAction(platform::ui::Switch& sender);
    void changeNavigationBarTintToWhiteColor();
    void setTitle();

private:
    std::shared_ptr<platform::ui::Switch> switch_;
};

class lmrHelpViewController : public platform::ui::ViewController, public platform::ui::WebViewDelegate {
public:
    std::string className() const override { return "lmrHelpViewController"; }
    std::optional<std::string> url;
    std::weak_ptr<platform::ui::WebView> webView;

    void loadView() override;
    void viewDidLoad() override;
    void backBtnAction();
    void webViewDidStartLoad(platform::ui::WebView&) override;
    void webViewDidFinishLoad(platform::ui::WebView&) override;
    void webViewDidFailLoad(platform::ui::WebView&, const std::string& error) override;

private:
    std::shared_ptr<platform::ui::WebView> web_;
};

class lmrAppsTableViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "lmrAppsTableViewController"; }
    std::shared_ptr<platform::ui::TableView> tableView;

    void loadView() override;
    long numberOfSectionsInTableView() const { return 3; }
    long tableViewNumberOfRowsInSection(long section) const;
    void tableViewDidSelectRowAtIndexPath(platform::ui::IndexPath indexPath);
    // The app a row stands for (rows counted through the sections in order), or none.
    static std::optional<OtherApp> appAt(platform::ui::IndexPath indexPath);
};

} // namespace derazidiro
