#pragma once
// The state of one manual sync run of the home screen, and the run's one slot for it.
//
// A run starts with one state (counter 0, not stopped, the default message, a new semaphore).
// A failed window replaces it by a stopped state that shares the run's counter and semaphore
// and carries its own message and help link. The slot hands every reader a whole, live state
// (shared_ptr under a lock), and a stopped state is never replaced by one that is not stopped:
// the first stop of a run wins, whichever thread reports it.
//
// Threads: states are immutable but for the shared counter (atomic); the slot is thread-safe.
#include "platform/foundation/Dispatch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace derazidiro {

inline constexpr const char* kDefaultRunErrorMessage = "Error 900. Tap to contact support";

class ResponseState {
public:
    // A run's first state.
    ResponseState();
    // A stopped state that takes the run's counter and semaphore over from `previous`.
    // faqURL: the help link to show (none: the screen's link stays as it is).
    static std::shared_ptr<const ResponseState> stopped(std::string errorMessage, std::optional<std::string> faqURL);
    std::shared_ptr<const ResponseState> carryingRunOf(const ResponseState& previous) const;

    std::int64_t requestCounter() const { return counter_->load(); }
    // One more window done; answers the new count.
    std::int64_t incrementRequestCounter() const { return counter_->fetch_add(1) + 1; }
    bool stop() const { return stop_; }
    const std::string& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& errorFaqURL() const { return errorFaqURL_; }
    platform::Semaphore& semaphore() const { return *semaphore_; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> counter_;
    bool stop_ = false;
    std::string errorMessage_ = kDefaultRunErrorMessage;
    std::optional<std::string> errorFaqURL_;
    std::shared_ptr<platform::Semaphore> semaphore_;
};

using ResponseStateRef = std::shared_ptr<const ResponseState>;

class ResponseSlot {
public:
    explicit ResponseSlot(ResponseStateRef first) : current_(std::move(first)) {}
    ResponseStateRef current() const;
    // Replaces `expected` by `desired` when `expected` is still current and the change is
    // allowed (a stopped state stays). Answers the state current afterwards.
    ResponseStateRef compareAndSwap(const ResponseStateRef& expected, const ResponseStateRef& desired);

private:
    mutable std::mutex mutex_;
    ResponseStateRef current_;
};

} // namespace derazidiro
