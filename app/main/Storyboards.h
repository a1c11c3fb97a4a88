#pragma once
// The app's storyboards: "LaunchScreen" (shown while start-up waits for its services) and
// "Main" (a tab bar controller: home, fields, settings, log; the first tab selected).
// registerStoryboards() registers both by name; calling it again replaces them. The program
// registers them before it launches the app, as the phone has them in the bundle before the
// delegate runs: they build every screen, so they sit above the delegate and the screens.
#include "platform/ui/ViewController.h"

namespace derazidiro {

inline constexpr const char* kHomeTabTitle = "Home";
inline constexpr const char* kFieldsTabTitle = "Fields";
inline constexpr const char* kSettingsTabTitle = "Settings";
inline constexpr const char* kLogTabTitle = "Log";
inline constexpr const char* kLaunchScreenTitle = "Derazidiro";

// What the launch screen shows: the app's name while the services start.
class LaunchScreenViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "LaunchScreen"; }
    void viewDidLoad() override;
};

void registerStoryboards();

} // namespace derazidiro
