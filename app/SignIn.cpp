/*
 * Builds the implicit-grant authorisation address from configuration, with defaults for the page
 * and the client id. It then turns the redirect that page returns into a stored OAuth credential.
 * The redirect's fragment is split into key/value pairs, and a credential is built from the access
 * token and token type, with an expiry taken from expires_in. The credential is saved under the
 * engine's identifier, and errno around the save supplies the cause when saving fails.
 */
#include "app/SignIn.h"

#include "core/FitbitApiHelper.h"
#include "core/SyncManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/net/OAuthCredential.h"

#include "platform/security/Keychain.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace derazidiro {

namespace {
constexpr const char* kFailureNotKept = "The Fitbit sign-in could not be kept: %@ cannot be written (%@)";
constexpr const char* kFailureRefused = "Fitbit refused the sign-in: %@";
constexpr const char* kFailureNoToken = "The sign-in page's redirect carried no access token";
} // namespace

std::string fitbitAuthorizationURL() {
    std::string page = platform::Config::get(FitbitApiHelper::kAuthorizationPageKey, FitbitApiHelper::kDefaultAuthorizationPage);
    std::string clientId = platform::Config::get(kFitbitClientIdKey, kDefaultFitbitClientId);
    // A doubled percent sign prints as one, so the scope words come out separated by "%20"; the
    // redirect URI is inserted already encoded.
    return platform::stringWithFormat(
        "%@?prompt=login&response_type=%@&client_id=%@&expires_in=31536000&redirect_uri=%@&scope=activity%%20nutrition%%"
        "20heartrate%%20location%%20nutrition%%20profile%%20settings%%20sleep%%20social%%20weight%%20cardio_fitness",
        page, std::string("token"), clientId, std::string(kRedirectURI));
}

std::shared_ptr<platform::net::OAuthCredential> storeCredentialFromRedirect(const std::string& url, std::string* failure) {
    if (failure) failure->clear();
    std::string fragment;
    // An unparsable address or one without a fragment leaves the fragment empty, and the loop
    // below then finds no pairs.
    if (auto parsed = platform::URL::parse(url); parsed && parsed->fragment()) fragment = *parsed->fragment();

    // "a=b&c=d": a part without "=" is skipped; with several, the last piece wins.
    std::map<std::string, std::string> values;
    size_t pos = 0;
    // The bound includes size(), so a piece after a trailing "&" is visited too; "a=1&b=2" yields
    // the parts "a=1" and "b=2".
    while (pos <= fragment.size()) {
        size_t amp = fragment.find('&', pos);
        std::string part = fragment.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = part.find('=');
        // For "k=x=y", the key is "k" and the value is "y".
        if (eq != std::string::npos) values[part.substr(0, eq)] = part.substr(part.rfind('=') + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }

    // operator[] yields empty strings for missing keys, so a redirect without a token still builds
    // a credential, with an empty token.
    auto credential = platform::net::OAuthCredential::credentialWithOAuthToken(values["access_token"], values["token_type"]);
    if (auto it = values.find("expires_in"); it != values.end())
        credential->setExpiration(platform::Clock::now().dateByAddingTimeInterval(
            static_cast<double>(std::strtoll(it->second.c_str(), nullptr, 10))));
    // Cleared so that a nonzero cause can only come from the store call; zero falls back to a
    // generic phrase.
    errno = 0;
    bool saved = platform::net::OAuthCredentialStore::storeCredential(*credential, kCredentialIdentifier);
    const int cause = errno;
    platform::log(saved ? "Credential saved" : "Credential not saved");
    if (failure) {
        if (!saved) {
            *failure = platform::stringWithFormat(kFailureNotKept, platform::security::Keychain::sharedInstance().filePath(),
                                                  std::string(cause ? std::strerror(cause) : "it could not be written"));
        } else if (credential->accessToken().empty()) {
            auto error = values.find("error");
            *failure = error != values.end()
                           ? platform::stringWithFormat(kFailureRefused, platform::URL::percentDecode(error->second).value_or(error->second))
                           : std::string(kFailureNoToken);
        }
    }
    // Null only when saving failed; a saved credential with an empty token is still returned.
    return saved ? credential : nullptr;
}

} // namespace derazidiro
