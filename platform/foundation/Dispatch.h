#pragma once
// Dispatch queues, run loop, timers and semaphores.
//
// - RunLoop::main() belongs to the main thread: the thread that first calls RunLoop::main()
//   (the program's main(), or the test's thread). Only that thread runs it. It executes the
//   main queue's blocks in FIFO order and fires timers (Clock time).
// - DispatchQueue::main() posts to that loop. sync() onto main from another thread blocks
//   until the main thread runs the block (a test pumping runUntil() serves it); sync() onto
//   main from the main thread runs the block at once.
// - DispatchQueue::global() is a thread pool that starts a new worker whenever a task is
//   queued and no worker is idle, so tasks that block on semaphores never starve others.
//   Idle workers end after a few seconds. sync() onto it runs the block on the calling thread.
// - makeSerial(label) is a private serial queue with its own thread (FIFO, one at a time);
//   sync() onto it from its own thread runs inline. The thread ends when the last
//   reference to the queue goes and its work is done.
// - after(seconds, block) runs the block on the queue once that much Clock time passed.
// - Work is followed across queues by Activity (below): a block queued while an activity is
//   current joins it and runs with it current; a block queued outside every activity, a
//   timer's block and work due beyond the activity's horizon run outside every activity.
// Blocks may capture shared/weak pointers; queues keep blocks until they run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

using Block = std::function<void()>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    virtual ~DispatchQueue() = default;

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

    virtual void async(Block block) = 0;
    virtual void sync(Block block) = 0;
    void after(double seconds, Block block);

    // True when the calling thread is running this queue's work (main: the main thread).
    virtual bool isCurrent() const = 0;
    const std::string& label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

// False on every thread until RunLoop::main() has named the main thread.
bool isMainThread();

class Timer;

class RunLoop {
public:
    static RunLoop& main();

    // Runs until stop() is called. Main thread only.
    void run();
    void stop();
    // Pumps the loop until pred() is true (checked after each piece of work and at least
    // every few milliseconds) or the wall-clock timeout passes. Returns pred()'s last value.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 10.0);
    // Runs whatever is ready now (queued blocks and due timers), without waiting.
    void drain();

    // Used by DispatchQueue::main() and Timer.
    void post(Block block);
    void wake();

private:
    RunLoop();
    // The one loop, without claiming the calling thread as the main thread.
    static RunLoop& instance();
    struct Impl;
    std::shared_ptr<Impl> impl_;
    friend class Timer;
    friend struct RunLoopAccess;
};

// A timer on the main run loop, in Clock time. The block runs on the main thread.
// The run loop keeps a repeating timer until invalidate(); a one-shot timer until it fires.
// Under a virtual clock a repeating timer fires once for every interval that advance() passed
// (advance(6) on a 1 s timer gives six ticks on the next pump); in real time, ticks missed
// while the main thread was busy are dropped, not made up.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats,
                                                 std::function<void(Timer&)> block);
    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }

    // Internal: used by the run loop.
    double nextFire() const { return nextFire_; }
    void fire();
    bool repeats() const { return repeats_; }

private:
    Timer() = default;
    double interval_ = 0;
    double nextFire_ = 0; // Clock seconds since 1970; guarded by the run loop
    bool repeats_ = false;
    std::atomic<bool> valid_{true};
    int firing_ = 0; // main thread only: nesting depth of fire(), so the block is not freed mid-call
    std::function<void(Timer&)> block_;
    friend class RunLoop;
    friend struct RunLoopAccess;
};

// What one piece of work set going, followed across queues. While an activity is current
// on a thread, every block that thread queues (on any queue; with after() only when it is
// due within the activity's horizon of real time) joins the activity: it counts as
// outstanding from the moment it is queued until it has run or is dropped unrun, and it runs
// with the activity current, so what it queues in turn joins too. Timers never join. The
// driver answers a typed command once the command's activity has nothing outstanding (or a
// short bound passed). Any thread.
class Activity {
public:
    // Delayed work joins when it is due within `horizonSeconds`.
    explicit Activity(double horizonSeconds) : horizon_(horizonSeconds) {}
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    long outstanding() const { return outstanding_.load(); }
    double horizon() const { return horizon_; }

    // The activity the calling thread works for; none outside every activity.
    static std::shared_ptr<Activity> current();

    // While it lives, the calling thread works for `activity` (none: for no activity).
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Activity> activity);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Activity> previous_;
    };

    // One piece of work of an activity (or of none): counted while it lives.
    class Piece {
    public:
        explicit Piece(std::shared_ptr<Activity> activity);
        ~Piece();
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        const std::shared_ptr<Activity>& activity() const { return activity_; }

    private:
        std::shared_ptr<Activity> activity_;
    };

    // `f` as a piece of the calling thread's activity: counted until its last copy goes, and
    // called with that activity current. The queues do this with every block; a hand-over
    // through a list of one's own (jobs that a queue's block drains) does it when handed over.
    template <class F> static auto follow(F f) {
        auto piece = std::make_shared<const Piece>(current());
        return [piece, f = std::move(f)](auto&&... args) mutable {
            Scope scope(piece->activity());
            return f(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::atomic<long> outstanding_{0};
    const double horizon_;
};

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    // Waits at most that many wall-clock seconds; false on time-out.
    bool waitFor(double seconds);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long value_;
};

} // namespace platform
