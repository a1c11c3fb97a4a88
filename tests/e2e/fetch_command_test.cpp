// `derazidiro fetch` as a timer runs it: its own process on a home folder the app left signed
// in, printing one line and answering with its exit status.
#include "core/HealthKitAPI.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "RemoveTree.h"
#include "SyncedBefore.h"

namespace derazidiro {
namespace {

struct ProgramRun {
    int status = -1; // exit status; -1 when it had to be killed or did not start
    std::string output;
};

// Runs the program with extra environment entries; its standard error goes to the log file
// beside it. Killed after `bound` seconds, so a hang fails the test instead of stalling it.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                      const std::string& errorFile, double bound = 300) {
    ProgramRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (FILE* err = std::fopen(errorFile.c_str(), "w")) ::dup2(fileno(err), STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv{const_cast<char*>(DERAZIDIRO_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DERAZIDIRO_PROGRAM, argv.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

class FetchCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/e2e-fetch-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        platform::Home::setPath(home_);
        platform::RunLoop::main();
        fitbitsim::Options options;
        options.days = 20;
        options.rateLimit = false;
        sim_ = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim_->start());
    }
    void TearDown() override {
        forgetProcessState();
        platform::health::HealthStore::setAuthorizationAnswer(std::nullopt);
        sim_->stop();
        platform::Home::reset();
        ::testing_support::removeTree(home_);
    }

    // What the app leaves behind after a person signed in, allowed Health, switched auto-sync
    // on and synced Steps three days ago, the last sync two hours back.
    void leaveSignedIn() {
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim_->issueToken(), "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        bool granted = false;
        HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef) { granted = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return granted; }, 60));
        markSyncedBefore(7200);
    }

    void markSyncedBefore(double secondsAgo) {
        testing_support::leaveSyncedBefore(true, secondsAgo);
        forgetProcessState();
    }

    // Everything this process holds of the home folder goes, so the program's writes are read
    // back from the files.
    void forgetProcessState() {
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }

    ProgramRun fetch() {
        const std::string log = home_ + "/fetch-stderr.txt";
        auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), log);
        if (run.status != 0) run.output += "\n(stderr in " + log + ")";
        return run;
    }

    std::vector<std::string> fetchEnvironment() const {
        return
                              {"DERAZIDIRO_FITBIT_API_BASE=" + sim_->baseUrl(),
                               "DERAZIDIRO_REMOTECONFIG_URL=file://" + home_ + "/no-remote-config.json",
                               // Outward channels go to a loopback port where nothing listens.
                               "DERAZIDIRO_TRACKING_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_COGNITO_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_DYNAMODB_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_ATTRIBUTION_ENDPOINT=http://127.0.0.1:9"};
    }

    std::string readText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::size_t stepSamples() {
        auto type = platform::health::ObjectType::forIdentifier(healthtype::kStepCount);
        std::size_t count = 0;
        platform::Semaphore done;
        HealthKitAPI::sharedInstance()->healthStore()->querySamples(
            *type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                count = samples.size();
                done.signal();
            });
        EXPECT_TRUE(done.waitFor(60));
        forgetProcessState();
        return count;
    }

    std::string home_;
    std::unique_ptr<fitbitsim::Server> sim_;
};

TEST_F(FetchCommandTest, ATimerRunWritesNewDaysThenFindsNothingToDo) {
    leaveSignedIn();

    const auto first = fetch();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output, "new data\n");
    EXPECT_GE(stepSamples(), 10u) << "ten days from a week before the field's last sync";
    bool asked = false;
    for (const auto& r : sim_->requests()) asked = asked || r.path.rfind("/1/user/-/activities/steps", 0) == 0;
    EXPECT_TRUE(asked);

    // The run just ended: the next wake-up within the hour does nothing, and says so.
    const auto second = fetch();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output, "no data: synced less than a minute ago\n");
}

TEST_F(FetchCommandTest, NoDataSaysWhyOnTheSameLine) {
    leaveSignedIn();
    struct Case {
        bool autoSync;
        double secondsAgo;
        const char* expected; // "%ld": the whole minutes since the last sync when the program looked
    } cases[] = {
        {false, 7200, "no data: Auto Sync is off\n"},
        {true, 12 * 60 + 30, "no data: synced %ld minutes ago\n"},
    };
    for (const auto& c : cases) {
        testing_support::leaveSyncedBefore(c.autoSync, c.secondsAgo);
        const auto synced = SyncManager::sharedInstance()->lastSynced();
        ASSERT_TRUE(synced);
        forgetProcessState();
        // The program looks at the clock somewhere within its run, which on a busy machine
        // can take longer than the half minute to the next whole minute.
        const auto minutesAgo = [&] { return static_cast<long>(platform::Clock::now().timeIntervalSinceDate(*synced) / 60); };
        const long before = minutesAgo();
        const auto run = fetch();
        const long after = minutesAgo();
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<std::string> expected;
        for (long m = before; m <= after; ++m) {
            std::string text = c.expected;
            if (const auto at = text.find("%ld"); at != std::string::npos) text.replace(at, 3, std::to_string(m));
            expected.push_back(text);
        }
        EXPECT_NE(std::find(expected.begin(), expected.end(), run.output), expected.end()) << run.output;
    }
    EXPECT_TRUE(sim_->requests().empty()) << "a wake-up that is not due asks Fitbit nothing";
}

TEST_F(FetchCommandTest, WhatTheStandInsSayGoesToTheLogNotToStandardError) {
    leaveSignedIn();
    const std::string errors = home_ + "/fetch-stderr.txt";
    const auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), errors);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readText(errors), "") << "a timer mails whatever reaches standard error";
    EXPECT_NE(readText(home_ + "/Documents/yourFile.txt").find("[SocialSDK] didFinishLaunchingWithOptions"), std::string::npos);
}

TEST_F(FetchCommandTest, AMisspeltSettingIsNamedOnStandardErrorAndInTheLog) {
    leaveSignedIn();
    {
        std::ofstream conf(home_ + "/derazidiro.conf");
        conf << "# a person's settings\nbackground.fetch_timout = 60\nbackground.fetch_timeout = soon\n";
    }
    const std::string errors = home_ + "/fetch-stderr.txt";
    const auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), errors);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string expected = "warning: derazidiro.conf: unknown setting \"background.fetch_timout\" (ignored)\n"
                                 "warning: derazidiro.conf: \"background.fetch_timeout\" = \"soon\" is not valid: it "
                                 "wants a whole number\n";
    EXPECT_EQ(readText(errors), expected);
    const std::string log = readText(home_ + "/Documents/yourFile.txt");
    EXPECT_NE(log.find("] warning: derazidiro.conf: unknown setting \"background.fetch_timout\""), std::string::npos) << log;
    EXPECT_NE(log.find("] warning: derazidiro.conf: \"background.fetch_timeout\" = \"soon\""), std::string::npos) << log;
}

// Each command refuses, with one line and status 2, a home folder it cannot keep anything in;
// `fetch` also refuses one that does not exist, and options it does not know.
TEST_F(FetchCommandTest, UnusableHomesAndUnknownOptionsAreRefusedWithStatusTwo) {
    const std::string file = home_ + "/a-file";
    std::ofstream(file) << "not a folder\n";
    const std::string missing = home_ + "/not-there";
    struct Case {
        std::vector<std::string> args;
        const char* firstWords; // what the one line starts with
    } cases[] = {
        {{"fetch", "--home", missing}, "derazidiro fetch: the home folder "},
        {{"fetch", "--home", file + "/sub"}, "derazidiro fetch: the home folder "},
        {{"fetch", "--home", file}, "derazidiro fetch: the home folder "},
        {{"fetch", "--verbose", "--home", home_}, "derazidiro fetch: unknown or incomplete option \"--verbose\""},
        {{"fetch", "--home"}, "derazidiro fetch: unknown or incomplete option \"--home\""},
        {{"--home", file + "/sub"}, "derazidiro: the home folder "},
        {{"demo", "--home", file}, "derazidiro demo: the home folder "},
    };
    for (const auto& c : cases) {
        const std::string errors = home_ + "/refusal.txt";
        const auto run = runProgram(c.args, fetchEnvironment(), errors, 60);
        const std::string said = readText(errors);
        SCOPED_TRACE(said);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "") << "nothing ran";
        EXPECT_EQ(said.rfind(c.firstWords, 0), 0u);
        EXPECT_NE(said.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a timer's fetch makes no empty home that answers no data for ever";
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(FetchCommandTest, AHomeUnderAReadOnlyFolderIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes in read-only folders";
    const std::string locked = home_ + "/locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string errors = home_ + "/refusal.txt";
    const auto run = runProgram({"--home", locked + "/home"}, fetchEnvironment(), errors, 60);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.status, 2) << readText(errors);
    EXPECT_EQ(readText(errors).rfind("derazidiro: the home folder " + locked + "/home cannot be used: it cannot be made", 0), 0u);
}

TEST_F(FetchCommandTest, ARunThatCannotReachFitbitFailsWithStatusOne) {
    leaveSignedIn();
    sim_->stop();
    const auto run = fetch();
    EXPECT_EQ(run.status, 1) << run.output;
    // The line says why, so a timer's log tells a dead network from a refused sign-in.
    const std::string line = run.output.substr(0, run.output.find('\n'));
    EXPECT_EQ(line.rfind("failed: could not load the Fitbit profile: ", 0), 0u) << line;
}

} // namespace
} // namespace derazidiro
