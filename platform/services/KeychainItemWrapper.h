#pragma once
// Keychain item wrapper: one archived string per (key, service), kept in the platform
// keychain (the key is the item's account). The archive is the string as a JSON text, so a
// stored item that does not unarchive is damaged, not some other string.
//
// A read tells three outcomes apart: the item (no error), no item (none, no error) and a read
// that failed (none, *error set): a damaged keychain file or a damaged item. A save that
// cannot be written reports an error and leaves the old item in place.
// Synchronous, thread-safe (the keychain serialises every access); keeps nothing itself.
#include "platform/foundation/Error.h"
#include "platform/security/Keychain.h"

#include <optional>
#include <string>

namespace platform::services {

inline constexpr const char* kKeychainErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kKeychainIOError = -36;          // the store could not be read or written
inline constexpr long kKeychainDecodeError = -26275;   // the item is not an archived string

class KeychainItemWrapper {
public:
    explicit KeychainItemWrapper(security::Keychain& keychain = security::Keychain::sharedInstance())
        : keychain_(keychain) {}

    bool saveItem(const std::string& item, const std::string& key, const std::string& service,
                  ErrorRef* error = nullptr) const;
    std::optional<std::string> itemForKey(const std::string& key, const std::string& service,
                                          ErrorRef* error = nullptr) const;

private:
    security::Keychain& keychain_;
};

} // namespace platform::services
