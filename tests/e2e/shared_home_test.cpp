// The app open in a terminal and a timer's `derazidiro fetch` on the same home folder, each its
// own process: what one program changes in the settings file, the other's later writes keep.
#include "core/FieldState.h"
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
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"

namespace derazidiro {
namespace {

// The program in a process of its own, typed to line by line on its standard input; what it
// prints is collected as it comes. Everything the child needs is made before the fork: between
// fork and exec it only moves descriptors, changes folder and calls exec.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& errorFile)
        : image_(DERAZIDIRO_PROGRAM, args, environment) {
        // A folder the program makes by mistake lands in the test's home, not the build tree.
        const std::string folder = errorFile.substr(0, errorFile.find_last_of('/'));
        const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Its input is a socket: a line typed after it ended fails the test (MSG_NOSIGNAL)
        // without a signal, and this process's signal handling stays as it is.
        int in[2], out[2];
        if (error < 0) return;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ::close(error);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(error, STDERR_FILENO);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            image_.exec();
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(error);
        input_ = in[1];
        output_ = out[0];
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        end(60);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Types a line; what the program answers to it is looked for from here on.
    void type(const std::string& line) {
        readWhatCame(0);
        from_ = printed_.size();
        const std::string text = line + "\n";
        for (std::size_t written = 0; written < text.size() && input_ >= 0;) {
            const ssize_t n = ::send(input_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }

    // Until what the program printed since the last line typed shows the text (it stays
    // printed), at most `bound` seconds.
    bool waitFor(const std::string& text, double bound) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        while (printed_.find(text, from_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readWhatCame(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Ends its input and waits for it to end (killed after `bound` seconds); its exit status,
    // -1 when it had to be killed or did not start.
    int end(double bound) {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        while (output_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            readWhatCame(static_cast<int>(left.count()));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& printed() const { return printed_; }
    std::string printedSinceTyped() const { return printed_.substr(from_); }

private:
    // Reads what the program printed, waiting at most that long for it; false once it ended.
    bool readWhatCame(int milliseconds) {
        if (output_ < 0) return false;
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            return false;
        }
        printed_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    const testing_support::ExecImage image_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string printed_;
    std::size_t from_ = 0;
};

class SharedHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("e2e-shared-home");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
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

    // What the app leaves after a person signed in, allowed Health, switched Auto Sync and a few
    // fields on and synced them three days ago, the last sync two hours back.
    void leaveSignedIn(const std::vector<std::string>& fields) {
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim_->issueToken(), "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        bool granted = false;
        HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef) { granted = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return granted; }, 60));
        auto engine = SyncManager::sharedInstance();
        UserDefaults().changeAutoSyncTo(true);
        engine->saveLastSynced(platform::Clock::now().dateByAddingTimeInterval(-7200));
        {
            std::lock_guard lock(fieldTableMutex());
            const auto threeDaysAgo = platform::Calendar::current().dateByAddingDays(-3, platform::Clock::now());
            for (const auto& name : fields) {
                engine->fields().at(name)->setEnabled(true);
                engine->fields().at(name)->setLastSyncDate(threeDaysAgo);
            }
        }
        engine->saveFields();
        forgetProcessState();
    }

    // Everything this process holds of the home folder goes: the programs' writes are read
    // back from the file.
    void forgetProcessState() {
        SyncManager::resetSharedInstance();
        HealthKitAPI::resetSharedInstance();
        platform::DefaultsStore::resetStandard();
    }

    std::vector<std::string> environment() const {
        return {"DERAZIDIRO_FITBIT_API_BASE=" + sim_->baseUrl(),
                "DERAZIDIRO_REMOTECONFIG_URL=file://" + home_ + "/no-remote-config.json",
                // Outward channels go to a loopback port where nothing listens.
                "DERAZIDIRO_TRACKING_ENDPOINT=http://127.0.0.1:9", "DERAZIDIRO_COGNITO_ENDPOINT=http://127.0.0.1:9",
                "DERAZIDIRO_DYNAMODB_ENDPOINT=http://127.0.0.1:9", "DERAZIDIRO_ATTRIBUTION_ENDPOINT=http://127.0.0.1:9"};
    }

    // The settings file as the next program reads it.
    nlohmann::json settings() const {
        return nlohmann::json::parse(platform::readFile(home_ + "/Library/Preferences/derazidiro.json").value_or("{}"),
                                     nullptr, false);
    }
    // A field's record as the file holds it now (a default one before the file holds it).
    FieldValues field(const std::string& name) const {
        platform::DefaultsStore store(home_ + "/Library/Preferences/derazidiro.json");
        const auto data = store.dataForKey(kFieldsKey);
        const auto table = data ? SyncManager::unarchiveFields(*data) : std::nullopt;
        if (!table || !table->count(name) || !table->at(name)) return {};
        return table->at(name)->values();
    }
    double lastSyncDate(const std::string& name) const {
        const auto date = field(name).lastSyncDate;
        return date ? date->timeIntervalSince1970() : 0;
    }
    double lastSynced() const { return settings().value(kLastSyncedKey, nlohmann::json::object()).value("date", 0.0); }

    // Until the settings file shows what is asked (what one program wrote stays there until the
    // other writes), at most `bound` seconds.
    static bool waitUntil(const std::function<bool()>& shows, double bound) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
        while (!shows()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // another process's file
        }
        return true;
    }

    // The line under a field's row on the Fields tab: its last sync.
    static std::string rowText(const std::string& screen, const std::string& field) {
        const auto row = screen.rfind("row \"" + field + "\"");
        if (row == std::string::npos) return {};
        const auto start = screen.find('\n', row) + 1;
        return screen.substr(start, screen.find('\n', start) - start);
    }

    std::string home_;
    std::unique_ptr<fitbitsim::Server> sim_;
};

// The app is open when a timer's fetch starts, and a switch is turned in the app while the
// fetch is under way, then another once it has ended: the switches stay as the person set them
// through the fetch's later saves, and the dates the fetch moved stay moved through the app's,
// though each program read the file before the other wrote it.
TEST_F(SharedHomeTest, TheAppAndATimersFetchKeepEachOthersChanges) {
    leaveSignedIn({fieldname::kSteps, fieldname::kWater, fieldname::kWorkouts});
    const double syncedBefore = lastSynced();
    const double workoutsBefore = lastSyncDate(fieldname::kWorkouts);
    ASSERT_GT(syncedBefore, 0);
    ASSERT_GT(workoutsBefore, 0);
    // Steps' answer waits: the fetch stays under way with its other fields' windows ended.
    fitbitsim::Fault held;
    held.hold = true;
    sim_->setFault("/1/user/-/activities/steps", held);

    Program app({"--home", home_}, environment(), home_ + "/app-stderr.txt");
    ASSERT_TRUE(app.waitFor("tab \"Fields\"", 120)) << app.printed();
    app.type("tab Fields");
    ASSERT_TRUE(app.waitFor("switch \"Water\" [on]", 60)) << app.printed();
    const std::string workoutsShownBefore = rowText(app.printedSinceTyped(), "Workouts");

    Program fetch({"fetch", "--home", home_}, environment(), home_ + "/fetch-stderr.txt");
    ASSERT_TRUE(waitUntil([&] { return lastSyncDate(fieldname::kWorkouts) > workoutsBefore; }, 120))
        << "the fetch never moved Workouts' date: " << settings().dump();
    app.type("switch Water off");
    ASSERT_TRUE(app.waitFor("switch \"Water\" [off]", 60)) << app.printedSinceTyped();
    ASSERT_TRUE(waitUntil([&] { return !field(fieldname::kWater).enabled; }, 60)) << settings().dump();
    EXPECT_GT(lastSyncDate(fieldname::kWorkouts), workoutsBefore) << "the app's switch put Workouts' date back";

    sim_->releaseHeld();
    EXPECT_EQ(fetch.end(300), 0) << fetch.printed();
    EXPECT_EQ(fetch.printed(), "new data\n");
    EXPECT_FALSE(field(fieldname::kWater).enabled) << "the fetch's saves switched Water on again";
    const double fetched = lastSynced();
    EXPECT_GT(fetched, syncedBefore + 3600) << settings().dump();
    EXPECT_GT(lastSyncDate(fieldname::kSteps), workoutsBefore) << settings().dump();
    const double workoutsFetched = lastSyncDate(fieldname::kWorkouts);

    // A switch once the fetch has ended keeps what the fetch wrote, and the Fields tab shows it.
    app.type("switch Distance on");
    ASSERT_TRUE(app.waitFor("switch \"Distance\" [on]", 60)) << app.printedSinceTyped();
    ASSERT_TRUE(waitUntil([&] { return field(fieldname::kDistance).enabled; }, 60)) << settings().dump();
    EXPECT_EQ(lastSynced(), fetched) << "the app's switch put the last sync back";
    EXPECT_EQ(lastSyncDate(fieldname::kWorkouts), workoutsFetched) << "the app's switch put Workouts' date back";
    EXPECT_FALSE(field(fieldname::kWater).enabled);
    app.type("tab Home");
    ASSERT_TRUE(app.waitFor("button \"Sync\"", 60)) << app.printedSinceTyped();
    app.type("tab Fields");
    ASSERT_TRUE(app.waitFor("row \"Workouts\"", 60)) << app.printedSinceTyped();
    ASSERT_TRUE(app.waitFor("switch \"Workouts\"", 60)) << app.printedSinceTyped();
    EXPECT_NE(rowText(app.printedSinceTyped(), "Workouts"), workoutsShownBefore) << app.printedSinceTyped();
    EXPECT_EQ(app.end(120), 0) << app.printed();

    // What the app's last write left is what the next program reads.
    EXPECT_FALSE(field(fieldname::kWater).enabled);
    EXPECT_TRUE(field(fieldname::kDistance).enabled);
    EXPECT_EQ(lastSynced(), fetched);
    EXPECT_EQ(lastSyncDate(fieldname::kWorkouts), workoutsFetched);
}

} // namespace
} // namespace derazidiro
