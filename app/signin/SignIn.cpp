/*
 * Carries out a token-type Fitbit sign-in through an in-app browser. beginFitbitSignIn draws a
 * random state, keeps it as the one sign-in under way in g_pendingState, and appends it to the
 * authorization page. A redirect handed back must go to the registered address and carry that
 * exact state. The state is consumed under g_signInMutex, so each sign-in is accepted at most
 * once. Its access token becomes a credential stored under kCredentialIdentifier, and the sync
 * engine then forgets the earlier account's held windows. Dismissing the browser, or calling
 * cancelFitbitSignIn, clears a state that is still waiting.
 */
#include "app/signin/SignIn.h"

#include "core/FitbitApiHelper.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/net/OAuthCredential.h"

#include "platform/security/Keychain.h"
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <map>
#include <mutex>
#include <random>

namespace derazidiro {

namespace {
// These are formats for the failure text that storeCredentialFromRedirect returns. Each %@ is
// filled by stringWithFormat.
constexpr const char* kFailureNotKept = "The Fitbit sign-in could not be kept: %@ cannot be written (%@)";
constexpr const char* kFailureRefused = "Fitbit refused the sign-in: %@";
constexpr const char* kFailureNoToken = "The sign-in page's redirect carried no access token";
constexpr const char* kFailureRejected = "The sign-in page's redirect was ignored: %@";
constexpr const char* kStateKey = "&state=";

// Guards g_pendingState. Every read or change of it below takes this lock.
std::mutex g_signInMutex;
std::optional<std::string> g_pendingState;

// Makes eight draws and writes the four low bytes of each, lowest byte first, as two hex digits
// per byte. The result is a 64-character state.
std::string randomState() {
    std::random_device device;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const unsigned v = device();
        for (int b = 0; b < 4; ++b) out.push_back(hex[(v >> (b * 8 + 4)) & 0xF]), out.push_back(hex[(v >> (b * 8)) & 0xF]);
    }
    return out;
}

// Whole decimal number, else 0; clamped to 0 ... ten years.
long long lifetimeFrom(const std::string& text) {
    // Text such as "", "-5" or "3600s" gives 0, and "3600" gives 3600.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    // Twenty digits would overflow: anything longer than the clamp's digits is the clamp.
    if (text.size() > 12) return kMaxTokenLifetimeSeconds;
    return std::min(std::stoll(text), kMaxTokenLifetimeSeconds);
}

// The fragment is form-encoded, as a query is: Fitbit writes a blank of its error_description
// as "+", and a "+" of a value as %2B.
std::optional<std::string> formDecode(std::string text) {
    // The "+" signs become blanks before percent-decoding. Swapping the order would turn a decoded
    // %2B into a blank, so "a+b%2Bc" must become "a b+c".
    std::replace(text.begin(), text.end(), '+', ' ');
    return platform::URL::percentDecode(text);
}
} // namespace

std::string fitbitAuthorizationURL() {
    std::string page = platform::Config::get(FitbitApiHelper::kAuthorizationPageKey, FitbitApiHelper::kDefaultAuthorizationPage);
    std::string clientId = platform::Config::get(kFitbitClientIdKey, kDefaultFitbitClientId);
    // In the format, "%%" yields a literal "%", so the scopes are joined by "%20". The response
    // type "token" makes Fitbit return the token in the redirect's fragment.
    return platform::stringWithFormat(
        "%@?prompt=login&response_type=%@&client_id=%@&expires_in=31536000&redirect_uri=%@&scope=activity%%20nutrition%%"
        "20heartrate%%20location%%20nutrition%%20profile%%20settings%%20sleep%%20social%%20weight%%20cardio_fitness",
        page, std::string("token"), clientId, std::string(kRedirectURI));
}

// A new state replaces any earlier one. From then on, only the redirect of the latest page is
// accepted.
std::string beginFitbitSignIn() {
    const std::string state = randomState();
    {
        std::lock_guard lock(g_signInMutex);
        g_pendingState = state;
    }
    return fitbitAuthorizationURL() + kStateKey + state;
}

bool isFitbitSignInPending() {
    std::lock_guard lock(g_signInMutex);
    return g_pendingState.has_value();
}

void cancelFitbitSignIn() {
    std::lock_guard lock(g_signInMutex);
    g_pendingState.reset();
}

namespace {
// The state a sign-in page's address carries (beginFitbitSignIn puts it last).
std::string stateOfPage(const std::string& page) {
    // Takes the last "&state=" in the address, since beginFitbitSignIn appends the state at the
    // end.
    const auto at = page.rfind(kStateKey);
    return at == std::string::npos ? std::string() : page.substr(at + std::strlen(kStateKey));
}

// The caller must already hold g_signInMutex.
bool isPendingSignInLocked(const std::string& page) { return g_pendingState && *g_pendingState == stateOfPage(page); }

bool isPendingSignIn(const std::string& page) {
    std::lock_guard lock(g_signInMutex);
    return isPendingSignInLocked(page);
}
} // namespace

std::shared_ptr<platform::ui::InAppBrowser> makeFitbitSignInBrowser() {
    const std::string page = beginFitbitSignIn();
    auto browser = std::make_shared<platform::ui::InAppBrowser>(page);
    // Closed without an answer, its redirect handed back later would sign in behind a page the
    // person left.
    browser->onDismissed = [page] {
        std::lock_guard lock(g_signInMutex);
        if (isPendingSignInLocked(page)) g_pendingState.reset();
    };
    return browser;
}

bool isSignInBrowserDone(const platform::ui::InAppBrowser& browser) {
    // The browser is done once it has handed off, or once its state is no longer the waiting one:
    // accepted, cancelled, or replaced by a newer sign-in.
    return browser.loadState() == platform::ui::InAppBrowser::LoadState::handedOff || !isPendingSignIn(browser.url());
}

RedirectFragment parseRedirectFragment(const std::string& url) {
    std::string fragment;
    if (auto parsed = platform::URL::parse(url); parsed && parsed->fragment()) fragment = *parsed->fragment();

    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    // The test uses <= so that the last part is also read. Parts without "=", or that fail to
    // decode, are skipped. When a key repeats, its last value wins.
    while (pos <= fragment.size()) {
        std::size_t amp = fragment.find('&', pos);
        std::string part = fragment.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        std::size_t eq = part.find('=');
        if (eq != std::string::npos) {
            auto key = formDecode(part.substr(0, eq));
            auto value = formDecode(part.substr(eq + 1));
            if (key && value) values[*key] = *value;
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }

    RedirectFragment out;
    // operator[] gives an empty string for a missing key. An absent token and an empty one are
    // therefore treated the same.
    out.accessToken = values["access_token"];
    out.tokenType = values["token_type"];
    // For example, "#access_token=abc&expires_in=3600&state=x" gives the token "abc", a lifetime
    // of 3600 and the state "x".
    if (auto it = values.find("expires_in"); it != values.end()) out.expiresIn = lifetimeFrom(it->second);
    if (auto it = values.find("state"); it != values.end()) out.state = it->second;
    if (auto it = values.find("error"); it != values.end()) out.error = it->second;
    if (auto it = values.find("error_description"); it != values.end()) out.errorDescription = it->second;
    return out;
}

bool isRegisteredRedirect(const std::string& url) {
    // The registered address is decoded before it is parsed, since it is kept in the form in which
    // it is placed into the authorization URL.
    auto registered = platform::URL::percentDecode(kRedirectURI);
    auto expected = registered ? platform::URL::parse(*registered) : std::nullopt;
    auto given = platform::URL::parse(url);
    if (!expected || !given) return false;
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    // The scheme is compared without regard to case, and the host and path exactly. No port and no
    // query may be present. A fragment is allowed, because it carries the answer.
    return lower(given->scheme()) == lower(expected->scheme()) && given->host() == expected->host() &&
           !given->port() && given->path() == expected->path() && !given->query();
}

// Returns nothing when a token is present. Otherwise it returns Fitbit's error with its
// description in brackets, or the no-token text when there is no error.
std::optional<std::string> signInIncompleteReason(const std::string& url) {
    const auto fragment = parseRedirectFragment(url);
    if (!fragment.accessToken.empty()) return std::nullopt;
    if (!fragment.error) return std::string(kFailureNoToken);
    std::string reason = *fragment.error;
    if (fragment.errorDescription && !fragment.errorDescription->empty()) reason += " (" + *fragment.errorDescription + ")";
    return platform::stringWithFormat(kFailureRefused, reason);
}

std::string redirectRefusalMessage(RedirectRefusal refusal, bool signedIn) {
    // A refusal while a sign-in waits leaves its browser up over Log In: the person hands the
    // right address back there. Only with no sign-in waiting is Log In the way on.
    const std::string handBack = std::string(" ") + signintext::kHandBackAdvice;
    // With signedIn, the advice says the person is still signed in. Otherwise it tells them to
    // sign in again. A refusal of none gives an empty message.
    const std::string advice = std::string(" ") + (signedIn ? signintext::kStillSignedInAdvice : signintext::kSignInAgainAdvice);
    switch (refusal) {
    case RedirectRefusal::none: break;
    case RedirectRefusal::otherAddress: return signintext::kOtherAddressMessage + handBack;
    case RedirectRefusal::noSignInWaiting: return signintext::kNoSignInWaitingMessage + advice;
    case RedirectRefusal::otherState: return signintext::kOtherStateMessage + handBack;
    }
    return {};
}

std::string redirectRefusalLogReason(RedirectRefusal refusal) {
    switch (refusal) {
    case RedirectRefusal::none: break;
    case RedirectRefusal::otherAddress: return "it does not go to the app's sign-in redirect address";
    case RedirectRefusal::noSignInWaiting: return "no sign-in of this app is waiting for it";
    case RedirectRefusal::otherState: return "its state is not the one of the sign-in under way";
    }
    return {};
}

RedirectResult acceptSignInRedirect(const std::string& url) {
    auto refused = [](RedirectRefusal why) {
        RedirectResult r;
        r.refusal = why;
        return r;
    };
    // The address is checked before the lock is taken, so a foreign address never touches the
    // waiting state.
    if (!isRegisteredRedirect(url)) return refused(RedirectRefusal::otherAddress);
    RedirectFragment fragment = parseRedirectFragment(url);
    {
        std::lock_guard lock(g_signInMutex);
        if (!g_pendingState) return refused(RedirectRefusal::noSignInWaiting);
        if (!fragment.state || *fragment.state != *g_pendingState) return refused(RedirectRefusal::otherState);
        // The state is consumed even when no token comes with it. A redirect handed back a second
        // time then finds no sign-in waiting.
        g_pendingState.reset();
    }
    RedirectResult result;
    if (fragment.accessToken.empty()) {
        // Nothing to keep: whoever was signed in stays so, and the log says why, as the screen does.
        platform::log("%@: %@", std::string(signintext::kNotCompletedTitle), signInIncompleteReason(url).value_or(""));
        result.outcome = RedirectOutcome::notGranted;
        return result;
    }
    result.credential = platform::net::OAuthCredential::credentialWithOAuthToken(fragment.accessToken, fragment.tokenType);
    // The expiration is set only when expires_in was present. It is counted from the moment of
    // acceptance.
    if (fragment.expiresIn)
        result.credential->setExpiration(
            platform::Clock::now().dateByAddingTimeInterval(static_cast<double>(*fragment.expiresIn)));
    // The credential is readable after the first unlock, on this device only.
    bool saved = platform::net::OAuthCredentialStore::storeCredential(
        *result.credential, kCredentialIdentifier, platform::security::Accessibility::AfterFirstUnlockThisDeviceOnly);
    platform::log(saved ? "Credential saved" : "Credential not saved");
    // Whoever signed in before is gone: the windows the engine holds back for that account
    // must not hold this one back.
    if (saved) SyncManager::sharedInstance()->forgetEarlierWindows();
    result.outcome = saved ? RedirectOutcome::stored : RedirectOutcome::notStored;
    return result;
}

std::string signInNotKeptReason(int cause) {
    // A cause of 0 gives a general phrase in place of the system's error text.
    return platform::stringWithFormat(kFailureNotKept, platform::security::Keychain::sharedInstance().filePath(),
                                      std::string(cause ? std::strerror(cause) : "it could not be written"));
}

std::shared_ptr<platform::net::OAuthCredential> storeCredentialFromRedirect(const std::string& url, std::string* failure) {
    if (failure) failure->clear();
    // errno is cleared before acceptance and read straight after it, so cause reflects only a
    // failure while storing.
    errno = 0;
    auto result = acceptSignInRedirect(url);
    const int cause = errno;
    if (failure) {
        // A stored credential leaves failure empty, because signInIncompleteReason gives nothing
        // when a token is present.
        if (result.outcome == RedirectOutcome::rejected) {
            *failure = platform::stringWithFormat(kFailureRejected, redirectRefusalLogReason(result.refusal));
        } else if (result.outcome == RedirectOutcome::notStored) {
            *failure = signInNotKeptReason(cause);
        } else if (auto reason = signInIncompleteReason(url)) {
            *failure = *reason;
        }
    }
    // Any outcome other than stored returns null, and the caller reads the reason from failure.
    return result.outcome == RedirectOutcome::stored ? result.credential : nullptr;
}

} // namespace derazidiro
