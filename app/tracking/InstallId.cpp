#include "app/tracking/InstallId.h"

#include "platform/foundation/Log.h"

#include <cstdio>
#include <random>

namespace derazidiro {

namespace {
constexpr const char* kGetIdEntry = "-[AppDelegate getDizaderId]";
constexpr const char* kCheckEntry = "-[AppDelegate checkKeyChainForPreviousDizaderId]";
constexpr const char* kWhitespace = " \t\n\r\v\f";
} // namespace

std::string InstallId::makeDizaderId() {
    // A version-4 UUID from the system's entropy source.
    std::random_device random;
    unsigned char b[16];
    for (auto& byte : b) byte = static_cast<unsigned char>(random() & 0xff);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return platform::stringWithFormat(kDizaderIdFormat, std::string(text));
}

std::string InstallId::stringByStrippingWhitespace(const std::string& text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

bool InstallId::isStringNilOrEmpty(const std::optional<std::string>& text) {
    return !text || stringByStrippingWhitespace(*text).empty();
}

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
    auto id = makeDizaderId();
    platform::ErrorRef error;
    if (!keychain_.saveItem(id, kDizaderIdKey, kDizaderService, &error)) {
        platform::log(kSaveIdFailedFormat, error ? error->description() : std::string("(null)"));
    } else {
        platform::log("%@", kSaveIdSucceeded);
    }
    id_ = id;
    return id;
}

} // namespace derazidiro
