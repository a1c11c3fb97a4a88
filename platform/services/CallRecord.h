#pragma once
// What the app asked of a stand-in service: each call as one line ("start",
// "loadAppOpenAd unit=..."), kept in order and written to the log with the service's prefix.
// Thread-safe.
#include <mutex>
#include <string>
#include <vector>

namespace platform::services {

class CallRecord {
public:
    explicit CallRecord(std::string prefix) : prefix_(std::move(prefix)) {}
    void add(const std::string& call);
    std::vector<std::string> calls() const;
    bool contains(const std::string& callPrefix) const;
    void clear();

private:
    std::string prefix_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace platform::services
