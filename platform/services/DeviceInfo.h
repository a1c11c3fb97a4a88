#pragma once
// The device as the app sees it: model and system version (settings "device.model", default
// "iPhone", and "device.system_version", default "17.0") and the identifier for the vendor,
// an upper-case UUID made once and kept in the home folder (Library/vendor-identifier), so it
// stays the same across launches. Thread-safe.
#include <optional>
#include <string>

namespace platform::services {

inline constexpr const char* kDeviceModelSetting = "device.model";
inline constexpr const char* kDeviceSystemVersionSetting = "device.system_version";
inline constexpr const char* kDefaultDeviceModel = "iPhone";
inline constexpr const char* kDefaultDeviceSystemVersion = "17.0";
inline constexpr const char* kVendorIdentifierFile = "vendor-identifier";

class DeviceInfo {
public:
    static std::string model();
    static std::string systemVersion();
    // Hands the settings to the platform's device (platform::Device) at start-up.
    static void applySettings();
    // None only when the home folder cannot keep one.
    static std::optional<std::string> identifierForVendor();
    static std::string makeUUID(); // upper-case, 8-4-4-4-12
};

} // namespace platform::services
