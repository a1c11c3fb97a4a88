// Logging out on the settings screen and signing in again on the home screen, through the
// in-app browser and the Web API's authorisation page; the next sync works with the new
// sign-in and leaves its profile in the cloud tables.
#include "AppFixture.h"

#include "app/settings/lmrSettingsTableViewController.h"

namespace derazidiro::testing {
namespace {

class SignInAgainAppTest : public AppTest {
protected:
    std::size_t profileHistoryCount() {
        const std::string device = *delegate->uniqueDeviceIdentifier();
        auto answer = cloudCall("Query", {{"TableName", std::string(kCloudTablePrefix) + "profiles_history"},
                                          {"KeyConditionExpression", "deviceId = :d"},
                                          {"ExpressionAttributeValues", {{":d", {{"S", device}}}}}});
        return answer.is_object() ? answer.value("Items", nlohmann::json::array()).size() : 0;
    }
};

TEST_F(SignInAgainAppTest, LogOutThenSignInAgainAndSync) {
    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    const auto first = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(first);
    const auto before = storeContents();

    platform::ui::Driver driver;
    ASSERT_TRUE(driver.selectTab(kSettingsTabTitle));
    ASSERT_TRUE(driver.tap("Log Out")) << driver.screenText();
    ASSERT_EQ(driver.alertTitle(), std::optional<std::string>(kLogoutTitle));
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    EXPECT_TRUE(logged(kTokenDeletedLine));
    EXPECT_FALSE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier));

    // Back on the home screen, signed out: Log In works, Sync does not.
    ASSERT_TRUE(driver.waitUntil([&] { return driver.find(kLoginButtonTitle).has_value(); }, 10)) << driver.screenText();
    EXPECT_TRUE(home().loginBtn->userInteractionEnabled);
    EXPECT_FALSE(home().syncBtn->userInteractionEnabled);
    EXPECT_FALSE(driver.tap(kSyncButtonTitle)) << driver.screenText();
    EXPECT_FALSE(home().syncing);

    sim->clearRequests();
    ASSERT_NO_FATAL_FAILURE(signInOnHome());
    const auto second = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(second);
    EXPECT_NE(second->accessToken(), first->accessToken()) << "a new sign-in";
    EXPECT_FALSE(home().loginBtn->userInteractionEnabled);

    ASSERT_TRUE(syncOnHome()) << driver.screenText();
    EXPECT_EQ(storeContents(), before) << "the same person's data, nothing twice";
    // The sync went out with the new sign-in only.
    bool sawRequest = false;
    for (const auto& request : sim->requests()) {
        if (request.path.rfind("/1", 0) != 0) continue;
        sawRequest = true;
        EXPECT_EQ(request.header("Authorization"), "Bearer " + second->accessToken()) << request.path;
    }
    EXPECT_TRUE(sawRequest);

    if (cloud) {
        EXPECT_FALSE(cloudItem("profiles").is_null());
        EXPECT_TRUE(driver.waitUntil([&] { return profileHistoryCount() == 2; }, 60))
            << "one profile history item per sync that loaded the profile";
    }
}

} // namespace
} // namespace derazidiro::testing
