#pragma once
// Fitbit sign-in: the authorisation page's address and the credential the redirect carries.
#include <memory>
#include <string>

namespace platform::net {
class OAuthCredential;
}

namespace derazidiro {

inline constexpr const char* kFitbitClientIdKey = "fitbit.client_id";
inline constexpr const char* kDefaultFitbitClientId = "8QK4XW";
inline constexpr const char* kRedirectURI = "RirizuzUruraridez%3A%2F%2Ffitbit%2Fauthorize";

// The implicit-grant page to open in the in-app browser.
std::string fitbitAuthorizationURL();

// Reads access token, token type and lifetime from the redirect's fragment and stores the
// credential under the engine's identifier, replacing any stored one. A fragment without an
// access token stores a credential without token, which reads as signed out. Returns the
// stored credential (none when the keychain refused it); logs "Credential saved" or
// "Credential not saved".
// When given, *failure receives, for a person to read, why no usable credential came of the
// redirect: Fitbit's refusal, a redirect without a token, or the keychain file that could not
// be written (its path and the cause); it is left empty when a token was stored.
std::shared_ptr<platform::net::OAuthCredential> storeCredentialFromRedirect(const std::string& url,
                                                                             std::string* failure = nullptr);

} // namespace derazidiro
