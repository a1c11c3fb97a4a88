// A manual sync that Fitbit cuts short, as the person sees it on the home screen: the hourly
// limit in the middle of the run (the next sync fills the gap), and a sign-in Fitbit no longer
// accepts (the message, the error screen, and a support mail that carries the log but never
// the token).
#include "AppFixture.h"

#include "LMRError/LMRError.h"
#include "VadururUI/error/ErrorView.h"
#include "VadururUI/support/ContactSupportView.h"
#include "VadururUI/support/MailComposer.h"
#include "app/home/SyncFailureMessages.h"
#include "tests/platform/services/MailTestServer.h"

#include <unistd.h>

namespace derazidiro::testing {
namespace {

constexpr const char* kWeightLog = "/1/user/-/body/log/weight";
constexpr const char* kStepsSeries = "/1/user/-/activities/steps";

class SyncFailureAppTest : public AppTest {
protected:
    std::string progressText() { return home().progressLabel->text; }
};

TEST_F(SyncFailureAppTest, TheHourlyLimitStopsTheRunAndTheNextSyncFillsTheGap) {
    // The second weight window meets the hourly limit.
    fitbitsim::Fault limited;
    limited.status = 429;
    limited.after = 1;
    limited.times = 1;
    sim->setFault(kWeightLog, limited);
    ASSERT_NO_FATAL_FAILURE(onboardAndSyncNow());
    ASSERT_TRUE(waitForRunEnd());

    platform::ui::Driver driver;
    EXPECT_EQ(progressText(), syncmessages::kPartialSyncCompleted);
    ASSERT_EQ(driver.alertTitle(), std::optional<std::string>(syncmessages::kPartialDataSynced)) << driver.screenText();
    EXPECT_TRUE(driver.find(syncmessages::kLearnMore));
    const auto lastSynced = SyncManager::sharedInstance()->lastSynced();
    ASSERT_TRUE(lastSynced) << "the windows before the limit were synced";
    const auto retryAt = platform::DateFormatter::withStyles(platform::DateFormatterStyle::none,
                                                             platform::DateFormatterStyle::longStyle)
                             .stringFromDate(lastSynced->dateByAddingTimeInterval(3600));
    EXPECT_FALSE(home().errorFAQButton->hidden);
    EXPECT_EQ(home().errorFAQButton->title, platform::stringWithFormat(syncmessages::kTryAgainFormat, retryAt));
    // No window after the one that was refused.
    const auto requests = sim->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path.rfind(kWeightLog, 0), 0u) << requests.back().path;
    ASSERT_TRUE(driver.answerAlert(hometext::kOK));
    EXPECT_TRUE(home().syncBtn->userInteractionEnabled) << "the person can sync again";
    const auto partial = storeContents();

    ASSERT_TRUE(syncOnHome()) << driver.screenText();
    EXPECT_EQ(progressText(), "100%");
    const auto filled = storeContents();
    for (const auto& [name, date] : lastSyncDates()) EXPECT_TRUE(date) << name;

    // A person who never met the limit, on another phone.
    ASSERT_NO_FATAL_FAILURE(useAnotherHome());
    ASSERT_NO_FATAL_FAILURE(firstLaunchThroughOnboarding());
    const auto clean = storeContents();
    EXPECT_NE(partial, clean);
    EXPECT_EQ(filled, clean);
}

class SignInExpiredAppTest : public SyncFailureAppTest {
protected:
    void TearDown() override {
        SyncFailureAppTest::TearDown();
        ::unsetenv("DERAZIDIRO_MAIL_SERVER");
        platform::Config::reload();
    }
};

// Standard error goes back where it was once the app has had it on its log file.
struct StandardErrorKept {
    int saved = ::dup(STDERR_FILENO);
    ~StandardErrorKept() {
        if (saved < 0) return;
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
};

TEST_F(SignInExpiredAppTest, TheSignInMessageThenTheErrorScreenAndASupportMailWithoutTheToken) {
    fitbitsim::Fault expired;
    expired.status = 401;
    sim->setFault(kStepsSeries, expired);
    ASSERT_NO_FATAL_FAILURE(onboardAndSyncNow());
    ASSERT_TRUE(waitForRunEnd());
    platform::ui::Driver driver;
    EXPECT_EQ(progressText(), syncmessages::kPleaseLogout);
    EXPECT_TRUE(home().errorFAQButton->hidden);
    EXPECT_FALSE(delegate->errorViewController()) << "no error screen with the plain message style";
    if (driver.alertTitle()) ADD_FAILURE() << driver.screenText();

    // A later launch whose remote values ask for the error screen; the log goes to its file.
    const auto credential = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(credential);
    const std::string token = credential->accessToken();
    ASSERT_FALSE(token.empty());
    endProcess();
    activatedEarlier(R"({"setupTimeout": "1", "errorMessageStyle": 1})");
    // This phone can send mail.
    MailTestServer mail;
    ASSERT_GT(mail.port(), 0);
    ::setenv("DERAZIDIRO_MAIL_SERVER", mail.url().c_str(), 1);
    platform::Config::reload();
    StandardErrorKept standardError;
    redirectLog = true;
    launch();
    ASSERT_TRUE(reachHome());
    clearLog();
    ASSERT_TRUE(driver.tap(kSyncButtonTitle)) << driver.lastError();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(progressText(), syncmessages::kSyncErrorTapForInfo);
    const auto description = LMRError(LMRError::fitbitProfileAccessExpired).errorDescription();
    ASSERT_TRUE(description);
    ASSERT_TRUE(driver.waitFor(*description, 30)) << driver.screenText();
    EXPECT_TRUE(delegate->errorViewController());
    EXPECT_TRUE(logged("Auth token expired"));

    // The person asks for help from the error screen.
    ASSERT_TRUE(driver.tap(kContactSupport)) << driver.screenText();
    ASSERT_TRUE(driver.waitFor(kAttachScreenshots, 30)) << driver.screenText();
    ASSERT_TRUE(driver.type(kNamePlaceholder, "Ines Ortega"));
    ASSERT_TRUE(driver.choose(kUseTimeMenuId, kUserDurationLessThanAYear));
    ASSERT_TRUE(driver.type("editor", "My steps stopped syncing today."));
    ASSERT_TRUE(driver.tap(kSend)) << driver.screenText();
    ASSERT_TRUE(driver.tap("Send")) << driver.screenText(); // the mail composer's
    ASSERT_TRUE(driver.waitUntil([&] { return mail.count() >= 1; }, 60)) << driver.screenText();

    const auto message = mail.message(1);
    ASSERT_TRUE(message.is_object());
    EXPECT_NE(message["subject"].get<std::string>().find(*description), std::string::npos) << message["subject"];
    EXPECT_NE(message["body"].get<std::string>().find("My steps stopped syncing today."), std::string::npos);
    ASSERT_FALSE(message["attachments"].empty());
    const auto& attached = message["attachments"].back();
    EXPECT_EQ(attached["fileName"], kLogAttachmentName);
    const std::string log = MailTestServer::decodeBase64(attached["data"].get<std::string>());
    EXPECT_NE(log.find("Auth token expired"), std::string::npos) << "the log of this run";
    EXPECT_NE(log.find("Token: "), std::string::npos) << "the line that names the token is there, masked";
    // The token nowhere: not in the message as sent, not in any decoded part.
    EXPECT_EQ(mail.raw(1).find(token), std::string::npos);
    EXPECT_EQ(message.dump().find(token), std::string::npos);
    for (const auto& part : message["attachments"])
        EXPECT_EQ(MailTestServer::decodeBase64(part["data"].get<std::string>()).find(token), std::string::npos)
            << part["fileName"];
}

} // namespace
} // namespace derazidiro::testing
