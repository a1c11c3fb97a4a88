#pragma once
// Process-wide descriptions of record classes: a class name, the name of its base class and
// the property names the class itself declares (not those it inherits). Records register
// themselves when their descriptor is first built; other classes register explicitly.
// Thread-safe: any thread may register or read at any time.
#include <optional>
#include <set>
#include <string>

namespace platform::json {

class ClassRegistry {
public:
    // Registering a name again replaces its entry. An empty base marks a root class.
    static void registerClass(const std::string& name, const std::string& base,
                              std::set<std::string> ownPropertyNames);

    static bool isRegistered(const std::string& name);
    // The names the class declares itself; empty for a class that declares none or is unknown.
    static std::set<std::string> ownPropertyNames(const std::string& name);
    // The base class; none for a root class or an unknown one.
    static std::optional<std::string> base(const std::string& name);
};

} // namespace platform::json
