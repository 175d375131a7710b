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

namespace parallel_rows {

// body(first, last) over [0, count), in at most max_parts ranges of at
// least min_rows rows (one range, on the calling thread, when count is small).
template <typename Body>
void run(int count, int min_rows, Body body, int max_parts = 8)
{
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, max_parts);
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
