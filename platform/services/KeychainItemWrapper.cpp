/*
 * Stores strings in the keychain as JSON string texts and reads them back. Keychain and decoding
 * failures become errors of one domain, passed through the optional out-parameter.
 */
#include "platform/services/KeychainItemWrapper.h"

#include "platform/foundation/JsonText.h"

#include <nlohmann/json.hpp>

namespace platform::services {

namespace {

ErrorRef keychainError(long code, const std::string& text) {
    return makeError(kKeychainErrorDomain, code, text);
}

} // namespace

bool KeychainItemWrapper::saveItem(const std::string& item, const std::string& key, const std::string& service,
                                   ErrorRef* error) const {
    // Cleared first, so an earlier error the caller left in place never survives a successful
    // call.
    if (error) *error = nullptr;
    std::string archived;
    try {
        // Dumping a JSON string escapes quotes and control characters; it throws on bytes that are
        // not valid UTF-8, which becomes the decode error.
        archived = nlohmann::json(item).dump();
    } catch (const nlohmann::json::exception&) {
        if (error) *error = keychainError(kKeychainDecodeError, "The item is not valid UTF-8 text.");
        return false;
    }
    if (!keychain_.setItem(service, key, archived, security::Accessibility::AfterFirstUnlock)) {
        if (error) *error = keychainError(kKeychainIOError, "The keychain could not be written.");
        return false;
    }
    return true;
}

std::optional<std::string> KeychainItemWrapper::itemForKey(const std::string& key, const std::string& service,
                                                           ErrorRef* error) const {
    if (error) *error = nullptr;
    auto read = keychain_.readItem(service, key);
    switch (read.status) {
    case security::KeychainRead::Status::NotFound: return std::nullopt;
    case security::KeychainRead::Status::Unreadable:
        if (error) *error = keychainError(kKeychainIOError, "The keychain could not be read.");
        return std::nullopt;
    case security::KeychainRead::Status::Found: break;
    }
    auto doc = parseJsonText(read.data);
    // A stored text that parses but is not a string, such as 42, is reported as damaged rather
    // than returned.
    if (doc.is_discarded() || !doc.is_string()) {
        if (error) *error = keychainError(kKeychainDecodeError, "The keychain item is damaged.");
        return std::nullopt;
    }
    return doc.get<std::string>();
}

} // namespace platform::services
