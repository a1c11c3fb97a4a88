// derazidiro.conf as a person writes it: every documented setting with a sound value passes
// without a word, and the warnings name what the app would otherwise ignore.
#include "app/main/KnownSettings.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/TemporaryFolder.h"

namespace derazidiro {
namespace {

// Each test gets a new temporary folder, made by mkdtemp and installed as platform::Home, so
// derazidiro.conf is read from there and no other test's file or the user's home can leak in.
class SettingsCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("settings-check");
        // mkdtemp fills in the pattern in place, which is why it is given tmpl's writable buffer;
        // afterwards tmpl holds the created path. A null return means no folder exists and the
        // test stops.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        platform::Home::setPath(home_);
    }
    // Home is reset before the tree is removed, so nothing keeps resolving paths into a deleted
    // folder.
    void TearDown() override {
        platform::Home::reset();
        ::testing_support::removeTree(home_);
    }
    // The file is written atomically; an ASSERT inside this void helper ends only the helper, so
    // the calling test goes on after a failed write.
    void writeConf(const std::string& text) { ASSERT_TRUE(platform::writeFileAtomically(home_ + "/derazidiro.conf", text)); }
    std::string home_;
};

// Lists every documented key with a value its check accepts, including numbered moreApps keys
// taken out of order and with gaps, and a public key holding an escaped line break. Any warning at
// all fails the test.
TEST_F(SettingsCheckTest, EveryDocumentedSettingWithASoundValuePasses) {
    writeConf("fitbit.api.base = http://127.0.0.1:8088\n"
              "fitbit.api.timeout = 300\n"
              "fitbit.authorize.url = http://127.0.0.1:8088/oauth2/authorize\n"
              "fitbit.client_id = 8QK4XW\n"
              "health.authorization = deny\n"
              "remoteconfig.url = file:///tmp/remote-config.json\n"
              "browser_loads_pages = off\n"
              "installed_apps = fitbit\n"
              "background.fetch_interval = 900\n"
              "background.fetch_timeout = 1800\n"
              "location.authorization = whenInUse\n"
              "location.answer = denied\n"
              "device.model = iPhone\n"
              "device.system_version = 17.0\n"
              "app.store_id = 1442027188\n"
              "tracking.endpoint = https://track.vadurur.com\n"
              "attribution.endpoint = https://api-adservices.apple.com\n"
              "attribution.token = abc\n"
              "attribution.dev_key = Kq7Vd2Lx9Rb4Tn6Wc3Hz8M\n"
              "attribution.conversion_data = {\"af_status\":\"Organic\"}\n"
              "ads.app_open_unit = ca-app-pub-3940256099942544/5575463023\n"
              "ads.start_delay = 0\n"
              "ads.app_open.delay = 1.5\n"
              "ads.app_open.outcome = failed\n"
              "analytics.token = 5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c\n"
              "analytics.endpoint = http://127.0.0.1:9/events\n"
              "appanalytics.endpoint = http://127.0.0.1:9/app-events\n"
              "cognito.endpoint = https://cognito-identity.us-east-1.amazonaws.com\n"
              "cognito.identity_pool_id = us-east-1:7c6c8baf-4ea8-4029-9369-dd88890674c7\n"
              "dynamodb.endpoint = http://127.0.0.1:8000\n"
              "cloud.profile_public_key = -----BEGIN PUBLIC KEY-----\\n...\n"
              "mail.server = smtp://127.0.0.1:2525\n"
              "mail.from = derazidiro@localhost\n"
              "mail.username = me\n"
              "mail.password = secret\n"
              "support.mailbox = support@vadurur.com\n"
              "support.helpdesk_host = vadurur.zendesk.com\n"
              "fitbit.setup_url = http://127.0.0.1:8088/setup\n"
              "help.centre_url = https://vadurur.com/help/derazidiro\n"
              "help.faq_url = https://vadurur.com/help/derazidiro/faq\n"
              "help.incomplete_sync_url = https://vadurur.com/help/derazidiro/incomplete-sync\n"
              "help.support_request_url = https://vadurur.com/help/derazidiro/support-request\n"
              "help.health_permissions_video_url = https://vadurur.com/help/derazidiro/health-permissions-video\n"
              "review.url = itms-apps://itunes.apple.com/app/1442027188?action=write-review\n"
              "share.url = https://apps.apple.com/app/1442027188\n"
              "moreApps.1.name = Vadurur Sleep\n"
              "moreApps.7.id = id1000000007\n"
              "moreApps.3.url = itms-apps://itunes.apple.com/app/id1000000003\n");
    // Comparing with an empty vector prints every unexpected warning when the test fails.
    EXPECT_EQ(settingsWarnings(), std::vector<std::string>{});
}

// One valid line, one misspelt key, one value outside its allowed set and one address without an
// accepted scheme; the valid line must produce no warning.
TEST_F(SettingsCheckTest, AMisspeltKeyAndAWrongValueAreNamed) {
    writeConf("fitbit.api.base = http://127.0.0.1:8088\n"
              "fitbit.api.bse = http://127.0.0.1:8088\n"
              "health.authorization = no\n"
              "mail.server = 127.0.0.1:2525\n");
    // The expected warnings follow the order of the lines in the file, and each quotes the key and
    // value as written.
    EXPECT_EQ(settingsWarnings(),
              (std::vector<std::string>{
                  "warning: derazidiro.conf: unknown setting \"fitbit.api.bse\" (ignored)",
                  "warning: derazidiro.conf: \"health.authorization\" = \"no\" is not valid: it wants one of allow, deny",
                  "warning: derazidiro.conf: \"mail.server\" = \"127.0.0.1:2525\" is not valid: it wants an address "
                  "starting with smtp://, smtps://",
              }));
}

} // namespace
} // namespace derazidiro
