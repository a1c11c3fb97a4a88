#pragma once
// The app's main string table: a fixed label is a key, and localizedString() gives its
// translation, or the key itself when the table has no entry for it. The table starts
// empty (the program ships English only); setStringTable() replaces it. Thread-safe.
#include <map>
#include <string>

namespace platform {

std::string localizedString(const std::string& key);
void setStringTable(std::map<std::string, std::string> table);

} // namespace platform
