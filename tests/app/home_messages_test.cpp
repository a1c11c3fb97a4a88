// The home screen's pure parts: failure messages, the sign-in redirect, the window cut and
// the run's state slot.
#include "app/signin/SignIn.h"
#include "app/windows/SyncWindows.h"
#include "app/home/ResponseState.h"
#include "app/home/SyncFailureMessages.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/net/OAuthCredential.h"
#include "tests/core/TestDates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include "tests/TemporaryFolder.h"
#include "SyncedBefore.h"

namespace derazidiro {
namespace {

using platform::HttpResponse;

// Builds a bare HTTP answer for the message tables: one fixed weight-log URL, the given status and
// header pairs, nothing else. Since the URL is the same in every case, only the status and headers
// can decide what parseValue makes of it.
HttpResponse response(long status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpResponse r;
    r.url = "http://127.0.0.1/1/user/-/body/log/weight/date/2024-01-01/2024-01-28.json";
    r.statusCode = status;
    r.headerFields = std::move(headers);
    return r;
}

// Each row passes one HTTP answer through parseValue and expects a stopping state with its message
// and help link. A 503 counts as a rate limit only when x-gateway-error reads ABOVE_RATE_LIMIT.
// The header name matches in any case and trailing blanks in the value are ignored, but the
// value's case must be exact: "above_rate_limit" falls through to "Unknown error 503" with the FAQ
// link, like an unknown 418.
TEST(HomeFailureMessages, HttpAnswersBecomeTheirMessages) {
    struct Case {
        const char* name;
        HttpResponse answer;
        // Only the second 429 row sets this false, and that row alone expects the older "Too many
        // requests" wording instead of "Partial Sync Completed".
        bool newTooManyRequest;
        std::string message;
        std::optional<std::string> faq;
    };
    // Read once, so every rate-limit row compares against the same incomplete-sync article.
    const std::string article = helplinks::incompleteSync();
    const Case cases[] = {
        {"429 without header", response(429), true, "Partial Sync Completed", article},
        {"429, old wording", response(429), false, "Too many requests. Tap for resolution.", article},
        {"gateway header on 503", response(503, {{"x-gateway-error", "ABOVE_RATE_LIMIT"}}), true, "Partial Sync Completed", article},
        {"header name in other case", response(503, {{"X-Gateway-Error", "ABOVE_RATE_LIMIT"}}), true,
         "Partial Sync Completed", article},
        {"value with trailing blanks", response(503, {{"x-gateway-error", "ABOVE_RATE_LIMIT  "}}), true,
         "Partial Sync Completed", article},
        {"value in other case is no rate limit", response(503, {{"x-gateway-error", "above_rate_limit"}}), true,
         "Unknown error 503. Tap for FAQ.", helplinks::faq()},
        {"504", response(504), true, "Gateway timeout. Try again.", std::nullopt},
        {"401", response(401), true, "Please logout. Login again.", std::nullopt},
        {"403", response(403), true, "Fitbit field access required.", std::nullopt},
        {"418", response(418), true, "Unknown error 418. Tap for FAQ.", helplinks::faq()},
    };
    for (const auto& c : cases) {
        auto state = parseValue(c.answer, c.newTooManyRequest);
        // Every HTTP failure in the table must stop the run; the row's name is streamed so a
        // failing row names itself.
        EXPECT_TRUE(state->stop()) << c.name;
        EXPECT_EQ(state->errorMessage(), c.message) << c.name;
        EXPECT_EQ(state->errorFaqURL(), c.faq) << c.name;
    }
}

// Errors that arrive without an HTTP answer go through displayResult on a SyncResult that carries
// the field type and the error. Domain and code pick the text: Health code 4 asks for
// authorization, Health code 6 reads as a locked phone, URL error -1009 means offline and shows
// the code. Anything else names the field type, and type 40, which no known constant covers,
// prints as UNKNOWN_FITBIT_TIME_SERIES_TYPE.
TEST(HomeFailureMessages, ErrorsWithoutAnswerBecomeTheirMessages) {
    struct Case {
        const char* name;
        platform::ErrorRef error;
        // The type shows up only in the catch-all message, written as the constant's name, e.g.
        // TIME_SERIES_BODY_WEIGHT.
        FitbitTimeSeriesType kind;
        std::string message;
        std::optional<std::string> faq;
    };
    const Case cases[] = {
        {"Health refused", platform::makeError("com.apple.healthkit", 4), TIME_SERIES_ACTIVITY_STEPS,
         "Please authorize. Tap for more info.", helplinks::permissionsVideo()},
        {"Health locked", platform::makeError("com.apple.healthkit", 6), TIME_SERIES_ACTIVITY_STEPS,
         "Your phone was locked during syncing. Sync again and wait for syncing to complete before locking your phone.",
         helplinks::supportRequest()},
        {"offline", platform::makeError(platform::urlerror::kDomain, -1009), TIME_SERIES_ACTIVITY_STEPS,
         "Issue. Check your internet connection. -1009", std::nullopt},
        {"weight, engine error", platform::makeError(kSyncErrorDomain, syncerror::kNoResponse), TIME_SERIES_BODY_WEIGHT,
         "Issue. Tap to contact support. Try disabling TIME_SERIES_BODY_WEIGHT and syncing again",
         helplinks::supportRequest()},
        {"unknown kind", platform::makeError("Other", 1), 40,
         "Issue. Tap to contact support. Try disabling UNKNOWN_FITBIT_TIME_SERIES_TYPE and syncing again",
         helplinks::supportRequest()},
    };
    for (const auto& c : cases) {
        // A fresh result for each row, so no type or error carries over from the previous one.
        SyncResult result;
        result.setType(c.kind);
        result.setError(c.error);
        auto state = displayResult(result);
        EXPECT_TRUE(state->stop()) << c.name;
        EXPECT_EQ(state->errorMessage(), c.message) << c.name;
        EXPECT_EQ(state->errorFaqURL(), c.faq) << c.name;
    }
}

// A store of the app's own that fails says why, whatever the code it shares with a refusal
// or a locked phone, and names no field.
TEST(HomeFailureMessages, StoreFailuresShowTheStoresOwnReason) {
    // Makes an error the way the app's stores do: a localized description prefixed "failed: " and
    // the bare reason under kStoreFailureReasonKey. The expected messages quote only the bare
    // reason, so the text has to come from that key and not from the description.
    auto storeFailure = [](const char* domain, long code, const std::string& reason) {
        platform::Dictionary info;
        info[platform::kLocalizedDescriptionKey] = platform::Value("failed: " + reason);
        info[platform::kStoreFailureReasonKey] = platform::Value(reason);
        return std::make_shared<const platform::Error>(domain, code, std::move(info));
    };
    struct Case {
        const char* name;
        platform::ErrorRef error;
        std::optional<std::string> message; // none: not a store failure
    };
    // The three Health rows share domain and code 6 with the locked-phone row below. Only the
    // reason entry in the error's info tells them apart, so a store failure is recognized by that
    // entry and not by domain and code.
    const Case cases[] = {
        {"Health store full", storeFailure("com.apple.healthkit", 6, "database or disk is full"),
         "The Health store cannot be used: database or disk is full. Cannot sync."},
        {"Health store damaged", storeFailure("com.apple.healthkit", 6, "file is not a database"),
         "The Health store cannot be used: file is not a database. Cannot sync."},
        {"Health store read-only", storeFailure("com.apple.healthkit", 6, "the file is read-only"),
         "The Health store cannot be used: the file is read-only. Cannot sync."},
        {"settings folder full", storeFailure(kSyncErrorDomain, syncerror::kStateNotSaved, "No space left on device"),
         "The sync settings cannot be saved: No space left on device. Cannot sync."},
        {"a refusal", platform::makeError("com.apple.healthkit", 4), std::nullopt},
        {"a locked phone", platform::makeError("com.apple.healthkit", 6), std::nullopt},
        {"none", nullptr, std::nullopt},
    };
    // Every row checks storeFailureMessage on its own first. Rows that are not store failures stop
    // there. The others also go through displayResult, where the store's text replaces the
    // field-naming message even for a body-fat result and points at the support request link.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storeFailureMessage(c.error), c.message);
        if (!c.message) continue;
        SyncResult result;
        result.setType(TIME_SERIES_BODY_FAT);
        result.setError(c.error);
        auto state = displayResult(result);
        EXPECT_TRUE(state->stop());
        EXPECT_EQ(state->errorMessage(), *c.message);
        EXPECT_EQ(state->errorFaqURL(), std::optional<std::string>(helplinks::supportRequest()));
    }
    // The errors the stores make carry their reason.
    std::string tmpl = testing_support::temporaryPattern("store-failure");
    // mkdtemp fills in the template in place and returns it, which is why the writable buffer of
    // tmpl is passed and the result is copied into dir.
    const std::string dir = ::mkdtemp(tmpl.data());
    // Plain text where the store expects its database file, so opening fails and the real reason,
    // "file is not a database", must reach the message through openingError.
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/health.sqlite", "not a database at all, just text"));
    auto store = platform::health::HealthStore::make(dir + "/health.sqlite", platform::health::HealthStore::thisApp());
    EXPECT_EQ(storeFailureMessage(store->openingError()),
              std::optional<std::string>("The Health store cannot be used: file is not a database. Cannot sync."));
    // The store is dropped before remove_all, so it no longer holds the file when the folder is
    // deleted.
    store.reset();
    std::filesystem::remove_all(dir);
}

// carryingRunOf copies the run's bookkeeping into a stopped state: the request count (1 after one
// increment) and the very same semaphore object, compared by address. The source state is left as
// it was: it still does not stop, and a default state's message reads "Error 900. Tap to contact
// support".
TEST(HomeFailureMessages, AStoppedStateKeepsTheRunsCounterAndSemaphore) {
    auto first = std::make_shared<ResponseState>();
    first->incrementRequestCounter();
    auto stopped = ResponseState::stopped("Gateway timeout. Try again.", std::nullopt)->carryingRunOf(*first);
    EXPECT_EQ(stopped->requestCounter(), 1);
    EXPECT_EQ(&stopped->semaphore(), &first->semaphore());
    EXPECT_EQ(first->errorMessage(), "Error 900. Tap to contact support");
    EXPECT_FALSE(first->stop());
}

// In each of 50 rounds, two threads report 20 successes each, handing back the state they saw,
// while a third thread swaps in a stopped state carrying the same run. Whatever the interleaving,
// the slot must end on the stop with its message.
TEST(HomeFailureMessages, RacingReportsNeverLoseTheStop) {
    for (int round = 0; round < 50; ++round) {
        auto first = std::make_shared<const ResponseState>();
        ResponseSlot slot(first);
        auto failure = [&slot](const char* message) {
            auto seen = slot.current();
            auto next = ResponseState::stopped(message, std::nullopt)->carryingRunOf(*seen);
            slot.compareAndSwap(seen, next);
        };
        auto success = [&slot] {
            auto seen = slot.current();
            slot.compareAndSwap(seen, seen); // a success hands the same state back
        };
        std::thread a([&] { for (int i = 0; i < 20; ++i) success(); });
        std::thread b([&] { failure("Gateway timeout. Try again."); });
        std::thread c([&] { for (int i = 0; i < 20; ++i) success(); });
        a.join();
        b.join();
        c.join();
        ASSERT_TRUE(slot.current()->stop());
        EXPECT_EQ(slot.current()->errorMessage(), "Gateway timeout. Try again.");
        // A later non-stopped state cannot undo it.
        auto seen = slot.current();
        // Offered a fresh non-stopped state over the stop, even with the correct expected state,
        // the slot keeps the stop, and the state compareAndSwap returns still reports it.
        EXPECT_TRUE(slot.compareAndSwap(seen, std::make_shared<const ResponseState>())->stop());
    }
}

// ---- Sign-in redirect -----------------------------------------------------------------------

class SignInRedirectTest : public ::testing::Test {
protected:
    // Each test gets a fresh home folder in a new temporary directory and starts with no sign-in
    // pending. The clock is fixed at 1700000000 seconds, so expirations derived from expires_in
    // can be compared exactly with now plus the lifetime.
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("signin");
        dir_ = ::mkdtemp(tmpl.data());
        platform::Home::setPath(dir_);
        cancelFitbitSignIn();
        platform::Clock::setFixed(platform::Date::fromTimeIntervalSince1970(1700000000));
    }
    // Ends any sign-in the test left pending before restoring the clock and home and deleting the
    // folder.
    void TearDown() override {
        cancelFitbitSignIn();
        platform::Clock::useSystem();
        platform::Home::reset();
        std::filesystem::remove_all(dir_);
    }
    // The authorization page ends with "&state=" and the state. rfind takes the last occurrence,
    // and +7 skips the seven characters of "&state=".
    static std::string stateOf(const std::string& page) { return page.substr(page.rfind("&state=") + 7); }
    // Null means no credential is stored under the app's identifier.
    static std::shared_ptr<platform::net::OAuthCredential> stored() {
        return platform::net::OAuthCredentialStore::retrieveCredentialWithIdentifier(kCredentialIdentifier);
    }
    std::string dir_;
};

// Each row starts a fresh sign-in, answers it with its fragment plus the matching state, and reads
// back the stored credential. A value is everything after its key's first '=', percent-decoded
// afterwards, so "ab%3Dcd=ef" gives "ab=cd=ef". expires_in is added to the fixed clock: 3600 gives
// now plus an hour, non-numbers and negatives give 0 (now), twenty digits clamp to
// kMaxTokenLifetimeSeconds, and a missing expires_in gives no expiration.
TEST_F(SignInRedirectTest, FragmentTable) {
    struct Case {
        const char* name;
        std::string fragment;
        std::string token, type;
        std::optional<double> lifetime;
    };
    const double tenYears = static_cast<double>(kMaxTokenLifetimeSeconds);
    const Case cases[] = {
        {"token, type, lifetime, extra key", "access_token=tok123&token_type=Bearer&expires_in=3600&user_id=X", "tok123",
         "Bearer", 3600},
        {"value holding =", "access_token=ab%3Dcd=ef&token_type=Bearer", "ab=cd=ef", "Bearer", std::nullopt},
        {"not a number", "access_token=t&token_type=Bearer&expires_in=abc", "t", "Bearer", 0},
        {"negative", "access_token=t&token_type=Bearer&expires_in=-5", "t", "Bearer", 0},
        {"twenty digits", "access_token=t&token_type=Bearer&expires_in=99999999999999999999", "t", "Bearer", tenYears},
    };
    for (const auto& c : cases) {
        const std::string state = stateOf(beginFitbitSignIn());
        auto result = acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#" + c.fragment + "&state=" + state);
        ASSERT_EQ(result.outcome, RedirectOutcome::stored) << c.name;
        auto read = stored();
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->accessToken(), c.token) << c.name;
        EXPECT_EQ(read->tokenType(), c.type) << c.name;
        if (c.lifetime)
            EXPECT_EQ(read->expiration(), platform::Clock::now().dateByAddingTimeInterval(*c.lifetime)) << c.name;
        else
            EXPECT_FALSE(read->expiration()) << c.name;
    }
    // Without a token the sign-in ends, and nothing is stored over the last credential.
    const std::string kept = stored()->accessToken();
    // Three fragments that carry the right state but no access_token: an error, a type alone, and
    // nothing at all. Each one ends the pending sign-in as notGranted with no credential and
    // leaves the token stored by the table above in place.
    for (const std::string fragment : {"error=access_denied", "token_type=Bearer&expires_in=3600", ""}) {
        SCOPED_TRACE(fragment);
        const std::string state = stateOf(beginFitbitSignIn());
        auto result = acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#" + fragment + "&state=" + state);
        EXPECT_EQ(result.outcome, RedirectOutcome::notGranted);
        EXPECT_FALSE(result.credential);
        EXPECT_FALSE(isFitbitSignInPending());
        EXPECT_EQ(stored()->accessToken(), kept);
    }
    // No fragment at all: nothing to match the state, nothing stored over the last credential.
    beginFitbitSignIn();
    // With no '#' there is no state to compare, so the redirect is rejected rather than
    // notGranted.
    EXPECT_EQ(acceptSignInRedirect("ririzuzururaridez://fitbit/authorize").outcome, RedirectOutcome::rejected);
}

// Two rounds, a refusal and then a token. Each round holds a steps window back and shows that a
// redirect whose state matches no pending sign-in leaves it held. Then it answers a real pending
// sign-in: only the stored token makes the engine forget the held-back window. Defaults and the
// shared engine are reset at both ends so held-back windows do not leak into other tests.
TEST_F(SignInRedirectTest, ASignInForgetsTheWindowsHeldBackForTheAccountBeforeARefusalDoesNot) {
    platform::DefaultsStore::resetStandard();
    SyncManager::resetSharedInstance();
    auto engine = SyncManager::sharedInstance();
    for (const std::string fragment : {"error=access_denied", "access_token=another&token_type=Bearer"}) {
        SCOPED_TRACE(fragment);
        const bool signsIn = fragment.find("access_token") != std::string::npos;
        // Held again each round, so the token round starts with a window held back whatever the
        // refusal round left.
        ASSERT_TRUE(testing_support::holdAStepsWindowBack());
        // A redirect that does not come back to a pending sign-in changes nothing.
        acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#" + fragment + "&state=none");
        EXPECT_TRUE(engine->holdsBack(TIME_SERIES_ACTIVITY_STEPS));
        const std::string state = stateOf(beginFitbitSignIn());
        ASSERT_EQ(acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#" + fragment + "&state=" + state).outcome,
                  signsIn ? RedirectOutcome::stored : RedirectOutcome::notGranted);
        // A refused sign-in leaves the account as it was, and its windows with it.
        EXPECT_EQ(engine->holdsBack(TIME_SERIES_ACTIVITY_STEPS), !signsIn);
    }
    SyncManager::resetSharedInstance();
    platform::DefaultsStore::resetStandard();
}

// A wrong state or a missing one is rejected and leaves the sign-in pending, so the genuine answer
// can still arrive. The matching state stores the credential and ends the sign-in. The same state
// sent again is then rejected, and the stored token stays "good".
TEST_F(SignInRedirectTest, OnlyThePendingSignInsStateIsAcceptedOnce) {
    const std::string state = stateOf(beginFitbitSignIn());
    const std::string good = "ririzuzururaridez://fitbit/authorize#access_token=good&token_type=Bearer&state=" + state;
    // Wrong and missing state: rejected, the sign-in stays pending.
    EXPECT_EQ(acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#access_token=evil&token_type=Bearer&state=x").outcome,
              RedirectOutcome::rejected);
    EXPECT_EQ(acceptSignInRedirect("ririzuzururaridez://fitbit/authorize#access_token=evil&token_type=Bearer").outcome,
              RedirectOutcome::rejected);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(isFitbitSignInPending());
    EXPECT_EQ(acceptSignInRedirect(good).outcome, RedirectOutcome::stored);
    EXPECT_FALSE(isFitbitSignInPending());
    // Replayed, or with no sign-in pending: the stored credential stays.
    EXPECT_EQ(acceptSignInRedirect(
                  "ririzuzururaridez://fitbit/authorize#access_token=replay&token_type=Bearer&state=" + state)
                  .outcome,
              RedirectOutcome::rejected);
    EXPECT_EQ(stored()->accessToken(), "good");
}

// Scheme and host match in any case. The path must be exactly /authorize, with no port, query,
// extra segment, other host or other scheme. Each row is checked by isRegisteredRedirect and by a
// full redirect with a valid state. The credential and the sign-in are then cleared, so each row
// starts from nothing.
TEST_F(SignInRedirectTest, OnlyTheRegisteredRedirectAddressIsAccepted) {
    struct Case {
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        {"ririzuzururaridez://fitbit/authorize", true},
        {"RirizuzUruraridez://FITBIT/authorize", true}, // scheme and host in any case
        {"ririzuzururaridez://evil/authorize", false},
        {"ririzuzururaridez://fitbit/other", false},
        {"ririzuzururaridez://fitbit/authorize/more", false},
        {"ririzuzururaridez://fitbit:8080/authorize", false},
        {"ririzuzururaridez://fitbit/authorize?next=x", false},
        {"ririzuzururaridez://fitbit.evil/authorize", false},
        {"otherapp://fitbit/authorize", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isRegisteredRedirect(std::string(c.address) + "#access_token=t"), c.accepted);
        const std::string state = stateOf(beginFitbitSignIn());
        auto result = acceptSignInRedirect(std::string(c.address) + "#access_token=t&token_type=Bearer&state=" + state);
        EXPECT_EQ(result.outcome, c.accepted ? RedirectOutcome::stored : RedirectOutcome::rejected);
        EXPECT_EQ(static_cast<bool>(stored()), c.accepted);
        platform::net::OAuthCredentialStore::deleteCredentialWithIdentifier(kCredentialIdentifier);
        cancelFitbitSignIn();
    }
}

// Refusals fall into three reasons: no sign-in waiting, another state (wrong or missing), and
// another address. An unknown address is reported as otherAddress even with no sign-in under way,
// so the address is judged before the waiting sign-in. Only noSignInWaiting advises signing in
// again; the others advise handing the address back. Every refusal leaves the pending flag as it
// was.
TEST_F(SignInRedirectTest, EachRefusalSaysItsOwnReason) {
    const std::string base = "ririzuzururaridez://fitbit/authorize#access_token=t&token_type=Bearer";
    struct Case {
        const char* name;
        bool waiting; // a sign-in is under way when the redirect comes
        std::string url;
        RedirectRefusal refusal;
        const char* advice; // what the person is told to do next
    };
    // While the sign-in waits its browser stays up over Log In: the address is asked for again.
    const Case cases[] = {
        {"none under way", false, base + "&state={state}", RedirectRefusal::noSignInWaiting,
         signintext::kSignInAgainAdvice},
        {"another state", true, base + "&state=guess", RedirectRefusal::otherState, signintext::kHandBackAdvice},
        {"no state", true, base, RedirectRefusal::otherState, signintext::kHandBackAdvice},
        {"another address", true, "ririzuzururaridez://elsewhere/authorize#access_token=t&state={state}",
         RedirectRefusal::otherAddress, signintext::kHandBackAdvice},
        {"another address, none under way", false, "ririzuzururaridez://fitbit/other#access_token=t",
         RedirectRefusal::otherAddress, signintext::kHandBackAdvice},
    };
    // A fresh sign-in, under way or already ended, and the case's redirect for it.
    auto prepare = [](const Case& c) {
        // Cancels first, so each call, including the second one per row, starts from no sign-in. A
        // new state is drawn each time and put in place of "{state}", whose length is 7.
        cancelFitbitSignIn();
        const std::string state = stateOf(beginFitbitSignIn());
        if (!c.waiting) cancelFitbitSignIn();
        std::string url = c.url;
        if (auto at = url.find("{state}"); at != std::string::npos) url.replace(at, 7, state);
        return url;
    };
    // The sets keep distinct texts: three reasons must give three different, non-empty screen
    // messages and three different log reasons.
    std::set<std::string> messages, reasons;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = acceptSignInRedirect(prepare(c));
        EXPECT_EQ(result.outcome, RedirectOutcome::rejected);
        EXPECT_EQ(result.refusal, c.refusal);
        EXPECT_EQ(isFitbitSignInPending(), c.waiting) << "a refused redirect leaves the sign-in as it was";
        const std::string message = redirectRefusalMessage(result.refusal);
        // The screen message must end with the row's advice, whatever reason text comes before it.
        EXPECT_EQ(message.substr(message.size() - std::strlen(c.advice)), c.advice) << message;
        messages.insert(message);
        reasons.insert(redirectRefusalLogReason(result.refusal));
        std::string failure;
        // prepare runs again, so this call meets a newly drawn state in the same waiting condition
        // as the first. It must fail with a text built from the log reason.
        EXPECT_FALSE(storeCredentialFromRedirect(prepare(c), &failure));
        EXPECT_EQ(failure, "The sign-in page's redirect was ignored: " + redirectRefusalLogReason(c.refusal));
    }
    EXPECT_FALSE(stored());
    // One text for each reason, on screen and in the log.
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(reasons.size(), 3u);
    EXPECT_EQ(messages.count(""), 0u);
    EXPECT_EQ(reasons.count(""), 0u);
    // Control: the matching state on the registered address carries no refusal.
    const auto accepted = stateOf(beginFitbitSignIn());
    EXPECT_EQ(acceptSignInRedirect(base + "&state=" + accepted).refusal, RedirectRefusal::none);
}

// With access_token, signInIncompleteReason returns nothing. With an error it quotes the error and
// adds error_description in parentheses, form-decoded so that '+' becomes a blank and %2B a plus.
// With neither it reports that no token came back.
TEST_F(SignInRedirectTest, TheReasonASignInDidNotComplete) {
    const std::string base = "ririzuzururaridez://fitbit/authorize#";
    EXPECT_EQ(signInIncompleteReason(base + "access_token=t&state=s"), std::nullopt);
    EXPECT_EQ(signInIncompleteReason(base + "error=access_denied&state=s"),
              std::optional<std::string>("Fitbit refused the sign-in: access_denied"));
    EXPECT_EQ(signInIncompleteReason(base + "error=access_denied&error_description=The%20user%20denied%20access&state=s"),
              std::optional<std::string>("Fitbit refused the sign-in: access_denied (The user denied access)"));
    // The fragment is form-encoded: "+" is a blank, %2B a plus.
    EXPECT_EQ(signInIncompleteReason(base + "error=access_denied&error_description=The+user+denied+the+request%2B&state=s"),
              std::optional<std::string>("Fitbit refused the sign-in: access_denied (The user denied the request+)"));
    EXPECT_EQ(signInIncompleteReason(base + "token_type=Bearer&state=s"),
              std::optional<std::string>("The sign-in page's redirect carried no access token"));
}

// The page is the authorize URL with its parameters in a fixed order, the redirect address
// percent-encoded, and the state last, which stateOf relies on. The state is 64 characters long
// and changes with every sign-in.
TEST_F(SignInRedirectTest, TheAuthorizationPageCarriesTheRequestedGrant) {
    const std::string page = beginFitbitSignIn();
    EXPECT_EQ(page.rfind("https://www.fitbit.com/oauth2/authorize?prompt=login&response_type=token&client_id=8QK4XW"
                         "&expires_in=31536000&redirect_uri=RirizuzUruraridez%3A%2F%2Ffitbit%2Fauthorize&scope=activity%20"
                         "nutrition%20heartrate%20location%20nutrition%20profile%20settings%20sleep%20social%20weight%20"
                         "cardio_fitness&state=",
                         0),
              0u)
        << page;
    EXPECT_EQ(stateOf(page).size(), 64u);
    EXPECT_NE(stateOf(beginFitbitSignIn()), stateOf(page));
}

// ---- Window cut ---------------------------------------------------------------------------

class WindowCutTest : public ::testing::Test {
protected:
    // The tests set TZ and a fixed clock; both are undone here so later tests see the system clock
    // and zone.
    void TearDown() override {
        platform::Clock::useSystem();
        ::unsetenv("TZ");
    }
    // A request for one field type with an optional start. Without a start, parseRequests takes
    // the user's member-since date when one is given.
    static SyncRequest request(FitbitTimeSeriesType type, std::optional<platform::Date> start) {
        SyncRequest r;
        r.setType(type);
        r.setStartDate(start);
        return r;
    }
    // Renders each window from parseRequests as "type:start..end" in local wall time, with "none"
    // for a missing start and "now" for an open end. The type is the enum's integer; the rows
    // below expect 23 for body weight.
    static std::vector<std::string> cut(const std::vector<SyncRequest>& requests, std::shared_ptr<FitbitUser> user = nullptr) {
        platform::DateFormatter day("yyyy-MM-dd HH:mm");
        std::vector<std::string> out;
        for (const auto& w : parseRequests(requests, user))
            out.push_back(std::to_string(w.type()) + ":" + (w.startDate() ? day.stringFromDate(*w.startDate()) : "none") +
                          ".." + (w.endDate() ? day.stringFromDate(*w.endDate()) : std::string("now")));
        return out;
    }
};

// Berlin time, with now fixed at 2024-06-10 09:30. A weight start on 05-13 lies 28 calendar days
// back and stays one window up to now. A start on 05-12 splits into 05-12..06-09 and 06-10
// 09:00..09:30. Each next window begins a day after the previous one ends, at the same wall time,
// and the last ends at now. Steps go by years, with 29 Feb plus one year landing on 28 Feb. Heart
// windows keep 09:00 across the spring change.
TEST_F(WindowCutTest, Table) {
    using testdates::local;
    ::setenv("TZ", "Europe/Berlin", 1);
    platform::Clock::setFixed(local(2024, 6, 10, 9, 30));
    struct Case {
        const char* name;
        std::vector<SyncRequest> requests;
        std::vector<std::string> windows;
    };
    const Case cases[] = {
        {"28 whole days: uncut", {request(TIME_SERIES_BODY_WEIGHT, local(2024, 5, 13, 9))}, {"23:2024-05-13 09:00..now"}},
        {"29 days: two windows, the second ends now",
         {request(TIME_SERIES_BODY_WEIGHT, local(2024, 5, 12, 9))},
         {"23:2024-05-12 09:00..2024-06-09 09:00", "23:2024-06-10 09:00..2024-06-10 09:30"}},
        {"29 February plus one year",
         {request(TIME_SERIES_ACTIVITY_STEPS, local(2020, 2, 29, 9))},
         {"3:2020-02-29 09:00..2021-02-28 09:00", "3:2021-03-01 09:00..2022-03-01 09:00",
          "3:2022-03-02 09:00..2023-03-02 09:00", "3:2023-03-03 09:00..2024-03-03 09:00",
          "3:2024-03-04 09:00..2024-06-10 09:30"}},
        {"over the spring change the wall clock stays",
         {request(TIME_SERIES_ACTIVITY_HEART, local(2024, 3, 20, 9))},
         {"11:2024-03-20 09:00..2024-04-17 09:00", "11:2024-04-18 09:00..2024-05-16 09:00",
          "11:2024-05-17 09:00..2024-06-10 09:30"}},
        {"no start and no member-since: passed on uncut", {request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt)},
         {"3:none..now"}},
    };
    // The row's name labels any mismatch.
    for (const auto& c : cases) EXPECT_EQ(cut(c.requests), c.windows) << c.name;
}

// New York time. With no start, member-since three years back starts the request, and it is cut
// into yearly steps windows like an explicit start: 2021-06-10..2022-06-10, then a day later, and
// the last one ends at now.
TEST_F(WindowCutTest, MemberSinceStartsARequestWithoutStart) {
    using testdates::local;
    ::setenv("TZ", "America/New_York", 1);
    platform::Clock::setFixed(local(2024, 6, 10, 9, 30));
    auto user = std::make_shared<FitbitUser>();
    user->setMemberSince(local(2021, 6, 10, 9));
    EXPECT_EQ(cut({request(TIME_SERIES_ACTIVITY_STEPS, std::nullopt)}, user),
              (std::vector<std::string>{"3:2021-06-10 09:00..2022-06-10 09:00", "3:2022-06-11 09:00..2023-06-11 09:00",
                                        "3:2023-06-12 09:00..2024-06-10 09:30"}));
}

} // namespace
} // namespace derazidiro
