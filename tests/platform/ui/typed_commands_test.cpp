// What a person types finds what they read, and every command says what it did or why not.
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/ui/ScreenText.h"

#include <atomic>
#include <set>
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
// whose names differ only by case, a field named by its placeholder, a menu whose question
// gives way to the chosen answer, an editor with its placeholder laid over it, and a date
// picker that takes no day after a given one.
struct Form : decl::Component {
    decl::View body(decl::Context& ctx) const override {
        auto name = ctx.state<std::string>("name", "");
        auto since = ctx.state<std::string>("since", "");
        auto message = ctx.state<std::string>("message", "");
        auto day = ctx.state<platform::Date>("day", platform::Date::fromTimeIntervalSince1970(0));
        auto log = ctx.state<std::string>("log", "");
        auto note = [log](const std::string& what) { return [log, what] { log.set(log() + what + ";"); }; };
        std::vector<std::pair<std::string, std::function<void()>>> answers;
        for (const std::string answer : {"New", "Over a year"}) answers.emplace_back(answer, [since, answer] { since.set(answer); });
        return decl::VStack({
            decl::Button(decl::HStack({decl::SystemImage("arrow.backward"), decl::Text("Back")}), note("back")),
            decl::Button("Help", note("help")),
            decl::Button("Sync", note("sync")),
            decl::Button("SYNC", note("SYNC")),
            decl::TextField("Name", name.binding()),
            decl::Menu(decl::Text(since().empty() ? "How long have you been using the app?" : since()), answers).id("since"),
            decl::ZStack({decl::TextEditor(message.binding()),
                          decl::Text("Please describe the issue").opacity(message().empty() ? 1 : 0)}),
            decl::DatePicker("Sync Date", day.binding(), platform::Date::fromTimeIntervalSince1970(86400 * 400 + 43200),
                             std::nullopt, decl::DatePickerComponents::date),
            decl::Text("log " + log() + " message " + message() + " name " + name() + " since " + since()),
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
        // The prompt over the editor has gone: the editor is still found by it.
        {"type please describe the issue = it stopped today", "", "message it stopped today"},
        {"type name = Ann", "", "name Ann"}, // the field's placeholder, in another case
        {"type NAME = Ann Lee", "", "name Ann Lee"},
        // "=" with or without blanks around it.
        {"type Name=Ann", "", "name Ann since"},
        {"type Name= Bo", "", "name Bo since"},
        {"type Name =Cy", "", "name Cy since"},
        {"choose how long have you been using the app? = over a year", "", "since Over a year"},
        // The question has given way to the answer: the menu is still found by it.
        {"choose How long have you been using the app? = New", "", "since New"},
        {"choose Over a year = New", "nothing to choose named \"Over a year\"; on screen: \"New\"", ""},
        {"choose since = Never", "\"since\" has no option \"Never\"; its options: \"New\", \"Over a year\"", ""},
        {"choose Sync Date = 1971-02-05", "", "datePicker \"Sync Date\" = 1971-02-05"},
        {"choose Sync Date = 1971-02-06", "\"Sync Date\" takes no date after 1971-02-05", "= 1971-02-05"},
    };
    for (const auto& c : cases) {
        const std::string answer = driver.execute(c.command);
        if (c.answer.empty()) {
            EXPECT_FALSE(refused(answer)) << c.command << "\n" << answer;
        } else {
            EXPECT_EQ(answer, "error: " + c.answer + "\n") << c.command;
        }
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
    // An address pasted alone is what `url` takes, and quotes around one are the person's.
    EXPECT_FALSE(refused(driver.execute("app://pasted"))) << driver.lastError();
    EXPECT_FALSE(refused(driver.execute("url \"app://quoted\""))) << driver.lastError();
    EXPECT_EQ(driver.execute("\"https://example.org/y\""),
              "error: the app does not open \"https://example.org/y\": it takes addresses of its own scheme, such as "
              "the sign-in redirect\n");

    EXPECT_NE(driver.execute("fetch").find("notice \"background fetch: no data\""), std::string::npos);
    Driver worded;
    worded.setFetchOutcomeWording([](BackgroundFetchResult) { return std::string("no data: the app is in the foreground"); });
    EXPECT_NE(worded.execute("fetch").find("notice \"background fetch: no data: the app is in the foreground\""),
              std::string::npos);
    EXPECT_NE(driver.execute("fetch").find("notice \"background fetch: no data\""), std::string::npos)
        << "the wording is the one driver's";

    bool waits = true;
    holdNotice("waiting for the other app", [&] { return waits; });
    for (int shown = 0; shown < 2; ++shown)
        EXPECT_NE(driver.execute("screen").find("notice \"waiting for the other app\""), std::string::npos) << shown;
    waits = false;
    EXPECT_EQ(driver.execute("screen").find("waiting for the other app"), std::string::npos);
}

// Switches take on and off in any case; a location change says it was delivered; quit and exit
// end a session's input as its end does, and what follows them is not run.
TEST_F(UITest, SwitchesLocationsAndTheEndOfASession) {
    struct Switches : decl::Component {
        decl::View body(decl::Context& ctx) const override {
            auto on = ctx.state<bool>("on", false);
            return decl::VStack({decl::Toggle("Sleep Stages", on.binding())});
        }
    };
    host(window, decl::make<Switches>());
    EXPECT_NE(driver.execute("switch Sleep Stages ON").find("switch \"Sleep Stages\" [on]"), std::string::npos)
        << driver.lastError();
    EXPECT_NE(driver.execute("Switch  Sleep   Stages  Off").find("switch \"Sleep Stages\" [off]"), std::string::npos)
        << driver.lastError();

    std::pair<double, double> delivered{0, 0};
    Driver::setLocationHandler([&](double lat, double lon) { delivered = {lat, lon}; });
    EXPECT_NE(driver.execute("location 52.52 13.4").find("notice \"a significant location change to 52.52, 13.4 was delivered\""),
              std::string::npos);
    EXPECT_EQ(delivered, (std::pair<double, double>{52.52, 13.4}));
    Driver::setLocationHandler({});

    for (const char* end : {"quit", "exit", "QUIT", " Exit "}) EXPECT_TRUE(Driver::endsInput(end)) << end;
    for (const char* other : {"quit now", "exits", "screen"}) EXPECT_FALSE(Driver::endsInput(other)) << other;
    std::istringstream in("screen\nquit\nhelp\n");
    std::ostringstream out;
    bool ended = false;
    {
        CommandServer server(in, out, [&] { ended = true; });
        server.start();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return ended; }, 60));
    }
    EXPECT_EQ(out.str().find("commands:"), std::string::npos) << "a line after quit ran:\n" << out.str();
}

// `help` lists every command the interpreter takes: each usage it shows, typed as shown with its
// words filled in, is taken, and a command it does not show is not (its width is held with
// --help's, in the app's suite).
TEST_F(UITest, HelpListsEveryCommand) {
    window->setRootViewController(std::make_shared<ViewController>());
    const std::string help = driver.execute("help");
    EXPECT_EQ(help, Driver::commandHelp());
    std::istringstream lines(help);
    std::set<std::string> listed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue; // a meaning's own line
        // The usage: the command's own words, then what the person fills in (in capitals, or
        // a choice a|b, or [optional]); the meaning follows after two blanks or more.
        std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
        std::string command, typed;
        bool filling = false;
        for (std::string word; words >> word;) {
            const bool fill = word.find('|') != std::string::npos || word.front() == '[' ||
                              std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isupper(c); });
            if (!fill && !filling) command += (command.empty() ? "" : " ") + word;
            filling = filling || fill;
            if (word == "=") typed += " =";
            else if (fill) typed += " " + (word.find('|') != std::string::npos && !std::isupper(static_cast<unsigned char>(word[0]))
                                               ? word.substr(0, word.find('|'))
                                               : std::string("1"));
            else typed += (typed.empty() ? "" : " ") + word;
        }
        listed.insert(command);
        const std::string answer = driver.execute(typed);
        EXPECT_EQ(answer.rfind("error: unknown command", 0), std::string::npos) << typed << "\n" << answer;
        EXPECT_EQ(answer.rfind("error: usage:", 0), std::string::npos) << typed << "\n" << answer;
        EXPECT_EQ(answer.find("is listed but not taken"), std::string::npos) << typed << "\n" << answer;
    }
    EXPECT_EQ(listed.size(), Driver::commandTable().size()) << help;
    for (const std::string unlisted : {"press OK", "close", "leave", "sheet", "taps Help", "location-authorization always"})
        EXPECT_EQ(driver.execute(unlisted).rfind("error: unknown command", 0), 0u) << unlisted;
}

// A typed command answers with what it did, also where it went on on other queues and came
// back; what lasts longer (a sync) is shown under way, not waited for.
TEST_F(UITest, ACommandsAnswerShowsWhatItSetGoing) {
    auto root = std::make_shared<ViewController>();
    auto label = std::make_shared<Label>();
    label->text = "Idle";
    auto ask = std::make_shared<Button>();
    ask->title = "Ask";
    // An answer from another queue, as the Health access request gives it, then a page that
    // shows a moment later.
    ask->addAction(kTouchUpInside, [label](Control&) {
        platform::DispatchQueue::makeSerial("store")->async([label] {
            platform::DispatchQueue::main()->async([label] {
                label->text = "Granted";
                platform::DispatchQueue::main()->after(0.2, [label] { label->text = label->text + ", shown"; });
            });
        });
    });
    auto release = std::make_shared<platform::Semaphore>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto start = std::make_shared<Button>();
    start->title = "Start";
    // A run that goes on until it is let end.
    start->addAction(kTouchUpInside, [label, release, ended](Control&) {
        platform::DispatchQueue::global()->async([label, release, ended] {
            platform::DispatchQueue::main()->async([label] { label->text = "Under way"; });
            release->wait();
            ended->store(true);
        });
    });
    for (const auto& v : std::vector<std::shared_ptr<View>>{label, ask, start}) root->view()->addSubview(v);
    window->setRootViewController(root);

    // However slow the machine, the answer waits for what the command set going.
    driver.setAnswerBound(120);
    EXPECT_NE(driver.execute("tap Ask").find("text \"Granted, shown\""), std::string::npos) << driver.screenText();
    // What never comes back by itself is answered at the bound, under way.
    driver.setAnswerBound(Driver::kAnswerBound);
    EXPECT_NE(driver.execute("tap Start").find("text \"Under way\""), std::string::npos) << driver.screenText();
    EXPECT_FALSE(ended->load()) << "the answer came while the run went on";
    release->signal();
    EXPECT_TRUE(driver.waitUntil([&] { return ended->load(); }, 60));
}

// Text on screen that holds double quotes (or a backslash) is written so that the line reads
// back: copied into a command, the name finds what it names.
TEST_F(UITest, QuotesOnScreenAreEscapedAsTypedNamesWriteThem) {
    auto root = std::make_shared<ViewController>();
    auto button = std::make_shared<Button>();
    button->title = "Select \"Turn On All\" for C:\\Health";
    bool tapped = false;
    button->addAction(kTouchUpInside, [&](Control&) { tapped = true; });
    root->view()->addSubview(button);
    window->setRootViewController(root);
    const std::string shown = driver.execute("screen");
    const std::string line = "button \"Select \\\"Turn On All\\\" for C:\\\\Health\"";
    ASSERT_NE(shown.find(line + "\n"), std::string::npos) << shown;
    EXPECT_FALSE(refused(driver.execute("tap " + line.substr(std::string("button ").size())))) << driver.lastError();
    EXPECT_TRUE(tapped);

    // A line break inside a text is written \n: one element, one line, typed back as shown.
    button->title = "Wait a few minutes\nand tap Sync again.";
    tapped = false;
    const std::string broken = driver.execute("SCREEN");
    const std::string written = "button \"Wait a few minutes\\nand tap Sync again.\"";
    ASSERT_NE(broken.find(written + "\n"), std::string::npos) << broken;
    EXPECT_FALSE(refused(driver.execute("tap " + written.substr(std::string("button ").size())))) << driver.lastError();
    EXPECT_TRUE(tapped);
}
