/*
 * Checks that InstallId returns a stored keychain id when it holds non-blank text, and otherwise
 * generates, stores and logs a new one. Each fixture test uses its own keychain file, and
 * LogCapture checks the order of the lookup's log lines. Further tests cover an unusable keychain,
 * two threads racing on the first call, and the static blank and trim helpers.
 */
#include "app/tracking/InstallId.h"

#include "LogCapture.h"
#include "tests/platform/security/KeychainFileTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using derazidiro::InstallId;
using platform::services::KeychainItemWrapper;

namespace {

// Generated ids are the prefix plus an uppercase UUID in version-4 layout: the third group starts
// with 4, the fourth with 8, 9, A or B.
const std::regex kIdPattern("Dizader_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

class InstallIdTest : public testing_support::KeychainFileTest {
protected:
    InstallIdTest() : KeychainFileTest("install-id") {}
};

TEST_F(InstallIdTest, StoredIdTable) {
    struct Case {
        const char* name;
        std::function<void(platform::security::Keychain&)> prepare;
        const char* expectedCheckLine;   // first line after the entry lines
        bool expectStoredIdBack;
    };
    const Case cases[] = {
        {"empty keychain", [](auto&) {}, "id Not found", false},
        {"blanks stored",
         [](auto& k) { KeychainItemWrapper(k).saveItem(" \n\t ", "DizaderId", "Dizader"); }, "id Not found", false},
        {"valid id",
         [](auto& k) { KeychainItemWrapper(k).saveItem("Dizader_KEPT", "DizaderId", "Dizader"); }, "id found", true},
    };
    // Deleting the keychain file first keeps one case's stored item from leaking into the next.
    for (const auto& c : cases) {
        fs::remove_all(file_);
        platform::security::Keychain keychain(file_);
        c.prepare(keychain);
        testing_support::LogCapture log;
        InstallId ids{KeychainItemWrapper(keychain)};
        const auto id = ids.getDizaderId();
        const auto lines = log.lines();
        ASSERT_GE(lines.size(), 3u) << c.name;
        EXPECT_EQ(lines[0], "-[AppDelegate getDizaderId]") << c.name;
        EXPECT_EQ(lines[1], "-[AppDelegate checkKeyChainForPreviousDizaderId]") << c.name;
        EXPECT_EQ(lines[2], c.expectedCheckLine) << c.name;
        if (c.expectStoredIdBack) {
            EXPECT_EQ(id, "Dizader_KEPT") << c.name;
        } else {
            // A blank stored value counts as absent, so a fresh id is generated instead of the
            // blanks being returned.
            EXPECT_TRUE(std::regex_match(id, kIdPattern)) << c.name << ": " << id;
            EXPECT_TRUE(log.has("Success adding fingerprint to keychain")) << c.name;
            // A later launch (a new process) finds it.
            testing_support::LogCapture later;
            EXPECT_EQ(InstallId{KeychainItemWrapper(keychain)}.getDizaderId(), id) << c.name;
            EXPECT_TRUE(later.has("id found")) << c.name;
        }
    }
}

TEST_F(InstallIdTest, ABrokenKeychainStillGivesOneIdPerProcess) {
    fs::create_directories(file_); // neither readable nor writable as a keychain file
    platform::security::Keychain keychain(file_);
    testing_support::LogCapture log;
    InstallId ids{KeychainItemWrapper(keychain)};
    // Both the read and the save fail here, yet repeated calls on the same object return the first
    // id, so it is held in memory.
    const auto first = ids.getDizaderId();
    EXPECT_TRUE(std::regex_match(first, kIdPattern));
    EXPECT_TRUE(log.hasPrefix("Error retreiving fingerprint: "));
    EXPECT_TRUE(log.hasPrefix("Error adding fingerprint to keychain. Error: "));
    EXPECT_FALSE(log.has("id Not found")) << "a failed read is not an absent item";
    EXPECT_EQ(ids.getDizaderId(), first);
    EXPECT_EQ(ids.getDizaderId(), first);
}

TEST_F(InstallIdTest, TwoThreadsAskingFirstGetTheSameId) {
    platform::security::Keychain keychain(file_);
    InstallId ids{KeychainItemWrapper(keychain)};
    std::string a, b;
    // Both threads can ask before either has an id; equal results plus the matching stored item
    // show that one id was generated and saved.
    std::thread t1([&] { a = ids.getDizaderId(); });
    std::thread t2([&] { b = ids.getDizaderId(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(KeychainItemWrapper(keychain).itemForKey("DizaderId", "Dizader"), a) << "the one stored is the one used";
}

TEST(InstallIdText, BlankAndStripping) {
    // Blank covers spaces, tabs, carriage returns and newlines; stripping trims only the ends, so
    // "a b" keeps its inner space.
    EXPECT_TRUE(InstallId::isStringNilOrEmpty(std::nullopt));
    EXPECT_TRUE(InstallId::isStringNilOrEmpty(std::string("")));
    EXPECT_TRUE(InstallId::isStringNilOrEmpty(std::string(" \r\n\t")));
    EXPECT_FALSE(InstallId::isStringNilOrEmpty(std::string(" x ")));
    EXPECT_EQ(InstallId::stringByStrippingWhitespace("\n Dizader_1 \t"), "Dizader_1");
    EXPECT_EQ(InstallId::stringByStrippingWhitespace("a b"), "a b");
}

} // namespace
