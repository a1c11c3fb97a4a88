#pragma once
// Where a test makes its own files: the machine's temporary folder ($TMPDIR, else /tmp), so a
// run with a temporary folder of its own can tell what the suites left behind.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

// A mkdtemp/mkstemp pattern for a folder or file named `prefix` and six random characters.
inline std::string temporaryPattern(const std::string& prefix) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + prefix + "-XXXXXX";
}

// Removes a test's temporary folder without throwing: a store still closing on its own thread
// may delete a file (SQLite's -wal) while the folder is being walked. A second pass takes
// what the first one raced with; whatever stays is a leftover in the temporary folder, not a
// failure of the test.
inline void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove_all(path, ignored);
}

} // namespace testing_support
