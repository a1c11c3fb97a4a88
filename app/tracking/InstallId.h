#pragma once
// The install id: "Dizader_" and a UUID, kept in the keychain (key "DizaderId", service
// "Dizader") so it outlives a reinstall. One id per process: the first call reads the
// keychain (or makes and stores a new id) under a lock, and every later call, from any thread,
// returns that same id, also while the keychain keeps failing.
#include "platform/services/KeychainItemWrapper.h"

#include <mutex>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kDizaderIdKey = "DizaderId";
inline constexpr const char* kDizaderService = "Dizader";
inline constexpr const char* kDizaderIdFormat = "Dizader_%@";
inline constexpr const char* kSaveIdFailedFormat = "Error adding fingerprint to keychain. Error: %@";
inline constexpr const char* kSaveIdSucceeded = "Success adding fingerprint to keychain";
inline constexpr const char* kReadIdFailedFormat = "Error retreiving fingerprint: %@";
inline constexpr const char* kIdNotFound = "id Not found";
inline constexpr const char* kIdFound = "id found";

class InstallId {
public:
    explicit InstallId(platform::services::KeychainItemWrapper keychain = platform::services::KeychainItemWrapper())
        : keychain_(keychain) {}

    // The install id; logs "-[AppDelegate getDizaderId]" on every call.
    std::string getDizaderId();
    // A non-blank install id is stored (a read error counts as none, and is logged).
    bool checkKeyChainForPreviousDizaderId();

    static bool isStringNilOrEmpty(const std::optional<std::string>& text);
    static std::string stringByStrippingWhitespace(const std::string& text);
    // "Dizader_" and a new upper-case UUID.
    static std::string makeDizaderId();

private:
    platform::services::KeychainItemWrapper keychain_;
    std::mutex mutex_;
    std::optional<std::string> id_;
};

} // namespace derazidiro
