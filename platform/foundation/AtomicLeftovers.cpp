#include "platform/foundation/AtomicLeftovers.h"

#include "platform/foundation/Log.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {
constexpr const char* kLogRemoved = "Removed the temporary file %@ that an interrupted write left";
constexpr std::size_t kRandomPartLength = 6; // mkstemp's XXXXXX
} // namespace

int removeStaleTemporaryFiles(const std::string& path, double minimumAgeSeconds) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string prefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    fs::directory_iterator it(file.has_parent_path() ? file.parent_path() : fs::path("."), ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kRandomPartLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!entry.is_regular_file(ec) || ec) continue;
        const auto changed = entry.last_write_time(ec);
        if (ec || std::chrono::duration<double>(now - changed).count() < minimumAgeSeconds) continue;
        if (fs::remove(entry.path(), ec) && !ec) {
            ++removed;
            log(kLogRemoved, entry.path().string());
        }
    }
    return removed;
}

} // namespace platform
