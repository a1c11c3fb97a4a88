// The program at a terminal, typed by a person: one command at a time with a pause before
// each, as a person reads the screen and types the next line. The pauses are the point: a
// short first sync ends while "First Sync" is still up, and a script that pipes its commands
// never sees that.
#include "AppFixture.h"

#include "app/ApplicationMain.h"
#include "app/help/HelpLinks.h"
#include "app/home/SyncFailureMessages.h"
#include "app/log/lmrLogViewController.h"
#include "VadururUI/support/ContactSupportView.h"
#include "tests/ClosedPort.h"
#include "tests/platform/services/MailTestServer.h"
#include "ScopedEnv.h"
#include "SyncedBefore.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <regex>
#include <streambuf>
#include <thread>

#include <unistd.h>

namespace derazidiro::testing {
namespace {

// Standard input as a person types it: each line arrives after a pause. A line holding
// "{state}" is one the person copies from the screen: it is typed once the program has answered
// the line before, with the state of the sign-in page the in-app browser last showed.
class TypedInput : public std::streambuf {
public:
    TypedInput(std::vector<std::string> lines, std::chrono::milliseconds pause)
        : typist_([this, lines = std::move(lines), pause] {
              for (auto line : lines) {
                  if (auto at = line.find(kState); at != std::string::npos) {
                      std::unique_lock lock(mutex_);
                      // The program may not have woken for the line before yet: until it has taken it
                      // whole and asks again, the screen is not its answer to it.
                      asked_.wait_for(lock, std::chrono::seconds(120),
                                      [&] { return (reading_ && pending_.empty()) || stopped_; });
                      lock.unlock();
                      line.replace(at, std::string(kState).size(), shownState());
                  }
                  std::this_thread::sleep_for(pause); // the person reads, then types
                  std::lock_guard lock(mutex_);
                  if (stopped_) return;
                  pending_.insert(pending_.end(), line.begin(), line.end());
                  pending_.push_back('\n');
                  ready_.notify_all();
              }
              std::lock_guard lock(mutex_);
              ended_ = true;
              ready_.notify_all();
          }) {}
    ~TypedInput() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            asked_.notify_all();
        }
        typist_.join();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        // The program asks for more only once it has answered every line it was given.
        reading_ = pending_.empty();
        asked_.notify_all();
        ready_.wait(lock, [&] { return !pending_.empty() || ended_; });
        reading_ = false;
        if (pending_.empty()) return traits_type::eof();
        current_ = pending_.front();
        pending_.pop_front();
        setg(&current_, &current_, &current_ + 1);
        return traits_type::to_int_type(current_);
    }

private:
    static constexpr const char* kState = "{state}";
    static std::string shownState() {
        const auto pages = platform::ui::InAppBrowser::pages();
        if (pages.empty()) return "none";
        const auto at = pages.back().rfind("&state=");
        return at == std::string::npos ? "none" : pages.back().substr(at + 7);
    }

    std::mutex mutex_;
    std::condition_variable ready_, asked_;
    std::deque<char> pending_;
    bool ended_ = false;
    bool stopped_ = false;
    bool reading_ = false;
    char current_ = 0;
    std::thread typist_;
};

class TypedSessionTest : public AppTest {
protected:
    // Runs the program on `lines` typed with a pause before each; answers what it printed.
    std::string type(std::vector<std::string> lines, std::chrono::milliseconds pause = std::chrono::seconds(1)) {
        platform::Clock::useSystem(); // a person's real seconds
        TypedInput typed(std::move(lines), pause);
        std::istream in(&typed);
        std::ostringstream out;
        status = runInteractive(in, out, [this] {
            services = makeServices();
            delegate = std::make_shared<AppDelegate>(services);
            delegate->redirectsLogToFile = false;
            return delegate;
        });
        return out.str();
    }
    // The program's exit status after the last type().
    int status = -1;

    // The answer to one command: what was printed between the answers to two marks, lines the
    // program does not take ("mark before", "mark after") typed around the command.
    static std::string answerBetweenMarks(const std::string& printed) {
        const std::string before = "error: unknown command \"mark before\" (help lists the commands)\n";
        const auto from = printed.find(before);
        const auto to = printed.find("error: unknown command \"mark after\"");
        if (from == std::string::npos || to == std::string::npos || to < from) return {};
        return printed.substr(from + before.size(), to - from - before.size());
    }

    // The in-app browser shows the authorisation page's address and loads nothing, as for a
    // person who signs in at a desktop browser and hands the redirect back with `url`.
    static void showAddressOnly() {
        ::setenv("DERAZIDIRO_BROWSER_LOADS_PAGES", "0", 1);
        platform::Config::reload();
    }

    // The lines of the program's answers that report a failed command.
    static std::vector<std::string> errors(const std::string& printed) {
        std::vector<std::string> found;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("error:", 0) == 0) found.push_back(line);
        return found;
    }
};

TEST_F(TypedSessionTest, TheReadmesFirstSyncTypedWithPausesEndsOnSyncCompleted) {
    serveRemote("{}");
    const std::string printed = type({"tap Log In", "wait lmrHomeViewController 60", "tab Fields", "switch Weight on",
                                      "tab Home", "tap Sync", "wait First Sync 60", "alert OK", "wait Sync Completed 120",
                                      "alert OK", "tab Fields"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_NE(printed.find("alert \"Sync Completed\""), std::string::npos) << printed;
    EXPECT_TRUE(SyncManager::sharedInstance()->lastSynced());
    EXPECT_FALSE(samplesOf(healthtype::kBodyMass).empty());
    EXPECT_FALSE(logged("Warning: Attempt to present AlertController on TabBarController which is already presenting "
                        "AlertController"));
}

// A command answers with what it did: Sync on a synced home shows its run under way (or its
// end), though the run waits for the Health access request first, on another queue.
TEST_F(TypedSessionTest, SyncOnASyncedHomeAnswersWithItsRunUnderWay) {
    serveRemote("{}");
    const std::string printed = type({"tap Log In", "wait lmrHomeViewController 60", "tab Fields", "switch Weight on",
                                      "tab Home", "tap Sync", "wait First Sync 60", "alert OK",
                                      "wait Sync Completed 120", "alert OK", "mark before", "tap Sync", "mark after",
                                      "wait Sync Completed 120", "alert OK"});
    const std::string answer = answerBetweenMarks(printed);
    ASSERT_NE(answer, "") << printed;
    EXPECT_EQ(answer.find("error:"), std::string::npos) << answer;
    const bool underWay = answer.find("button \"Sync\" (disabled)") != std::string::npos &&
                          answer.find("text \"\" #progressLabel") == std::string::npos;
    const bool ended = answer.find("alert \"Sync Completed\"") != std::string::npos;
    EXPECT_TRUE(underWay || ended) << answer;
    // One-Click Sync (on since the first launch) tried the Fitbit app: told in the same answer.
    EXPECT_NE(answer.find("notice \"not opened: fitbit://"), std::string::npos) << answer;
}

TEST_F(TypedSessionTest, EveryPageOfTheOnboardingSurveyAndSyncDateIsOperatedByTypedCommands) {
    activatedEarlier(R"({"onboardingShow": 1, "attPrompt": 1, "setupTimeout": "1", "showSurvey": 1, "showSyncDate": 1, )"
                     R"("surveyConfig": "{\"requireAnswer\":true,\"buttonLabel\":\"Submit\",\"questions\":[{\"id\":\"goal\",)"
                     R"(\"question\":\"Why are you syncing today?\",\"answers\":[\"  Yes \",\"Other\"]}]}"})");
    // A sync start date some days into the local Web API's data, in the device's zone.
    platform::DateFormatter day("yyyy-MM-dd");
    const std::string start =
        day.stringFromDate(platform::Calendar::current().dateByAddingDays(-(kDays / 2), platform::Clock::now()));
    const std::string printed = type({
        "wait Log In 60", "tap Log In",                                      // the log-in page
        "wait Step 2: Select Fields 60", "switch Weight on", "switch Steps on", "tap Continue", // the fields page
        "wait Allow Access 60", "tap Allow Access",                          // the Health permissions page
        "wait Last Step! 60", "tap Allow", "alert Allow",                    // the tracking permission page
        "wait Sync Later 60", "tap Sync Later", "wait If you enable auto-sync 60", "alert OK",                  // the sync page, later
        "tap Sync",                                                          // the home screen's first sync
        "wait Why are you syncing today? 60", "tap Submit",                  // the survey: refused
        "tap \"  Yes \"", "tap Submit",                                      // answered
        "wait Set Sync Date 60", "choose Sync Date = " + start, "tap Set Sync Date", // the sync date page
        "wait Allow Access 60", "tap Allow Access",                          // Health access again
        "wait First Sync 60", "alert OK", "wait Sync Completed 120", "alert OK",
    });
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    // What the person read on the way.
    for (const std::string& shown : {std::string("notice \"the answers shake: every question needs an answer\""),
                                     std::string("button \"  Yes \" (selected)"),
                                     "datePicker \"Sync Date\" = " + start, std::string("alert \"Sync Completed\"")})
        EXPECT_NE(printed.find(shown), std::string::npos) << shown << "\n" << printed;
    // The chosen day is where the never-synced fields started.
    const auto days = daysOf(healthtype::kStepCount);
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(*days.begin(), start);
}

TEST_F(TypedSessionTest, EveryFieldOfTheOnboardingsFieldsPageIsSwitchedByTheNameItShows) {
    activatedEarlier(R"({"onboardingShow": 1, "setupTimeout": "1"})");
    // The names as a person reads them on the page and types them.
    const std::vector<std::string> shown = {"Steps", "Active Calories", "Resting Calories", "Dietary Calories",
                                            "Sleep Analysis", "Sleep Stages", "Distance", "Weight",
                                            "Body Fat Percentage", "Body Mass Index", "Lean Body Mass",
                                            "Resting Heart Rate", "Flights Climbed", "Water", "Workouts"};
    std::vector<std::string> lines = {"wait Log In 60", "tap Log In", "wait Step 2: Select Fields 60"};
    for (const auto& name : shown) lines.push_back("switch " + name + " on");
    for (const std::string line : {"tap Continue", "wait Allow Access 60", "tap Allow Access", "wait Sync Later 60",
                                   "tap Sync Later", "wait If you enable auto-sync 60", "alert OK", "tab Fields"})
        lines.push_back(line);
    const std::string printed = type(lines, std::chrono::milliseconds(300));
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    for (const auto& name : shown)
        EXPECT_NE(printed.find("switch \"" + name + "\" [on]"), std::string::npos) << name << "\n" << printed;
    EXPECT_EQ(printed.find('\x10'), std::string::npos) << "no screen shows a stored name's control character";
    // The page handed back every field, and the table keeps its stored names.
    const auto fields = SyncManager::sharedInstance()->fields();
    ASSERT_EQ(fields.size(), shown.size());
    for (const auto& [name, field] : fields) EXPECT_TRUE(field->enabled()) << shownFieldName(name);
    EXPECT_TRUE(fields.count(fieldname::kBodyFatPercentage));
}

// The redirect a person hands back, after the state copied from the page's address.
constexpr const char* kRedirect = "url ririzuzururaridez://fitbit/authorize#access_token=typed-token&token_type=Bearer"
                                  "&expires_in=3600&state=";

// What a person types after reading the screen reaches it: names in another case, the Back a
// page draws, the alert's own answers, the commands listed by `help`.
TEST_F(TypedSessionTest, NamesTypedInAnyCaseAndTheScreensOwnBackReachWhatTheyName) {
    showAddressOnly(); // the help pages are shown by their address, never fetched
    serveRemote("{}");
    const std::string printed = type({"help", "tap help", "close browser", "tab settings", "tap faq", "tab home", "back",
                                      "tap log out", "alert Close", "alert cancel", "tab log"},
                                     std::chrono::milliseconds(300));
    EXPECT_EQ(errors(printed),
              (std::vector<std::string>{
                  "error: the screen \"lmrHelpViewController\" is up over the tabs; go back first with back",
                  "error: the alert \"Warning\" has no answer \"Close\"; its answers: \"OK\", \"Cancel\"",
              }))
        << printed;
    EXPECT_NE(printed.find(platform::ui::Driver::commandHelp()), std::string::npos) << printed;
    // Help's page, the settings again after the FAQ's Back, the log-out question answered.
    std::size_t at = 0;
    for (const std::string shown : {"screen \"InAppBrowser\"", "screen \"lmrHelpViewController\"",
                                    "screen \"lmrSettingsTableViewController\"", "alert \"Warning\"",
                                    "screen \"lmrLogViewController\""}) {
        at = printed.find(shown, at);
        ASSERT_NE(at, std::string::npos) << shown << "\n" << printed;
    }
}

// Each answer that used to say nothing says what happened: the sign-in browser covers the tabs,
// an address the app does not take, a fetch in the foreground, a sync date after today, the
// wait for the Fitbit app; and the onboarding's own Back goes back.
TEST_F(TypedSessionTest, AnswersThatUsedToBeSilentSayWhatHappened) {
    showAddressOnly();
    activatedEarlier(R"({"onboardingShow": 1, "setupTimeout": "1", "showSyncDate": 1})");
    const std::string waits = std::string("notice \"") + hometext::kWaitsForFitbitApp + "\"";
    const std::string printed = type({
        "wait Log In 60", "tap Log In", "tab Fields", "url https://example.org/help",
        "url ririzuzururaridez://fitbit/authorize#access_token=" + sim->issueToken() + "&token_type=Bearer"
        "&expires_in=3600&state={state}",
        "wait Step 2: Select Fields 60", "tap Continue",
        "wait Allow Access 60", "back", "tap Continue", "tap Allow Access",
        "wait Sync Later 60", "tap Sync Later", "wait If you enable auto-sync 60", "alert OK",
        "fetch", "app fitbit installed", "tap Sync",
        "wait Set Sync Date 60", "choose Sync Date = 2030-01-01", "tap Set Sync Date",
        "wait Allow Access 60", "tap Allow Access", "wait Sync waits for the Fitbit app 60", "screen",
        "background", "foreground", "wait First Sync 60", "alert OK", "wait Sync Completed 120", "alert OK",
    }, std::chrono::milliseconds(300));
    const auto refused = errors(printed);
    ASSERT_EQ(refused.size(), 3u) << printed;
    EXPECT_EQ(refused[0], "error: the in-app browser is up; close it first with close browser");
    EXPECT_EQ(refused[1], "error: the app does not open \"https://example.org/help\": it takes addresses of its own "
                          "scheme, such as the sign-in redirect");
    EXPECT_EQ(refused[2].rfind("error: \"Sync Date\" takes no date after ", 0), 0u) << refused[2];
    // The onboarding's Back went from the permissions page to the fields page.
    const auto permissions = printed.find("Step 3: Allow Permissions");
    ASSERT_NE(permissions, std::string::npos) << printed;
    EXPECT_NE(printed.find("Step 2: Select Fields", permissions), std::string::npos) << printed;
    EXPECT_NE(printed.find("notice \"background fetch: no data: the app is in the foreground\""), std::string::npos)
        << printed;
    // The wait is told on each screen while it lasts, and no longer once the app is back.
    const auto firstWait = printed.find(waits);
    ASSERT_NE(firstWait, std::string::npos) << printed;
    EXPECT_NE(printed.find(waits, firstWait + 1), std::string::npos) << "shown again by screen\n" << printed;
    const auto firstSync = printed.find("alert \"First Sync\"");
    ASSERT_NE(firstSync, std::string::npos) << printed;
    EXPECT_EQ(printed.find(waits, firstSync), std::string::npos) << printed;
    EXPECT_NE(printed.find("alert \"Sync Completed\""), std::string::npos) << printed;
}

// The support form's fields are named by the words the form shows for them, in any case, and
// stay named so once the editor holds text and the question shows its answer.
TEST_F(TypedSessionTest, TheSupportFormsFieldsAreTypedIntoByTheWordsTheyShow) {
    showAddressOnly();
    // A mail server is set, so the form is offered; nothing is sent.
    testing_support::ScopedEnv mailable{{"DERAZIDIRO_MAIL_SERVER", "smtp://127.0.0.1:9"}};
    platform::Config::reload();
    serveRemote(R"({"errorMessageStyle": 1})");
    fitbitsim::Fault expired;
    expired.status = 401;
    sim->setFault("/1/user/-/activities/steps", expired);
    // Synced before: the failed run brings up the error screen with no "First Sync" alert over it.
    testing_support::leaveSyncedBefore(false, 3600);
    const std::string printed =
        type({"tap Log In",
              "url ririzuzururaridez://fitbit/authorize#access_token=" + sim->issueToken() +
                  "&token_type=Bearer&expires_in=3600&state={state}",
              "wait lmrHomeViewController 60", "tap Sync",
              "wait Contact Support 120", "tap Contact Support", "wait Attach screenshots 60",
              "type Please describe the issue = My steps stopped syncing today.", "type name = Ann",
              "choose how long have you been using the app? = over a year",
              "type please describe the issue = My steps stopped syncing yesterday.",
              "choose How long have you been using the app? = Less than a year", "type Name = Ann Lee"},
             std::chrono::milliseconds(300));
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_NE(printed.find("editor \"My steps stopped syncing today.\""), std::string::npos) << printed;
    const std::string last = printed.substr(printed.rfind("screen \""));
    for (const std::string shown : {"field \"Ann Lee\"", "menu \"Less than a year\"",
                                    "editor \"My steps stopped syncing yesterday.\""})
        EXPECT_NE(last.find(shown), std::string::npos) << shown << "\n" << last;
}

// The survey Sync shows first holds the run until it is answered: input that ends there says
// on one line that no sync ran, and the program ends with status 1.
TEST_F(TypedSessionTest, InputThatEndsWhileTheSurveyWaitsSaysTheSyncDidNotRun) {
    serveRemote(R"({"showSurvey": 1})");
    const std::string printed = type({"tap Log In", "wait lmrHomeViewController 60", "tap Sync",
                                      "wait Why are you syncing today? 60"});
    EXPECT_EQ(errors(printed),
              std::vector<std::string>{"error: the input ended while Sync waited for the survey's answer: the sync did "
                                       "not run"})
        << printed;
    EXPECT_EQ(printed.substr(printed.rfind('\n', printed.size() - 2) + 1),
              "error: the input ended while Sync waited for the survey's answer: the sync did not run\n");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(SyncManager::sharedInstance()->lastSynced());
}

// Past the sync start date page, what the input ended on is the Health permissions page: that is
// what the line names, not the pages already answered.
TEST_F(TypedSessionTest, InputThatEndsOnALaterPageOfSyncNamesThatPage) {
    serveRemote(R"({"showSyncDate": 1})");
    const std::string printed = type({"tap Log In", "wait lmrHomeViewController 60", "tap Sync", "wait Set Sync Date 60",
                                      "tap Set Sync Date", "wait Allow Access 60"});
    EXPECT_EQ(errors(printed),
              std::vector<std::string>{"error: the input ended while Sync waited for an answer on the Health permissions "
                                       "page: the sync did not run"})
        << printed;
    EXPECT_EQ(status, 1);
}

TEST_F(TypedSessionTest, ARedirectAfterTheOnboardingsBrowserWasClosedIsRefusedAndTheLogInPageStays) {
    showAddressOnly();
    activatedEarlier(R"({"onboardingShow": 1, "attPrompt": 1, "setupTimeout": "1"})");
    const std::string printed = type({
        "wait Log In 60", "tap Log In", "close browser",
        std::string(kRedirect) + "{state}",            // the closed sign-in's own state
        "wait Sign-in not accepted 60", "alert OK", "screen",
        "url ririzuzururaridez://fitbit/authorize#access_token=forged&state=guess", // nothing up
        "wait Sign-in not accepted 60", "alert OK", "screen",
        "tap Log In", std::string(kRedirect) + "{state}", // a sign-in under way takes it
        "wait Step 2: Select Fields 60",
    });
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    // Refused as the home screen refuses it, saying why; the log-in page stays, also after a
    // redirect that comes while the onboarding presents nothing.
    std::size_t at = 0;
    for (int refusal = 0; refusal < 2; ++refusal) {
        at = printed.find(signintext::kNoSignInWaitingMessage, at);
        ASSERT_NE(at, std::string::npos) << refusal << "\n" << printed;
        at = printed.find("Step 1: Log In to Fitbit", at);
        ASSERT_NE(at, std::string::npos) << refusal << "\n" << printed;
    }
    // The sign-in that was taken went on to the next page, not to the home screen.
    EXPECT_NE(printed.find("Step 2: Select Fields", at), std::string::npos) << printed;
    EXPECT_TRUE(delegate->isOnboardingInProgress());
    auto stored = platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken(), "typed-token");
}

TEST_F(TypedSessionTest, EachRefusedRedirectSaysWhyAndNoEchoedLineRepeatsAToken) {
    showAddressOnly();
    serveRemote("{}");
    const std::string printed = type({
        std::string(kRedirect) + "no-sign-in",          // before any sign-in
        "wait Sign-in not accepted 60", "alert OK",
        "tap Log In", std::string(kRedirect) + "guess", // while one waits, another state
        "wait Sign-in not accepted 60", "alert OK",
        "url ririzuzururaridez://elsewhere/authorize#access_token=typed-token&state={state}",
        "wait Sign-in not accepted 60", "alert OK",
        // Pasted without `url` it is taken as `url` would take it (here: another state); as
        // something that is no URL it is refused.
        "ririzuzururaridez://fitbit/authorize#access_token=pasted-secret&state=x",
        "wait Sign-in not accepted 60", "alert OK",
        "url #access_token=pasted-secret",
        "url ririzuzururaridez://fitbit/authorize#error=access_denied&error_description=The+user+denied+the+request"
        "&state={state}",
        "wait Sign-in not completed 60", "alert OK",
    });
    for (const char* message : {signintext::kNoSignInWaitingMessage, signintext::kOtherStateMessage,
                                signintext::kOtherAddressMessage})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
    for (const auto& [reason, times] : {std::pair{"no sign-in of this app is waiting for it", 1},
                                        std::pair{"its state is not the one of the sign-in under way", 2},
                                        std::pair{"it does not go to the app's sign-in redirect address", 1}})
        EXPECT_EQ(loggedCount(std::string("Sign-in redirect ignored: ") + reason), times) << reason;
    EXPECT_NE(printed.find("Fitbit refused the sign-in: access_denied (The user denied the request)"), std::string::npos)
        << printed;
    // The line that is no URL is refused, quoted without the token.
    const auto refused = errors(printed);
    ASSERT_EQ(refused.size(), 1u) << printed;
    for (const auto& line : refused) EXPECT_NE(line.find("access_token=<redacted>"), std::string::npos) << line;
    EXPECT_EQ(printed.find("pasted-secret"), std::string::npos) << printed;
    EXPECT_FALSE(platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier) &&
                 !platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier)
                      ->accessToken()
                      .empty());
}

// The two places a person signs in from: the home screen's Log In and the onboarding's.
enum class Place { home, onboarding };

class SignInPlaceTest : public TypedSessionTest, public ::testing::WithParamInterface<Place> {
protected:
    // Launches at the place's Log In, the browser showing the page's address only; answers the
    // lines that bring the person there.
    std::vector<std::string> reachLogIn() {
        showAddressOnly();
        if (GetParam() == Place::home) {
            serveRemote("{}");
            return {};
        }
        activatedEarlier(R"({"onboardingShow": 1, "attPrompt": 1, "setupTimeout": "1"})");
        return {"wait Log In 60"};
    }
    // What shows once a sign-in was taken.
    std::string signedInLine() const {
        return GetParam() == Place::home ? "wait lmrHomeViewController 60" : "wait Step 2: Select Fields 60";
    }
    static std::vector<std::string> joined(std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }
    static std::shared_ptr<platform::net::OAuthCredential> stored() {
        return platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    }
};

INSTANTIATE_TEST_SUITE_P(BothPlaces, SignInPlaceTest, ::testing::Values(Place::home, Place::onboarding),
                         [](const ::testing::TestParamInfo<Place>& info) {
                             return info.param == Place::home ? std::string("Home") : std::string("Onboarding");
                         });

// Swiping the sign-in browser away ends its sign-in, as its Done does: the redirect handed back
// afterwards is refused, and the person stays signed out.
TEST_P(SignInPlaceTest, ClosingTheSignInBrowserAnyWayEndsItsSignIn) {
    const std::string printed = type(joined(reachLogIn(), {
        "tap Log In", "close sheet",
        std::string(kRedirect) + "{state}", // the closed sign-in's own state
        "wait Sign-in not accepted 60", "alert OK",
        "tap Log In", "close browser",
        std::string(kRedirect) + "{state}",
        "wait Sign-in not accepted 60", "alert OK",
    }));
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_EQ(loggedCount("Sign-in redirect ignored: no sign-in of this app is waiting for it"), 2) << printed;
    EXPECT_FALSE(stored());
    EXPECT_FALSE(logged("Credential saved"));
}

// A redirect the waiting sign-in cannot take (not the app's redirect address, though it carries
// the right state; or another sign-in's state) is refused over the sign-in browser, which stays
// at its page over Log In with its sign-in waiting: the alert asks for the address back, and
// the right one signs in.
TEST_P(SignInPlaceTest, ARefusedRedirectLeavesTheSignInBrowserUpAndAsksForTheAddressBack) {
    const std::string printed = type(joined(reachLogIn(), {
        "tap Log In",
        "url ririzuzururaridez://other/authorize#access_token=X&state={state}",
        "wait Sign-in not accepted 60", "alert OK",
        "screen",
        std::string(kRedirect) + "guess",
        "wait Sign-in not accepted 60", "alert OK",
        "screen",
        std::string(kRedirect) + "{state}",
        signedInLine(),
    }));
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    std::size_t from = 0;
    for (const char* message : {signintext::kOtherAddressMessage, signintext::kOtherStateMessage}) {
        SCOPED_TRACE(message);
        const auto alert = printed.find(message, from);
        ASSERT_NE(alert, std::string::npos) << printed;
        const std::string said = printed.substr(alert, printed.find("action", alert) - alert);
        EXPECT_NE(said.find(signintext::kHandBackAdvice), std::string::npos) << said;
        EXPECT_EQ(said.find(signintext::kSignInAgainAdvice), std::string::npos) << said;
        // The screen after the alert was answered: still the browser with its sign-in page.
        const auto after = printed.find("screen", alert);
        ASSERT_NE(after, std::string::npos) << printed;
        const auto next = printed.find("Sign-in not accepted", after);
        EXPECT_NE(printed.substr(after, next - after).find("(not loaded here: open this address in a browser)"),
                  std::string::npos)
            << printed;
        from = after;
    }
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->accessToken(), "typed-token");
}

// Fitbit's refusal, and a redirect without a token, end the sign-in with nothing stored: the
// log tells why, as the screen does, and never that a credential was saved.
TEST_P(SignInPlaceTest, ARefusedSignInStoresNothingAndTheLogSaysWhy) {
    const std::string printed = type(joined(reachLogIn(), {
        "tap Log In",
        "url ririzuzururaridez://fitbit/authorize#error=access_denied&error_description=The+user+denied+the+request"
        "&state={state}",
        "wait Sign-in not completed 60", "alert OK",
        "tap Log In",
        "url ririzuzururaridez://fitbit/authorize#token_type=Bearer&state={state}",
        "wait Sign-in not completed 60", "alert OK",
        "screen",
    }));
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    for (const std::string reason : {"Fitbit refused the sign-in: access_denied (The user denied the request)",
                                     "The sign-in page's redirect carried no access token"}) {
        EXPECT_NE(printed.find(reason), std::string::npos) << reason << "\n" << printed;
        EXPECT_TRUE(logged(std::string(signintext::kNotCompletedTitle) + ": " + reason)) << reason;
    }
    EXPECT_EQ(loggedCount("Credential saved"), 0);
    EXPECT_EQ(loggedCount("Credential not saved"), 0);
    EXPECT_FALSE(stored());
    const std::string keychain = platform::readFile(home_ + "/Library/Keychains/keychain.json").value_or("");
    EXPECT_EQ(keychain.find("accessToken"), std::string::npos) << keychain;
}

// A refused redirect while another screen is up is said over that screen, where the person is.
TEST_F(TypedSessionTest, ARefusedRedirectIsSaidOverWhateverScreenIsUp) {
    showAddressOnly();
    serveRemote("{}");
    const std::string printed = type({
        "tap Help", std::string(kRedirect) + "guess", // Help's browser
        "wait Sign-in not accepted 60", "alert OK", "close browser",
        "tab Settings", "tap FAQ", std::string(kRedirect) + "guess", // Settings' FAQ
        "wait Sign-in not accepted 60", "alert OK",
    });
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_EQ(loggedCount("Sign-in redirect ignored: no sign-in of this app is waiting for it"), 2) << printed;
    EXPECT_FALSE(logged("Warning: Attempt to present AlertController on TabBarController which is already presenting "
                        "InAppBrowser"));
}

// After a failed window the failure shows as a label and as the FAQ button beneath it: the
// words a person reads open the FAQ. An alert takes the screen until it is answered.
TEST_F(TypedSessionTest, AFailuresWordsOpenItsFAQAndAnAlertTakesTheScreen) {
    serveRemote("{}");
    fitbitsim::Fault fault;
    fault.status = 500;
    sim->setFault("/1/user/-/body/log/weight", fault);
    const std::string printed =
        type({"tap Log In", "wait lmrHomeViewController 60", "tab Fields", "switch Weight on", "tab Home", "tap Sync",
              "wait First Sync 60", "tab Fields", "alert OK", "wait Tap for FAQ. 120", "tap Unknown error 500. Tap for FAQ.",
              "tap progressLabel", "tap Unknown error", "tap \"\"", "wait Sync -3"});
    EXPECT_EQ(errors(printed),
              (std::vector<std::string>{
                  "error: the alert \"First Sync\" is up; answer it first with alert OK",
                  "error: nothing to tap named \"Unknown error\"; on screen: \"Unknown error 500. Tap for FAQ.\"",
                  "error: \"\" names nothing on screen; usage: tap TEXT",
                  "error: a wait cannot last \"-3\" seconds; SECONDS is 0 or more (default 10)",
              }))
        << printed;
    for (const std::string& shown : {"notice \"opened outside the app: " + helplinks::faq() + "\"",
                                     std::string("notice \"a tap on this text does nothing: Unknown error 500. Tap for FAQ.\"")})
        EXPECT_NE(printed.find(shown), std::string::npos) << shown << "\n" << printed;
}

// What start-up found wrong with the files the app keeps is on the first screen the person
// reads: a settings file set aside as damaged, a keychain that cannot be used.
TEST_F(TypedSessionTest, ADamagedSettingsFileAndAnUnusableKeychainAreSaidAtLaunch) {
    serveRemote("{}");
    const std::string keychain = home_ + "/Library/Keychains/keychain.json";
    ASSERT_TRUE(std::filesystem::create_directories(keychain));
    ASSERT_TRUE(platform::makeDirectories(home_ + "/Library/Preferences"));
    ASSERT_TRUE(platform::writeFileAtomically(home_ + "/Library/Preferences/derazidiro.json", "{cut", 0600));
    const std::string printed = type({"screen"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    const std::regex said("text \"Your settings could not be read and were reset; the damaged file is kept as " + home_ +
                          "/Library/Preferences/derazidiro\\.json\\.corrupt-[^ ]+\\. Your Fitbit sign-in cannot be "
                          "read or kept: " + keychain + " is a folder, not a file\\.\" \\(red\\) #progressLabel");
    EXPECT_TRUE(std::regex_search(printed, said)) << printed;
}

// A settings file that cannot be kept at all (a folder in its place) is said at launch, and a
// sync whose dates could not be kept leaves the last-sync label where it was.
TEST_F(TypedSessionTest, ASettingsFileThatCannotBeKeptIsSaidAndItsFailedSyncLeavesTheLastSync) {
    serveRemote("{}");
    const std::string settings = home_ + "/Library/Preferences/derazidiro.json";
    ASSERT_TRUE(std::filesystem::create_directories(settings));
    const std::string printed =
        type({"screen", "tap Log In", "wait lmrHomeViewController 60", "tab Fields", "switch Weight on", "tab Home",
              "tap Sync", "wait First Sync 60", "alert OK", "wait Cannot sync. 120", "screen"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_NE(printed.find("text \"Your settings cannot be read or kept: " + settings +
                           " is a folder, not a file.\" (red) #progressLabel"),
              std::string::npos)
        << printed;
    const std::string last = printed.substr(printed.rfind("screen \"lmrHomeViewController\""));
    EXPECT_NE(last.find("The sync settings cannot be saved: " + settings + " is a folder, not a file. Cannot sync."),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("text \"Never synced\" #lastSyncDateLabel"), std::string::npos) << last;
}

// The Log tab reads the log each time it shows, and shows the newest lines that fit the
// terminal; "Earlier lines" goes further back.
TEST_F(TypedSessionTest, TheLogTabIsReadEachTimeItShowsAScreenfulAtATime) {
    serveRemote("{}");
    testing_support::ScopedEnv terminal{{"LINES", "40"}, {"COLUMNS", "1000"}};
    // The log goes to its file as start-up sends it there, and comes back afterwards.
    ASSERT_TRUE(platform::makeDirectories(platform::Home::documents()));
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_TRUE(platform::Log::redirectStandardErrorToFile(AppDelegate::logFilePath()));
    const std::string printed =
        type({"tab Log", "tab Home", "tap Log In", "wait lmrHomeViewController 60", "tab Fields", "switch Weight on",
              "tab Home", "tap Sync", "wait First Sync 60", "alert OK", "wait Sync Completed 120", "alert OK", "tab Log",
              "tap Earlier lines"});
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    struct Shown {
        std::size_t at;
        unsigned long from, to, of;
    };
    std::vector<Shown> shown;
    const std::regex position("text \"Lines ([0-9]+) to ([0-9]+) of ([0-9]+)\" #logPosition");
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), position); it != std::sregex_iterator(); ++it)
        shown.push_back({static_cast<std::size_t>(it->position(0)), std::stoul((*it)[1]), std::stoul((*it)[2]),
                         std::stoul((*it)[3])});
    ASSERT_EQ(shown.size(), 3u) << printed;
    // Shown again after the sync: the sync's lines are there, and the newest of them end the view.
    EXPECT_GT(shown[1].of, shown[0].of) << printed;
    EXPECT_EQ(shown[1].to, shown[1].of);
    const std::string afterSync = printed.substr(shown[1].at, shown[2].at - shown[1].at);
    EXPECT_NE(afterSync.find("Last synced at"), std::string::npos) << afterSync;
    // What fits 40 rows beside the screen's own lines, never the whole log.
    EXPECT_LE(shown[1].to - shown[1].from + 1, 40u - kLogScreenLinesBesideLog) << afterSync;
    EXPECT_GT(shown[1].from, 1u) << afterSync;
    // Further back: the lines just before.
    EXPECT_EQ(shown[2].to + 1, shown[1].from) << printed;
}

// Send Log tells how the mail ended: a mail server that cannot be reached is no silent close.
TEST_F(TypedSessionTest, SendLogSaysWhenTheMailCouldNotBeSent) {
    serveRemote("{}");
    const int closed = testing_support::closedLoopbackPort();
    ASSERT_GT(closed, 0);
    testing_support::ScopedEnv mail{{"DERAZIDIRO_MAIL_SERVER", "smtp://127.0.0.1:" + std::to_string(closed)}};
    platform::Config::reload();
    const std::string printed = type({"tab Log", "tap Send Log", "tap Send", "wait Log not sent 60", "alert OK"});
    platform::Config::reload();
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_NE(printed.find(std::string("alert \"") + kLogMailFailedTitle + "\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("message \"The log could not be sent to support@vadurur.com: "), std::string::npos) << printed;
}

// A profile that cannot be loaded says why after the message a person knows.
TEST_F(TypedSessionTest, AProfileThatCannotBeLoadedSaysWhy) {
    serveRemote("{}");
    fitbitsim::Fault fault;
    fault.status = 503;
    sim->setFault("/1/user/-/profile.json", fault);
    const std::string printed = type({"tap Log In", "wait lmrHomeViewController 60", "tap Sync", "wait Cannot sync. 60"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    EXPECT_NE(printed.find(std::string("text \"") + syncmessages::kProfileFailed +
                           " (Fitbit answered HTTP 503)\" (red) #progressLabel"),
              std::string::npos)
        << printed;
}

// A redirect refused while the person is signed in does not send them to Log In, which is
// disabled then.
TEST_F(TypedSessionTest, ARedirectRefusedWhileSignedInSaysThePersonIsStillSignedIn) {
    serveRemote("{}");
    const std::string printed =
        type({"tap Log In", "wait lmrHomeViewController 60", std::string(kRedirect) + "other", "alert OK"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    const auto alert = printed.find(std::string("alert \"") + signintext::kNotAcceptedTitle + "\"");
    ASSERT_NE(alert, std::string::npos) << printed;
    const std::string said = printed.substr(alert, printed.find("action", alert) - alert);
    EXPECT_NE(said.find(signintext::kStillSignedInAdvice), std::string::npos) << said;
    EXPECT_EQ(said.find(signintext::kSignInAgainAdvice), std::string::npos) << said;
    EXPECT_NE(printed.find("button \"Log In\" (disabled)"), std::string::npos) << printed;
}

// The settings file as start-up found it: a folder where it should be, or damaged.
enum class SettingsFile { aFolder, damaged };

class SettingsUnderTheOnboardingTest : public TypedSessionTest,
                                       public ::testing::WithParamInterface<SettingsFile> {};

INSTANTIATE_TEST_SUITE_P(BothFaults, SettingsUnderTheOnboardingTest,
                         ::testing::Values(SettingsFile::aFolder, SettingsFile::damaged),
                         [](const ::testing::TestParamInfo<SettingsFile>& info) {
                             return info.param == SettingsFile::aFolder ? std::string("AFolder")
                                                                        : std::string("Damaged");
                         });

// What start-up found wrong with the settings file is said over the onboarding's pages, and
// stays on the home screen once the onboarding is skipped, also after another tab.
TEST_P(SettingsUnderTheOnboardingTest, TheWarningIsSaidOverTheOnboardingAndStaysOnTheHomeScreen) {
    activatedEarlier(R"({"onboardingShow": 1, "skipOnboardingButton": 1, "setupTimeout": "1"})");
    const std::string folder = home_ + "/Library/Preferences";
    const std::string settings = folder + "/derazidiro.json";
    if (GetParam() == SettingsFile::aFolder) {
        ASSERT_TRUE(std::filesystem::create_directories(settings));
    } else {
        ASSERT_TRUE(platform::makeDirectories(folder));
        ASSERT_TRUE(platform::writeFileAtomically(settings, "{cut", 0600));
    }
    const std::string printed = type({"wait Skip Setup 30", "tap Skip Setup", "wait lmrHomeViewController 30",
                                      "tab Fields", "tab Home"});
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    std::string warning = "Your settings cannot be read or kept: " + settings + " is a folder, not a file.";
    if (GetParam() == SettingsFile::damaged) {
        std::string keptAs;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("derazidiro.json.corrupt-", 0) == 0) keptAs = entry.path().string();
        ASSERT_FALSE(keptAs.empty());
        warning = "Your settings could not be read and were reset; the damaged file is kept as " + keptAs + ".";
    }
    // Over the onboarding's page.
    const auto page = printed.find("Skip Setup");
    ASSERT_NE(page, std::string::npos) << printed;
    const auto home = printed.find("screen \"lmrHomeViewController\"", page);
    ASSERT_NE(home, std::string::npos) << printed;
    EXPECT_NE(printed.substr(page, home - page).find("notice \"" + warning + "\""), std::string::npos) << printed;
    // On the home screen after it, and when the person comes back to it.
    const std::string label = "text \"" + warning + "\" (red) #progressLabel";
    EXPECT_NE(printed.find(label, home), std::string::npos) << printed;
    const std::string last = printed.substr(printed.rfind("screen \"lmrHomeViewController\""));
    EXPECT_NE(last.find(label), std::string::npos) << last;
    EXPECT_EQ(printed.find("text \"\" (red) #progressLabel"), std::string::npos) << printed;
    EXPECT_EQ(last.find("notice \"" + warning + "\""), std::string::npos) << "said once on the screen\n" << last;
}

// Where the support form's mail goes: a mail server that takes it, or none listening.
enum class MailServer { up, down };

class SupportFormSendTest : public TypedSessionTest, public ::testing::WithParamInterface<MailServer> {
protected:
    // The form keeps what was typed for the rest of the process: each case starts empty.
    void SetUp() override {
        TypedSessionTest::SetUp();
        emptyForm();
    }
    void TearDown() override {
        emptyForm();
        TypedSessionTest::TearDown();
    }
    static void emptyForm() {
        const auto& form = SupportForm::shared();
        form->name.set("");
        form->message.set("");
        form->useTime.set(std::nullopt);
        form->error = nullptr;
    }
};

INSTANTIATE_TEST_SUITE_P(BothServers, SupportFormSendTest, ::testing::Values(MailServer::up, MailServer::down),
                         [](const ::testing::TestParamInfo<MailServer>& info) {
                             return info.param == MailServer::up ? std::string("Up") : std::string("Down");
                         });

// The support form's Send says how the mail ended: sent, and the form goes back to the error
// screen; or not sent, with the reason, and the form stays as typed.
TEST_P(SupportFormSendTest, SendSaysHowTheMailEnded) {
    showAddressOnly();
    std::unique_ptr<MailTestServer> server;
    std::string url;
    if (GetParam() == MailServer::up) {
        server = std::make_unique<MailTestServer>();
        ASSERT_GT(server->port(), 0);
        url = server->url();
    } else {
        const int closed = testing_support::closedLoopbackPort();
        ASSERT_GT(closed, 0);
        url = "smtp://127.0.0.1:" + std::to_string(closed);
    }
    testing_support::ScopedEnv mailable{{"DERAZIDIRO_MAIL_SERVER", url}};
    platform::Config::reload();
    serveRemote(R"({"errorMessageStyle": 1})");
    fitbitsim::Fault expired;
    expired.status = 401;
    sim->setFault("/1/user/-/activities/steps", expired);
    // Synced before: no "First Sync" alert is up when the run fails and its error screen comes.
    testing_support::leaveSyncedBefore(false, 7200);
    const bool up = GetParam() == MailServer::up;
    const std::string printed = type(
        {"tap Log In",
         "url ririzuzururaridez://fitbit/authorize#access_token=" + sim->issueToken() +
             "&token_type=Bearer&expires_in=3600&state={state}",
         "wait lmrHomeViewController 20", "tap Sync", "wait Contact Support 120",
         "tap Contact Support", "wait Attach screenshots 30", "type Name = Ann",
         "choose How long have you been using the app? = Over a year",
         "type Please describe the issue = My steps stopped syncing today.", "tap Send", "tap Send",
         up ? "wait Message sent 60" : "wait Message not sent 60", "alert OK", "screen"},
        std::chrono::milliseconds(300));
    platform::Config::reload();
    EXPECT_EQ(errors(printed), std::vector<std::string>{}) << printed;
    const auto told = printed.find(std::string("alert \"") + (up ? kMailSentTitle : kMailNotSentTitle) + "\"");
    ASSERT_NE(told, std::string::npos) << printed;
    const std::string last = printed.substr(printed.rfind("screen "));
    if (up) {
        EXPECT_NE(printed.find("message \"Your message was sent to support@vadurur.com.\"", told), std::string::npos)
            << printed;
        EXPECT_EQ(server->count(), 1);
        // Back on the error screen.
        EXPECT_EQ(last.find(kAttachScreenshots), std::string::npos) << last;
        EXPECT_NE(last.find("Contact Support"), std::string::npos) << last;
    } else {
        const std::string said = "message \"Your message could not be sent to support@vadurur.com: ";
        const auto reason = printed.find(said, told);
        ASSERT_NE(reason, std::string::npos) << printed;
        EXPECT_NE(printed[reason + said.size()], '"') << "a reason follows\n" << printed;
        // The form stays, as typed, for another try.
        EXPECT_NE(last.find(kAttachScreenshots), std::string::npos) << last;
        EXPECT_NE(last.find("My steps stopped syncing today."), std::string::npos) << last;
    }
}

} // namespace
} // namespace derazidiro::testing
