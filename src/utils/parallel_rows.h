#pragma once
// Rows of a grid or picture worked on by a few threads at once. The calling
// thread takes the first range and each other range gets a thread of its
// own; the call returns once all are done. The ranges are contiguous and
// in order, so work whose result depends only on its own rows comes out
// the same as on one thread.

#include <algorithm>
#include <future>
#include <thread>
#include <vector>
#ifdef __linux__
#include <sched.h>
#endif

namespace parallel_rows {

// The processors this process may run on (fewer than the machine's when it
// is confined to some of them): more threads than that only take turns.
inline int available_processors()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// body(first, last) over [0, count), in at most max_parts ranges of at
// least min_rows rows (one range, on the calling thread, when count is small).
template <typename Body>
void run(int count, int min_rows, Body body, int max_parts = 8)
{
    const int threads = std::clamp(available_processors(), 1, max_parts);
    const int parts = std::clamp(count / std::max(1, min_rows), 1, threads);
    if (parts <= 1) {
        body(0, count);
        return;
    }
    std::vector<std::future<void>> others;
    for (int p = 1; p < parts; ++p)
        others.push_back(std::async(std::launch::async, body, count * p / parts, count * (p + 1) / parts));
    body(0, count / parts);
    for (auto& f : others) f.get();
}

}  // namespace parallel_rows
