#include "core/lmrHelpers.h"

#include "platform/foundation/Environment.h"
#include "platform/json/ClassRegistry.h"

#include <cstdlib>

namespace derazidiro {

bool lmrHelpers::isIOS11OrHigher() {
    // Compare numerically, component by component: "9.3" is older than "11.0".
    const std::string v = platform::Device::systemVersion();
    const char* p = v.c_str();
    char* end = nullptr;
    long major = std::strtol(p, &end, 10);
    if (end == p) return false;
    return major >= 11;
}

std::set<std::string> lmrHelpers::getPropertyNamesForClass(const std::string& className) {
    return platform::json::ClassRegistry::ownPropertyNames(className);
}

} // namespace derazidiro
