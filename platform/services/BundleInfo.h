#pragma once
// The main bundle's information: the short version ("CFBundleShortVersionString") and the
// build number ("CFBundleVersion"), taken from the project's version when the program was
// built. Thread-safe, constant.
#include <optional>
#include <string>

namespace platform::services {

inline constexpr const char* kBundleShortVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kBundleVersionKey = "CFBundleVersion";

class BundleInfo {
public:
    static std::string shortVersionString();
    static std::string bundleVersion();
    // The information dictionary's value by key (the two keys above); none for others.
    static std::optional<std::string> objectForInfoDictionaryKey(const std::string& key);
};

} // namespace platform::services
