#include "platform/security/Keychain.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "tests/ChildProcess.h"
#include "tests/TemporaryFolder.h"

namespace {

using platform::security::Keychain;

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("keychain-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(KeychainTest, ItemsAreKeptByServiceAndAccountInAnOwnerOnlyFile) {
    Keychain& keychain = Keychain::sharedInstance();
    EXPECT_EQ(keychain.filePath(), platform::Home::keychains() + "/keychain.json");
    EXPECT_FALSE(keychain.item("svc", "acct"));

    const std::string binary("\x00\xff\n\"{}", 6);
    ASSERT_TRUE(keychain.setItem("svc", "acct", binary));
    ASSERT_TRUE(keychain.setItem("svc", "other", "two"));
    ASSERT_TRUE(keychain.setItem("Dizader", "DizaderId", "install-id"));
    EXPECT_EQ(keychain.item("svc", "acct"), binary);
    EXPECT_EQ(keychain.item("svc", "other"), "two");
    EXPECT_EQ(keychain.item("Dizader", "DizaderId"), "install-id");
    EXPECT_FALSE(keychain.item("other-svc", "acct"));

    ASSERT_TRUE(keychain.setItem("svc", "acct", "replaced"));
    EXPECT_EQ(keychain.item("svc", "acct"), "replaced");
    ASSERT_TRUE(keychain.removeItem("svc", "acct"));
    EXPECT_FALSE(keychain.item("svc", "acct"));
    EXPECT_EQ(keychain.item("svc", "other"), "two");
    EXPECT_TRUE(keychain.removeItem("svc", "never-there"));

    struct stat st{};
    ASSERT_EQ(::stat(keychain.filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A fresh object on the same home folder sees the same items.
    EXPECT_EQ(Keychain().item("svc", "other"), "two");
}

TEST_F(KeychainTest, DamagedFileReadsAsEmptyAndIsReplacedOnWrite) {
    Keychain keychain(dir_ + "/own.json");
    ASSERT_TRUE(platform::writeFileAtomically(keychain.filePath(), "{not json", 0600));
    EXPECT_FALSE(keychain.item("svc", "acct"));
    ASSERT_TRUE(keychain.setItem("svc", "acct", "v"));
    EXPECT_EQ(keychain.item("svc", "acct"), "v");
}

// A keychain file `name` in `dir` with that content and mode, read by a keychain that then stores
// an item: empty when the file was kept aside whole, said so once (and where), and the new item
// was kept; else what went wrong.
std::string keptAsideWhole(const std::string& dir, const std::string& name, const std::string& content, mode_t mode) {
    const std::string file = dir + "/" + name + ".json";
    Keychain keychain(file);
    if (!platform::writeFileAtomically(file, content, mode)) return "the file could not be written";
    std::vector<std::string> lines;
    platform::Log::setCapture([&](const std::string& line) { lines.push_back(line); });
    const bool found = keychain.item("svc", "acct").has_value();
    const bool reset = keychain.wasReset();
    const bool stored = keychain.setItem("svc", "acct", "new");
    platform::Log::setCapture({});
    if (found) return "an item was read from it";
    if (!reset) return "the keychain was not reported reset";
    if (!stored) return "the new item was not stored";

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(name + ".json.corrupt-", 0) == 0) aside.push_back(entry.path().string());
    if (aside.size() != 1) return std::to_string(aside.size()) + " files kept aside";
    if (keychain.setAsideAs() != aside[0]) return "where it was kept is not told: " + keychain.setAsideAs().value_or("none");
    ::chmod(aside[0].c_str(), 0600);
    if (platform::readFile(aside[0]) != content) return "the old file was not kept as it was";
    const std::string told = "Keychain file " + file + " could not be read; kept as " + aside[0] + " and reset";
    if (lines != std::vector<std::string>{told})
        return "the log says " + std::to_string(lines.size()) + " lines: " + (lines.empty() ? "" : lines[0]);
    if (keychain.item("svc", "acct") != "new") return "the new item did not read back";
    keychain.acknowledgeReset();
    if (keychain.wasReset() || keychain.setAsideAs()) return "the reset was not acknowledged";
    return "";
}

// The folder of the child that reads a keychain file no read may open.
constexpr const char* kChildFolder = "DERAZIDIRO_KEYCHAIN_TEST_CHILD_FOLDER";

// In a child process that the permission bits stop: a superuser first gives the folder to the
// unprivileged user and becomes that user. Exits 0 when the file that can never be read was
// kept aside whole, else says why.
void keptAsideWhenNeverReadable(const std::string& dir, const std::string& whole) {
    constexpr uid_t kNobody = 65534;
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::_Exit(1);
    };
    // Relative paths from here on: the folders above may be closed to that user.
    if (::chdir(dir.c_str()) != 0) fail("cannot enter the folder");
    if (::geteuid() == 0 &&
        (::chown(".", kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
         ::setuid(kNobody) != 0))
        fail("cannot become the unprivileged user");
    const std::string why = keptAsideWhole(".", "unreadable", whole, 0000);
    if (!why.empty()) fail(why);
    std::_Exit(0);
}

TEST_F(KeychainTest, AnUnreadableFileIsKeptAsideBeforeAnythingNewIsWritten) {
    std::string whole;
    {
        Keychain keychain(dir_ + "/whole.json");
        ASSERT_TRUE(keychain.setItem("svc", "acct", "token"));
        whole = *platform::readFile(keychain.filePath());
    }
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"garbage", "{not json"},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"no keychain", "[1, 2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(keptAsideWhole(dir_, c.name, c.content, 0600), "") << c.name;
    // A whole file that no read may open, in a process of its own that reads the one above.
    EXPECT_EQ(testing_support::runTestInChild("KeychainChild.NeverReadable", {std::string(kChildFolder) + "=" + dir_}), 0);
}

TEST(KeychainChild, NeverReadable) {
    const char* dir = std::getenv(kChildFolder);
    if (!dir) GTEST_SKIP() << "runs only as the child of AnUnreadableFileIsKeptAsideBeforeAnythingNewIsWritten";
    keptAsideWhenNeverReadable(dir, platform::readFile(std::string(dir) + "/whole.json").value_or(""));
}

// In a process of its own, whose descriptors run out: the keychain cannot be opened for a while,
// which says nothing about its bytes. Exits 0 when the file came through whole, else says why.
void readWhileOutOfDescriptors(const std::string& dir) {
    const auto fail = [&dir](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::filesystem::remove_all(dir);
        std::_Exit(1);
    };
    const std::string file = dir + "/keychain.json";
    Keychain keychain(file);
    if (!keychain.setItem("svc", "acct", "token")) fail("the item was not stored");
    const std::string whole = platform::readFile(file).value_or("");
    // The sanitizers check an object's type the first time they meet it, with descriptors of
    // their own: every kind the calls below meet is met once while descriptors are there.
    platform::log("Keychain test: out of descriptors next");
    Keychain scratch(dir + "/scratch.json");
    scratch.setItem("svc", "acct", "x");
    static_cast<void>(scratch.readItem("svc", "acct"));
    scratch.removeItem("svc", "acct");
    platform::writeFileAtomically(scratch.filePath(), "{", 0600);
    static_cast<void>(scratch.item("svc", "acct")); // damaged: kept aside
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename() != "keychain.json") std::filesystem::remove(entry.path());
    std::vector<std::string> lines;
    platform::Log::setCapture([&](const std::string& line) { lines.push_back(line); });

    const auto old = testing_support::runOutOfDescriptors();
    if (!old) fail("the limit could not be lowered");
    const bool found = keychain.item("svc", "acct").has_value();
    const auto read = keychain.readItem("svc", "acct").status;
    errno = 0;
    const bool stored = keychain.setItem("svc", "other", "x");
    const int storeCause = errno;
    const bool removed = keychain.removeItem("svc", "acct");
    ::setrlimit(RLIMIT_NOFILE, &*old);
    platform::Log::setCapture({});

    if (found) fail("an item was found without reading the file");
    if (read != platform::security::KeychainRead::Status::Unreadable) fail("the read was not told to have failed");
    if (stored || storeCause != EMFILE) fail("the store was not told to have failed with its cause");
    if (removed) fail("the removal was not told to have failed");
    if (keychain.wasReset()) fail("the keychain was reported reset");
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename() != "keychain.json") fail("left beside the file: " + entry.path().string());
    if (platform::readFile(file) != whole) fail("the file changed");
    if (keychain.item("svc", "acct") != "token") fail("the sign-in did not read back once descriptors were free");
    if (keychain.wasReset()) fail("the keychain was reported reset");
    if (lines.empty() || lines[0] != "Keychain file " + file + " could not be read now (Too many open files); left as it is")
        fail("the log says: " + (lines.empty() ? std::string("nothing") : lines[0]));
    std::filesystem::remove_all(dir);
    std::_Exit(0);
}

TEST_F(KeychainTest, AFileThatCannotBeOpenedForAPassingCauseIsLeftAsItIs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWhileOutOfDescriptors(dir_), ::testing::ExitedWithCode(0), "");
}

TEST_F(KeychainTest, NamesTheFileCannotHoldAreRefusedAndKeepTheOldItems) {
    Keychain keychain;
    ASSERT_TRUE(keychain.setItem("svc", "acct", "kept"));
    for (const auto& [service, account] : std::vector<std::pair<std::string, std::string>>{
             {"svc", std::string("acct\xff", 5)}, {std::string("\xc3(", 2), "acct"}}) {
        bool stored = true;
        EXPECT_NO_THROW(stored = keychain.setItem(service, account, "v"));
        EXPECT_FALSE(stored);
    }
    EXPECT_EQ(keychain.item("svc", "acct"), "kept");
}

TEST_F(KeychainTest, ConcurrentWritersLoseNoItem) {
    Keychain keychain;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                keychain.setItem("svc", std::to_string(t) + "-" + std::to_string(i), std::to_string(i));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(keychain.item("svc", std::to_string(t) + "-" + std::to_string(i)), std::to_string(i));
}

} // namespace
