// Rows split over the process's small thread pool: every row once, in
// contiguous ranges; errors reach the caller; several callers at once.
#include "utils/parallel_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

class PartsLimit {
public:
    explicit PartsLimit(int parts) { parallel_rows::set_max_parts(parts); }
    ~PartsLimit() { parallel_rows::set_max_parts(0); }
};

}  // namespace

TEST(ParallelRows, EveryRowOnceInContiguousRanges)
{
    struct Case {
        int count, min_rows, limit;
        size_t ranges;  // expected number of ranges
    };
    const Case cases[] = {
        {250, 32, 4, 4},  // a thumbnail grid
        {250, 32, 1, 1},  // one thread: all on the caller
        {100, 32, 4, 3},  // too few rows for four ranges of 32
        {20, 32, 4, 1},   // fewer rows than one range holds
        {7, 1, 3, 3},     // uneven split
        {0, 16, 4, 1},    // nothing to do: still one (empty) call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " rows, " << c.min_rows << " per range, limit " << c.limit);
        PartsLimit limit(c.limit);
        EXPECT_EQ(parallel_rows::max_parts(), c.limit);
        std::mutex mutex;
        std::vector<std::pair<int, int>> ranges;
        std::vector<int> seen(static_cast<size_t>(c.count), 0);
        parallel_rows::run(c.count, c.min_rows, [&](int first, int last) {
            for (int r = first; r < last; ++r) ++seen[static_cast<size_t>(r)];
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(first, last);
        });
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges.size(), c.ranges);
        int next = 0;
        for (const auto& [first, last] : ranges) {
            EXPECT_EQ(first, next);
            next = last;
        }
        EXPECT_EQ(next, c.count);
        for (int n : seen) EXPECT_EQ(n, 1);
    }
}

// Fixed-size ranges handed out as threads free up: the same ranges
// whatever the threads, every row once, and no more threads than allowed
// however many ranges there are.
TEST(ParallelRows, FixedRangesDoNotDependOnTheThreads)
{
    struct Case {
        int count, rows;
    };
    const Case cases[] = {{250, 8}, {199, 16}, {7, 3}, {5, 8}, {0, 8}, {12, 0}};
    for (const Case& c : cases) {
        std::vector<std::vector<std::pair<int, int>>> by_limit;
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.count << " rows by " << c.rows << ", " << threads << " threads");
            PartsLimit limit(threads);
            std::mutex mutex;
            std::vector<std::pair<int, int>> ranges;
            std::set<std::thread::id> workers;
            std::vector<int> seen(static_cast<size_t>(c.count), 0);
            parallel_rows::run_ranges(c.count, c.rows, [&](int first, int last) {
                for (int r = first; r < last; ++r) ++seen[static_cast<size_t>(r)];
                std::lock_guard<std::mutex> lock(mutex);
                ranges.emplace_back(first, last);
                workers.insert(std::this_thread::get_id());
            });
            std::sort(ranges.begin(), ranges.end());
            for (int n : seen) EXPECT_EQ(n, 1);
            EXPECT_LE(workers.size(), static_cast<size_t>(threads));
            by_limit.push_back(ranges);
        }
        EXPECT_EQ(by_limit[0], by_limit[1]);
        EXPECT_EQ(by_limit[0], by_limit[2]);
        for (const auto& [first, last] : by_limit[0]) EXPECT_LE(last - first, std::max(1, c.rows));
    }
}

TEST(ParallelRows, RangesRunOnOtherThreadsAndTheCallerHelps)
{
    PartsLimit limit(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> waiting{0};
    parallel_rows::run(4, 1, [&](int, int) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        // Hold each range until a second one has started, so that one
        // thread cannot take them all while the others wake up (bounded,
        // should the pool never start).
        ++waiting;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waiting.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    });
    EXPECT_GE(threads.size(), 2u);
    EXPECT_LE(threads.size(), 4u);
}

TEST(ParallelRows, AnErrorReachesTheCallerOnceAllRangesEnded)
{
    PartsLimit limit(4);
    std::atomic<int> finished{0};
    EXPECT_THROW(parallel_rows::run(400, 1,
                                    [&](int first, int) {
                                        if (first == 100) throw std::runtime_error("row 100");
                                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                        ++finished;
                                    }),
                 std::runtime_error);
    // The other three ranges had finished before the error came back.
    EXPECT_EQ(finished.load(), 3);
    // The pool still works afterwards.
    std::atomic<int> rows{0};
    parallel_rows::run(400, 1, [&](int first, int last) { rows += last - first; });
    EXPECT_EQ(rows.load(), 400);
}

TEST(ParallelRows, SeveralCallersAndNestedCallsAllFinish)
{
    PartsLimit limit(4);
    auto sum_of_rows = [](int count) {
        std::atomic<long long> sum{0};
        parallel_rows::run(count, 8, [&](int first, int last) {
            // A nested split inside a range.
            parallel_rows::run(last - first, 2, [&](int a, int b) {
                for (int r = first + a; r < first + b; ++r) sum += r;
            });
        });
        return sum.load();
    };
    std::vector<std::thread> callers;
    std::vector<long long> sums(6, 0);
    for (size_t i = 0; i < sums.size(); ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) sums[i] += sum_of_rows(1000);
        });
    for (auto& t : callers) t.join();
    for (long long s : sums) EXPECT_EQ(s, 50LL * 999 * 1000 / 2);
}
