#pragma once
// Removes a test's temporary folder without throwing: a store still closing on its own thread
// may delete a file (SQLite's -wal) while the folder is being walked. A second pass takes
// what the first one raced with; whatever stays is a leftover in /tmp, not a failure.
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

inline void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove_all(path, ignored);
}

} // namespace testing_support
