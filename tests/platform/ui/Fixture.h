/*
 * Gives each UI test a fresh temporary home, a reset shared application, a cleared animation log
 * and browser page list, and one key visible window. TearDown settles the driver before releasing
 * the window, then resets the application, drains the main run loop and restores fonts, clock and
 * home before deleting the folder.
 */
#pragma once
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "tests/TemporaryFolder.h"

// A fresh application with one key window per test.
class UITest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("ui-test");
        // mkdtemp fills in the pattern in place and creates the folder, so each test gets a new
        // directory.
        home_ = mkdtemp(tmpl.data());
        platform::Home::setPath(home_);
        // Browsers in these suites show their address and never reach the network.
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "0", 1);
        platform::RunLoop::main();
        platform::Clock::useSystem();
        platform::ui::Application::resetShared();
        platform::ui::AnimationLog::clear();
        platform::ui::InAppBrowser::clearPages();
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Settling first lets pending driver work finish while the window still exists.
        driver.settle();
        window.reset();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().drain();
        platform::ui::FontManager::reset();
        platform::Clock::useSystem();
        platform::Home::reset();
        std::filesystem::remove_all(home_);
    }
    std::string home_;
    std::shared_ptr<platform::ui::Window> window;
    platform::ui::Driver driver;
};
