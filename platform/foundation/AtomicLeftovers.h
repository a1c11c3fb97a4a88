#pragma once
// Temporary files that writeFileAtomically leaves when the process is killed between writing
// and renaming ("<file>.tmp.XXXXXX" beside the file). Their owners remove them when they open
// the file at start. A temporary file younger than the age bound may belong to a write of
// another process under way (the app and a background fetch share the home folder): it stays.
// Any thread.
#include <string>

namespace platform {

inline constexpr double kStaleTemporaryFileAge = 60; // seconds since its last change

// Removes the stale temporary files of the file at path; answers how many went.
int removeStaleTemporaryFiles(const std::string& path, double minimumAgeSeconds = kStaleTemporaryFileAge);

} // namespace platform
