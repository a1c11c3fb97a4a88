// What a person types finds what they read, and every command says what it did or why not.
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/ui/ScreenText.h"

#include <sstream>

using namespace platform::ui;
namespace decl = platform::declarative;

namespace {
std::shared_ptr<decl::HostingController> host(const std::shared_ptr<Window>& w, decl::View root) {
    auto h = decl::HostingController::make(std::move(root), "Form");
    w->setRootViewController(h);
    return h;
}

bool refused(const std::string& answer) { return answer.rfind("error:", 0) == 0; }

// A form as the app's own pages draw it: a Back of its own (a symbol and a word), buttons
// whose names differ only by case, an editor with its placeholder laid over it, and a date
// picker that takes no day after a given one.
struct Form : decl::Component {
    decl::View body(decl::Context& ctx) const override {
        auto message = ctx.state<std::string>("message", "");
        auto day = ctx.state<platform::Date>("day", platform::Date::fromTimeIntervalSince1970(0));
        auto log = ctx.state<std::string>("log", "");
        auto note = [log](const std::string& what) { return [log, what] { log.set(log() + what + ";"); }; };
        return decl::VStack({
            decl::Button(decl::HStack({decl::SystemImage("arrow.backward"), decl::Text("Back")}), note("back")),
            decl::Button("Help", note("help")),
            decl::Button("Sync", note("sync")),
            decl::Button("SYNC", note("SYNC")),
            decl::ZStack({decl::TextEditor(message.binding()),
                          decl::Text("Please describe the issue").opacity(message().empty() ? 1 : 0)}),
            decl::DatePicker("Sync Date", day.binding(), platform::Date::fromTimeIntervalSince1970(86400 * 400 + 43200),
                             std::nullopt, decl::DatePickerComponents::date),
            decl::Text("log " + log() + " message " + message()),
        });
    }
};
} // namespace

TEST_F(UITest, TypedNamesFindWhatTheScreenShows) {
    host(window, decl::make<Form>());
    struct Case {
        std::string command;
        std::string answer; // an error's text, or "" when the command is taken
        std::string shown;  // then on screen
    } cases[] = {
        {"back", "", "log back;"},      // the screen's own Back
        {"tap help", "", "log back;help;"}, // one name reads so but for case
        {"tap sync", "nothing to tap named \"sync\"; on screen: \"Sync\", \"SYNC\"", ""},
        {"tap SYNC", "", "help;SYNC;"},
        {"type Please describe the issue = it stops", "", "message it stops"},
        {"choose Sync Date = 1971-02-05", "", "datePicker \"Sync Date\" = 1971-02-05"},
        {"choose Sync Date = 1971-02-06", "\"Sync Date\" takes no date after 1971-02-05", "= 1971-02-05"},
    };
    for (const auto& c : cases) {
        const std::string answer = driver.execute(c.command);
        if (c.answer.empty()) EXPECT_FALSE(refused(answer)) << c.command << "\n" << answer;
        else EXPECT_EQ(answer, "error: " + c.answer + "\n") << c.command;
        if (!c.shown.empty()) EXPECT_NE(driver.screenText().find(c.shown), std::string::npos) << c.command << "\n"
                                                                                               << driver.screenText();
    }
}

// An alert answered with a word it does not offer says which it offers; one typed in another
// case is taken.
TEST_F(UITest, AnAlertsAnswersAreNamedAndTakenInAnyCase) {
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    bool closed = false;
    auto alert = std::make_shared<AlertController>("Send Log", "The mail server cannot be reached.");
    alert->addAction({"Close", AlertActionStyle::cancel, [&] { closed = true; }});
    root->presentViewController(alert, true);
    EXPECT_EQ(driver.execute("alert OK"), "error: the alert \"Send Log\" has no answer \"OK\"; its answers: \"Close\"\n");
    EXPECT_FALSE(refused(driver.execute("alert close")));
    EXPECT_TRUE(closed);
}

// The tab bar under a presented browser or sheet cannot be reached, as under an alert.
TEST_F(UITest, TabsUnderAPresentedScreenAreRefusedAndAWrongTitleListsThem) {
    auto tabs = std::make_shared<TabBarController>();
    auto home = std::make_shared<ViewController>();
    home->title = "Home";
    auto fields = std::make_shared<ViewController>();
    fields->tabBarItem.title = "Fields";
    tabs->setViewControllers({home, fields});
    window->setRootViewController(tabs);
    driver.settle();
    EXPECT_EQ(driver.execute("tab Fieldz"), "error: no tab \"Fieldz\"; the tabs: \"Home\", \"Fields\" (or 0 to 1)\n");
    EXPECT_FALSE(refused(driver.execute("tab fields")));
    EXPECT_EQ(tabs->selectedIndex(), 1);

    tabs->presentViewController(std::make_shared<InAppBrowser>("http://127.0.0.1:9/oauth2/authorize"), true);
    EXPECT_EQ(driver.execute("tab Home"), "error: the in-app browser is up; close it first with close browser\n");
    EXPECT_EQ(tabs->selectedIndex(), 1);
    ASSERT_FALSE(refused(driver.execute("close browser")));
    auto sheet = std::make_shared<ViewController>();
    tabs->presentViewController(sheet, true);
    EXPECT_EQ(driver.execute("tab 0"),
              "error: the screen \"" + sheet->className() + "\" is up over the tabs; close it first with close sheet\n");
    EXPECT_EQ(tabs->selectedIndex(), 1);
}

// What happens out of sight is told: a URL the app does not take, a background fetch's end,
// a wait that lasts.
TEST_F(UITest, WhatHappensOutOfSightIsTold) {
    window->setRootViewController(std::make_shared<ViewController>());
    struct Delegate : ApplicationDelegate {
        bool openURL(Application&, const std::string& url, const platform::Dictionary&) override {
            return url.rfind("app:", 0) == 0;
        }
    };
    Application::shared().launch(std::make_shared<Delegate>());
    EXPECT_EQ(driver.execute("url https://example.org/x"),
              "error: the app does not open \"https://example.org/x\": it takes addresses of its own scheme, such as "
              "the sign-in redirect\n");
    EXPECT_FALSE(refused(driver.execute("url app://x")));

    EXPECT_NE(driver.execute("fetch").find("notice \"background fetch: no data\""), std::string::npos);
    Driver::setFetchOutcomeWording([](BackgroundFetchResult) { return std::string("no data: the app is in the foreground"); });
    EXPECT_NE(driver.execute("fetch").find("notice \"background fetch: no data: the app is in the foreground\""),
              std::string::npos);
    Driver::setFetchOutcomeWording({});

    bool waits = true;
    holdNotice("waiting for the other app", [&] { return waits; });
    for (int shown = 0; shown < 2; ++shown)
        EXPECT_NE(driver.execute("screen").find("notice \"waiting for the other app\""), std::string::npos) << shown;
    waits = false;
    EXPECT_EQ(driver.execute("screen").find("waiting for the other app"), std::string::npos);
}

// `help` lists every command the interpreter takes (its width is held with --help's, in the
// app's suite).
TEST_F(UITest, HelpListsEveryCommand) {
    window->setRootViewController(std::make_shared<ViewController>());
    const std::string help = driver.execute("help");
    EXPECT_EQ(help, Driver::commandHelp());
    for (const auto& c : Driver::commandTable()) EXPECT_NE(help.find("\n  " + std::string(c.usage)), std::string::npos) << c.usage;
}
