#pragma once
// Small class operations used across the program.
#include <set>
#include <string>

namespace derazidiro {

class lmrHelpers {
public:
    // The leading number of the running system's version; 0 when it has none.
    static int systemMajorVersion();
    // The running system's version is at least 11.0.0.
    static bool isIOS11OrHigher();
    // Names of the properties the class itself declares (not its bases'), from the class
    // registry; empty for an unknown class.
    static std::set<std::string> getPropertyNamesForClass(const std::string& className);
};

} // namespace derazidiro
