#include "platform/foundation/Dispatch.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

// Every process-wide object here (the run loop, the pool, the delayed-work scheduler, the
// queue singletons) is created on first use and deliberately never destroyed: detached worker
// threads may still be running blocks while static destructors run at exit, and they must
// never find their queue freed under them.

namespace platform {
namespace {

std::atomic<std::thread::id> g_mainThread{};

// What the calling thread is currently serving: the pool or a serial queue's state. Only
// ever compared, never dereferenced.
thread_local const void* t_currentKey = nullptr;

// The activity the calling thread works for (Activity::Scope sets it).
thread_local std::shared_ptr<Activity> t_activity;

class CurrentKeyScope {
public:
    explicit CurrentKeyScope(const void* key) : previous_(t_currentKey) { t_currentKey = key; }
    ~CurrentKeyScope() { t_currentKey = previous_; }
    CurrentKeyScope(const CurrentKeyScope&) = delete;
    CurrentKeyScope& operator=(const CurrentKeyScope&) = delete;

private:
    const void* previous_;
};

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Runs `block` on `queue` and blocks until it finished; an exception thrown by the block is
// rethrown here, in the caller.
void runAndWait(DispatchQueue& queue, Block& block) {
    struct Completion {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto completion = std::make_shared<Completion>();
    queue.async([completion, &block] {
        std::exception_ptr error;
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lk(completion->m);
        completion->error = error;
        completion->done = true;
        // Notified under the lock: the waiter may return and drop its reference right after.
        completion->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(completion->m);
    completion->cv.wait(lk, [&] { return completion->done; });
    if (completion->error)
        std::rethrow_exception(completion->error);
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "platform::RunLoop: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Activities

std::shared_ptr<Activity> Activity::current() { return t_activity; }

Activity::Scope::Scope(std::shared_ptr<Activity> activity) : previous_(std::move(t_activity)) {
    t_activity = std::move(activity);
}

Activity::Scope::~Scope() { t_activity = std::move(previous_); }

Activity::Piece::Piece(std::shared_ptr<Activity> activity) : activity_(std::move(activity)) {
    if (activity_) activity_->outstanding_.fetch_add(1);
}

Activity::Piece::~Piece() {
    if (activity_) activity_->outstanding_.fetch_sub(1);
}

bool isMainThread() {
    auto id = g_mainThread.load();
    return id != std::thread::id() && id == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------
// Run loop

struct RunLoop::Impl {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Block> blocks;
    std::vector<std::shared_ptr<Timer>> timers; // in scheduling order: ties fire first-come
    std::uint64_t wakeSeq = 0;                  // bumped by anything that may give the loop work
    std::atomic<bool> stopRequested{false};

    // A repeating timer makes up at most this many missed ticks in one go under a virtual
    // clock; a jump far beyond that skips the rest instead of spinning.
    static constexpr double kMaxCatchUpTicks = 10000;
    static constexpr double kMinRepeatInterval = 1e-4;
    // runUntil() re-tests its predicate at least this often while idle.
    static constexpr double kPollSeconds = 0.002;

    Impl() {
        // Virtual time moves only through the Clock; an advance from any thread must wake
        // the loop so it fires what became due.
        Clock::addListener([this] { wake(); });
    }

    void post(Block block) {
        std::lock_guard<std::mutex> lk(m);
        blocks.push_back(std::move(block));
        ++wakeSeq;
        cv.notify_all();
    }

    void wake() {
        std::lock_guard<std::mutex> lk(m);
        ++wakeSeq;
        cv.notify_all();
    }

    void addTimer(const std::shared_ptr<Timer>& timer) {
        std::lock_guard<std::mutex> lk(m);
        timer->nextFire_ = Clock::now().timeIntervalSince1970() + timer->interval_;
        timers.push_back(timer);
        ++wakeSeq;
        cv.notify_all();
    }

    std::uint64_t currentSeq() {
        std::lock_guard<std::mutex> lk(m);
        return wakeSeq;
    }

    // Frees the block of a timer that will never fire again (breaking cycles through its
    // captures), unless the block is running further up this thread's stack.
    static void retire(const std::shared_ptr<Timer>& timer) {
        if (timer->firing_ > 0)
            return;
        auto dead = std::move(timer->block_);
        timer->block_ = nullptr;
    }

    static double nextFireAfter(double fired, double interval, double now, bool virtualTime) {
        double next = fired + interval;
        if (next > now)
            return next;
        double behind = std::floor((now - next) / interval);
        if (virtualTime) {
            // Each interval that virtual time passed is one tick; they fire one after another.
            if (behind > kMaxCatchUpTicks)
                next += (behind - kMaxCatchUpTicks) * interval;
            return next;
        }
        return next + (behind + 1) * interval;
    }

    // Picks the earliest timer due at `now`, dropping invalidated ones on the way. The timer
    // stays scheduled (with its next fire date) if it repeats. Caller holds `m`.
    std::shared_ptr<Timer> takeDueTimer(double now, bool virtualTime, std::vector<std::shared_ptr<Timer>>& dropped) {
        std::shared_ptr<Timer> due;
        std::size_t dueIndex = 0;
        for (std::size_t i = 0; i < timers.size();) {
            if (!timers[i]->isValid()) {
                dropped.push_back(std::move(timers[i]));
                timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (timers[i]->nextFire_ <= now && (!due || timers[i]->nextFire_ < due->nextFire_)) {
                due = timers[i];
                dueIndex = i;
            }
            ++i;
        }
        if (!due)
            return nullptr;
        if (due->repeats_)
            due->nextFire_ = nextFireAfter(due->nextFire_, due->interval_, now, virtualTime);
        else
            timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(dueIndex));
        return due;
    }

    enum class Pass { Idle, Worked, Satisfied, Stopped };

    // One turn of the loop: the blocks queued when it starts (FIFO), then every timer due at
    // the Clock time read once at that point. `pred`, if given, is tested after each piece
    // of work.
    Pass pass(const std::function<bool()>* pred, bool honourStop) {
        bool worked = false;
        auto settled = [&]() -> std::optional<Pass> {
            if (pred && (*pred)())
                return Pass::Satisfied;
            if (honourStop && stopRequested.load())
                return Pass::Stopped;
            return std::nullopt;
        };

        std::size_t count;
        {
            std::lock_guard<std::mutex> lk(m);
            count = blocks.size();
        }
        for (std::size_t i = 0; i < count; ++i) {
            Block block;
            {
                std::lock_guard<std::mutex> lk(m);
                if (blocks.empty())
                    break;
                block = std::move(blocks.front());
                blocks.pop_front();
            }
            block();
            block = nullptr; // captures die before the next piece of work
            worked = true;
            if (auto r = settled())
                return *r;
        }

        bool virtualTime = Clock::isVirtual();
        double now = Clock::now().timeIntervalSince1970();
        for (;;) {
            std::vector<std::shared_ptr<Timer>> dropped;
            std::shared_ptr<Timer> timer;
            {
                std::lock_guard<std::mutex> lk(m);
                timer = takeDueTimer(now, virtualTime, dropped);
            }
            for (auto& t : dropped)
                retire(t);
            dropped.clear();
            if (!timer)
                break;
            {
                // A timer belongs to whoever scheduled it, long ago: not to the work at hand.
                Activity::Scope outside(nullptr);
                timer->fire();
            }
            worked = true;
            if (auto r = settled())
                return *r;
        }
        return worked ? Pass::Worked : Pass::Idle;
    }

    // Seconds until the next timer is due in real time; infinity under a virtual clock
    // (advance() wakes the loop) or without timers.
    double secondsToNextTimer() {
        bool virtualTime = Clock::isVirtual();
        std::lock_guard<std::mutex> lk(m);
        if (virtualTime)
            return INFINITY;
        double earliest = INFINITY;
        for (auto& t : timers)
            if (t->isValid())
                earliest = std::min(earliest, t->nextFire_);
        if (earliest == INFINITY)
            return INFINITY;
        return std::max(0.0, earliest - Clock::now().timeIntervalSince1970());
    }

    // Sleeps until something may have become ready since `seen`, or `limit` seconds.
    void waitForWork(std::uint64_t seen, double limit) {
        limit = std::min(limit, secondsToNextTimer());
        std::unique_lock<std::mutex> lk(m);
        auto ready = [&] { return wakeSeq != seen || stopRequested.load(); };
        if (limit == INFINITY)
            cv.wait(lk, ready);
        else if (limit > 0)
            cv.wait_for(lk, toDuration(limit), ready);
    }
};

struct RunLoopAccess {
    static RunLoop::Impl& loop() { return *RunLoop::instance().impl_; }
    static void schedule(const std::shared_ptr<Timer>& timer) { loop().addTimer(timer); }
};

RunLoop::RunLoop() : impl_(std::make_shared<Impl>()) {}

RunLoop& RunLoop::instance() {
    static RunLoop* loop = new RunLoop;
    return *loop;
}

RunLoop& RunLoop::main() {
    RunLoop& loop = instance();
    std::thread::id none;
    g_mainThread.compare_exchange_strong(none, std::this_thread::get_id());
    return loop;
}

namespace {
void requireMainThread(const char* what) {
    if (!isMainThread())
        fatal(what);
}
} // namespace

void RunLoop::run() {
    requireMainThread("run() called off the main thread");
    while (!impl_->stopRequested.load()) {
        std::uint64_t seen = impl_->currentSeq();
        Impl::Pass r = impl_->pass(nullptr, true);
        if (r == Impl::Pass::Stopped)
            break;
        if (r == Impl::Pass::Idle)
            impl_->waitForWork(seen, INFINITY);
    }
    impl_->stopRequested.store(false);
}

void RunLoop::stop() {
    impl_->stopRequested.store(true);
    impl_->wake();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    requireMainThread("runUntil() called off the main thread");
    if (!(timeoutSeconds >= 0))
        timeoutSeconds = 0;
    auto end = std::chrono::steady_clock::now() + toDuration(std::min(timeoutSeconds, 1e9));
    for (;;) {
        if (pred())
            return true;
        std::uint64_t seen = impl_->currentSeq();
        Impl::Pass r = impl_->pass(&pred, false);
        if (r == Impl::Pass::Satisfied)
            return true;
        auto left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return pred();
        if (r == Impl::Pass::Idle)
            impl_->waitForWork(seen, std::min(left, Impl::kPollSeconds));
    }
}

void RunLoop::drain() {
    requireMainThread("drain() called off the main thread");
    impl_->pass(nullptr, false);
}

void RunLoop::post(Block block) { impl_->post(std::move(block)); }

void RunLoop::wake() { impl_->wake(); }

// ---------------------------------------------------------------------------------------
// Timers

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, std::function<void(Timer&)> block) {
    std::shared_ptr<Timer> timer(new Timer);
    if (!(interval > 0))
        interval = 0;
    if (repeats)
        interval = std::max(interval, RunLoop::Impl::kMinRepeatInterval);
    timer->interval_ = interval;
    timer->repeats_ = repeats;
    timer->block_ = std::move(block);
    RunLoopAccess::schedule(timer);
    return timer;
}

void Timer::invalidate() {
    if (valid_.exchange(false))
        RunLoopAccess::loop().wake(); // let the loop drop it (and its block) soon
}

void Timer::fire() {
    if (!valid_.load())
        return;
    ++firing_;
    if (block_)
        block_(*this);
    --firing_;
    if (!repeats_)
        valid_.store(false);
    if (!valid_.load() && firing_ == 0) {
        auto dead = std::move(block_);
        block_ = nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Queues

namespace {

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}
    void async(Block block) override { RunLoopAccess::loop().post(Activity::follow(std::move(block))); }
    void sync(Block block) override {
        if (isMainThread())
            block();
        else
            runAndWait(*this, block);
    }
    bool isCurrent() const override { return isMainThread(); }
};

// The global queue: a pool that never lets queued work wait for a busy worker. A task that
// arrives when no worker is idle gets a new thread, so tasks blocking on semaphores (waiting
// for other tasks) cannot starve the pool. Idle workers retire after a while.
class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue("global") {}

    void async(Block block) override {
        Block followed = Activity::follow(std::move(block));
        std::lock_guard<std::mutex> lk(m_);
        tasks_.push_back(std::move(followed));
        if (tasks_.size() > idle_) {
            try {
                std::thread([this] { work(); }).detach();
                ++workers_;
                return;
            } catch (const std::system_error&) {
                // Out of threads: the task waits for a running worker, if there is one.
                if (workers_ == 0) {
                    tasks_.pop_back();
                    throw;
                }
            }
        }
        cv_.notify_one();
    }

    // Like the system's concurrent queues, a sync block runs on the caller's thread.
    void sync(Block block) override {
        CurrentKeyScope scope(this);
        block();
    }

    bool isCurrent() const override { return t_currentKey == this; }

private:
    static constexpr auto kRetireAfter = std::chrono::seconds(5);

    void work() {
        t_currentKey = this;
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                bool got = cv_.wait_for(lk, kRetireAfter, [&] { return !tasks_.empty(); });
                --idle_;
                if (!got) {
                    --workers_;
                    return;
                }
            }
            Block block = std::move(tasks_.front());
            tasks_.pop_front();
            lk.unlock();
            block();
            block = nullptr;
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Block> tasks_;
    std::size_t idle_ = 0;
    std::size_t workers_ = 0;
};

// A private serial queue. Its thread owns the shared state, not the queue object, so the
// queue can go away (from any thread, its own included) while the thread finishes the work
// already queued and then ends.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), state_(std::make_shared<State>()) {
        std::thread([state = state_] { work(state); }).detach();
    }

    ~SerialQueue() override {
        std::lock_guard<std::mutex> lk(state_->m);
        state_->closing = true;
        state_->cv.notify_all();
    }

    void async(Block block) override {
        Block followed = Activity::follow(std::move(block));
        std::lock_guard<std::mutex> lk(state_->m);
        state_->tasks.push_back(std::move(followed));
        state_->cv.notify_all();
    }

    void sync(Block block) override {
        if (isCurrent())
            block();
        else
            runAndWait(*this, block);
    }

    bool isCurrent() const override { return t_currentKey == state_.get(); }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::deque<Block> tasks;
        bool closing = false;
    };

    static void work(const std::shared_ptr<State>& state) {
        t_currentKey = state.get();
        std::unique_lock<std::mutex> lk(state->m);
        for (;;) {
            state->cv.wait(lk, [&] { return !state->tasks.empty() || state->closing; });
            if (state->tasks.empty())
                return;
            Block block = std::move(state->tasks.front());
            state->tasks.pop_front();
            lk.unlock();
            block();
            block = nullptr;
            lk.lock();
        }
    }

    std::shared_ptr<State> state_;
};

// Delayed work for every queue, in Clock time. Under a virtual clock, work due after an
// advance() is handed to its queue before advance() returns, so a test can pump the main
// loop right after advancing and see it.
class Scheduler {
public:
    static Scheduler& instance() {
        static Scheduler* s = new Scheduler;
        return *s;
    }

    void schedule(std::shared_ptr<DispatchQueue> queue, double seconds, Block block) {
        std::lock_guard<std::mutex> lk(m_);
        double deadline = Clock::now().timeIntervalSince1970() + seconds;
        pending_.emplace(Key{deadline, nextSeq_++}, Entry{std::move(queue), std::move(block)});
        if (!threadStarted_) {
            std::thread([this] { work(); }).detach();
            threadStarted_ = true;
        }
        ++changeSeq_;
        cv_.notify_all();
    }

private:
    using Key = std::pair<double, std::uint64_t>; // deadline, then order of scheduling
    struct Entry {
        std::shared_ptr<DispatchQueue> queue;
        Block block;
    };

    Scheduler() {
        Clock::addListener([this] {
            std::lock_guard<std::mutex> lk(m_);
            dispatchDue();
            ++changeSeq_;
            cv_.notify_all();
        });
    }

    // Hands every entry due now to its queue, in deadline order. Caller holds m_; the
    // queues' async() never calls back into the scheduler.
    void dispatchDue() {
        // Each block carries its own activity (or none) from when it was scheduled, whichever
        // thread hands it over now.
        Activity::Scope outside(nullptr);
        double now = Clock::now().timeIntervalSince1970();
        while (!pending_.empty() && pending_.begin()->first.first <= now) {
            auto node = pending_.extract(pending_.begin());
            node.mapped().queue->async(std::move(node.mapped().block));
        }
    }

    void work() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            dispatchDue();
            std::uint64_t seen = changeSeq_;
            auto changed = [&] { return changeSeq_ != seen; };
            if (pending_.empty() || Clock::isVirtual()) {
                cv_.wait(lk, changed);
            } else {
                double wait = pending_.begin()->first.first - Clock::now().timeIntervalSince1970();
                cv_.wait_for(lk, toDuration(std::clamp(wait, 0.0, 3600.0)), changed);
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<Key, Entry> pending_;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t changeSeq_ = 0;
    bool threadStarted_ = false;
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<GlobalQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

void DispatchQueue::after(double seconds, Block block) {
    if (!(seconds > 0)) {
        async(std::move(block));
        return;
    }
    // Work due later than the activity's horizon, or in virtual time (which only moves when a
    // test advances it), is none of the activity's: it runs outside every activity.
    auto activity = Activity::current();
    const bool joins = activity && !Clock::isVirtual() && seconds <= activity->horizon();
    Block later;
    {
        Activity::Scope scope(joins ? std::move(activity) : nullptr);
        later = Activity::follow(std::move(block));
    }
    Scheduler::instance().schedule(shared_from_this(), std::min(seconds, 1e12), std::move(later));
}

// ---------------------------------------------------------------------------------------
// Semaphore

void Semaphore::signal() {
    std::lock_guard<std::mutex> lk(m_);
    ++value_;
    // Notified under the lock: a waiter may destroy the semaphore as soon as it wakes.
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return value_ > 0; });
    --value_;
}

bool Semaphore::waitFor(double seconds) {
    std::unique_lock<std::mutex> lk(m_);
    if (!(seconds > 0))
        seconds = 0;
    if (!cv_.wait_for(lk, toDuration(std::min(seconds, 1e9)), [&] { return value_ > 0; }))
        return false;
    --value_;
    return true;
}

} // namespace platform
