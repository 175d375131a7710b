#include "utils/parallel_rows.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace parallel_rows {

namespace {

constexpr int kDefaultMost = 4;

std::atomic<int> chosen_parts{0};

int default_parts()
{
    static const int parts = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kDefaultMost);
    return parts;
}

// One call's ranges. Every field is read and written under the pool's lock,
// except by the range bodies themselves.
struct Batch {
    int count = 0, parts = 0;
    detail::RangeCall call = nullptr;
    void* body = nullptr;
    int next = 0;      // the next range to hand out
    int finished = 0;  // ranges done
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
        while (threads_ < batch.parts - 1) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
        queue_.push_back(&batch);
        wake_.notify_all();
        while (run_one(batch, lock)) {
        }
        // Ranges taken by the pool may still be running.
        done_.wait(lock, [&] { return batch.finished == batch.parts; });
        if (batch.error) std::rethrow_exception(batch.error);
    }

private:
    // Takes and runs the next range of the batch, unlocked meanwhile; false
    // when none is left. The batch leaves the queue with its last range, and
    // its owner returns only after the last `finished` count, so nobody
    // touches it afterwards.
    bool run_one(Batch& batch, std::unique_lock<std::mutex>& lock)
    {
        if (batch.next >= batch.parts) return false;
        const int part = batch.next++;
        if (batch.next == batch.parts) queue_.erase(std::find(queue_.begin(), queue_.end(), &batch));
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
        if (++batch.finished == batch.parts) done_.notify_all();
        return true;
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            run_one(*queue_.front(), lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Batch*> queue_;  // batches with ranges not yet handed out
    int threads_ = 0;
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
