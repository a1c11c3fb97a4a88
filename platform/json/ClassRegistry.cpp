/*
 * Keeps one process-wide map from class name to base name and declared property names, guarded by
 * a reader-writer lock. registerClass takes the lock exclusively and the three lookups share it.
 * Each lookup returns a copy, so no caller keeps a reference into the map after the lock is
 * released.
 */
#include "platform/json/ClassRegistry.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform::json {
namespace {

struct Entry {
    std::string base;
    std::set<std::string> names;
};

struct Registry {
    std::shared_mutex mutex;
    // The transparent comparator std::less<> lets lookups compare string-like keys without
    // building a std::string.
    std::map<std::string, Entry, std::less<>> classes;
};

Registry& registry() {
    // Never destroyed: records may register or be looked up from static destructors.
    static Registry* r = new Registry;
    return *r;
}

} // namespace

void ClassRegistry::registerClass(const std::string& name, const std::string& base,
                                  std::set<std::string> ownPropertyNames) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // Assigning through operator[] replaces any earlier entry for the same name.
    r.classes[name] = Entry{base, std::move(ownPropertyNames)};
}

bool ClassRegistry::isRegistered(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.classes.count(name) != 0;
}

std::set<std::string> ClassRegistry::ownPropertyNames(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end()) return {};
    return it->second.names;
}

std::optional<std::string> ClassRegistry::base(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end() || it->second.base.empty()) return std::nullopt;
    return it->second.base;
}

} // namespace platform::json
