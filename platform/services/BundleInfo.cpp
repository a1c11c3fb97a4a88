/*
 * Reports the version and build number fixed when the program is compiled, falling back to "1.0"
 * and "1" when the build defines neither macro; key lookup answers only the two known keys.
 */
#include "platform/services/BundleInfo.h"

#ifndef DERAZIDIRO_SHORT_VERSION
#define DERAZIDIRO_SHORT_VERSION "1.0"
#endif
#ifndef DERAZIDIRO_BUILD_NUMBER
#define DERAZIDIRO_BUILD_NUMBER "1"
#endif

namespace platform::services {

std::string BundleInfo::shortVersionString() { return DERAZIDIRO_SHORT_VERSION; }

std::string BundleInfo::bundleVersion() { return DERAZIDIRO_BUILD_NUMBER; }

std::optional<std::string> BundleInfo::objectForInfoDictionaryKey(const std::string& key) {
    if (key == kBundleShortVersionKey) return shortVersionString();
    if (key == kBundleVersionKey) return bundleVersion();
    return std::nullopt;
}

} // namespace platform::services
