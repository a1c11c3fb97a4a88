/*
 * Runs the settings tab and the three screens it leads to: preferences, help and the maker's other
 * apps. Each screen builds its views in loadView and fills them in viewDidLoad. Row taps and bar
 * buttons reach their controller through weak references. The free functions resolve every
 * outgoing address from settings, with a built-in default for each. The log-out row deletes the
 * stored credential and resets the sync engine's account state before returning to the home tab.
 */
#include "app/settings/lmrSettingsTableViewController.h"

#include "app/delegate/AppDelegate.h"
#include "app/help/HelpLinks.h"
#include "app/tracking/Tracker.h"
#include "core/SyncManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/net/OAuthCredential.h"
#include "platform/services/BundleInfo.h"
#include "platform/services/TrackingHits.h"
#include "platform/ui/Application.h"

namespace derazidiro {

using namespace platform::ui;

namespace {

// Locks the weak reference and downcasts it, giving null if the controller is gone or is of
// another type. Callbacks stored in views therefore never keep their screen alive.
template <class T> std::shared_ptr<T> self(const std::weak_ptr<ViewController>& weak) {
    return std::dynamic_pointer_cast<T>(weak.lock());
}

// Every row, including the more-apps rows, shows a disclosure indicator.
std::shared_ptr<TableViewCell> row(const std::string& caption) {
    auto cell = TableViewCell::make(caption);
    cell->accessory = CellAccessory::disclosureIndicator;
    return cell;
}

struct DefaultApp {
    const char* name;
    const char* identifier;
};
// Placeholders until the configuration names the maker's apps.
constexpr DefaultApp kDefaultApps[7] = {
    {"Vadurur Sleep", "id1000000001"},  {"Vadurur Steps", "id1000000002"}, {"Vadurur Weight", "id1000000003"},
    {"Vadurur Water", "id1000000004"},  {"Vadurur Heart", "id1000000005"}, {"Vadurur Workouts", "id1000000006"},
    {"Vadurur Nutrition", "id1000000007"},
};

} // namespace

// Always returns seven apps in the order of kDefaultApps. For N from 1 to 7 it reads
// moreApps.N.name, moreApps.N.id and moreApps.N.url. When the url default is used, it is built
// from the built-in identifier, not from the configured one.
std::vector<OtherApp> otherApps() {
    std::vector<OtherApp> apps;
    for (int i = 0; i < 7; ++i) {
        const std::string key = "moreApps." + std::to_string(i + 1) + ".";
        OtherApp app;
        app.name = platform::Config::get(key + "name", kDefaultApps[i].name);
        app.storeIdentifier = platform::Config::get(key + "id", kDefaultApps[i].identifier);
        app.storePage = platform::Config::get(
            key + "url", platform::stringWithFormat("itms-apps://itunes.apple.com/app/%@", std::string(kDefaultApps[i].identifier)));
        apps.push_back(std::move(app));
    }
    return apps;
}

// The store page and identifier are percent-encoded, so a store page containing "?" or "&" cannot
// break the hit's query.
std::string moreAppsHitURL(const OtherApp& app) {
    return platform::stringWithFormat(kMoreAppsHitFormat, platform::services::TrackingHits::endpoint(),
                                      Tracker::encodeQueryValue(app.storePage),
                                      Tracker::encodeQueryValue(app.storeIdentifier));
}

std::string helpCentreURL() { return helplinks::helpCentre(); }

// A review.url setting replaces the whole address and ignores storeIdentifier. Only the default
// format has the identifier filled in.
std::string reviewURL(const std::string& storeIdentifier) {
    return platform::Config::get(kReviewURLSetting, platform::stringWithFormat(kReviewURLDefaultFormat, storeIdentifier));
}

std::string shareURL() {
    return platform::Config::get(kShareURLSetting,
                                 platform::stringWithFormat(kShareURLDefaultFormat, Tracker::storeIdentifier()));
}

// --- Settings -----------------------------------------------------------------------------

void lmrSettingsTableViewController::loadView() {
    // The five rows are in the order that tableViewDidSelectRowAtIndexPath switches on: 0
    // preferences, 1 log out, 2 help, 3 review, 4 share.
    tableView = std::make_shared<TableView>();
    tableView->sections.push_back(
        TableSection{"", "", {row("Preferences"), row("Log Out"), row("Help"), row("Review"), row("Share")}});
    std::weak_ptr<ViewController> weak = weak_from_this();
    tableView->didSelectRow = [weak](IndexPath ip) {
        if (auto s = self<lmrSettingsTableViewController>(weak)) s->tableViewDidSelectRowAtIndexPath(ip);
    };
    setView(tableView);
    title = "Settings";
    // The segue must be registered here, before any tap on row 0 can perform it.
    registerSegue(kPreferencesSegue, [] { return std::make_shared<PreferencesViewController>(); });
    // Pushes the apps list only when this screen sits in a navigation controller; otherwise the
    // tap does nothing.
    navigationItem().rightItems.push_back(BarButtonItem{"More Apps", {}, [weak] {
        auto s = self<lmrSettingsTableViewController>(weak);
        if (!s) return;
        if (auto nav = s->navigationController()) nav->pushViewController(std::make_shared<lmrAppsTableViewController>(), true);
    }, nullptr});
    navigationItem().leftItems.push_back(BarButtonItem{"FAQ", {}, [weak] {
        auto s = self<lmrSettingsTableViewController>(weak);
        if (!s) return;
        // The help screen is wrapped in its own navigation controller so that its Back item has a
        // bar to sit on.
        auto help = std::make_shared<lmrHelpViewController>();
        s->presentViewController(std::make_shared<NavigationController>(help), true);
    }, nullptr});
}

void lmrSettingsTableViewController::viewDidLoad() {
    platform::log("%s", "-[lmrSettingsTableViewController viewDidLoad]");
    auto footer = std::make_shared<Label>();
    // Runs after loadView, so tableView exists. The footer takes the table's width at this moment
    // and a fixed height of 44.
    footer->setFrame(Rect(0, 0, tableView->frame().size.width, 44));
    footer->text = platform::stringWithFormat(kSettingsFooterFormat, platform::services::BundleInfo::shortVersionString(),
                                              platform::services::BundleInfo::bundleVersion());
    footer->textAlignment = TextAlignment::center;
    footer->textColor = Color::grayColor();
    footer->font = Font::system(12);
    tableView->tableFooterView = footer;
}

void lmrSettingsTableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    platform::log("%s", "-[lmrSettingsTableViewController viewWillAppear:]");
}

void lmrSettingsTableViewController::tableViewDidSelectRowAtIndexPath(IndexPath indexPath) {
    platform::log("%s", "-[lmrSettingsTableViewController tableView:didSelectRowAtIndexPath:]");
    // The cases are the row indices set up in loadView. Any other row is only logged.
    switch (indexPath.row) {
    case 0:
        platform::log(kPreferencesRowLine);
        performSegue(kPreferencesSegue);
        break;
    case 1: {
        platform::log(kLogoutRowLine);
        // Only OK changes anything. Cancel has no handler, so the credential and the sync state
        // stay as they were.
        auto alert = std::make_shared<AlertController>(kLogoutTitle, kLogoutMessage);
        std::weak_ptr<ViewController> weak = weak_from_this();
        alert->addAction(AlertAction{"OK", AlertActionStyle::defaultStyle, [weak] {
            // Whether or not the credential was deleted, the account state below is still reset.
            const bool deleted = platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
            platform::log(deleted ? kTokenDeletedLine : kTokenNotDeletedLine);
            // The next sign-in, perhaps of another person, must not start from this one's profile.
            SyncManager::sharedInstance()->setFitbitUser(nullptr);
            // Nor wait for this one's failed days.
            SyncManager::sharedInstance()->forgetEarlierWindows();
            // Goes back to the first tab only if the settings screen still exists and sits in a
            // tab bar.
            if (auto s = self<lmrSettingsTableViewController>(weak))
                if (auto tabs = s->tabBarController()) tabs->setSelectedIndex(0);
        }, true});
        alert->addAction(AlertAction{"Cancel", AlertActionStyle::defaultStyle, {}, true});
        presentViewController(alert, true);
        break;
    }
    case 2:
        platform::log(kHelpRowLine);
        presentViewController(std::make_shared<InAppBrowser>(helpCentreURL()), true);
        break;
    case 3:
        rateAppWithId(Tracker::storeIdentifier());
        break;
    case 4: {
        platform::log(kShareRowLine);
        // The share sheet gets three items: the text, an empty string and the share address.
        auto sheet = std::make_shared<ActivityViewController>(std::vector<std::string>{kShareText, "", shareURL()});
        sheet->completion = [](bool) {};
        // Presents from the navigation controller when there is one, otherwise from this screen.
        auto presenter = navigationController() ? std::static_pointer_cast<ViewController>(navigationController())
                                                : shared_from_this();
        presenter->presentViewController(sheet, true);
        break;
    }
    default:
        platform::log(kInvalidRowLine);
        break;
    }
    // Every tap deselects its row, including taps on rows that match no case.
    tableView->deselectRow(indexPath, true);
}

void lmrSettingsTableViewController::rateAppWithId(const std::string& storeIdentifier) {
    platform::log(kReviewRowLine);
    Application::shared().openURL(reviewURL(storeIdentifier), {}, {});
}

// --- Preferences --------------------------------------------------------------------------

void PreferencesViewController::loadView() {
    ViewController::loadView();
    auto label = std::make_shared<Label>();
    label->text = "One-Click Sync";
    // switch_ owns the control, and oneClickSyncSwitch is a weak alias to it. The alias stays
    // valid for as long as this controller lives.
    switch_ = std::make_shared<Switch>();
    switch_->accessibilityIdentifier = "oneClickSyncSwitch";
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Each toggle is written straight to the defaults store, with no separate save step.
    switch_->addAction(kValueChanged, [weak](Control& c) {
        if (auto s = self<PreferencesViewController>(weak)) s->oneClickSyncAction(static_cast<Switch&>(c));
    });
    auto stack = std::make_shared<StackView>();
    stack->addArrangedSubview(label);
    stack->addArrangedSubview(switch_);
    view()->addSubview(stack);
    oneClickSyncSwitch = switch_;
}

void PreferencesViewController::viewDidLoad() {
    // Shows the stored preference. A key that was never set shows whatever boolForKey returns for
    // a missing key.
    if (auto sw = oneClickSyncSwitch.lock()) sw->setOn(platform::DefaultsStore::standard().boolForKey(kOneClickSyncKey));
    changeNavigationBarTintToWhiteColor();
    setTitle();
}

void PreferencesViewController::oneClickSyncAction(Switch& sender) {
    auto& defaults = platform::DefaultsStore::standard();
    defaults.setBool(kOneClickSyncKey, sender.isOn());
    // Written through at once: a preference must survive the app being killed right after.
    defaults.synchronize();
}

void PreferencesViewController::changeNavigationBarTintToWhiteColor() {
    // Without a navigation controller the tint is left unchanged.
    if (auto nav = navigationController()) nav->navigationBarTintColor = Color::white();
}

void PreferencesViewController::setTitle() {
    // Both titles are set: the navigation bar's item and the controller's own title.
    navigationItem().title = kPreferencesTitle;
    title = kPreferencesTitle;
}

// --- Help ---------------------------------------------------------------------------------

void lmrHelpViewController::loadView() {
    ViewController::loadView();
    // web_ owns the web view, and webView is the weak handle that viewDidLoad uses.
    web_ = std::make_shared<WebView>();
    view()->addSubview(web_);
    webView = web_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    navigationItem().leftItems.push_back(BarButtonItem{"Back", {}, [weak] {
        if (auto s = self<lmrHelpViewController>(weak)) s->backBtnAction();
    }, nullptr});
}

void lmrHelpViewController::viewDidLoad() {
    platform::log("%s", "-[lmrHelpViewController viewDidLoad]");
    if (auto web = webView.lock()) {
        // This screen makes itself the web view's delegate, so the load callbacks below are
        // logged.
        web->delegate = std::dynamic_pointer_cast<WebViewDelegate>(std::static_pointer_cast<lmrHelpViewController>(shared_from_this()));
        // With no url set, the screen opens the help centre page.
        web->loadRequest(url.value_or(helpCentreURL()));
    }
}

void lmrHelpViewController::backBtnAction() {
    platform::log("%s", "-[lmrHelpViewController backBtnAction:]");
    // Inside the navigation controller that the FAQ button creates, dismissing through it removes
    // the whole presented stack.
    auto host = navigationController() ? std::static_pointer_cast<ViewController>(navigationController()) : shared_from_this();
    host->dismissViewController(true);
}

void lmrHelpViewController::webViewDidStartLoad(WebView&) {
    platform::log("%s", "-[lmrHelpViewController webViewDidStartLoad:]");
}
void lmrHelpViewController::webViewDidFinishLoad(WebView&) {
    platform::log("%s", "-[lmrHelpViewController webViewDidFinishLoad:]");
}
void lmrHelpViewController::webViewDidFailLoad(WebView&, const std::string&) {
    platform::log("%s", "-[lmrHelpViewController webView:didFailLoadWithError:]");
}

// --- More apps ----------------------------------------------------------------------------

long lmrAppsTableViewController::tableViewNumberOfRowsInSection(long section) const {
    // The section sizes 2, 1 and 4 add up to the seven apps that otherApps returns. kRows in appAt
    // must keep the same numbers.
    switch (section) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 4;
    default: return 0;
    }
}

// Flattens a section and row into a position in otherApps. For example, section 2, row 1 gives 2 +
// 1 + 1 = 4, which is the fifth app. A negative or too-large section or row gives none.
std::optional<OtherApp> lmrAppsTableViewController::appAt(IndexPath ip) {
    static constexpr long kRows[3] = {2, 1, 4};
    if (ip.section < 0 || ip.section > 2 || ip.row < 0 || ip.row >= kRows[ip.section]) return std::nullopt;
    long index = ip.row;
    for (long s = 0; s < ip.section; ++s) index += kRows[s];
    // Settings are read again on each call, so every row and every tap sees the current
    // configuration.
    return otherApps()[static_cast<std::size_t>(index)];
}

void lmrAppsTableViewController::loadView() {
    tableView = std::make_shared<TableView>();
    for (long s = 0; s < numberOfSectionsInTableView(); ++s) {
        TableSection section;
        for (long r = 0; r < tableViewNumberOfRowsInSection(s); ++r)
            section.cells.push_back(row(appAt(IndexPath{s, r})->name));
        tableView->sections.push_back(std::move(section));
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    tableView->didSelectRow = [weak](IndexPath ip) {
        if (auto s = self<lmrAppsTableViewController>(weak)) s->tableViewDidSelectRowAtIndexPath(ip);
    };
    setView(tableView);
    title = "More Apps";
}

void lmrAppsTableViewController::tableViewDidSelectRowAtIndexPath(IndexPath indexPath) {
    // A tap opens the tracking hit address, not the store page itself.
    if (auto app = appAt(indexPath)) Application::shared().openURL(moreAppsHitURL(*app), {}, {});
    tableView->deselectRow(indexPath, true);
}

} // namespace derazidiro
