#pragma once
// Runs `derazidiro demo` in this process, one launch at a time: each run starts from what a
// new process would have (no application, engine or defaults in memory) on the home folder of
// the test's choosing, so a run on a used home folder is a later launch.
#include "analytics/MixPanelBridge.h"
#include "app/demo/DemoRoad.h"
#include "app/main/Storyboards.h"
#include "app/signin/SignIn.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include "tests/TemporaryFolder.h"

namespace derazidiro::testing {

class DemoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        registerStoryboards(); // as the program does before `demo` launches the app
        started_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        });
        useHome("a");
    }
    void TearDown() override {
        forgetProcess();
        platform::Log::setCapture({});
        if (HasFailure()) {
            std::lock_guard lock(logMutex_);
            const std::size_t from = log_.size() > 60 ? log_.size() - 60 : 0;
            for (std::size_t i = from; i < log_.size(); ++i) std::cerr << log_[i] << "\n";
        }
        ::unsetenv("TZ");
        platform::Home::reset();
        platform::Config::reload();
        for (const auto& [name, dir] : homes_) ::testing_support::removeTree(dir);
    }

    // The home folder of that name (made on first use); the next run launches on it.
    void useHome(const std::string& name) {
        forgetProcess();
        auto& dir = homes_[name];
        if (dir.empty()) {
            std::string tmpl = testing_support::temporaryPattern("e2e-demo");
            ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
            dir = tmpl;
        }
        platform::Home::setPath(dir);
        platform::Config::reload();
    }

    // One run of the demo, as one process; its output in `out`.
    int demo(std::string& out, std::vector<DemoFault> faults = {}, std::function<void(fitbitsim::Server&)> prepare = {},
             int pageCap = 0) {
        DemoOptions options;
        options.days = 60;
        options.logToFile = false;
        options.setupTimeout = 1;
        options.pageCap = pageCap;
        options.faults = std::move(faults);
        options.prepareServer = std::move(prepare);
        // The runs of one test compare what they wrote: they see the day the test started on,
        // also when the test runs across midnight.
        options.clock = [started = started_] { return started; };
        std::ostringstream text;
        const int status = runDemo(options, text);
        out = text.str();
        forgetProcess();
        return status;
    }

    // What a process keeps in memory goes with it.
    void forgetProcess() {
        platform::RunLoop::main().drain();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().drain();
        MixPanelManager::shared().reset();
        cancelFitbitSignIn();
        platform::Log::clearSecrets();
        platform::ui::FontManager::reset();
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }

    // Everything the Health store of the current home holds, one line per object.
    std::vector<std::string> storeContents() {
        std::vector<std::string> out;
        auto health = HealthKitAPI::sharedInstance();
        for (const auto& type : health->dataTypesToWrite()) {
            platform::Semaphore answered;
            health->healthStore()->querySamples(
                type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                    // Each object's own id aside: what it holds, when.
                    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
                    for (const auto& s : samples)
                        if (s) out.push_back(type.identifier() + " " + std::regex_replace(s->description(), uuid, "-"));
                    answered.signal();
                });
            EXPECT_TRUE(answered.waitFor(60));
        }
        HealthKitAPI::resetSharedInstance();
        std::sort(out.begin(), out.end());
        return out;
    }

    struct Row {
        std::string lastSync;
        long written = -1;
        long inStore = -1;
        std::string note;
    };
    // The summary's rows by field name.
    static std::map<std::string, Row> summary(const std::string& text) {
        std::map<std::string, Row> rows;
        // A field whose samples another row counts shows "-" in both counts (read as -1).
        static const std::regex row(
            R"(^(\S+(?: \S+)*?)\s+(\d{4}-\d\d-\d\d|-|not reached)\s+(-?\d+|-)\s+(\d+|-)(.*)$)");
        auto number = [](const std::string& text) { return text == "-" ? -1L : std::stol(text); };
        std::istringstream in(text.substr(std::min(text.size(), text.find("\nField "))));
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_match(line, m, row)) rows[m[1]] = {m[2], number(m[3]), number(m[4]), m[5]};
        }
        return rows;
    }

    static std::string lastLines(const std::string& text, int n) {
        auto pos = text.size();
        for (int i = 0; i <= n && pos != std::string::npos && pos > 0; ++i) pos = text.rfind('\n', pos - 1);
        return pos == std::string::npos ? text : text.substr(pos + 1);
    }

    std::map<std::string, std::string> homes_;
    double started_ = 0; // seconds since 1970 when the test began

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

} // namespace derazidiro::testing
