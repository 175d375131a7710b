#pragma once
// Rows of a grid or picture worked on by a few threads at once. The rows are
// cut into contiguous ranges in order; the calling thread works on ranges
// too, and the call returns once all are done. Work whose result depends
// only on its own rows comes out the same whatever the number of ranges.
// The threads belong to one small pool kept for the whole process: starting
// threads for each call would cost as much as a thumbnail's smoothing pass.

#include <algorithm>
#include <utility>

namespace parallel_rows {

// The most ranges one call cuts: min(4, hardware threads) unless set.
int max_parts();
// Sets that most (1: all on the calling thread); 0 goes back to the default.
// Results must not depend on it: tests compare 1 and 4.
void set_max_parts(int parts);

namespace detail {
using RangeCall = void (*)(void* body, int first, int last);
// Runs call(body, first, last) over `parts` ranges of [0, count); the first
// exception a range throws reaches the caller once every range has ended.
void run_parts(int count, int parts, RangeCall call, void* body);
}  // namespace detail

// body(first, last) over [0, count), in at most max_parts() ranges of at
// least min_rows rows (one range, on the calling thread, when count is small).
template <typename Body>
void run(int count, int min_rows, Body body)
{
    const int parts = std::clamp(count / std::max(1, min_rows), 1, max_parts());
    if (parts <= 1) {
        body(0, count);
        return;
    }
    detail::run_parts(
        count, parts, [](void* b, int first, int last) { (*static_cast<Body*>(b))(first, last); }, &body);
}

// body(first, last) over [0, count) in ranges of `rows` rows (the last one
// shorter), handed to the threads as they free up: rows whose work differs
// (the rows of a disc on a square grid) keep every thread busy to the end.
// The ranges do not depend on the number of threads.
template <typename Body>
void run_ranges(int count, int rows, Body body)
{
    rows = std::max(1, rows);
    const int ranges = (count + rows - 1) / rows;
    if (ranges <= 1 || max_parts() <= 1) {
        for (int first = 0; first < count; first += rows) body(first, std::min(count, first + rows));
        return;
    }
    auto range = [&](int first_range, int last_range) {
        for (int r = first_range; r < last_range; ++r) body(r * rows, std::min(count, (r + 1) * rows));
    };
    detail::run_parts(
        ranges, ranges, [](void* b, int first, int last) { (*static_cast<decltype(range)*>(b))(first, last); }, &range);
}

}  // namespace parallel_rows
