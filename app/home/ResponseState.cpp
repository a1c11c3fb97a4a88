/*
 * Builds run states and guards the one slot that holds the current state.
 */
#include "app/home/ResponseState.h"

namespace derazidiro {

// Each new state gets its own counter starting at 0 and its own semaphore; nothing is shared until
// carryingRunOf joins a state to a run.
ResponseState::ResponseState()
    : counter_(std::make_shared<std::atomic<std::int64_t>>(0)), semaphore_(std::make_shared<platform::Semaphore>(0)) {}

// The result still has fresh counter and semaphore; carryingRunOf on it ties it to the run.
std::shared_ptr<const ResponseState> ResponseState::stopped(std::string errorMessage, std::optional<std::string> faqURL) {
    auto state = std::make_shared<ResponseState>();
    state->stop_ = true;
    state->errorMessage_ = std::move(errorMessage);
    state->errorFaqURL_ = std::move(faqURL);
    return state;
}

std::shared_ptr<const ResponseState> ResponseState::carryingRunOf(const ResponseState& previous) const {
    // The copy keeps this state's flag, message and link, then swaps in the previous state's
    // shared counter and semaphore pointers.
    auto state = std::make_shared<ResponseState>(*this);
    state->counter_ = previous.counter_;
    state->semaphore_ = previous.semaphore_;
    return state;
}

ResponseStateRef ResponseSlot::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

ResponseStateRef ResponseSlot::compareAndSwap(const ResponseStateRef& expected, const ResponseStateRef& desired) {
    std::lock_guard lock(mutex_);
    // Pointer identity decides the match; a null desired is never installed, and a stopped current
    // refuses any non-stopped desired, so a caller learns whether it won by comparing the answer
    // with desired.
    if (current_ == expected && desired && !(current_->stop() && !desired->stop())) current_ = desired;
    return current_;
}

} // namespace derazidiro
