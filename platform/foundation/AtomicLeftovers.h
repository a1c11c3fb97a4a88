#pragma once
// Temporary files a write of the program's own files leaves when the process is killed between
// writing and renaming ("<file>.tmp.XXXXXX" beside the file), and the home folder's write probe
// (".derazidiro-probe.XXXXXX") killed likewise. One sweep at each start removes every kind of
// them. A write under way (in this process or another: the app and a background fetch share
// the home folder) holds an advisory lock (flock) on its temporary file until the rename: a
// locked file stays whatever its age, and so does any file younger than the age bound (a
// write between making its file and locking it). A process that ends by itself leaves none
// (endProcess waits for the writes under way). Any thread.
#include <string>

namespace platform {

inline constexpr double kStaleTemporaryFileAge = 60; // seconds since its last change

// Removes the stale leftovers of every file the program writes in the current home folder
// (the defaults store, the keychain, the remote configuration, the vendor identifier, the
// analytics outboxes and marker, the mail outbox's copies, the demo's remote configuration);
// answers how many went. Each removal is logged.
int removeStaleTemporaryFiles(double minimumAgeSeconds = kStaleTemporaryFileAge);

} // namespace platform
