/*
 * Caches the module's resource-bundle path behind one mutex. The lookup runs once, whatever it
 * returns, unless an override clears the cache.
 */
#include "VadururUI/resource_bundle_accessor.h"

#include "platform/foundation/Environment.h"

#include <mutex>

namespace derazidiro {

namespace {
std::mutex g_m;
bool g_found = false;
std::optional<std::string> g_path;
} // namespace

std::optional<std::string> moduleBundlePath() {
    std::lock_guard lock(g_m);
    if (!g_found) {
        g_path = platform::Bundle::resourceBundlePath(kVadururUIBundleName);
        g_found = true;
    }
    return g_path;
}

void overrideModuleBundlePath(std::optional<std::string> path) {
    std::lock_guard lock(g_m);
    g_path = std::move(path);
    // Overriding with no path resets the cache, so the next call looks the bundle up again.
    g_found = g_path.has_value();
}

platform::declarative::View moduleImage(const std::string& name) {
    return platform::declarative::Image(name, moduleBundlePath().value_or(std::string()));
}

} // namespace derazidiro
