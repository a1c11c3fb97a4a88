#include "platform/net/OAuthCredential.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JsonText.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace platform::net {

namespace {
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
} // namespace

OAuthCredential::OAuthCredential(std::string accessToken, std::string tokenType)
    : accessToken_(std::move(accessToken)), tokenType_(std::move(tokenType)) {
    // Whatever its length: a short token is still the key to the account. (Its characters
    // may then be masked inside other words too; a hidden word costs less than a token.)
    Log::addSecret(accessToken_);
}

std::shared_ptr<OAuthCredential> OAuthCredential::credentialWithOAuthToken(std::string accessToken,
                                                                           std::string tokenType) {
    return std::make_shared<OAuthCredential>(std::move(accessToken), std::move(tokenType));
}

bool OAuthCredential::isExpired() const { return expiration_ && *expiration_ <= Clock::now(); }

std::string OAuthCredential::description() const {
    return stringWithFormat("<OAuthCredential accessToken:\"%@\" tokenType:\"%@\" expiration:\"%@\">",
                            accessToken_.empty() ? "" : "<redacted>", tokenType_, expiration_);
}

std::string OAuthCredential::serialized() const {
    nlohmann::json doc = {{"accessToken", accessToken_}, {"tokenType", tokenType_}};
    if (expiration_) doc["expiration"] = expiration_->timeIntervalSince1970();
    // Tokens from outside may hold any bytes; replace rather than throw on bad UTF-8.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<OAuthCredential> OAuthCredential::fromSerialized(const std::string& data) {
    auto doc = platform::parseJsonText(data);
    if (doc.is_discarded() || !doc.is_object()) return nullptr;
    auto token = doc.find("accessToken");
    auto type = doc.find("tokenType");
    if (token == doc.end() || !token->is_string() || type == doc.end() || !type->is_string()) return nullptr;
    auto credential = credentialWithOAuthToken(token->get<std::string>(), type->get<std::string>());
    auto exp = doc.find("expiration");
    if (exp != doc.end() && exp->is_number())
        credential->setExpiration(Date::fromTimeIntervalSince1970(exp->get<double>()));
    return credential;
}

bool OAuthCredentialStore::storeCredential(const OAuthCredential& credential, const std::string& identifier,
                                           security::Accessibility accessibility, security::Keychain& keychain) {
    const auto data = credential.serialized();
    // The serialized form replaces bytes that are not UTF-8; such a credential would read back
    // altered, so it is refused instead of stored.
    auto stored = OAuthCredential::fromSerialized(data);
    if (!stored || stored->accessToken() != credential.accessToken() || stored->tokenType() != credential.tokenType())
        return false;
    return keychain.setItem(kService, identifier, data, accessibility);
}

std::shared_ptr<OAuthCredential> OAuthCredentialStore::retrieveCredentialWithIdentifier(
    const std::string& identifier, security::Keychain& keychain) {
    auto data = keychain.item(kService, identifier);
    if (!data) return nullptr;
    return OAuthCredential::fromSerialized(*data);
}

bool OAuthCredentialStore::deleteCredentialWithIdentifier(const std::string& identifier,
                                                          security::Keychain& keychain) {
    // Log-out reports whether there was a credential to delete.
    if (!keychain.item(kService, identifier)) return false;
    return keychain.removeItem(kService, identifier);
}

void OAuthCredentialStore::authorizeRequest(HttpRequest& request, const OAuthCredential& credential) {
    if (equalsIgnoringCase(credential.tokenType(), "Bearer"))
        request.setValue(stringWithFormat("Bearer %@", credential.accessToken()), "Authorization");
}

} // namespace platform::net
