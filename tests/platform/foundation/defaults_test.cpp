/*
 * Tests a preferences store that keeps typed values in one JSON file, each value under a tag
 * naming its type. Each test gets its own temporary folder, made the home folder by the fixture,
 * and opens DefaultsStore objects on a file inside it. The tests show that a set reaches the file
 * right away, and that a read sees what another store or another program wrote. A write runs under
 * a lock on the folder and carries its own change onto what the file holds at that moment. A write
 * that fails is reported by lastWriteError and retried by synchronize. Damaged files are moved
 * aside, and damaged entries are dropped.
 */
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// An object value with no form the file can hold: Values wrapping it are used to check that such
// values are refused, even when nested.
class DescribedThing : public Describable {
public:
    std::string description() const override { return "thing"; }
};

// Each test starts with a fresh home and with the standard store reopened. The standard store's
// path comes from Home, so Home::setPath must come before resetStandard.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("defaults-test");
        // mkdtemp replaces the pattern's trailing characters in place, so it needs the writable
        // buffer that data() gives; an ASSERT in SetUp ends the test before it runs.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        Home::setPath(dir_);
        DefaultsStore::resetStandard();
    }
    void TearDown() override {
        // The standard store is reset before Home and before the folder goes, so that no store is
        // left pointing into the removed folder.
        DefaultsStore::resetStandard();
        Home::reset();
        fs::remove_all(dir_);
    }
    std::string file() const { return dir_ + "/prefs.json"; }
    std::string dir_;
};

// Every typed reader of a missing key gives none, false or zero. A synchronize with no pending
// write succeeds without creating the file.
TEST_F(DefaultsTest, AbsentKeysGiveDefaults) {
    DefaultsStore store(file());
    EXPECT_FALSE(store.objectForKey("x"));
    EXPECT_FALSE(store.boolForKey("x"));
    EXPECT_EQ(store.integerForKey("x"), 0);
    EXPECT_EQ(store.doubleForKey("x"), 0.0);
    EXPECT_FALSE(store.stringForKey("x"));
    EXPECT_FALSE(store.dateForKey("x"));
    EXPECT_FALSE(store.dataForKey("x"));
    EXPECT_FALSE(store.arrayForKey("x"));
    EXPECT_FALSE(store.dictionaryForKey("x"));
    EXPECT_TRUE(store.synchronize());
    EXPECT_FALSE(fs::exists(file())) << "reading and synchronizing must not create the file";
}

// Each value is written by one store and read back by a second store opened after the first is
// gone, so only what reached the file is compared.
TEST_F(DefaultsTest, EachTypeSurvivesAReloadWithItsType) {
    struct Case {
        const char* name;
        Value value;
    };
    // The cases sit at edges: both ends of the 64-bit range, the smallest subnormal double,
    // infinity, invalid UTF-8, an embedded NUL, a fractional date before 1970, and data of 0, 1
    // and 2 bytes, the lengths that give base64 its padded endings.
    const Case cases[] = {
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero int", Value(0)},
        {"one int", Value(1)},
        {"big int", Value(static_cast<long long>(INT64_MAX))},
        {"negative int", Value(static_cast<long long>(INT64_MIN))},
        {"whole double", Value(1.0)},
        {"fraction double", Value(0.1)},
        {"tiny double", Value(5e-324)},
        {"infinite double", Value(HUGE_VAL)},
        {"empty string", Value("")},
        {"utf8 string", Value("Grüße 日本 🏃")},
        {"string that looks like a number", Value("42")},
        {"string with invalid utf8", Value(std::string("a\xff\xfe" "b"))},
        {"string with nul", Value(std::string("a\0b", 3))},
        {"date", Value(Date::fromTimeIntervalSince1970(1700000000.123))},
        {"date before 1970", Value(Date::fromTimeIntervalSince1970(-86400.5))},
        {"empty data", Value(Data{})},
        {"data", Value(Data{0, 1, 2, 0xfe, 0xff})},
        {"data one byte", Value(Data{0x41})},
        {"data two bytes", Value(Data{0x41, 0x42})},
        {"empty array", Value(Array{})},
        {"mixed array", Value(Array{Value(true), Value(1), Value(1.5), Value("s"), Value(Data{9})})},
        {"empty dictionary", Value(Dictionary{})},
        {"nested", Value(Dictionary{{"list", Value(Array{Value(Dictionary{{"d", Value(Date::fromTimeIntervalSince1970(5))}}),
                                                         Value(Array{Value(false)})})},
                                    {"n", Value(2)}})},
    };
    {
        DefaultsStore writer(file());
        for (const auto& c : cases) writer.setObject(c.name, c.value);
    }
    DefaultsStore reader(file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = reader.objectForKey(c.name);
        ASSERT_TRUE(got);
        // The variant index catches a change of type that equality alone might miss, such as 1.0
        // coming back as the integer 1 or "42" as a number.
        EXPECT_EQ(got->storage().index(), c.value.storage().index()) << "type changed";
        EXPECT_TRUE(*got == c.value);
    }
}

// NaN never equals itself, so it cannot go through the table above and is checked with isnan
// instead.
TEST_F(DefaultsTest, NanDoubleSurvivesAReload) {
    DefaultsStore(file()).setDouble("n", std::nan(""));
    auto v = DefaultsStore(file()).objectForKey("n");
    ASSERT_TRUE(v && v->is<double>());
    EXPECT_TRUE(std::isnan(*v->get<double>()));
}

TEST_F(DefaultsTest, TypedReadersAndConversions) {
    DefaultsStore store(file());
    store.setBool("b", true);
    store.setInteger("i", 7);
    store.setDouble("d", 2.5);
    store.setObject("s", Value("text"));
    EXPECT_TRUE(store.boolForKey("b"));
    EXPECT_EQ(store.integerForKey("i"), 7);
    EXPECT_EQ(store.doubleForKey("d"), 2.5);
    // A bool read as an integer gives 1, the one conversion these checks show succeeding.
    EXPECT_EQ(store.integerForKey("b"), 1);
    EXPECT_EQ(store.stringForKey("s"), "text");
    // A typed reader of another type gives none rather than a converted value.
    EXPECT_FALSE(store.stringForKey("i"));
    EXPECT_FALSE(store.dataForKey("s"));
    EXPECT_FALSE(store.arrayForKey("b"));
}

// The removal in the first store and the set in the second both show up in stores opened later;
// the last check runs without calling synchronize, so a set writes through.
TEST_F(DefaultsTest, PersistsAcrossInstancesAndRemoves) {
    {
        DefaultsStore first(file());
        first.setBool("autoSync", true);
        first.setObject("name", Value("x"));
        first.setObject("gone", Value(1));
        first.removeObjectForKey("gone");
        EXPECT_TRUE(first.synchronize());
    }
    DefaultsStore second(file());
    EXPECT_TRUE(second.boolForKey("autoSync"));
    EXPECT_EQ(second.stringForKey("name"), "x");
    EXPECT_FALSE(second.objectForKey("gone"));
    second.setObject("name", Value("y"));
    EXPECT_EQ(DefaultsStore(file()).stringForKey("name"), "y");
}

TEST_F(DefaultsTest, StoresOpenOnTheSameFileDoNotLoseEachOthersKeys) {
    DefaultsStore a(file());
    // The same file spelled with "/./": the two stores must not overwrite each other's keys,
    // however they name the file.
    DefaultsStore b(dir_ + "/./prefs.json");
    a.setInteger("fromA", 1);
    b.setInteger("fromB", 2);
    EXPECT_EQ(a.integerForKey("fromB"), 2);
    // A missing file reads as empty text, which makes both checks fail and prints nothing
    // misleading.
    const std::string text = readFile(file()).value_or("");
    EXPECT_NE(text.find("fromA"), std::string::npos) << text;
    EXPECT_NE(text.find("fromB"), std::string::npos) << text;
}

// A null Value removes the key in memory and in the file alike.
TEST_F(DefaultsTest, SettingNullRemovesTheKey) {
    DefaultsStore store(file());
    store.setInteger("k", 3);
    store.setObject("k", Value());
    EXPECT_FALSE(store.objectForKey("k"));
    EXPECT_FALSE(DefaultsStore(file()).objectForKey("k"));
}

// A value that holds an object anywhere inside it is refused whole. An existing key keeps its old
// value, and a new key stays absent, in memory and after a reload.
TEST_F(DefaultsTest, ValuesHoldingObjectsAreIgnored) {
    DefaultsStore store(file());
    store.setInteger("k", 3);
    auto object = std::make_shared<DescribedThing>();
    store.setObject("k", Value(object));
    store.setObject("nested", Value(Array{Value(1), Value(Dictionary{{"o", Value(object)}})}));
    EXPECT_EQ(store.integerForKey("k"), 3);
    EXPECT_FALSE(store.objectForKey("nested"));
    DefaultsStore reloaded(file());
    EXPECT_EQ(reloaded.integerForKey("k"), 3);
    EXPECT_FALSE(reloaded.objectForKey("nested"));
}

// A value the store takes must load at the next launch: one nested past what the file's reader
// takes is refused when set, and the file keeps what it had.
TEST_F(DefaultsTest, AValueNestedPastWhatTheFileReadsIsRefusedWhenSet) {
    // Each level is two containers in the file (its tag's object, then its members), and so is
    // an empty one at the bottom, while a number is one: a value under the top-level object
    // opens its deepest container at depth 2 * levels + 1 around a number, 2 * levels + 2
    // around an empty container. The file reads no container opened at depth 64.
    const auto nested = [](int levels, bool dictionaries, Value innermost = Value(1)) {
        // Wraps the innermost value once per level; for example, nested(2, true) gives {"d": {"d":
        // 1}}.
        Value v = std::move(innermost);
        for (int i = 0; i < levels; ++i) v = dictionaries ? Value(Dictionary{{"d", v}}) : Value(Array{v});
        return v;
    };
    struct Case {
        const char* name;
        Value value;
        bool kept;
    };
    // The last case adds one array around 31 dictionaries: 2 * 32 + 1 = 65, past the limit,
    // although the outer array is shallow.
    const Case cases[] = {
        {"31 dictionaries (depth 63)", nested(31, true), true},
        {"an empty dictionary in 31 dictionaries (depth 64)", nested(31, true, Value(Dictionary{})), false},
        {"32 dictionaries (depth 65)", nested(32, true), false},
        {"31 arrays (depth 63)", nested(31, false), true},
        {"an empty array in 31 arrays (depth 64)", nested(31, false, Value(Array{})), false},
        {"an empty array in 30 arrays (depth 62)", nested(30, false, Value(Array{})), true},
        {"32 arrays (depth 65)", nested(32, false), false},
        {"deep inside a shallow array", Value(Array{Value(1), nested(31, true)}), false},
    };
    std::vector<std::string> lines;
    // Captures log lines so each case can check the single message a refusal gives; the capture is
    // cleared at the end.
    Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        {
            DefaultsStore store(file());
            // A second key shows that the refusal spoils nothing else in the file.
            store.setObject("Fields", Value(Data{1, 2, 3}));
            store.setObject("deep", Value("before"));
            store.setObject("deep", c.value);
            // A refused value is not kept in memory either: the key still reads back its earlier
            // string.
            EXPECT_EQ(store.objectForKey("deep") == c.value, c.kept);
            if (!c.kept) {
                EXPECT_EQ(store.stringForKey("deep"), "before");
            }
            EXPECT_TRUE(store.synchronize());
        }
        const DefaultsStore next(file());
        EXPECT_EQ(next.dataForKey("Fields"), (Data{1, 2, 3})) << "the next launch reads the file whole";
        if (c.kept) {
            EXPECT_TRUE(next.objectForKey("deep") == c.value);
        } else {
            EXPECT_EQ(next.stringForKey("deep"), "before");
        }
        // No file set aside as corrupt means the next open read the file as written and found it
        // whole.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
        const std::vector<std::string> told = {"Preferences value for deep is nested deeper than 64 levels; not saved"};
        EXPECT_EQ(lines, c.kept ? std::vector<std::string>{} : told);
        // Each case starts again from no file.
        fs::remove(file());
    }
    Log::setCapture({});
}

// setObjects applies all its keys together: a null removes a key, an unstorable value keeps the
// old one, and a null for an absent key writes nothing.
TEST_F(DefaultsTest, SeveralKeysReachTheFileInOneWrite) {
    auto object = std::make_shared<DescribedThing>();
    {
        DefaultsStore store(file());
        store.setInteger("gone", 1);
        store.setInteger("kept", 2);
        store.setObjects({{"date", Value(Date::fromTimeIntervalSince1970(1700000000.5))},
                          {"data", Value(Data{1, 2, 3})},
                          {"gone", Value()},
                          {"kept", Value(object)}, // not storable: keeps what it had
                          {"absent", Value()}});
        EXPECT_EQ(store.integerForKey("kept"), 2);
        EXPECT_FALSE(store.objectForKey("gone"));
        EXPECT_TRUE(store.synchronize());
        // On disk after the call, not only in memory.
        auto root = nlohmann::json::parse(*readFile(file()));
        EXPECT_TRUE(root.contains("date") && root.contains("data") && root.contains("kept"));
        EXPECT_FALSE(root.contains("gone"));
        EXPECT_FALSE(root.contains("absent"));
    }
    DefaultsStore reloaded(file());
    EXPECT_EQ(reloaded.dateForKey("date"), Date::fromTimeIntervalSince1970(1700000000.5));
    EXPECT_EQ(reloaded.dataForKey("data"), (Data{1, 2, 3}));
    EXPECT_EQ(reloaded.integerForKey("kept"), 2);
    EXPECT_FALSE(reloaded.objectForKey("gone"));
}

// A plain file takes the folder's name, so the write fails. After it is removed, synchronize must
// write both keys of the failed call.
TEST_F(DefaultsTest, SeveralKeysThatCannotBeWrittenAreReportedAndRetried) {
    const std::string folder = dir_ + "/blocked";
    ASSERT_TRUE(writeFileAtomically(folder, "x"));
    DefaultsStore store(folder + "/p.json");
    store.setObjects({{"a", Value(1)}, {"b", Value("two")}});
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(store.lastWriteError());
    fs::remove(folder);
    EXPECT_TRUE(store.synchronize());
    auto root = nlohmann::json::parse(*readFile(folder + "/p.json"));
    EXPECT_TRUE(root.contains("a") && root.contains("b"));
}

// Another program keeps the same file (the app and a timer's fetch share a home): what it
// writes between this store's writes is kept by them, and this store reads it.
TEST_F(DefaultsTest, AnotherProgramsWritesAreKeptAndRead) {
    DefaultsStore store(file());
    store.setBool("autoSync", true);
    store.setInteger("mine", 1);
    store.setInteger("gone", 1);
    // The other program's write: a key of its own, one of ours changed and one removed.
    auto theirs = nlohmann::json::parse(*readFile(file()));
    theirs["lastSynced"] = {{"date", 1700000000.0}};
    theirs["autoSync"] = {{"bool", false}};
    theirs.erase("gone");
    ASSERT_TRUE(writeFileAtomically(file(), theirs.dump(), 0600));

    // This write changes only "mine". The file's newer autoSync value and the removal of "gone"
    // stand, even though this store last set autoSync to true and "gone" to 1.
    store.setInteger("mine", 2);
    auto onDisk = nlohmann::json::parse(*readFile(file()));
    EXPECT_EQ(onDisk["mine"], (nlohmann::json{{"int", 2}}));
    EXPECT_EQ(onDisk["lastSynced"], (nlohmann::json{{"date", 1700000000.0}})) << onDisk.dump();
    EXPECT_EQ(onDisk["autoSync"], (nlohmann::json{{"bool", false}})) << onDisk.dump();
    EXPECT_FALSE(onDisk.contains("gone")) << onDisk.dump();

    // Without a write of its own, the store reads the other program's next write.
    theirs = onDisk;
    theirs["autoSync"] = {{"bool", true}};
    ASSERT_TRUE(writeFileAtomically(file(), theirs.dump(), 0600));
    // None of these reads follow a write of the store's own, yet they give the file's current
    // values.
    EXPECT_TRUE(store.boolForKey("autoSync"));
    EXPECT_EQ(store.dateForKey("lastSynced"), Date::fromTimeIntervalSince1970(1700000000));
    EXPECT_EQ(store.integerForKey("mine"), 2);
    EXPECT_FALSE(store.objectForKey("gone"));
}

// A merge is worked out from the key's value as the file holds it when written, not as this
// store last read it.
TEST_F(DefaultsTest, AMergeStartsFromTheFileAsItIsWhenWritten) {
    DefaultsStore store(file());
    store.setInteger("count", 1);
    store.setObject("list", Value(Array{Value("a")}));
    auto theirs = nlohmann::json::parse(*readFile(file()));
    theirs["count"] = {{"int", 5}};
    theirs["other"] = {{"string", "x"}};
    ASSERT_TRUE(writeFileAtomically(file(), theirs.dump(), 0600));

    std::vector<std::optional<Value>> given;
    // Records what it is handed and returns the file's integer plus one, or 100 when the key is
    // absent. The file holds 5 for "count", so the result is 6, not 2 from the 1 this store set.
    const auto countUp = [&given](const std::optional<Value>& onDisk) -> std::optional<Value> {
        given.push_back(onDisk);
        return Value(static_cast<long long>(onDisk ? onDisk->integerValue(0) + 1 : 100));
    };
    auto object = std::make_shared<DescribedThing>();
    // Only "count" and "absent" call countUp, in that order, so exactly two values are recorded. A
    // none result removes "list", and an object result leaves "other" as the file has it.
    EXPECT_TRUE(store.mergeObjects({{"count", countUp},
                                    {"absent", countUp},
                                    {"list", [](const std::optional<Value>&) { return std::nullopt; }},
                                    {"other", [object](const std::optional<Value>&) { return Value(object); }}}));
    ASSERT_EQ(given.size(), 2u);
    EXPECT_TRUE(given[0] && *given[0] == Value(5));
    EXPECT_FALSE(given[1]);
    const auto onDisk = nlohmann::json::parse(*readFile(file()));
    EXPECT_EQ(onDisk["count"], (nlohmann::json{{"int", 6}}));
    EXPECT_EQ(onDisk["absent"], (nlohmann::json{{"int", 100}}));
    EXPECT_FALSE(onDisk.contains("list")) << "none removes the key";
    EXPECT_EQ(onDisk["other"], (nlohmann::json{{"string", "x"}})) << "a value that cannot be kept leaves the key";
    EXPECT_EQ(store.integerForKey("count"), 6);

    // A write that fails keeps nothing of a merge: its caller works it out again.
    const std::string folder = dir_ + "/blocked";
    // The same blocking file as before makes the merge's write fail.
    ASSERT_TRUE(writeFileAtomically(folder, "x"));
    DefaultsStore blocked(folder + "/p.json");
    EXPECT_FALSE(blocked.mergeObjects({{"count", countUp}}));
    EXPECT_TRUE(blocked.lastWriteError());
    // The failed merge left nothing in memory, and it left no pending write for synchronize to
    // retry.
    EXPECT_FALSE(blocked.objectForKey("count"));
    fs::remove(folder);
    EXPECT_TRUE(blocked.synchronize());
    EXPECT_FALSE(fs::exists(folder + "/p.json")) << "no set was waiting";
}

// Whether a lock is held on the folder (by anyone): a FLOCK line of /proc/locks for its inode
// that is no waiter's ("->").
bool someoneHoldsTheLock(const std::string& folder) {
    struct stat st {};
    // A folder that cannot be stat'ed counts as not locked.
    if (::stat(folder.c_str(), &st) != 0) return false;
    // In /proc/locks the inode follows a colon and is followed by a space; the delimiters keep one
    // inode number from matching inside a longer one.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    const std::string locks = readFile("/proc/locks").value_or("");
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);)
        if (line.find("->") == std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    return false;
}

// A write reads the file and writes it back under the folder's lock, which another program's
// write holds: it waits for that write and carries its own change onto what that one wrote.
TEST_F(DefaultsTest, AWriteWaitsForAnotherProgramsWriteAndKeepsWhatItWrote) {
    DefaultsStore store(file());
    store.setInteger("mine", 1);
    // However long this machine takes to come back to the test, the write waits it out.
    DefaultsStore::setLockWait(300);
    std::atomic<bool> waits{false};
    // The store logs this line when it starts waiting for the lock, which tells the test the
    // writer is blocked.
    Log::setCapture([&](const std::string& line) {
        if (line == "Waiting for another program's write of " + file()) waits = true;
    });
    // An exclusive flock on the folder itself is the lock the store's write waits for.
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    std::thread writer([&store] { store.setInteger("mine", 2); });
    // The lock it waits for is there until it is let go.
    for (int i = 0; i < 6000 && !waits; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // While the lock is still held, the test writes a key of its own as the other program would;
    // after the release, the writer must build on this content.
    auto theirs = nlohmann::json::parse(*readFile(file()));
    theirs["theirs"] = {{"int", 7}};
    EXPECT_TRUE(writeFileAtomically(file(), theirs.dump(), 0600));
    ::flock(folder, LOCK_UN);
    ::close(folder);
    writer.join();
    Log::setCapture({});
    DefaultsStore::setLockWait(std::nullopt);
    EXPECT_TRUE(waits) << "the write did not wait for the folder's lock";
    const auto onDisk = nlohmann::json::parse(*readFile(file()));
    EXPECT_EQ(onDisk["mine"], (nlohmann::json{{"int", 2}}));
    EXPECT_EQ(onDisk["theirs"], (nlohmann::json{{"int", 7}})) << onDisk.dump();
    EXPECT_FALSE(store.lastWriteError());
}

// Another program holds the lock and keeps it: reads go on, a write gives up after its short
// wait and says why, and says so while it lasts; once the lock is free the next write keeps
// everything set meanwhile.
TEST_F(DefaultsTest, ALockAnotherProgramKeepsFailsTheWriteWithItsReasonInsteadOfWaitingForIt) {
    DefaultsStore store(file());
    store.setInteger("before", 1);
    // Without a fork of its own, so that the lock goes with the process.
    testing_support::BackgroundProgram holder("/usr/bin/flock", {"--no-fork", dir_, "sleep", "600"});
    ASSERT_TRUE(holder.started());
    bool held = false;
    // Polls /proc/locks for up to 60 s until the hold shows up.
    for (int i = 0; i < 6000 && !(held = someoneHoldsTheLock(dir_)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held);

    // With the default short wait this set gives up. The value stays in memory, and both the error
    // and unusableReason name the lock.
    store.setInteger("during", 2);
    EXPECT_EQ(store.lastWriteError(), "another program holds the settings file locked");
    EXPECT_EQ(store.unusableReason(), file() + " is locked by another program");
    EXPECT_EQ(store.integerForKey("during"), 2) << "what was set reads back";
    EXPECT_EQ(DefaultsStore(file()).integerForKey("before"), 1) << "the file reads while locked";
    EXPECT_FALSE(store.synchronize());

    // Once the holder ends, the lock is free. The next set writes "after" together with "during",
    // which had waited in memory.
    holder.end();
    EXPECT_FALSE(store.unusableReason());
    store.setInteger("after", 3);
    EXPECT_FALSE(store.lastWriteError());
    const auto onDisk = nlohmann::json::parse(*readFile(file()));
    EXPECT_EQ(onDisk["during"], (nlohmann::json{{"int", 2}}));
    EXPECT_EQ(onDisk["after"], (nlohmann::json{{"int", 3}}));
}

TEST_F(DefaultsTest, CorruptFileReadsEmptyAndIsKeptAsideWithALogLine) {
    // None of these contents is a JSON object: malformed text, an array, nothing at all, and a
    // bare string.
    const std::string corrupt[] = {"{not json", "[1,2,3]", "", "\"text\""};
    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    // Names already found, so each round finds the file it just set aside. The names must differ
    // from round to round, since none may overwrite another.
    std::set<std::string> kept;
    for (const auto& content : corrupt) {
        SCOPED_TRACE(content);
        lines.clear();
        ASSERT_TRUE(writeFileAtomically(file(), content));
        DefaultsStore store(file());
        EXPECT_FALSE(store.objectForKey("a"));
        // Moved aside before anything can overwrite it, named for the time, never over another.
        EXPECT_FALSE(fs::exists(file()));
        std::string aside;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 is a prefix test.
            if (name.rfind("prefs.json.corrupt-", 0) == 0 && !kept.count(name)) aside = entry.path().string();
        }
        ASSERT_FALSE(aside.empty());
        kept.insert(fs::path(aside).filename().string());
        EXPECT_EQ(readFile(aside), content);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Preferences file " + file() + " could not be read; kept as " + aside + " and reset");
        // A later write makes a new file and leaves the set-aside copy as it was.
        store.setInteger("a", 1);
        EXPECT_EQ(DefaultsStore(file()).integerForKey("a"), 1);
        EXPECT_EQ(readFile(aside), content);
        fs::remove(file());
    }
    Log::setCapture({});
}

TEST_F(DefaultsTest, DamagedEntryIsDroppedOthersKept) {
    // Each bad entry fails in its own way: a text where an integer belongs, two tags, an untagged
    // number, text that is not base64, and a bool tagged with 1 deep inside an array.
    ASSERT_TRUE(writeFileAtomically(
        file(), R"({"good": {"int": 4}, "bad": {"int": "four"}, "odd": {"date": 1, "int": 2}, "raw": 5,
                    "badData": {"data": "###"}, "deep": {"array": [{"bool": 1}]}})"));
    DefaultsStore store(file());
    EXPECT_EQ(store.integerForKey("good"), 4);
    // A damaged entry is dropped whole, down to the nesting of "deep", while "good" still reads.
    for (const char* key : {"bad", "odd", "raw", "badData", "deep"}) EXPECT_FALSE(store.objectForKey(key)) << key;
}

TEST_F(DefaultsTest, TypesAreTaggedOnDisk) {
    DefaultsStore store(file());
    store.setBool("b", true);
    store.setInteger("i", 1);
    store.setDouble("d", 1.0);
    store.setObject("t", Value(Date::fromTimeIntervalSince1970(1.5)));
    store.setObject("x", Value(Data{1, 2, 3}));
    const std::string text = readFile(file()).value_or("");
    EXPECT_NE(text.find(R"("b":{"bool":true})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("i":{"int":1})"), std::string::npos) << text;
    // The double is written as 1.0, so that it reads back as a double and not as the integer 1.
    EXPECT_NE(text.find(R"("d":{"double":1.0})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("t":{"date":1.5})"), std::string::npos) << text;
    // Data is written as base64: the bytes 01 02 03 give "AQID".
    EXPECT_NE(text.find(R"("x":{"data":"AQID"})"), std::string::npos) << text;
}

TEST_F(DefaultsTest, WriteFailureIsReportedBySynchronizeAndRetried) {
    // A plain file where the folder should be makes every write fail, also for root.
    const std::string folder = dir_ + "/blocked";
    ASSERT_TRUE(writeFileAtomically(folder, "x"));
    DefaultsStore store(folder + "/p.json");
    // The failed write still leaves the value readable from memory.
    store.setInteger("k", 9);
    EXPECT_EQ(store.integerForKey("k"), 9);
    EXPECT_FALSE(store.synchronize());
    fs::remove(folder);
    // The pending value is written once the folder can be made; the next synchronize, with nothing
    // pending, succeeds too.
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(DefaultsStore(folder + "/p.json").integerForKey("k"), 9);
    EXPECT_TRUE(store.synchronize());
}

TEST_F(DefaultsTest, FailedWriteIsLoggedWithItsCause) {
    // The file itself made a folder: the renaming write cannot replace it.
    ASSERT_TRUE(makeDirectories(file()));
    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    DefaultsStore store(file());
    store.setInteger("k", 9);
    Log::setCapture({});
    // The error is kept: synchronize retries, fails again, and lastWriteError gives the cause. A
    // later success clears it.
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(store.lastWriteError(), std::string("Is a directory"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Could not save preferences to " + file() + ": Is a directory");
    fs::remove(file());
    EXPECT_TRUE(store.synchronize());
    EXPECT_FALSE(store.lastWriteError());
}

TEST_F(DefaultsTest, MissingFolderIsCreatedOnWrite) {
    const std::string path = dir_ + "/a/b/p.json";
    // Missing parent folders are made by the first write.
    DefaultsStore(path).setBool("k", true);
    EXPECT_TRUE(DefaultsStore(path).boolForKey("k"));
}

TEST_F(DefaultsTest, StandardStoreLivesInTheHomeFolder) {
    DefaultsStore::standard().setObject("k", Value("v"));
    EXPECT_EQ(DefaultsStore::standard().filePath(), dir_ + "/Library/Preferences/derazidiro.json");
    EXPECT_TRUE(fs::exists(dir_ + "/Library/Preferences/derazidiro.json"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/Library/Preferences").c_str(), &st), 0);
    // The Preferences folder is made readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string tmpl = testing_support::temporaryPattern("defaults-test");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string other = tmpl;
    // After home changes and the standard store is reset, standard() opens the new home's file,
    // which lacks the key.
    Home::setPath(other);
    DefaultsStore::resetStandard();
    EXPECT_FALSE(DefaultsStore::standard().objectForKey("k"));
    fs::remove_all(other);
}

TEST_F(DefaultsTest, ConcurrentSetsAllReachTheFile) {
    DefaultsStore store(file());
    // 6 threads × 40 sets give 240 distinct keys. Every thread sets "shared" to 39 last, so its
    // final value is 39 in whatever order the threads end.
    constexpr int kThreads = 6, kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                store.setInteger(key, t * 1000 + i);
                store.setInteger("shared", i);
                EXPECT_EQ(store.integerForKey(key), t * 1000 + i);
                if (i % 10 == 0) store.synchronize();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(store.synchronize());
    DefaultsStore reloaded(file());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(reloaded.integerForKey("t" + std::to_string(t) + "-" + std::to_string(i)), t * 1000 + i);
    EXPECT_EQ(reloaded.integerForKey("shared"), kPerThread - 1);
    // A write must not leave its temporary file behind, even when several threads write at once.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << "temporary file left behind";
}

} // namespace

namespace {

// After a failed write, synchronize() rewrites what the store holds. It must never put back a
// snapshot older than one a concurrent set wrote meanwhile, or that set is lost on disk while
// every later synchronize() reports success. (The interleaving is up to the scheduler, so the
// case is repeated.)
TEST_F(DefaultsTest, SynchronizeNeverWritesBackAnOlderSnapshot) {
    const std::string folder = dir_ + "/flaky";
    const std::string path = folder + "/p.json";
    DefaultsStore store(path);
    for (int i = 0; i < 300; ++i) {
        // The blocking file makes this round's first set fail, which leaves a pending snapshot for
        // synchronize to retry.
        ASSERT_TRUE(writeFileAtomically(folder, "x")); // a file where the folder goes: writes fail
        store.setInteger("failed", i);
        ASSERT_FALSE(store.synchronize());
        fs::remove(folder);

        // One synchronize() among several sets, all let go at once.
        const std::vector<std::string> keys{"a", "b", "c", "d", "e"};
        std::atomic<int> ready{0};
        // A barrier: the six threads spin until all have arrived, so that synchronize and the five
        // sets start together.
        auto together = [&] {
            ++ready;
            while (ready.load() < static_cast<int>(keys.size()) + 1) std::this_thread::yield();
        };
        std::vector<std::thread> threads;
        threads.emplace_back([&] { together(); store.synchronize(); });
        for (const auto& key : keys) threads.emplace_back([&, key] { together(); store.setInteger(key, i); });
        for (auto& t : threads) t.join();
        ASSERT_TRUE(store.synchronize());
        // Parsing without exceptions turns a damaged file into a value that fails the object check
        // instead of throwing.
        const auto onDisk = nlohmann::json::parse(readFile(path).value_or("{}"), nullptr, false);
        ASSERT_TRUE(onDisk.is_object());
        // Every set of this round must be on disk, whichever order the threads ran in.
        for (const auto& key : keys) ASSERT_EQ(onDisk.value(key, nlohmann::json{}).value("int", -1), i) << onDisk.dump();
        // Removes the folder so that the next round can put the blocking file in its place.
        fs::remove_all(folder);
    }
}

} // namespace
