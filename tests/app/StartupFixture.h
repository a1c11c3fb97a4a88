#pragma once
// A fresh process for start-up tests: a temporary home folder, virtual time, a new
// application, and services of the test's choosing (the remote configuration reads a file
// the test writes, or a file that is not there).
#include "analytics/MixPanelBridge.h"
#include "app/delegate/AppDelegate.h"
#include "app/main/Storyboards.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/services/AppAnalytics.h"
#include "platform/services/MobileAds.h"
#include "platform/services/RemoteConfig.h"
#include "platform/services/SocialAppEvents.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Font.h"
#include "platform/ui/Storyboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace derazidiro::testing {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("app-startup");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        platform::Home::setPath(home_);
        platform::Config::reload();
        platform::DefaultsStore::resetStandard();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::RunLoop::main();
        platform::ui::Application::resetShared();
        registerStoryboards(); // the program registers them before it launches the app
        platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1.8e9));
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        });
        remoteURL = "file://" + home_ + "/remote.json";
        // Outward channels (hits, cloud tables, attribution) go to a loopback port where
        // nothing listens, never to the real services.
        for (const char* name : kOutwardEndpointVariables) ::setenv(name, "http://127.0.0.1:9", 1);
    }

    static constexpr const char* kOutwardEndpointVariables[] = {
        "DERAZIDIRO_TRACKING_ENDPOINT", "DERAZIDIRO_COGNITO_ENDPOINT", "DERAZIDIRO_DYNAMODB_ENDPOINT",
        "DERAZIDIRO_ATTRIBUTION_ENDPOINT"};

    void TearDown() override {
        endProcess();
        // Fonts a screen registered are forgotten, as a fresh process would have none.
        platform::ui::FontManager::reset();
        for (const char* name : kOutwardEndpointVariables) ::unsetenv(name);
        platform::Log::setCapture({});
        platform::Clock::useSystem();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
        platform::Home::reset();
        platform::Config::reload();
        ::testing_support::removeTree(home_);
    }

    // The remote source's text ("" leaves no file: every fetch fails).
    void serveRemote(const std::string& json) { platform::writeFileAtomically(home_ + "/remote.json", json); }
    // Values activated on an earlier launch.
    void activatedEarlier(const std::string& json) {
        platform::makeDirectories(home_ + "/Library/RemoteConfig");
        platform::writeFileAtomically(home_ + "/Library/RemoteConfig/activated.json", json);
    }

    AppServices makeServices() {
        AppServices s;
        platform::services::RemoteConfigOptions rc;
        rc.sourceURL = remoteURL;
        s.remoteConfig = platform::services::RemoteConfig::create(rc);
        s.analytics = platform::services::AppAnalytics::create({home_ + "/Library/Analytics", ""});
        s.ads = platform::services::MobileAds::create(adsOptions);
        s.social = platform::services::SocialAppEvents::create();
        s.installAttribution = platform::services::InstallAttribution::create();
        return s;
    }

    // One launch of the app, as the system makes it.
    std::shared_ptr<AppDelegate> launch() {
        services = makeServices();
        delegate = std::make_shared<AppDelegate>(services);
        delegate->redirectsLogToFile = redirectLog;
        platform::ui::Application::shared().launch(delegate);
        platform::RunLoop::main().drain();
        return delegate;
    }

    // Waits until this launch's fetch has completed and the services' main-queue work ran.
    void settleServices() {
        services.remoteConfig->waitUntilIdle();
        platform::RunLoop::main().drain();
        platform::RunLoop::main().drain();
    }

    // One second of the gate.
    void tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            platform::Clock::advance(1);
            platform::RunLoop::main().drain();
        }
    }

    // The process ends: the next launch() is a later launch on the same home folder.
    void endProcess() {
        if (services.remoteConfig) services.remoteConfig->waitUntilIdle();
        if (services.analytics) services.analytics->waitUntilIdle();
        platform::RunLoop::main().drain();
        delegate.reset();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().drain();
        // Its events reach this home now, not another test's or a removed one at exit.
        MixPanelManager::shared().reset();
        SyncManager::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    bool logged(const std::string& line) {
        for (const auto& l : logLines())
            if (l == line) return true;
        return false;
    }
    int loggedCount(const std::string& prefix) {
        int n = 0;
        for (const auto& l : logLines())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    void clearLog() {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    std::vector<std::string> events() { return services.analytics->loggedEventNames(); }
    std::optional<platform::services::AppAnalyticsEvent> event(const std::string& name) {
        for (const auto& e : services.analytics->loggedEvents())
            if (e.name == name) return e;
        return std::nullopt;
    }
    int eventCount(const std::string& name) {
        int n = 0;
        for (const auto& e : events()) n += e == name;
        return n;
    }
    std::string rootClass() {
        auto window = delegate ? delegate->window() : nullptr;
        auto root = window ? window->rootViewController() : nullptr;
        return root ? root->className() : "";
    }

    std::string home_;
    std::string remoteURL;
    platform::services::MobileAdsOptions adsOptions;
    bool redirectLog = false;
    AppServices services;
    std::shared_ptr<AppDelegate> delegate;

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

} // namespace derazidiro::testing
