#include "utils/parallel_rows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif

namespace parallel_rows {

namespace {

constexpr int kDefaultMost = 4;

// How long an idle thread keeps looking for work, and the caller for the
// end of its ranges, before sleeping. Between a picture's passes the caller
// has a little serial work of its own (a band plan, a buffer, a PNG header:
// up to a few hundred microseconds), and on a virtual machine waking a
// sleeping thread costs about a hundred: a thread that slept through that
// gap would make the next pass wait for it.
constexpr std::chrono::microseconds kSpin{300};

std::atomic<int> chosen_parts{0};

// The processors this process may run on (fewer than the machine's when it
// is confined to some of them): more threads than that only take turns.
int available_processors()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int default_parts()
{
    static const int parts = std::clamp(available_processors(), 1, kDefaultMost);
    return parts;
}

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One call's ranges. Handing out ranges and the first error go under the
// pool's lock; `finished` is counted without it.
struct Batch {
    int count = 0, parts = 0;
    int helpers = 0;  // pool threads that may take its ranges (the caller works too)
    int joined = 0;   // pool threads that have taken some
    detail::RangeCall call = nullptr;
    void* body = nullptr;
    int next = 0;  // the next range to hand out
    std::atomic<int> finished{0};
    std::exception_ptr error;
};

class Pool {
public:
    // Never destroyed: its threads wait on its lock until the process ends,
    // also while static objects are being torn down.
    static Pool& instance()
    {
        static Pool* pool = new Pool;
        return *pool;
    }

    void run(Batch& batch)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Threads start on first need; a machine that refuses one more
        // thread still gets every range done, by fewer hands.
        batch.helpers = std::max(0, std::min(batch.parts, max_parts()) - 1);
        while (threads_ < batch.helpers) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
        queue_.push_back(&batch);
        queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
        if (sleeping_ > 0) wake_.notify_all();
        while (run_one(batch, lock)) {
        }
        lock.unlock();
        // Ranges taken by the pool may still be running.
        const auto give_up = std::chrono::steady_clock::now() + kSpin;
        while (batch.finished.load(std::memory_order_acquire) < batch.parts && std::chrono::steady_clock::now() < give_up)
            relax();
        lock.lock();
        done_.wait(lock, [&] { return batch.finished.load(std::memory_order_acquire) == batch.parts; });
        if (batch.error) std::rethrow_exception(batch.error);
    }

private:
    // Takes and runs the next range of the batch, unlocked meanwhile; false
    // when none is left. The batch leaves the queue with its last range; its
    // owner returns once every range is counted finished, and the count is
    // the last thing a range does with it.
    bool run_one(Batch& batch, std::unique_lock<std::mutex>& lock)
    {
        if (batch.next >= batch.parts) return false;
        const int part = batch.next++;
        if (batch.next == batch.parts) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &batch));
            queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
        }
        lock.unlock();
        std::exception_ptr error;
        try {
            const long long count = batch.count;
            batch.call(batch.body, static_cast<int>(count * part / batch.parts),
                       static_cast<int>(count * (part + 1) / batch.parts));
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !batch.error) batch.error = error;
        if (batch.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.parts) done_.notify_all();
        return true;
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The first batch that wants another hand; its ranges until
            // none is left. Reading `next` after the last range stays under
            // the lock, so its owner cannot have returned meanwhile.
            const auto open = std::find_if(queue_.begin(), queue_.end(), [](const Batch* b) { return b->joined < b->helpers; });
            if (open != queue_.end()) {
                Batch& batch = **open;
                ++batch.joined;
                while (run_one(batch, lock)) {
                }
                continue;
            }
            lock.unlock();
            const auto give_up = std::chrono::steady_clock::now() + kSpin;
            while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < give_up) relax();
            lock.lock();
            if (wanted()) continue;
            ++sleeping_;
            wake_.wait(lock, [&] { return wanted(); });
            --sleeping_;
        }
    }

    // A queued batch wants another pool thread (under the lock).
    bool wanted() const
    {
        return std::any_of(queue_.begin(), queue_.end(), [](const Batch* b) { return b->joined < b->helpers; });
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Batch*> queue_;  // batches with ranges not yet handed out
    std::atomic<int> queued_{0};  // queue_.size(), for threads looking without the lock
    int threads_ = 0;
    int sleeping_ = 0;
};

}  // namespace

int max_parts()
{
    const int chosen = chosen_parts.load(std::memory_order_relaxed);
    return chosen > 0 ? chosen : default_parts();
}

void set_max_parts(int parts) { chosen_parts.store(std::max(0, parts), std::memory_order_relaxed); }

namespace detail {

void run_parts(int count, int parts, RangeCall call, void* body)
{
    Batch batch;
    batch.count = count;
    batch.parts = parts;
    batch.call = call;
    batch.body = body;
    Pool::instance().run(batch);
}

}  // namespace detail

}  // namespace parallel_rows
