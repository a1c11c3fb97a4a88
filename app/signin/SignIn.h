#pragma once
// Fitbit sign-in: the authorisation page's address and the credential the redirect carries.
//
// A sign-in is pending from beginFitbitSignIn() until a redirect carrying its `state` is
// accepted (once) or the sign-in is cancelled. Only such a redirect is stored: a forged or
// replayed "LoginReturned" leaves the stored credential untouched. Thread-safe (one lock).
#include <memory>
#include <optional>
#include <string>

namespace platform::net {
class OAuthCredential;
}
namespace platform::ui {
class InAppBrowser;
}

namespace derazidiro {

inline constexpr const char* kFitbitClientIdKey = "fitbit.client_id";
inline constexpr const char* kDefaultFitbitClientId = "8QK4XW";
inline constexpr const char* kRedirectURI = "RirizuzUruraridez%3A%2F%2Ffitbit%2Fauthorize";
// The longest lifetime a redirect may give a token (ten years).
inline constexpr long long kMaxTokenLifetimeSeconds = 10LL * 366 * 24 * 3600;
// Under the sign-in page in the in-app browser, wherever a sign-in opens it: a real sign-in
// needs a desktop browser.
inline constexpr const char* kSignInBrowserHint = "open this address in a browser; hand the redirect back with: url REDIRECT";

// The implicit-grant page to open in the in-app browser, without `state`.
std::string fitbitAuthorizationURL();

// Starts a sign-in: a fresh random `state` becomes the pending one (replacing an earlier
// pending sign-in) and the page's address carrying it is returned.
std::string beginFitbitSignIn();
bool isFitbitSignInPending();
void cancelFitbitSignIn();

// A new sign-in's in-app browser, at beginFitbitSignIn's page. However it closes (its Done,
// swiped away, dismissed by the app), the sign-in it shows ends with it, unless a later
// sign-in took its place. Main thread.
std::shared_ptr<platform::ui::InAppBrowser> makeFitbitSignInBrowser();
// Whether a sign-in browser has nothing more to show: its sign-in is over (answered, ended or
// replaced), or the browser itself handed a redirect to the app. A browser whose sign-in still
// waits stays up after a refused redirect, for the person to hand back the right one.
bool isSignInBrowserDone(const platform::ui::InAppBrowser& browser);

// The values of a redirect's fragment: each "&"-separated part split at its first "=", both
// sides form-decoded ("+" is a blank, then percent-decoding; a part without "=", or that does
// not decode, is skipped; a later duplicate key wins).
struct RedirectFragment {
    std::string accessToken;
    std::string tokenType;
    std::optional<long long> expiresIn; // seconds, clamped to 0 ... ten years; not a number: 0
    std::optional<std::string> state;
    std::optional<std::string> error; // Fitbit's refusal ("access_denied")
    std::optional<std::string> errorDescription; // Fitbit's words for it, when it gives them
};
RedirectFragment parseRedirectFragment(const std::string& url);

// stored: a token was kept. notStored: the keychain refused it. notGranted: the sign-in ended
// without a token (Fitbit refused, or the redirect carried none); nothing is stored and the
// credential kept before stays. rejected: the redirect did not answer the sign-in under way.
enum class RedirectOutcome { stored, notStored, notGranted, rejected };

// Why a redirect was rejected; none when it was accepted.
enum class RedirectRefusal {
    none,
    otherAddress,    // not the registered redirect address
    noSignInWaiting, // no sign-in is pending: never started, closed, or already answered
    otherState,      // a sign-in is pending, but the redirect carries another state, or none
};

// Whether the URL is the registered redirect address (scheme and host in any case, the same
// path, no query), whatever its fragment.
bool isRegisteredRedirect(const std::string& url);

// Texts a person reads about a sign-in that did not end signed in.
namespace signintext {
inline constexpr const char* kNotCompletedTitle = "Sign-in not completed";
inline constexpr const char* kNotAcceptedTitle = "Sign-in not accepted";
inline constexpr const char* kOtherAddressMessage =
    "The address handed to the app is not its sign-in redirect (RirizuzUruraridez://fitbit/authorize#...), so it "
    "was ignored.";
inline constexpr const char* kNoSignInWaitingMessage =
    "No sign-in of this app is waiting for an answer (closing the sign-in browser ends the sign-in), so the answer "
    "from the sign-in page was ignored.";
inline constexpr const char* kOtherStateMessage =
    "The answer from the sign-in page does not carry the state of the sign-in under way, so it was ignored.";
// What the person can do after the first two: the sign-in still waits, its browser stays up.
inline constexpr const char* kHandBackAdvice = "Hand back the address the sign-in page redirects to.";
// After the third: Log In works only while signed out.
inline constexpr const char* kSignInAgainAdvice = "Tap Log In to sign in again.";
inline constexpr const char* kStillSignedInAdvice =
    "You are still signed in; to sign in with another account, log out in Settings first.";
} // namespace signintext

// What a person reads about a rejected redirect, and the reason the log gives after
// "Sign-in redirect ignored: ". Both empty for none.
// The advice that ends it: for another address or another state, to hand back the address
// the sign-in page redirects to (its browser stays up); with no sign-in waiting, Log In, or,
// while the person is still signed in, logging out first.
std::string redirectRefusalMessage(RedirectRefusal refusal, bool signedIn = false);
std::string redirectRefusalLogReason(RedirectRefusal refusal);

struct RedirectResult {
    RedirectOutcome outcome = RedirectOutcome::rejected;
    RedirectRefusal refusal = RedirectRefusal::none; // set when rejected
    // The credential made from the redirect (also when the keychain refused it); none when
    // the redirect was rejected or brought no token.
    std::shared_ptr<platform::net::OAuthCredential> credential;
};

// Why a redirect that was accepted brought no token, for a person to read: Fitbit's refusal
// with its reason, or a redirect without a token. None when it carried a token.
std::optional<std::string> signInIncompleteReason(const std::string& url);
// Why an accepted redirect's credential could not be kept: the keychain file's path and the
// cause (an errno value; 0 when unknown).
std::string signInNotKeptReason(int cause);

// Accepts the redirect only when it goes to the registered redirect address, while a sign-in
// is pending, and only when its `state` matches (the pending sign-in then ends). An accepted
// redirect's token is stored under the engine's identifier for "after first unlock, this device
// only", replacing any stored credential, and "Credential saved" or "Credential not saved" is
// logged; one without a token stores nothing and logs why ("Sign-in not completed: ...").
RedirectResult acceptSignInRedirect(const std::string& url);

// acceptSignInRedirect, answering the stored credential (none when rejected or not stored).
// When given, *failure receives, for a person to read, why no usable credential came of the
// redirect: Fitbit's refusal, a redirect without a token, why one was rejected (as the log
// gives it), or the keychain file that could not be written (its path and the cause); it is
// left empty when a token was stored.
std::shared_ptr<platform::net::OAuthCredential> storeCredentialFromRedirect(const std::string& url,
                                                                             std::string* failure = nullptr);

} // namespace derazidiro
