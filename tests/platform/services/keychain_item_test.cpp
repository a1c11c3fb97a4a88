/*
 * Tests the keychain item wrapper and the attribution token lookup. Each wrapper test opens a
 * Keychain on the fixture's file_ and saves or reads an item under a key and service pair. A read
 * that finds nothing gives an empty result with no error. A read that fails gives an empty result
 * and an error in the keychain error domain. The token test first reads the token from an
 * environment setting, then removes the setting and expects an error.
 */
#include "platform/services/AttributionToken.h"
#include "platform/services/KeychainItemWrapper.h"

#include "platform/foundation/Environment.h"
#include "tests/platform/security/KeychainFileTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::services::KeychainItemWrapper;

namespace {

class KeychainItemWrapperTest : public testing_support::KeychainFileTest {
protected:
    // The label goes to KeychainFileTest, which supplies the file_ path that every test here
    // opens.
    KeychainItemWrapperTest() : KeychainFileTest("keychain-item") {}
};

TEST_F(KeychainItemWrapperTest, SavesAndReadsAnItemByKeyAndService) {
    platform::security::Keychain keychain(file_);
    KeychainItemWrapper wrapper(keychain);
    platform::ErrorRef error;
    EXPECT_TRUE(wrapper.saveItem("Dizader_ABC", "DizaderId", "Dizader", &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(wrapper.itemForKey("DizaderId", "Dizader", &error), "Dizader_ABC");
    EXPECT_FALSE(error);
    EXPECT_EQ(wrapper.itemForKey("DizaderId", "Other", &error), std::nullopt) << "service is part of the key";
    EXPECT_FALSE(error);
}

TEST_F(KeychainItemWrapperTest, TellsAMissingItemFromAFailedRead) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> prepare;
        bool expectError;
    };
    // Each case puts the keychain file into one state before the read. expectError separates an
    // absent item (no error) from a file or entry that cannot be read. The last case stores "raw"
    // straight through Keychain, so the wrapper's own decoding fails rather than the file.
    const Case cases[] = {
        {"no file at all", [](const std::string&) {}, false},
        {"file without the item",
         [](const std::string& file) { platform::security::Keychain(file).setItem("Other", "x", "\"y\""); }, false},
        {"damaged file", [](const std::string& file) { std::ofstream(file) << "{ not json"; }, true},
        {"a folder where the file should be", [](const std::string& file) { fs::create_directories(file); }, true},
        {"item that is not an archived string",
         [](const std::string& file) { platform::security::Keychain(file).setItem("Dizader", "DizaderId", "raw"); },
         true},
    };
    for (const auto& c : cases) {
        // remove_all clears both a file and a folder left by the previous case, so each case
        // starts with nothing on disk.
        fs::remove_all(file_);
        c.prepare(file_);
        platform::security::Keychain keychain(file_);
        platform::ErrorRef error;
        auto item = KeychainItemWrapper(keychain).itemForKey("DizaderId", "Dizader", &error);
        EXPECT_FALSE(item) << c.name;
        EXPECT_EQ(static_cast<bool>(error), c.expectError) << c.name;
        if (error) {
            // The domain is checked only when an error was set, since it is read through the
            // error.
            EXPECT_EQ(error->domain(), platform::services::kKeychainErrorDomain) << c.name;
        }
    }
}

TEST_F(KeychainItemWrapperTest, ASaveThatCannotBeWrittenReportsAnError) {
    fs::create_directories(file_); // a folder: the rename onto it fails
    platform::security::Keychain keychain(file_);
    platform::ErrorRef error;
    EXPECT_FALSE(KeychainItemWrapper(keychain).saveItem("Dizader_X", "DizaderId", "Dizader", &error));
    ASSERT_TRUE(error);
    // The I/O code tells a write failure apart from the read errors above.
    EXPECT_EQ(error->code(), platform::services::kKeychainIOError);
}

TEST(AttributionToken, ComesFromTheSettingOrFailsLikeThePlatform) {
    ::setenv("DERAZIDIRO_ATTRIBUTION_TOKEN", "tok+en/=", 1);
    platform::ErrorRef error;
    EXPECT_EQ(platform::services::AAAttribution::attributionTokenWithError(&error), "tok+en/=");
    EXPECT_FALSE(error);
    ::unsetenv("DERAZIDIRO_ATTRIBUTION_TOKEN");
    // After the setting is removed, Home points at a path unique to this process and Config is
    // reloaded, so the second lookup runs without the earlier setting and is expected to fail.
    // error is reused, and the first call left it unset.
    platform::Home::setPath((fs::temp_directory_path() / ("attribution-token-" + std::to_string(::getpid()))).string());
    platform::Config::reload();
    EXPECT_FALSE(platform::services::AAAttribution::attributionTokenWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::services::kAttributionTokenErrorDomain);
    // Restores the default home so later tests are unaffected.
    platform::Home::reset();
}

} // namespace
