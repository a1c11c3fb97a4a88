#pragma once
// Where a test makes its own files: the machine's temporary folder ($TMPDIR, else /tmp), so a
// run with a temporary folder of its own can tell what the suites left behind.
#include <cstdlib>
#include <string>

namespace testing_support {

// A mkdtemp/mkstemp pattern for a folder or file named `prefix` and six random characters.
inline std::string temporaryPattern(const std::string& prefix) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + prefix + "-XXXXXX";
}

} // namespace testing_support
