/*
 * Keeps one process-wide string table behind a mutex; a lookup without an entry answers the key
 * itself, and setting swaps in a whole new table.
 */
#include "platform/foundation/Localization.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::map<std::string, std::string>& table() {
    static std::map<std::string, std::string> t;
    return t;
}
} // namespace

std::string localizedString(const std::string& key) {
    std::lock_guard lock(g_mutex);
    auto it = table().find(key);
    // Answers a copy made under the lock, so a later setStringTable cannot change it.
    return it == table().end() ? key : it->second;
}

void setStringTable(std::map<std::string, std::string> t) {
    std::lock_guard lock(g_mutex);
    table() = std::move(t);
}

} // namespace platform
