#pragma once
// Storyboards are builder functions registered by name ("Main", "LaunchScreen"): one builds
// the initial controller, others build controllers by identifier. Thread-safe registry;
// building runs on the main thread.
#include "platform/ui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::ui {

class Storyboard {
public:
    using Builder = std::function<std::shared_ptr<ViewController>()>;

    // Registers (or replaces) the storyboard `name`.
    static void registerStoryboard(const std::string& name, Builder initial,
                                   std::map<std::string, Builder> byIdentifier = {});
    static bool exists(const std::string& name);
    // None when the storyboard or the identifier is unknown.
    static std::shared_ptr<ViewController> instantiateInitialViewController(const std::string& name);
    static std::shared_ptr<ViewController> instantiateViewController(const std::string& name,
                                                                      const std::string& identifier);
    static void unregisterAll(); // tests
};

} // namespace platform::ui
