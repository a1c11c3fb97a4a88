#include "platform/foundation/AtomicLeftovers.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kLogRemoved = "Removed the temporary file %@ that an interrupted write left";
constexpr std::size_t kRandomPartLength = 6; // mkstemp's XXXXXX

// The program's files written through a temporary file, by folder of the home. The names are
// the writers' own (Defaults, Keychain, RemoteConfig, DeviceInfo, the two analytics clients,
// the mail composer, the demo); a writer of a new file adds it here.
struct Kept {
    const char* folder; // relative to the home folder; "" for the home folder itself
    const char* name;   // the file's name, or its ending after a "*"
};
constexpr Kept kKept[] = {
    {"", "demo-remote-config.json"},
    {"Library/Preferences", "derazidiro.json"},
    {"Library/Keychains", "keychain.json"},
    {"Library/RemoteConfig", "activated.json"},
    {"Library", "vendor-identifier"},
    {"Library/Analytics", "outbox.jsonl"},
    {"Library/Analytics", "app-outbox.jsonl"},
    {"Library/Analytics", "first_open"},
    {"Documents/Outbox", "*.eml"},
};
constexpr const char* kProbePrefix = ".derazidiro-probe."; // Home::unusableReason's

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether the name is one the atomic writer makes for a kept file: "<file>.tmp.XXXXXX".
bool isTemporaryOf(const std::string& name, const std::string& kept) {
    const std::string tmp = ".tmp.";
    if (name.size() <= tmp.size() + kRandomPartLength) return false;
    const std::size_t stemLength = name.size() - tmp.size() - kRandomPartLength;
    if (name.compare(stemLength, tmp.size(), tmp) != 0) return false;
    const std::string stem = name.substr(0, stemLength);
    if (kept.rfind("*", 0) == 0) return stem.size() > kept.size() - 1 && endsWith(stem, kept.substr(1));
    return stem == kept;
}

bool isProbe(const std::string& name) {
    const std::string prefix = kProbePrefix;
    return name.size() == prefix.size() + kRandomPartLength && name.rfind(prefix, 0) == 0;
}

} // namespace

int removeStaleTemporaryFiles(double minimumAgeSeconds) {
    namespace fs = std::filesystem;
    const fs::path home(Home::path());
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    const auto sweep = [&](const fs::path& folder, auto matches) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return; // not made yet: nothing was written there
        for (const auto& entry : it) {
            if (!matches(entry.path().filename().string())) continue;
            if (!entry.is_regular_file(ec) || ec) continue;
            const auto changed = entry.last_write_time(ec);
            if (ec || std::chrono::duration<double>(now - changed).count() < minimumAgeSeconds) continue;
            // The writer holds its temporary file locked until the rename: a lock taken here
            // means no live write has it, and keeps one from starting on it while it goes.
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue; // a write under way, stalled however long
            }
            if (fs::remove(entry.path(), ec) && !ec) {
                ++removed;
                log(kLogRemoved, entry.path().string());
            }
            if (fd >= 0) ::close(fd);
        }
    };
    for (const auto& kept : kKept) {
        const fs::path folder = *kept.folder ? home / kept.folder : home;
        sweep(folder, [&kept](const std::string& name) { return isTemporaryOf(name, kept.name); });
    }
    sweep(home, isProbe);
    return removed;
}

} // namespace platform
