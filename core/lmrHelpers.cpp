/*
 * Answers questions about the running system and about registered classes: the major version is
 * the leading integer of the system's version text, and property names come straight from the
 * class registry.
 */
#include "core/lmrHelpers.h"

#include "platform/foundation/Environment.h"
#include "platform/json/ClassRegistry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace derazidiro {

int lmrHelpers::systemMajorVersion() {
    // Compare numerically, component by component: "9.3" is older than "11.0".
    const std::string v = platform::Device::systemVersion();
    const char* p = v.c_str();
    char* end = nullptr;
    const long major = std::strtol(p, &end, 10);
    // Text without a leading number, such as empty text, gives 0.
    if (end == p) return 0;
    return static_cast<int>(std::clamp<long>(major, INT_MIN, INT_MAX));
}

bool lmrHelpers::isIOS11OrHigher() { return systemMajorVersion() >= 11; }

std::set<std::string> lmrHelpers::getPropertyNamesForClass(const std::string& className) {
    return platform::json::ClassRegistry::ownPropertyNames(className);
}

} // namespace derazidiro
