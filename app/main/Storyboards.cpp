/*
 * Builds the app's two storyboards and registers them by name. The launch screen is a single label
 * with the app's title. Main is a tab bar of home, fields, settings and log. Settings and log are
 * wrapped in navigation controllers so that they can push their own screens.
 */
#include "app/main/Storyboards.h"

#include "app/delegate/AppDelegate.h"
#include "app/fields/lmrFieldsViewController.h"
#include "app/home/lmrHomeViewController.h"
#include "app/log/lmrLogViewController.h"
#include "app/settings/lmrSettingsTableViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"

namespace derazidiro {

void LaunchScreenViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto label = std::make_shared<platform::ui::Label>();
    label->text = kLaunchScreenTitle;
    view()->addSubview(label);
}

namespace {

// Registered as a factory rather than as an instance, so each time Main is built it gets a fresh
// set of controllers.
std::shared_ptr<platform::ui::ViewController> makeMain() {
    auto home = std::make_shared<lmrHomeViewController>();
    home->tabBarItem.title = kHomeTabTitle;
    auto fields = std::make_shared<lmrFieldsViewController>();
    fields->tabBarItem.title = kFieldsTabTitle;
    // The settings tab pushes its side screens (preferences, help, more apps).
    auto settings = std::make_shared<platform::ui::NavigationController>(std::make_shared<lmrSettingsTableViewController>());
    settings->tabBarItem.title = kSettingsTabTitle;
    auto log = std::make_shared<platform::ui::NavigationController>(std::make_shared<lmrLogViewController>());
    log->tabBarItem.title = kLogTabTitle;
    auto tabs = std::make_shared<platform::ui::TabBarController>();
    // The order given here is the tab order, so index 0 selects home.
    tabs->setViewControllers({home, fields, settings, log});
    tabs->setSelectedIndex(0);
    return tabs;
}

} // namespace

void registerStoryboards() {
    platform::ui::Storyboard::registerStoryboard(kLaunchScreenStoryboard,
                                                 [] { return std::make_shared<LaunchScreenViewController>(); });
    platform::ui::Storyboard::registerStoryboard(kMainStoryboard, makeMain);
}

} // namespace derazidiro
