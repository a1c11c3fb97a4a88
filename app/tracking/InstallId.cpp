/*
 * Returns one install id per InstallId object and keeps it in the keychain. getDizaderId first
 * returns the cached `id_`. Failing that, it asks checkKeyChainForPreviousDizaderId whether a
 * usable id is stored and then reads it again. Failing that, it makes a fresh id, tries to save it
 * and caches it whatever the save gave. The mutex is held through all of these keychain calls, so
 * concurrent first calls wait and all receive the same id.
 */
#include "app/tracking/InstallId.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"

namespace derazidiro {

namespace {
constexpr const char* kGetIdEntry = "-[AppDelegate getDizaderId]";
constexpr const char* kCheckEntry = "-[AppDelegate checkKeyChainForPreviousDizaderId]";
constexpr const char* kWhitespace = " \t\n\r\v\f";
} // namespace

// kDizaderIdFormat filled with a fresh random UUID string.
std::string InstallId::makeDizaderId() {
    return platform::stringWithFormat(kDizaderIdFormat, platform::randomUUIDString());
}

// Trims the kWhitespace characters from both ends only, so " ab c\n" gives "ab c". An all-blank or
// empty text gives an empty string.
std::string InstallId::stringByStrippingWhitespace(const std::string& text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// No value, or one holding only whitespace, counts as empty.
bool InstallId::isStringNilOrEmpty(const std::optional<std::string>& text) {
    return !text || stringByStrippingWhitespace(*text).empty();
}

// A read error is logged and treated as no stored id, so the caller goes on to make a new one.
bool InstallId::checkKeyChainForPreviousDizaderId() {
    platform::log("%s", kCheckEntry);
    platform::ErrorRef error;
    auto stored = keychain_.itemForKey(kDizaderIdKey, kDizaderService, &error);
    if (error) {
        platform::log(kReadIdFailedFormat, error);
        return false;
    }
    if (isStringNilOrEmpty(stored)) {
        platform::log("%@", kIdNotFound);
        return false;
    }
    platform::log("%@", kIdFound);
    return true;
}

std::string InstallId::getDizaderId() {
    platform::log("%s", kGetIdEntry);
    // Held from here to the return, across the keychain reads and the save.
    std::lock_guard lock(mutex_);
    if (id_) return *id_;
    if (checkKeyChainForPreviousDizaderId()) {
        platform::ErrorRef error;
        auto stored = keychain_.itemForKey(kDizaderIdKey, kDizaderService, &error);
        // The item could change between the check and this read; only a usable id counts.
        if (!error && !isStringNilOrEmpty(stored)) {
            id_ = *stored;
            return *id_;
        }
    }
    // The new id is cached even when the save fails, so this process keeps returning it; a later
    // process that cannot read it makes another.
    auto id = makeDizaderId();
    platform::ErrorRef error;
    if (!keychain_.saveItem(id, kDizaderIdKey, kDizaderService, &error)) {
        // A failed save with no error object logs "(null)".
        platform::log(kSaveIdFailedFormat, error ? error->description() : std::string("(null)"));
    } else {
        platform::log("%@", kSaveIdSucceeded);
    }
    id_ = id;
    return id;
}

} // namespace derazidiro
