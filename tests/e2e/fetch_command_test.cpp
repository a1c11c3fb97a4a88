// `derazidiro fetch` as a timer runs it: its own process on a home folder the app left signed
// in, printing one line and answering with its exit status.
#include "app/ApplicationMain.h"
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
#include <sqlite3.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "RunningProgram.h"
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"
#include "SyncedBefore.h"
#include "tests/core/TestDates.h"

namespace derazidiro {
namespace {

struct ProgramRun {
    int status = -1; // exit status; -1 when it had to be killed or did not start
    std::string output;
};

// Runs the program with extra environment entries in the folder of its log file, `input` on its
// standard input (which then ends once `whileRunning` returned); its standard error goes to that
// log file. Killed after `bound` seconds, so a hang fails the test instead of stalling it.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                      const std::string& errorFile, double bound = 300, const std::string& input = "",
                      const std::function<void()>& whileRunning = {}) {
    testing_support::Program program(args, environment, errorFile);
    program.send(input);
    if (whileRunning) whileRunning();
    ProgramRun run;
    run.status = program.end(bound);
    run.output = program.printed();
    return run;
}

class FetchCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("e2e-fetch");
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

    // What the app leaves behind after a person signed in, allowed Health, switched auto-sync
    // on and synced Steps three days ago, the last sync two hours back.
    void leaveSignedIn(bool syncedBefore = true) {
        auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(sim_->issueToken(), "Bearer");
        ASSERT_TRUE(platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier));
        platform::health::HealthStore::setAuthorizationAnswer(platform::health::AuthorizationAnswer::Allow);
        bool granted = false;
        HealthKitAPI::sharedInstance()->requestAccessWithCompletion([&](bool, platform::ErrorRef) { granted = true; });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return granted; }, 60));
        if (syncedBefore) markSyncedBefore(7200);
        forgetProcessState();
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

// Resting Heart Rate far behind, on a home with years of data: its windows cross 29 February,
// each goes to the Web API in a range it answers, and a few wake-ups bring it to today.
TEST_F(FetchCommandTest, AFieldFarBehindComesToTodayWithinThreeRuns) {
    sim_->stop();
    fitbitsim::Options options;
    options.days = 1500;
    options.rateLimit = false;
    sim_ = std::make_unique<fitbitsim::Server>(options);
    ASSERT_TRUE(sim_->start());
    leaveSignedIn();
    {
        auto engine = SyncManager::sharedInstance();
        {
            std::lock_guard lock(fieldTableMutex());
            auto heart = engine->fields().at(fieldname::kRestingHeartRate);
            heart->setEnabled(true);
            heart->setLastSyncDate(testdates::local(2023, 11, 6));
        }
        engine->saveFields();
        forgetProcessState();
    }
    const auto& calendar = platform::Calendar::current();
    // The days the store holds a resting rate of, read back from the program's store.
    auto heartDays = [&] {
        std::set<std::string> days;
        platform::DateFormatter day("yyyy-MM-dd");
        auto type = platform::health::ObjectType::forIdentifier(healthtype::kRestingHeartRate);
        platform::Semaphore done;
        HealthKitAPI::sharedInstance()->healthStore()->querySamples(
            *type, std::nullopt, [&](std::vector<platform::health::HealthObjectRef> samples, platform::ErrorRef) {
                for (const auto& s : samples) days.insert(day.stringFromDate(s->startDate()));
                done.signal();
            });
        EXPECT_TRUE(done.waitFor(60));
        forgetProcessState();
        return days;
    };
    const std::string today = platform::DateFormatter("yyyy-MM-dd").stringFromDate(platform::Clock::now());
    std::string said;
    for (int run = 0; run < 3 && !heartDays().count(today); ++run) {
        markSyncedBefore(7200); // the next wake-up is due
        const auto fetched = fetch();
        EXPECT_EQ(fetched.status, 0) << fetched.output;
        said += fetched.output;
    }
    // Every day from a week before the field's last sync up to today.
    const auto days = heartDays();
    for (auto d = testdates::local(2023, 10, 30); !(platform::Clock::now() < d); d = calendar.dateByAddingDays(1, d))
        ASSERT_TRUE(days.count(platform::DateFormatter("yyyy-MM-dd").stringFromDate(d))) << d.description() << "\n" << said;
    EXPECT_EQ(said.find("HTTP 400"), std::string::npos) << said;
}

// The Web API answers 503 to every data request, with Steps and both sleep fields on: the run
// wrote nothing, so it failed, and its line names every field. With Water written beside them
// the run brought new data, and the line still names them all.
TEST_F(FetchCommandTest, ARunThatWroteNothingFailedAndNamesEveryFailedField) {
    fitbitsim::Fault unavailable;
    unavailable.status = 503;
    sim_->setFault("/1/user/-/activities/steps", unavailable);
    sim_->setFault("/1.2/user/-/sleep", unavailable);
    sim_->setFault("/1/user/-/activities/floors", unavailable);
    struct Case {
        bool water;
        int status;
        std::string line;
    } cases[] = {
        {false, 1, "failed: Steps, Sleep Analysis, Sleep Stages, Flights Climbed: Fitbit answered HTTP 503\n"},
        {true, 0,
         "new data: some fields failed: Steps, Sleep Analysis, Sleep Stages, Flights Climbed: Fitbit answered HTTP 503\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        leaveSignedIn();
        {
            auto engine = SyncManager::sharedInstance();
            {
                std::lock_guard lock(fieldTableMutex());
                engine->fields().at(fieldname::kSleepStages)->setEnabled(true);
                engine->fields().at(fieldname::kSleepAnalysis)->setEnabled(true);
                engine->fields().at(fieldname::kFlightsClimbed)->setEnabled(true);
                engine->fields().at(fieldname::kWater)->setEnabled(c.water);
            }
            engine->saveFields();
            forgetProcessState();
        }
        const auto run = fetch();
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), c.line);
    }
}

// Every field on: a fetch writes them all; when the next one is due it reads the same days
// again, finds them as Health holds them and leaves every row as it was. Then Fitbit answers
// the re-read water days with 0: Health holds no water of this app for them any more.
TEST_F(FetchCommandTest, UnchangedDaysAreLeftAsTheyAreAndDaysEmptiedOnFitbitAreEmptiedInHealth) {
    leaveSignedIn();
    {
        auto engine = SyncManager::sharedInstance();
        {
            std::lock_guard lock(fieldTableMutex());
            for (const auto& [name, record] : engine->fields()) record->setEnabled(true);
        }
        engine->saveFields();
        forgetProcessState();
    }
    const std::string store = home_ + "/Health/health.sqlite";
    // Every row with its save time, and the days of this app's water samples.
    auto rows = [&] {
        std::set<std::string> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_exec(
            db, "SELECT uuid || ' ' || type || ' ' || printf('%.6f', saved_at) FROM samples", [](void* to, int, char** v, char**) {
                static_cast<std::set<std::string>*>(to)->insert(v[0] ? v[0] : "");
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    };
    auto waterDays = [&] {
        std::set<std::string> days;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_exec(
            db, "SELECT date(start_date, 'unixepoch', 'localtime') FROM samples WHERE type = 'HKQuantityTypeIdentifierDietaryWater' "
                "AND source_bundle = 'derazidiro'",
            [](void* to, int, char** v, char**) {
                static_cast<std::set<std::string>*>(to)->insert(v[0] ? v[0] : "");
                return 0;
            },
            &days, nullptr);
        sqlite3_close(db);
        return days;
    };

    const auto first = fetch();
    EXPECT_EQ(first.output, "new data\n");
    const auto written = rows();
    ASSERT_GT(written.size(), 100u);

    markSyncedBefore(7200);
    const auto again = fetch();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output, "no data: nothing new on Fitbit\n");
    EXPECT_EQ(rows(), written) << "a day read again unchanged keeps its row and its save time";

    // The water log of every day the next fetch reads again is gone on Fitbit.
    const auto before = waterDays();
    ASSERT_FALSE(before.empty());
    std::string zeros = R"({"foods-log-water":[)";
    for (const auto& day : before) zeros += R"({"dateTime":")" + day + R"(","value":"0"},)";
    zeros.back() = ']';
    zeros += "}";
    fitbitsim::Fault emptied;
    emptied.body = fitbitsim::Fault::Body::Custom;
    emptied.customBody = zeros;
    sim_->setFault("/1/user/-/foods/log/water", emptied);
    markSyncedBefore(7200);
    const auto third = fetch();
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(third.output, "new data\n");
    EXPECT_TRUE(waterDays().empty()) << "water is left on days Fitbit holds none of";
}

// Another program holds the settings' lock and keeps it: the fetch does not wait for it without
// end, and its line names the settings file and why it could not be kept.
TEST_F(FetchCommandTest, ASettingsLockAnotherProgramKeepsIsNamedNotWaitedFor) {
    leaveSignedIn();
    const std::string folder = home_ + "/Library/Preferences";
    // Without a fork of its own, so that the lock goes with the process.
    testing_support::BackgroundProgram holder("/usr/bin/flock", {"--no-fork", folder, "sleep", "600"});
    ASSERT_TRUE(holder.started());
    // Held once a write of this process cannot take it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) ::close(fd);
            return held;
        },
        60));
    const auto run = fetch();
    EXPECT_NE(run.output.find(folder + "/derazidiro.json is locked by another program"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\n"), run.output.size() - 1) << "one line\n" << run.output;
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

// What start-up found wrong with the files the app keeps is on the timer's one line: a
// settings file or a keychain set aside as damaged, a keychain that cannot be used.
TEST_F(FetchCommandTest, ADamagedSettingsFileOrAnUnusableKeychainIsOnTheLine) {
    struct Case {
        std::string damaged; // made into a folder when it ends in "/", else written with "{cut"
        int status;
        std::string begins;
        std::string ends;
    };
    const std::string keychain = home_ + "/Library/Keychains/keychain.json";
    const Case cases[] = {
        {home_ + "/Library/Preferences/derazidiro.json", 0,
         "no data: Auto Sync is off (the settings file was damaged and set aside as " + home_ +
             "/Library/Preferences/derazidiro.json.corrupt-",
         ")\n"},
        {keychain, 1, "failed: not signed in to Fitbit (the keychain file could not be read and was set aside as " +
                          keychain + ".corrupt-",
         ")\n"},
        {keychain + "/", 1, "failed: not signed in to Fitbit (the sign-in cannot be read or kept: " + keychain +
                                " is a folder, not a file)\n", ""},
        // Nothing switched on survives a launch: the line says why Auto Sync reads as off.
        {home_ + "/Library/Preferences/derazidiro.json/", 0,
         "no data: Auto Sync is off (the settings cannot be read or kept: " + home_ +
             "/Library/Preferences/derazidiro.json is a folder, not a file)\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        leaveSignedIn();
        if (c.damaged.back() == '/') {
            const std::string folder = c.damaged.substr(0, c.damaged.size() - 1);
            std::filesystem::remove_all(folder);
            ASSERT_TRUE(std::filesystem::create_directories(folder));
        } else {
            ASSERT_TRUE(platform::writeFileAtomically(c.damaged, "{cut", 0600));
        }
        const auto run = fetch();
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string line = run.output.substr(0, run.output.find('\n') + 1);
        EXPECT_EQ(line.rfind(c.begins, 0), 0u) << line;
        EXPECT_TRUE(line.size() >= c.ends.size() && line.compare(line.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << line;
        std::filesystem::remove_all(keychain);
    }
}

// A keychain that cannot be used is on the line whatever the outcome, as it is on a failed one.
TEST_F(FetchCommandTest, NoDataLinesCarryTheKeychainsReason) {
    const std::string keychain = home_ + "/Library/Keychains/keychain.json";
    struct Case {
        bool autoSync;
        double secondsAgo;
        std::string line; // a regular expression
    };
    const std::string note = " \\(the sign-in cannot be read or kept: " + keychain + " is a folder, not a file\\)\n";
    const Case cases[] = {
        {false, 7200, "no data: Auto Sync is off" + note},
        {true, 10 * 60, "no data: synced [0-9]+ minutes ago" + note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        leaveSignedIn();
        testing_support::leaveSyncedBefore(c.autoSync, c.secondsAgo);
        forgetProcessState();
        std::filesystem::remove_all(keychain);
        ASSERT_TRUE(std::filesystem::create_directories(keychain));
        const auto run = fetch();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(std::regex_match(run.output, std::regex(c.line))) << run.output;
        std::filesystem::remove_all(keychain);
    }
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
        conf << "# a person's settings\nbackground.fetch_timout = 60\nbackground.fetch_timeout = soon\n"
                "fitbit.api.timeout = -5\nbackground.fetch_interval\n= 600\nfetch every hour\n";
    }
    const std::string errors = home_ + "/fetch-stderr.txt";
    const auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), errors);
    EXPECT_EQ(run.status, 0) << run.output;
    // Each says what it wants, and a line that holds no setting is told as well as a wrong one.
    const std::vector<std::string> warnings{
        "warning: derazidiro.conf: unknown setting \"background.fetch_timout\" (ignored)",
        "warning: derazidiro.conf: \"background.fetch_timeout\" = \"soon\" is not valid: it wants a positive whole number",
        "warning: derazidiro.conf: \"fitbit.api.timeout\" = \"-5\" is not valid: it wants a positive whole number",
        "warning: derazidiro.conf: \"background.fetch_interval\" has no \"= value\" (ignored)",
        "warning: derazidiro.conf: \"= 600\" has no setting before the \"=\" (ignored)",
        "warning: derazidiro.conf: \"fetch every hour\" is not a \"key = value\" line (ignored)",
    };
    std::string expected;
    for (const auto& line : warnings) expected += line + "\n";
    EXPECT_EQ(readText(errors), expected);
    const std::string log = readText(home_ + "/Documents/yourFile.txt");
    for (const auto& line : warnings) EXPECT_NE(log.find("] " + line + "\n"), std::string::npos) << line << "\n" << log;
}

// A command line the program cannot take, or a home folder it cannot keep anything in, is
// refused on one line with status 2, and nothing runs: neither on the folder it was given nor on
// the default home, which a forgotten folder after --home would otherwise pick. `fetch` also
// refuses a home that does not exist: a timer's fetch makes no empty home that answers no data
// for ever.
TEST_F(FetchCommandTest, CommandLinesAndHomesItCannotTakeAreRefusedOnOneLineAndNothingRuns) {
    const std::string user = home_ + "/user"; // the runs' HOME: the default home lies under it
    const std::string kept = home_ + "/kept"; // a folder given as it should be
    const std::string file = home_ + "/a-file";
    std::ofstream(file) << "not a folder\n";
    const std::string missing = home_ + "/not-there";
    const std::string noFolder = "--home wants a folder: --home DIR";
    const auto unusable = [](const std::string& who, const std::string& home) {
        return who + ": the home folder " + home + " cannot be used: ";
    };
    struct Case {
        std::vector<std::string> args;
        std::string line; // before " (derazidiro --help shows the usage)"; or how it starts
        bool whole;
    } cases[] = {
        {{"fetch", "--home", missing}, unusable("derazidiro fetch", missing), false},
        {{"fetch", "--home", file + "/sub"}, unusable("derazidiro fetch", file + "/sub"), false},
        {{"fetch", "--home", file}, unusable("derazidiro fetch", file), false},
        {{"--home", file + "/sub"}, unusable("derazidiro", file + "/sub"), false},
        {{"demo", "--home", file}, unusable("derazidiro demo", file), false},
        {{"--home"}, "derazidiro: " + noFolder, true},
        {{"--home="}, "derazidiro: " + noFolder, true},
        {{"demo", "--home"}, "derazidiro: " + noFolder, true},
        {{"fetch", "--home"}, "derazidiro: " + noFolder, true},
        {{"fetch", "--home="}, "derazidiro: " + noFolder, true},
        {{"--home", "--help"},
         "derazidiro: --home wants a folder, not \"--help\" (write \"./--help\" for a folder of that name)", true},
        {{"--home", kept, "demo", "--home", kept + "2"},
         "derazidiro: --home is given twice: \"" + kept + "\" and \"" + kept + "2\"", true},
        {{"bogus"}, "derazidiro: unknown command \"bogus\"", true},
        {{""}, "derazidiro: an empty argument (\"\") is no command", true},
        {{"--hom", kept}, "derazidiro: unknown option \"--hom\"", true},
        {{"fetch", "--bogus", "--home", kept}, "derazidiro fetch: unknown option \"--bogus\"", true},
        {{"fetch", "--verbose", "--home", home_}, "derazidiro fetch: unknown option \"--verbose\"", true},
        {{"fetch", "now", "--home", kept}, "derazidiro fetch: unexpected argument \"now\"", true},
        {{"demo", "--dyas", "30", "--home", kept}, "derazidiro demo: unknown option \"--dyas\"", true},
        {{"demo", "--home", kept, "--days"}, "derazidiro demo: --days wants a number of days from 1 to 7320", true},
    };
    std::vector<std::string> environment = fetchEnvironment();
    environment.insert(environment.end(), {"HOME=" + user, "XDG_DATA_HOME=", "DERAZIDIRO_HOME="});
    for (const auto& c : cases) {
        const std::string errors = home_ + "/refusal.txt";
        const auto run = runProgram(c.args, environment, errors, 60);
        const std::string said = readText(errors);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "") << "nothing ran";
        if (c.whole) {
            EXPECT_EQ(said, c.line + " (derazidiro --help shows the usage)\n");
        } else {
            EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a timer's fetch made a home";
    EXPECT_FALSE(std::filesystem::exists(user)) << "no command ran on the default home";
    EXPECT_FALSE(std::filesystem::exists(kept)) << "nor on the folder a wrong command line gave";
    EXPECT_FALSE(std::filesystem::exists(home_ + "/--help"));
    EXPECT_TRUE(sim_->requests().empty());
}

// A script that ends right after "tap Sync": the sync runs to its end and the screen it ended on
// is shown; a sync that waits for the Fitbit app cannot end without the person, and one line
// says so, with status 1.
TEST_F(FetchCommandTest, InputThatEndsDuringASyncLetsItEndOrSaysWhyItCannot) {
    struct Case {
        const char* name;
        bool syncedBefore;
        const char* installedApps; // "fitbit": One-Click Sync opens it and waits for the app's return
        int status;
        const char* shown; // in what the program printed
        bool synced;
    } cases[] = {
        {"a later sync", true, "", 0, "alert \"Sync Completed\"", true},
        {"a first sync, under its alert", false, "", 0, "alert \"First Sync\"", true},
        {"a sync waiting for the Fitbit app", true, "fitbit", 1, kInputEndedInOneClickWait, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = home_ + "/" + std::to_string(&c - cases);
        forgetProcessState();
        platform::Home::setPath(home);
        leaveSignedIn(c.syncedBefore);
        auto environment = fetchEnvironment();
        environment.push_back(std::string("DERAZIDIRO_INSTALLED_APPS=") + c.installedApps);
        const auto run = runProgram({"--home", home}, environment, home + "/stderr.txt", 300, "tap Sync\n");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        if (c.status != 0) EXPECT_EQ(run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1), c.shown + std::string("\n"));
        EXPECT_EQ(stepSamples() > 0, c.synced);
    }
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

// A run with nothing to do ends at once, while the remote configuration it fetched may still be
// on its way to the disk; the variable holds that write before its rename until the end has
// begun. The end waits for it: the file is whole and no temporary file stays. What writes
// killed long ago left goes when the run starts.
TEST_F(FetchCommandTest, ARunNeitherCutsAWriteNorKeepsWhatKilledWritesLeft) {
    leaveSignedIn();
    markSyncedBefore(12 * 60 + 30);
    const auto synced = SyncManager::sharedInstance()->lastSynced();
    ASSERT_TRUE(synced);
    forgetProcessState();
    std::ofstream(home_ + "/remote-config.json") << R"({"setupTimeout": 7})";
    const std::vector<std::string> killedLongAgo = {
        "Library/Keychains/keychain.json.tmp.k1Y2c3", "Library/RemoteConfig/activated.json.tmp.r1C2f3",
        "Library/vendor-identifier.tmp.v1N2d3", "Library/Analytics/outbox.jsonl.tmp.o1U2t3",
        "Library/Analytics/app-outbox.jsonl.tmp.a1P2p3", "Library/Preferences/derazidiro.json.tmp.d1E2f3"};
    for (const auto& name : killedLongAgo) {
        const std::filesystem::path path = home_ + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "{\"half\":";
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    auto environment = fetchEnvironment();
    environment.push_back("DERAZIDIRO_REMOTECONFIG_URL=file://" + home_ + "/remote-config.json");
    environment.push_back("DERAZIDIRO_TEST_HOLD_WRITE=activated.json");

    // The program looks at the clock somewhere within its run, which on a busy machine can take
    // longer than the half minute to the next whole minute.
    const auto minutesAgo = [&] { return static_cast<long>(platform::Clock::now().timeIntervalSinceDate(*synced) / 60); };
    const long before = minutesAgo();
    const auto run = runProgram({"fetch", "--home", home_}, environment, home_ + "/fetch-stderr.txt");
    const long after = minutesAgo();
    EXPECT_EQ(run.status, 0) << run.output;
    bool told = false;
    for (long m = before; m <= after; ++m) told = told || run.output == "no data: synced " + std::to_string(m) + " minutes ago\n";
    EXPECT_TRUE(told) << run.output;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    const auto kept = nlohmann::json::parse(readText(home_ + "/Library/RemoteConfig/activated.json"), nullptr, false);
    EXPECT_EQ(kept, (nlohmann::json{{"setupTimeout", "7"}}));
}

// The app's first-open marker is held before its rename (a write stalled on a slow disk) while
// a run on the same home sweeps what killed writes left: the held temporary file is no leftover
// however old it looks, and the app's write ends whole once the app ends.
TEST_F(FetchCommandTest, ARunLeavesTheTemporaryFileOfAWriteStillUnderWay) {
    const std::string analytics = home_ + "/Library/Analytics";
    const auto heldFile = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(analytics, ec))
            if (entry.path().filename().string().rfind("first_open.tmp.", 0) == 0) return entry.path().string();
        return std::string();
    };
    std::string held;
    auto environment = fetchEnvironment();
    environment.push_back("DERAZIDIRO_TEST_HOLD_WRITE=first_open");
    const auto app = runProgram({"--home", home_}, environment, home_ + "/app-stderr.txt", 300, "", [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((held = heldFile()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // another process's file
        if (held.empty()) return;
        std::filesystem::last_write_time(held, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        const auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), home_ + "/fetch-stderr.txt");
        EXPECT_EQ(run.output, "no data: Auto Sync is off\n");
        EXPECT_TRUE(std::filesystem::exists(held)) << "the sweep took a write under way";
    });
    ASSERT_FALSE(held.empty()) << "the app never began the held write: " << readText(home_ + "/app-stderr.txt");
    EXPECT_EQ(app.status, 0) << app.output;
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(analytics + "/first_open")) << "the write ended whole";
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

// The Health store itself cannot take the run's writes: the run fails with the store's reason on
// its one line, whatever else it read, and the next wake-up is not put off by it. A store that
// opens and reads but refuses every write (as on a full disk) fails once windows have run and
// moved the dates; the others fail as the store opens.
TEST_F(FetchCommandTest, AStoreThatCannotBeUsedFailsTheRunAndLeavesTheLastSync) {
    leaveSignedIn();
    {
        auto engine = SyncManager::sharedInstance();
        for (const auto& [name, record] : engine->fields()) record->setEnabled(true);
        engine->saveFields();
    }
    const auto lastSynced = SyncManager::sharedInstance()->lastSynced();
    ASSERT_TRUE(lastSynced);
    forgetProcessState();
    // The dates the next run reads: the settings file as the program left it.
    const auto stored = [&](const char* key) -> std::optional<double> {
        const auto settings = nlohmann::json::parse(readText(home_ + "/Library/Preferences/derazidiro.json"), nullptr, false);
        if (!settings.is_object() || !settings.contains(key) || !settings[key].contains("date")) return std::nullopt;
        return settings[key]["date"].get<double>();
    };
    const std::string store = platform::Home::health() + "/health.sqlite";
    ASSERT_TRUE(std::filesystem::exists(store));
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        const char* reason;
    } cases[] = {
        {"full",
         [&] {
             // SQLite's own words when the disk has no room left; any user, the superuser too.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db,
                                    "CREATE TRIGGER no_room_to_add BEFORE INSERT ON samples "
                                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                                    "CREATE TRIGGER no_room_to_change BEFORE DELETE ON samples "
                                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK)
                 << sqlite3_errmsg(db);
             sqlite3_close(db);
         },
         "database or disk is full"},
        {"read-only", [&] { std::filesystem::permissions(store, std::filesystem::perms::owner_read); },
         "the file is read-only"},
        {"damaged",
         [&] {
             std::filesystem::permissions(store, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
             std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
             for (int i = 0; i < 100; ++i) file.put(static_cast<char>((i * 37 + 11) % 256));
         },
         "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        const auto run = runProgram({"fetch", "--home", home_}, fetchEnvironment(), home_ + "/fetch-stderr.txt");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, std::string("failed: The health database is not accessible: ") + c.reason + "\n");
        ASSERT_TRUE(stored(kLastSyncedKey));
        EXPECT_NEAR(*stored(kLastSyncedKey), lastSynced->timeIntervalSince1970(), 0.001);
        EXPECT_FALSE(stored(kFirstSyncedKey));
    }
}

// The app is open when a timer's fetch starts, and a switch is turned in the app while the
// fetch is under way, then another once it has ended: the switches stay as the person set them
// through the fetch's later saves, and the dates the fetch moved stay moved through the app's,
// though each program read the file before the other wrote it.
TEST_F(FetchCommandTest, TheAppAndATimersFetchKeepEachOthersChanges) {
    leaveSignedIn();
    {
        auto engine = SyncManager::sharedInstance();
        std::lock_guard lock(fieldTableMutex());
        const auto stepsSynced = engine->fields().at(fieldname::kSteps)->lastSyncDate();
        for (const char* name : {fieldname::kWater, fieldname::kWorkouts}) {
            engine->fields().at(name)->setEnabled(true);
            engine->fields().at(name)->setLastSyncDate(stepsSynced);
        }
        engine->saveFields();
    }
    forgetProcessState();
    const double syncedBefore = lastSynced();
    const double workoutsBefore = lastSyncDate(fieldname::kWorkouts);
    ASSERT_GT(syncedBefore, 0);
    ASSERT_GT(workoutsBefore, 0);
    // Steps' answer waits: the fetch stays under way with its other fields' windows ended.
    fitbitsim::Fault held;
    held.hold = true;
    sim_->setFault("/1/user/-/activities/steps", held);

    testing_support::Program app({"--home", home_}, fetchEnvironment(), home_ + "/app-stderr.txt");
    ASSERT_TRUE(app.waitFor("tab \"Fields\"", 120)) << app.printed();
    app.type("tab Fields");
    ASSERT_TRUE(app.waitFor("switch \"Water\" [on]", 60)) << app.printed();
    const std::string workoutsShownBefore = rowText(app.printedSinceTyped(), "Workouts");

    testing_support::Program fetch({"fetch", "--home", home_}, fetchEnvironment(), home_ + "/fetch-stderr.txt");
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
