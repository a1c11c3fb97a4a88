/*
 * Reads the device model and system version from settings with built-in defaults, hands both to
 * the platform device, and keeps a per-install identifier in a file under the home Library folder.
 * The identifier is read and, when missing or malformed, replaced under one file-wide lock, so
 * concurrent first calls agree on one value.
 */
#include "platform/services/DeviceInfo.h"

#include "platform/foundation/Environment.h"

#include <cctype>
#include <mutex>
#include <random>

namespace platform::services {

namespace {
std::mutex vendorMutex;

// Only the 8-4-4-4-12 form with upper-case hex digits passes; a lower-case stored id counts as
// malformed and is replaced.
bool isUUID(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::islower(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}
} // namespace

std::string DeviceInfo::model() { return Config::get(kDeviceModelSetting, kDefaultDeviceModel); }

std::string DeviceInfo::systemVersion() { return Config::get(kDeviceSystemVersionSetting, kDefaultDeviceSystemVersion); }

void DeviceInfo::applySettings() {
    Device::setModel(model());
    Device::setSystemVersion(systemVersion());
}

std::string DeviceInfo::makeUUID() {
    static std::mutex m;
    static std::mt19937_64 random{std::random_device{}()};
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    {
        std::lock_guard lock(m);
        for (int i = 0; i < 32; ++i) hex += digits[random() & 0xf];
        // Marks the UUID as version 4; the next line sets the variant digit to 8, 9, A or B.
        hex[12] = '4';
        hex[16] = "89AB"[random() & 3];
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::optional<std::string> DeviceInfo::identifierForVendor() {
    std::lock_guard lock(vendorMutex);
    const std::string path = Home::library() + "/" + kVendorIdentifierFile;
    if (auto stored = readFile(path)) {
        std::string id = *stored;
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        if (isUUID(id)) return id;
    }
    std::string id = makeUUID();
    if (!makeDirectories(Home::library()) || !writeFileAtomically(path, id + "\n", 0600)) return std::nullopt;
    return id;
}

} // namespace platform::services
