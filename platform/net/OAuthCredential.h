#pragma once
// An OAuth 2.0 credential (access token, token type, optional expiry) and its store in the
// keychain under an identifier. A credential's access token is registered with the log as
// a secret the moment the credential exists, so no log line can show it.
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/net/HttpClient.h"
#include "platform/security/Keychain.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::net {

class OAuthCredential : public Describable {
public:
    OAuthCredential(std::string accessToken, std::string tokenType);
    static std::shared_ptr<OAuthCredential> credentialWithOAuthToken(std::string accessToken, std::string tokenType);

    const std::string& accessToken() const { return accessToken_; }
    const std::string& tokenType() const { return tokenType_; }
    const std::optional<Date>& expiration() const { return expiration_; }
    void setExpiration(std::optional<Date> expiration) { expiration_ = expiration; }
    // True once the expiry (if any) has been reached, by Clock time.
    bool isExpired() const;

    // Never shows the token.
    std::string description() const override;

    // The keychain form; none for data that is not a stored credential.
    std::string serialized() const;
    static std::shared_ptr<OAuthCredential> fromSerialized(const std::string& data);

private:
    std::string accessToken_;
    std::string tokenType_;
    std::optional<Date> expiration_;
};

class OAuthCredentialStore {
public:
    // The keychain service every credential is kept under; the identifier is the account.
    static constexpr const char* kService = "OAuthCredentialService";

    // Replaces any credential stored under the identifier. False when the keychain could
    // not be written.
    static bool storeCredential(const OAuthCredential& credential, const std::string& identifier,
                                security::Accessibility accessibility = security::Accessibility::WhenUnlocked,
                                security::Keychain& keychain = security::Keychain::sharedInstance());
    static std::shared_ptr<OAuthCredential> retrieveCredentialWithIdentifier(
        const std::string& identifier, security::Keychain& keychain = security::Keychain::sharedInstance());
    // True only when a credential was stored and is gone now.
    static bool deleteCredentialWithIdentifier(const std::string& identifier,
                                               security::Keychain& keychain = security::Keychain::sharedInstance());

    // "Authorization: Bearer <token>" for a token type "Bearer" in any letter case; any other
    // token type leaves the request without an Authorization header.
    static void authorizeRequest(HttpRequest& request, const OAuthCredential& credential);
};

} // namespace platform::net
