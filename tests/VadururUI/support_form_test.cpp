#include "VadururUI/support/MailComposer.h"
#include "VadururUI/support/SupportForm.h"
#include "platform/foundation/Log.h"
#include "platform/services/BundleInfo.h"
#include "tests/VadururUI/SupportFixture.h"

#include <fstream>
#include <regex>
#include <set>

using namespace derazidiro;
namespace ui = platform::ui;
using Duration = SupportForm::UserDuration;

namespace {
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

ui::ImageRef picture(int width, int height) {
    return ui::Image::solid(ui::Size{double(width), double(height)}, "shot");
}
} // namespace

TEST_F(SupportTest, UserDurationRawTexts) {
    std::vector<std::string> texts;
    for (auto d : SupportForm::allDurations()) texts.push_back(SupportForm::rawValue(d));
    EXPECT_EQ(texts, (std::vector<std::string>{"First time user", "Less than a year", "Over a year"}));
    EXPECT_EQ(SupportForm::durationFromRawValue("Over a year"), Duration::overAYear);
    for (const char* other : {"", "over a year", "Over a year ", "new"})
        EXPECT_EQ(SupportForm::durationFromRawValue(other), std::nullopt) << other;
}

TEST_F(SupportTest, FormIsValidWithNameMessageAndUseTime) {
    struct Case {
        std::string name, message;
        std::optional<Duration> useTime;
        bool valid;
    };
    const Case cases[] = {
        {"", "", std::nullopt, false},
        {"Ann", "Broken", std::nullopt, false},
        {"", "Broken", Duration::new_, false},
        {"Ann", "", Duration::new_, false},
        {"Ann", "Broken", Duration::new_, true},
        {" ", " ", Duration::overAYear, true}, // not trimmed
    };
    SupportForm form;
    for (const auto& c : cases) {
        form.name.set(c.name);
        form.message.set(c.message);
        form.useTime.set(c.useTime);
        EXPECT_EQ(form.isValid(), c.valid) << "'" << c.name << "' '" << c.message << "'";
    }
    EXPECT_EQ(SupportForm::shared(), SupportForm::shared());
    EXPECT_EQ(SupportForm::shared()->error, nullptr);
}

TEST_F(SupportTest, TicketSubjectAndBody) {
    struct Case {
        const char* what;
        LocalizedErrorRef error;
        std::optional<Duration> useTime;
        std::optional<platform::Dictionary> info;
        std::string subject;
        std::string appLine, errorLine, useTimeLine;
    };
    const platform::Dictionary noBuild{{kInfoNameKey, "Derazidiro"}, {kInfoShortVersionKey, "2.4"}};
    const platform::Dictionary notText{{kInfoNameKey, 7}, {kInfoShortVersionKey, "2.4"}, {kInfoVersionKey, "9"}};
    const Case cases[] = {
        {"no error", nullptr, Duration::lessThanAYear, std::nullopt, "Drz v2.4 - ", "App: Derazidiro v2.4 (2.4.117)",
         "Error: No error", "How long have you been using the app: Less than a year"},
        {"described error", localizedError(LMRError::rateLimitExceeded), Duration::new_, std::nullopt,
         "Drz v2.4 - Too many requests", "App: Derazidiro v2.4 (2.4.117)", "Error: Too many requests",
         "How long have you been using the app: First time user"},
        {"error without texts", localizedError(LMRError::healthKitLocked), std::nullopt, std::nullopt, "Drz v2.4 - ",
         "App: Derazidiro v2.4 (2.4.117)", "Error: No error", "How long have you been using the app: No option was selected"},
        {"no build", nullptr, Duration::overAYear, noBuild, "Drz v2.4 - ",
         "App: Derazidiro v2.4 (< Error Parsing App Build >)", "Error: No error",
         "How long have you been using the app: Over a year"},
        {"name not text", nullptr, Duration::overAYear, notText, "Drz v2.4 - ", "App: < Error Parsing App Name > v2.4 (9)",
         "Error: No error", "How long have you been using the app: Over a year"},
    };
    for (const auto& c : cases) {
        if (c.info) overrideMainBundleInfoDictionary(c.info);
        SupportForm form(c.error);
        form.name.set("Zoë Smith");
        form.message.set("It stopped.\nTwice.");
        form.useTime.set(c.useTime);
        const SupportTicket ticket({}, form);
        EXPECT_EQ(ticket.subject(), c.subject) << c.what;
        EXPECT_EQ(lines(ticket.body()),
                  (std::vector<std::string>{"Name: Zoë Smith", "", c.appLine, "", c.errorLine, "", c.useTimeLine, "",
                                            "Issue: It stopped.", "Twice."}))
            << c.what;
        overrideMainBundleInfoDictionary(platform::Dictionary{
            {kInfoNameKey, "Derazidiro"}, {kInfoShortVersionKey, "2.4"}, {kInfoVersionKey, "2.4.117"}});
    }
    overrideMainBundleInfoDictionary(platform::Dictionary{});
    EXPECT_EQ(SupportTicket({}, SupportForm()).subject(), "Drz v< Error Parsing App Version > - ");
}

TEST_F(SupportTest, TicketAttachesOneJPEGPerPicture) {
    SupportForm form;
    const SupportTicket ticket({picture(40, 30), ui::Image::systemSymbol("xmark"), picture(8, 8)}, form);
    ASSERT_EQ(ticket.attachments.size(), 2u); // the symbol has no pixels: left out
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> names;
    for (const auto& a : ticket.attachments) {
        EXPECT_TRUE(std::regex_match(a.fileName, uuid)) << a.fileName;
        EXPECT_EQ(a.mimeType, "image/jpeg");
        ASSERT_GE(a.data.size(), 4u);
        EXPECT_EQ(a.data[0], 0xFF);
        EXPECT_EQ(a.data[1], 0xD8);
        names.insert(a.fileName);
    }
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(SupportTest, MailedLogHasNoSecrets) {
    platform::Log::addSecret("s3cr3t-t0ken-value");
    const std::string path = platform::Home::documents() + "/yourFile.txt";
    {
        std::ofstream f(path);
        f << "GET:https://api.fitbit.com/1/user/-/profile.json\n"
          << "Authorization: Bearer abc.DEF-123\n"
          << "redirect #access_token=tok123&token_type=Bearer&expires_in=3600\n"
          << "answer {\"access_token\": \"t0k3n/xyz=\", \"token_type\": \"Bearer\"}\n"
          << "stored s3cr3t-t0ken-value\n";
    }
    auto log = mailableLog(path);
    platform::Log::clearSecrets();
    ASSERT_TRUE(log);
    for (const char* secret : {"abc.DEF-123", "tok123", "t0k3n/xyz=", "s3cr3t-t0ken-value"})
        EXPECT_EQ(log->find(secret), std::string::npos) << secret;
    EXPECT_NE(log->find("Bearer <redacted>"), std::string::npos);
    EXPECT_NE(log->find("access_token=<redacted>&token_type"), std::string::npos);
    EXPECT_NE(log->find("{\"access_token\": \"<redacted>\", \"token_type\": \"Bearer\"}"), std::string::npos);
    EXPECT_NE(log->find("GET:https://api.fitbit.com/1/user/-/profile.json"), std::string::npos);
    EXPECT_EQ(mailableLog(path + ".missing"), std::nullopt);
}

// Token values are masked in every form they take, and nothing else: a line that only names a
// token, or the word after "token:" in an error's text, stays readable.
TEST_F(SupportTest, LogMaskingHidesTokenValuesAndNothingElse) {
    platform::Log::addSecret("sim.0123456789abcdef0123456789abcdef");
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        // Secrets stay masked.
        {"stored sim.0123456789abcdef0123456789abcdef", "stored <redacted>"},
        {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIyMjQifQ.c2ln", "Authorization: Bearer <redacted>"},
        {"authorization: Basic dXNlcjpwYXNzd29yZA==", "authorization: Basic <redacted>"},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIA/x, Signature=ab12", "Authorization: AWS4-HMAC-SHA256 <redacted>"},
        {"Authorization: 0123456789abcdef0123", "Authorization: <redacted>"},
        {"open ririzuzururaridez://fitbit/authorize#access_token=tok.123&state=s",
         "open ririzuzururaridez://fitbit/authorize#access_token=<redacted>&state=s"},
        {"GET https://x/y?access_token=abc%2Fdef&z=1", "GET https://x/y?access_token=<redacted>&z=1"},
        {"{\"accessToken\":\"t0k/en\",\"tokenType\":\"Bearer\"}", "{\"accessToken\":\"<redacted>\",\"tokenType\":\"Bearer\"}"},
        // Words that only name a token stay.
        {"Token: present, expires 2026-12-14 10:00:00 +0000", "Token: present, expires 2026-12-14 10:00:00 +0000"},
        {"Token Expired: present, expired 2026-12-13", "Token Expired: present, expired 2026-12-13"},
        {"Token nil: no credential", "Token nil: no credential"},
        {"[ASA] Error getting attribution token: The operation couldn't be completed.",
         "[ASA] Error getting attribution token: The operation couldn't be completed."},
        {"Fitbit: invalid_token: Access token expired", "Fitbit: invalid_token: Access token expired"},
        {"Authorization: denied", "Authorization: denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskLogSecrets(c.line), c.shown) << c.line;
    platform::Log::clearSecrets();
}

TEST_F(SupportTest, LargeLogIsCutToItsLastFiveMiBAtALineStart) {
    const std::string path = platform::Home::documents() + "/yourFile.txt";
    const std::string line = std::string(99, 'x') + "\n"; // 100 bytes a line
    const std::size_t count = 60000;                      // 6 000 000 bytes, above 5 MiB
    {
        std::ofstream f(path);
        f << "first line Bearer early-token\n";
        for (std::size_t i = 0; i < count; ++i) f << line;
        f << "last line Bearer late-token";
    }
    auto log = mailableLog(path);
    ASSERT_TRUE(log);
    const auto nl = log->find('\n');
    const std::string first = log->substr(0, nl);
    EXPECT_EQ(first.rfind("[Log cut to its last 5 MiB: ", 0), 0u) << first;
    const std::string rest = log->substr(nl + 1);
    EXPECT_LE(rest.size(), kMailableLogLimit);
    EXPECT_EQ(rest.substr(0, 100), line); // whole lines only
    EXPECT_EQ(log->find("early-token"), std::string::npos);
    EXPECT_NE(rest.find("last line Bearer <redacted>"), std::string::npos);
    EXPECT_EQ(log->find("late-token"), std::string::npos);
}

TEST_F(SupportTest, Addresses) {
    EXPECT_EQ(supportRequestURL(), "https://vadurur.zendesk.com/hc/en-us/requests/new");
    EXPECT_EQ(std::string(fitbitSetupURL()), "https://www.fitbit.com/setup");
    EXPECT_EQ(&supportRequestURL(), &supportRequestURL());
    EXPECT_EQ(logFileURL(), platform::Home::documents() + "/yourFile.txt");
    EXPECT_EQ(supportMailbox(), "support@vadurur.com");
}

TEST_F(SupportTest, AppInformationComesFromTheMainBundle) {
    overrideMainBundleInfoDictionary(std::nullopt);
    EXPECT_EQ(appVersion(), platform::services::BundleInfo::shortVersionString());
    EXPECT_EQ(appBuild(), platform::services::BundleInfo::bundleVersion());
    EXPECT_EQ(appName(), "Derazidiro");
    EXPECT_NE(appVersion(), kAppVersionFallback);
}
