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

#include <chrono>
#include <filesystem>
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
        auto run = runProgram({"fetch", "--home", home_},
                              {"DERAZIDIRO_FITBIT_API_BASE=" + sim_->baseUrl(),
                               "DERAZIDIRO_REMOTECONFIG_URL=file://" + home_ + "/no-remote-config.json",
                               // Outward channels go to a loopback port where nothing listens.
                               "DERAZIDIRO_TRACKING_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_COGNITO_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_DYNAMODB_ENDPOINT=http://127.0.0.1:9",
                               "DERAZIDIRO_ATTRIBUTION_ENDPOINT=http://127.0.0.1:9"},
                              log);
        if (run.status != 0) run.output += "\n(stderr in " + log + ")";
        return run;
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

    // The run just ended: the next wake-up within the hour does nothing.
    const auto second = fetch();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output, "no data\n");
}

TEST_F(FetchCommandTest, ARunThatCannotReachFitbitFailsWithStatusOne) {
    leaveSignedIn();
    sim_->stop();
    const auto run = fetch();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), "failed\n");
}

} // namespace
} // namespace derazidiro
