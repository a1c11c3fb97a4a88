/*
 * Collects every line written through platform::Log while an instance lives. The constructor
 * installs a capture callback that appends under the mutex, and the destructor removes it by
 * installing an empty function. The mutex member makes the class neither copyable nor movable,
 * which keeps the captured this pointer valid.
 */
#pragma once
// Collects the log lines written while it lives (thread-safe).
#include "platform/foundation/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture() {
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setCapture({}); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    bool hasPrefix(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        // has needs a whole-line match, while hasPrefix only checks each line's start, via rfind
        // at position 0.
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testing_support
