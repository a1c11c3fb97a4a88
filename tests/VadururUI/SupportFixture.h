#pragma once
// Support screens under test: a fresh application and window, the shared support form
// emptied, known bundle information, the error texts of one small table, and (on request) a
// real SMTP server on loopback configured as the app's mail server.
#include "LMRError/ErrorJSONParser.h"
#include "VadururUI/support/SupportForm.h"
#include "platform/declarative/HostingController.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/View.h"
#include "tests/platform/services/MailTestServer.h"
#include "tests/platform/ui/Fixture.h"

#include <cstdlib>
#include <memory>

// Entries for three kinds: one with three recovery steps, one with none; the rest have none.
inline constexpr const char* kSupportTestErrorTexts = R"({
  "rateLimitExceeded": {"description": "Too many requests", "reason": "Fitbit allows 150 requests an hour.",
                        "resolution": ["Wait an hour.", "Then sync again.", "Keep the app open while it syncs."]},
  "partialSync": {"description": "Some data did not sync", "reason": "A field failed.", "resolution": []},
  "unknown": {"description": "Something went wrong", "reason": "We do not know why.", "resolution": ["Try again."]}
})";

class SupportTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        unsetenv("DERAZIDIRO_MAIL_SERVER");
        resetForm();
        derazidiro::overrideMainBundleInfoDictionary(platform::Dictionary{
            {derazidiro::kInfoNameKey, "Derazidiro"},
            {derazidiro::kInfoShortVersionKey, "2.4"},
            {derazidiro::kInfoVersionKey, "2.4.117"}});
        derazidiro::ErrorJSONParser::loadErrorJson(std::string(kSupportTestErrorTexts));
        platform::ui::TextView::setAppearanceBackgroundColor(std::nullopt);
    }
    void TearDown() override {
        UITest::TearDown();
        mail.reset();
        unsetenv("DERAZIDIRO_MAIL_SERVER");
        resetForm();
        derazidiro::overrideMainBundleInfoDictionary(std::nullopt);
        derazidiro::ErrorTextTable::shared().clear();
    }
    static void resetForm() {
        const auto& form = derazidiro::SupportForm::shared();
        form->name.set("");
        form->message.set("");
        form->useTime.set(std::nullopt);
        form->error = nullptr;
    }
    // A real mail server that accepts (or refuses) everything, configured as the app's.
    MailTestServer& startMail(bool refuse = false) {
        mail = std::make_unique<MailTestServer>(refuse);
        setenv("DERAZIDIRO_MAIL_SERVER", mail->url().c_str(), 1);
        return *mail;
    }
    // Mail is configured but nothing listens.
    void mailServerDown() { setenv("DERAZIDIRO_MAIL_SERVER", "smtp://127.0.0.1:1", 1); }

    std::shared_ptr<platform::declarative::HostingController> show(platform::declarative::View v) {
        auto h = platform::declarative::HostingController::make(std::move(v), "Screen");
        window->setRootViewController(h);
        driver.settle();
        return h;
    }
    void show(const std::shared_ptr<platform::ui::ViewController>& vc) {
        window->setRootViewController(vc);
        driver.settle();
    }
    bool waitForMail(int count) {
        return platform::RunLoop::main().runUntil([&] { return mail && mail->count() >= count; }, 60);
    }
    std::unique_ptr<MailTestServer> mail;
};
