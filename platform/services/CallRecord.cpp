/*
 * Keeps an ordered list of call lines behind a mutex; add appends under the lock and logs with the
 * prefix after releasing it, calls returns a copy, and contains matches by prefix.
 */
#include "platform/services/CallRecord.h"

#include "platform/foundation/Log.h"

namespace platform::services {

void CallRecord::add(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    Log::write(prefix_ + " " + call);
}

std::vector<std::string> CallRecord::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool CallRecord::contains(const std::string& callPrefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : calls_)
        if (c.compare(0, callPrefix.size(), callPrefix) == 0) return true;
    return false;
}

void CallRecord::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace platform::services
