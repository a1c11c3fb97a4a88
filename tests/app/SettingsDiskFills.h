#pragma once
// A disk that fills during a run: the Health store's growth takes the last room, and from the
// moment the run's first window has ended ("Sync Started" is logged) no write of the settings
// file reaches it either. The file as it was then is put back when this goes, so a test reads
// what the run left on disk.
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testing_support {

class SettingsDiskFills {
public:
    explicit SettingsDiskFills(std::string path) : path_(std::move(path)) {
        // On the logging thread, under the folder's lock as another program's write would be: a
        // folder in the file's place makes every later write fail, also for the superuser.
        // The hook it replaces still hears every line, and is put back when this goes.
        auto replaced = platform::Log::setCapture([this](const std::string& line) {
            {
                std::lock_guard lock(replacedMutex_);
                if (replaced_) replaced_(line);
            }
            if (line != "Sync Started" || filled_.exchange(true)) return;
            const std::string folder = std::filesystem::path(path_).parent_path().string();
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) ::flock(fd, LOCK_EX);
            std::error_code ec;
            std::filesystem::rename(path_, aside(), ec);
            std::filesystem::create_directory(path_, ec);
            if (fd >= 0) ::close(fd);
        });
        std::lock_guard lock(replacedMutex_);
        replaced_ = std::move(replaced);
    }
    ~SettingsDiskFills() {
        platform::Log::Capture replaced;
        {
            std::lock_guard lock(replacedMutex_);
            replaced = std::move(replaced_);
        }
        platform::Log::setCapture(std::move(replaced));
        if (!filled_.load()) return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        std::filesystem::rename(aside(), path_, ec);
    }
    SettingsDiskFills(const SettingsDiskFills&) = delete;
    SettingsDiskFills& operator=(const SettingsDiskFills&) = delete;

    bool filled() const { return filled_.load(); }

    // The settings file as it is on disk: what the next program reads.
    static nlohmann::json onDisk(const std::string& path) {
        return nlohmann::json::parse(platform::readFile(path).value_or("{}"), nullptr, false);
    }

private:
    std::string aside() const { return path_ + ".as-the-disk-filled"; }
    std::string path_;
    std::atomic<bool> filled_{false};
    std::mutex replacedMutex_;
    platform::Log::Capture replaced_; // the hook this one replaced; replacedMutex_
};

} // namespace testing_support
