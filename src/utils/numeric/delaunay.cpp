#include "utils/numeric/delaunay.h"

#include "utils/parallel_rows.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace numeric {

namespace {

bool fail(QString* error, const QString& why)
{
    if (error) *error = why;
    return false;
}

// Qhull writes its diagnostics to a FILE*; keep them in memory so a failure
// can be reported instead of printed.
class MemoryStream {
public:
    MemoryStream() { file_ = ::open_memstream(&buffer_, &size_); }
    ~MemoryStream()
    {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    FILE* file() const { return file_; }
    QString text()
    {
        if (!file_) return {};
        std::fflush(file_);
        return QString::fromLocal8Bit(buffer_, static_cast<int>(size_)).trimmed();
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_ = nullptr;
};

// ------------------------------------------------------------ predicates

// Exact sign of the orientation determinant (qx-px)(ry-py) - (qy-py)(rx-px):
// a floating-point filter, then exact expansion arithmetic when the filter
// cannot decide (collinear and nearly collinear points on regular grids).
inline void two_sum(double a, double b, double& s, double& e)
{
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    e = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& d, double& e)
{
    d = a - b;
    const double bv = a - d;
    const double av = d + bv;
    e = (a - av) + (bv - b);
}

// Adds b to the non-overlapping expansion e[0..n) (increasing magnitude,
// zeros dropped); returns the new length.
int grow_expansion(double* e, int n, double b)
{
    double q = b;
    int out = 0;
    for (int i = 0; i < n; ++i) {
        double s, h;
        two_sum(q, e[i], s, h);
        q = s;
        if (h != 0) e[out++] = h;
    }
    if (q != 0 || out == 0) e[out++] = q;
    return out;
}

// The exact sum of the four products when the filter cannot decide; out of
// line so that the filter inlines into the hot loops.
__attribute__((noinline)) int orientation_exact(double px, double py, double qx, double qy, double rx, double ry)
{
    double a[2], b[2], c[2], d[2];
    two_diff(qx, px, a[0], a[1]);
    two_diff(ry, py, b[0], b[1]);
    two_diff(qy, py, c[0], c[1]);
    two_diff(rx, px, d[0], d[1]);
    double sum[17];  // 16 exact product terms at most
    int n = 0;
    if (a[1] == 0 && b[1] == 0 && c[1] == 0 && d[1] == 0) {
        // The differences are exact (the usual case for near points):
        // two exact products suffice.
        const double ab = a[0] * b[0], cd = c[0] * d[0];
        n = grow_expansion(sum, n, std::fma(a[0], b[0], -ab));
        n = grow_expansion(sum, n, ab);
        n = grow_expansion(sum, n, -std::fma(c[0], d[0], -cd));
        n = grow_expansion(sum, n, -cd);
        const double top = sum[n - 1];
        return top > 0 ? 1 : (top < 0 ? -1 : 0);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            double p = a[i] * b[j];
            n = grow_expansion(sum, n, std::fma(a[i], b[j], -p));
            n = grow_expansion(sum, n, p);
            p = c[i] * d[j];
            n = grow_expansion(sum, n, -std::fma(c[i], d[j], -p));
            n = grow_expansion(sum, n, -p);
        }
    }
    const double top = sum[n - 1];
    return top > 0 ? 1 : (top < 0 ? -1 : 0);
}

inline int orientation(double px, double py, double qx, double qy, double rx, double ry)
{
    const double left = (qx - px) * (ry - py);
    const double right = (qy - py) * (rx - px);
    const double det = left - right;
    const double bound = (3.0 + 16.0 * DBL_EPSILON) * DBL_EPSILON * (std::abs(left) + std::abs(right));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    return orientation_exact(px, py, qx, qy, rx, ry);
}

struct Point {
    double x, y;
};

inline int orientation(const Point& p, const Point& q, const Point& r)
{
    return orientation(p.x, p.y, q.x, q.y, r.x, r.y);
}

// The determinant that tells where p lies against the circumcircle of the
// clockwise triangle a, b, c (negative inside), and its rounding bound, from
// the magnitudes of its terms (worked out only when needed).
struct CircleDeterminant {
    double dx, dy, ex, ey, fx, fy, ap, bp, cp, det;

    CircleDeterminant(const Point& a, const Point& b, const Point& c, const Point& p)
        : dx(a.x - p.x), dy(a.y - p.y), ex(b.x - p.x), ey(b.y - p.y), fx(c.x - p.x), fy(c.y - p.y),
          ap(dx * dx + dy * dy), bp(ex * ex + ey * ey), cp(fx * fx + fy * fy),
          det(dx * (ey * cp - bp * fy) - dy * (ex * cp - bp * fx) + ap * (ex * fy - ey * fx))
    {
    }
    double bound() const
    {
        const double permanent = std::abs(dx) * (std::abs(ey * cp) + std::abs(bp * fy))
                               + std::abs(dy) * (std::abs(ex * cp) + std::abs(bp * fx))
                               + ap * (std::abs(ex * fy) + std::abs(ey * fx));
        return (10.0 + 96.0 * DBL_EPSILON) * DBL_EPSILON * permanent;
    }
};

// True when p lies inside the circumcircle of the clockwise triangle a, b, c
// beyond doubt: a determinant within its rounding bound (four points on one
// circle, as on every ring of a polar grid) counts as not inside, so such
// edges are left alone instead of being flipped back and forth on noise.
inline bool in_circle(const Point& a, const Point& b, const Point& c, const Point& p)
{
    const CircleDeterminant d(a, b, c, p);
    return d.det < 0 && d.det < -d.bound();
}

// 1 inside, -1 outside, each beyond doubt, 0 for a determinant within its
// rounding bound (a tie).
inline int circle_side(const Point& a, const Point& b, const Point& c, const Point& p)
{
    const CircleDeterminant d(a, b, c, p);
    const double bound = d.bound();
    return d.det < -bound ? 1 : (d.det > bound ? -1 : 0);
}

// ------------------------------------------------------------ sweep hull

// The sweep-hull Delaunay construction (points added in order of distance
// from the middle of the data's bounding box, the hull walked through an
// angular hash, edges flipped until locally Delaunay). Sweeping from the
// middle rather than from a seed triangle's circumcentre adds a polar exam
// ring by ring and a matrix square by square, without the zigzag that costs
// thousands of flips. A set the sweep cannot triangulate
// properly still goes to Qhull. Qhull took about 35 ms for 10,000 points;
// this takes a few. Triangles come out clockwise.
//
// Inside, a point is known by its rank in the sweep and the coordinates are
// copied in that order: the points a flip or a hull step looks at were added
// at about the same time, so they sit together in memory however the
// caller's points were ordered.
//
// Watching ties, the sweep gives up (run() false) at the first circle test
// within its rounding bound, at a point it would leave out and at an edge it
// could not recheck.
template <bool kWatchTies = false>
class SweepHull {
public:
    SweepHull(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y) {}

    // False when every point lies on one line.
    bool run()
    {
        const int n = static_cast<int>(x_.size());
        if (n < 3) return false;
        double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
        for (int i = 0; i < n; ++i) {
            min_x = std::min(min_x, x_[i]);
            min_y = std::min(min_y, y_[i]);
            max_x = std::max(max_x, x_[i]);
            max_y = std::max(max_y, y_[i]);
        }
        // Points are swept in order of distance from the middle of the data,
        // the seeds first: i0 and i1 the nearest, i2 the next that is not on
        // their line. The hull built so far then lies within the distance of
        // the last point added, so every later point is outside it.
        cx_ = (min_x + max_x) / 2;
        cy_ = (min_y + max_y) / 2;
        sort_by_distance(n);
        const Point* pts = points_.data();
        int i0 = 0, i1 = 1, i2 = -1;
        for (int k = 2; k < n && i2 < 0; ++k)
            if (orientation(pts[i0], pts[i1], pts[k]) != 0) i2 = k;
        if (i2 < 0) return false;
        if (orientation(pts[i0], pts[i1], pts[i2]) > 0) std::swap(i1, i2);

        hash_size_ = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
        hash_points(n);
        const int* const hash = hash_of_.data();
        hull_prev_.assign(static_cast<size_t>(n), 0);
        hull_next_.assign(static_cast<size_t>(n), 0);
        hull_tri_.assign(static_cast<size_t>(n), 0);
        hull_hash_.assign(static_cast<size_t>(hash_size_), -1);
        // A triangulation of n points has at most 2n - 5 triangles;
        // add_triangle still grows the arrays should a degenerate sweep
        // (rejected afterwards) add more.
        grow(static_cast<size_t>(std::max(2 * n - 5, 1)) * 3);

        hull_start_ = i0;
        hull_next_[i0] = hull_prev_[i2] = i1;
        hull_next_[i1] = hull_prev_[i0] = i2;
        hull_next_[i2] = hull_prev_[i1] = i0;
        add_triangle(i0, i1, i2, -1, -1, -1);
        set_hull_tri(i0, 0);
        set_hull_tri(i1, 1);
        set_hull_tri(i2, 2);
        hull_hash_[hash[i0]] = i0;
        hull_hash_[hash[i1]] = i1;
        hull_hash_[hash[i2]] = i2;

        int* const next = hull_next_.data();
        int* const prev = hull_prev_.data();
        int* const hull_tri = hull_tri_.data();
        for (int i = 0; i < n; ++i) {
            if (i == i0 || i == i1 || i == i2) continue;
            const Point p = pts[i];

            int start = 0;
            for (int j = 0, slot = hash[i]; j < hash_size_; ++j) {
                start = hull_hash_[slot];
                if (start != -1 && start != next[start]) break;
                if (++slot == hash_size_) slot = 0;
            }
            start = prev[start];
            int e = start, q;
            while (q = next[e], orientation(p, pts[e], pts[q]) <= 0) {
                e = q;
                if (e == start) {
                    e = -1;
                    break;
                }
            }
            if (e == -1) {  // on the hull line of a near-coincident point: left out
                if (kWatchTies) return false;
                continue;
            }

            int t = add_triangle(e, i, next[e], -1, -1, hull_tri[e]);
            set_hull_tri(i, legalize(t + 2));
            set_hull_tri(e, t);

            int nx = next[e];
            while (q = next[nx], orientation(p, pts[nx], pts[q]) > 0) {
                t = add_triangle(nx, i, q, hull_tri[i], -1, hull_tri[nx]);
                set_hull_tri(i, legalize(t + 2));
                next[nx] = nx;  // removed from the hull
                nx = q;
            }
            if (e == start) {
                while (q = prev[e], orientation(p, pts[q], pts[e]) > 0) {
                    t = add_triangle(q, i, e, -1, hull_tri[e], hull_tri[q]);
                    legalize(t + 2);
                    set_hull_tri(q, t);
                    next[e] = e;
                    e = q;
                }
            }
            hull_start_ = prev[i] = e;
            next[e] = prev[nx] = i;
            next[i] = nx;
            hull_hash_[hash[i]] = i;
            hull_hash_[hash[e]] = e;
            if (kWatchTies && tied_) return false;
        }
        return true;
    }

    int triangle_count() const { return size_ / 3; }
    int halfedge_count() const { return size_; }
    const int* triangles() const { return triangles_.get(); }  // three ranks per triangle
    const int* halfedges() const { return half_; }  // twin of each half-edge, -1 on the hull
    const std::vector<Point>& points() const { return points_; }  // by rank
    const std::vector<int>& vertex_of_rank() const { return order_; }
    // The hull by rank until release_hull(): next_ clockwise, prev_
    // counter-clockwise, hull_tri_ the half-edge from a hull vertex to its
    // next (no twin).
    int hull_start() const { return hull_start_; }
    const std::vector<int>& hull_next() const { return hull_next_; }
    const std::vector<int>& hull_prev() const { return hull_prev_; }
    const std::vector<int>& hull_halfedge() const { return hull_tri_; }
    // The hull is no longer needed once the sweep is over: its memory can go
    // to the caller's triangles.
    void release_hull()
    {
        for (auto* v : {&hull_prev_, &hull_next_, &hull_tri_, &hull_hash_, &hash_of_}) std::vector<int>().swap(*v);
        hull_vertex_of_.reset();
    }

private:
    // The point indices by distance from the middle, equal distances by
    // index. A squared distance is never negative, so its bits sort as the
    // number does: a stable radix sort of the bits, eleven at a time (digits
    // that all points share are skipped), keeps equal ones in index order.
    // The six digits' counts come from one pass over the keys.
    void sort_by_distance(int n)
    {
        struct Item {
            uint64_t key;
            int index;
        };
        std::vector<Item> items(static_cast<size_t>(n)), items_out(static_cast<size_t>(n));
        constexpr int kBits = 11, kBuckets = 1 << kBits, kDigits = (64 + kBits - 1) / kBits;
        std::vector<uint32_t> counts(kDigits * kBuckets, 0);
        uint32_t* const count = counts.data();
        for (int i = 0; i < n; ++i) {
            const double dx = x_[i] - cx_, dy = y_[i] - cy_;
            const double d = dx * dx + dy * dy;
            uint64_t key;
            std::memcpy(&key, &d, sizeof d);
            items[i] = {key, i};
            for (int b = 0; b < kDigits; ++b) ++count[b * kBuckets + ((key >> (kBits * b)) & (kBuckets - 1))];
        }
        for (int b = 0; b < kDigits; ++b) {
            uint32_t* const c = count + b * kBuckets;
            if (std::find(c, c + kBuckets, static_cast<uint32_t>(n)) != c + kBuckets) continue;
            uint32_t sum = 0;
            for (int v = 0; v < kBuckets; ++v) {
                const uint32_t here = c[v];
                c[v] = sum;
                sum += here;
            }
            const int shift = kBits * b;
            for (const Item& item : items) items_out[c[(item.key >> shift) & (kBuckets - 1)]++] = item;
            items.swap(items_out);
        }
        order_.resize(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) order_[r] = items[r].index;
        // The sort's buffers go before the points are copied, so that the
        // copy and the hull arrays take their memory rather than new pages.
        std::vector<Item>().swap(items);
        std::vector<Item>().swap(items_out);
        std::vector<uint32_t>().swap(counts);
        points_.resize(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) points_[r] = {x_[order_[r]], y_[order_[r]]};
    }
    // The hull-hash slot of every point, once (a division each).
    void hash_points(int n)
    {
        hash_of_.resize(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) hash_of_[r] = hash_key(points_[r]);
    }
    int hash_key(const Point& point) const
    {
        const double dx = point.x - cx_, dy = point.y - cy_;
        const double sum = std::abs(dx) + std::abs(dy);
        const double p = sum > 0 ? dx / sum : 0.0;
        const double angle = (dy > 0 ? 3 - p : 1 + p) / 4;  // grows with the angle, in [0, 1]
        const int slot = static_cast<int>(angle * hash_size_);  // the floor: never negative
        return slot < hash_size_ ? slot : 0;
    }
    // hull_tri_[e] is the half-edge of hull vertex e's outgoing hull edge;
    // hull_vertex_of_ maps it back without walking the hull (-1 until set).
    void set_hull_tri(int e, int halfedge)
    {
        hull_tri_[e] = halfedge;
        hull_vertex_of_[halfedge] = e;
    }
    // The half-edge arrays are written as triangles are added, never read
    // beyond: left uninitialised rather than filled first.
    void grow(size_t capacity)
    {
        for (auto* array : {&triangles_, &hull_vertex_of_}) {
            std::unique_ptr<int[]> larger(new int[capacity]);
            if (*array) std::copy(array->get(), array->get() + size_, larger.get());
            *array = std::move(larger);
        }
        // The twins have a scratch slot before the first: a hull edge's
        // missing twin (-1) is written there, without a branch that the
        // flips' random pattern would mispredict.
        std::unique_ptr<int[]> larger(new int[capacity + 1]);
        if (halfedges_) std::copy(half_, half_ + size_, larger.get() + 1);
        halfedges_ = std::move(larger);
        half_ = halfedges_.get() + 1;
        capacity_ = capacity;
    }
    void link(int a, int b)
    {
        half_[a] = b;
        half_[b] = a;  // the scratch slot when b is -1
    }
    int add_triangle(int i0, int i1, int i2, int a, int b, int c)
    {
        const int t = size_;
        if (static_cast<size_t>(t) + 3 > capacity_) grow(capacity_ * 2);
        size_ = t + 3;
        triangles_[t] = i0;
        triangles_[t + 1] = i1;
        triangles_[t + 2] = i2;
        half_[t] = a;
        half_[t + 1] = b;
        half_[t + 2] = c;
        half_[a] = t;  // the scratch slot for -1
        half_[b] = t + 1;
        half_[c] = t + 2;
        hull_vertex_of_[t] = hull_vertex_of_[t + 1] = hull_vertex_of_[t + 2] = -1;
        return t;
    }
    int legalize(int a)
    {
        int* const tri = triangles_.get();
        int* const half = half_;
        const Point* const pts = points_.data();
        int depth = 0;
        int ar = 0;
        while (true) {
            const int b = half[a];
            // Half-edges of one triangle are 3t, 3t + 1, 3t + 2: the next and
            // the previous without a signed division, and in arithmetic rather
            // than a branch that the flips' random pattern would mispredict.
            const int ra = static_cast<int>(static_cast<unsigned>(a) % 3);
            ar = a - 1 + 3 * (ra == 0);
            if (b == -1) {
                if (depth == 0) break;
                a = stack_[--depth];
                continue;
            }
            const int rb = static_cast<int>(static_cast<unsigned>(b) % 3);
            const int al = a + 1 - 3 * (ra == 2);
            const int bl = b - 1 + 3 * (rb == 0);
            const int p0 = tri[ar], pr = tri[a], pl = tri[al], p1 = tri[bl];
            bool flip;
            if constexpr (kWatchTies) {
                const int side = circle_side(pts[p0], pts[pr], pts[pl], pts[p1]);
                tied_ |= side == 0;
                flip = side > 0;
            } else {
                flip = in_circle(pts[p0], pts[pr], pts[pl], pts[p1]);
            }
            if (flip) {
                tri[a] = p1;
                tri[b] = p0;
                const int hbl = half[bl];
                if (hbl == -1) {  // flipped edge on the hull: its hull vertex now points at a
                    const int e = hull_vertex_of_[bl];
                    if (e >= 0 && hull_tri_[e] == bl) {
                        set_hull_tri(e, a);
                    } else {
                        int w = hull_start_;
                        do {
                            if (hull_tri_[w] == bl) {
                                set_hull_tri(w, a);
                                break;
                            }
                            w = hull_prev_[w];
                        } while (w != hull_start_);
                    }
                }
                link(a, hbl);
                link(b, half[ar]);
                link(ar, bl);
                const int br = b + 1 - 3 * (rb == 2);
                if (depth < kStackSize) stack_[depth++] = br;
                else if (kWatchTies) tied_ = true;  // an edge left unchecked
            } else {
                if (depth == 0) break;
                a = stack_[--depth];
            }
        }
        return ar;
    }

    static constexpr int kStackSize = 512;
    const std::vector<double>& x_;
    const std::vector<double>& y_;
    std::vector<Point> points_;  // by rank
    std::vector<int> order_;     // the vertex of each rank
    std::vector<int> hash_of_;   // the hull-hash slot of each rank
    double cx_ = 0, cy_ = 0;
    int hash_size_ = 1;
    int hull_start_ = 0;
    int size_ = 0;  // half-edges in use
    size_t capacity_ = 0;
    std::unique_ptr<int[]> triangles_, halfedges_, hull_vertex_of_;
    int* half_ = nullptr;  // halfedges_ past its scratch slot
    std::vector<int> hull_prev_, hull_next_, hull_tri_, hull_hash_;
    int stack_[kStackSize] = {};
    bool tied_ = false;
};

// Fills the triangles of tri (counter-clockwise) and their neighbours from
// clockwise half-edges: corners[e] is where half-edge e starts, as
// vertex(corners[e]) at position(corners[e]), twins[e] its twin (-1 on the
// hull). False when they are not a proper triangulation of all the points.
template <typename Vertex, typename Position>
bool read_triangles(Triangulation& tri, int count, const int* corners, const int* twins, Vertex vertex,
                    Position position)
{
    tri.triangles.resize(static_cast<size_t>(count));
    tri.neighbors.resize(static_cast<size_t>(count));
    int hull_edges = 0;
    std::vector<char> used(tri.x.size(), 0);
    for (int t = 0; t < count; ++t) {
        const int c0 = corners[3 * t], c1 = corners[3 * t + 1], c2 = corners[3 * t + 2];
        if (orientation(position(c0), position(c1), position(c2)) >= 0) return false;
        const int v0 = vertex(c0), v1 = vertex(c1), v2 = vertex(c2);
        used[v0] = used[v1] = used[v2] = 1;
        std::array<int, 3> nb{};
        for (int k = 0; k < 3; ++k) {
            const int twin = twins[3 * t + (k + 1) % 3];
            nb[k] = twin < 0 ? -1 : static_cast<int>(static_cast<unsigned>(twin) / 3);
            if (twin < 0) ++hull_edges;
        }
        // Counter-clockwise for the caller: the first two swapped.
        tri.triangles[t] = {v1, v0, v2};
        tri.neighbors[t] = {nb[1], nb[0], nb[2]};
    }
    // Euler: a triangulation of m used vertices with h on the hull has 2m - 2 - h triangles.
    // Every vertex must be used: a point the sweep skipped would leave a hole.
    const int m = static_cast<int>(std::count(used.begin(), used.end(), 1));
    return count > 0 && m == tri.vertex_count() && count == 2 * m - 2 - hull_edges;
}

// Fills the triangles of tri from the sweep; false when the result is not a
// proper triangulation of all the points, so Qhull can redo it.
bool sweep_triangulate(Triangulation& tri)
{
    SweepHull<> sweep(tri.x, tri.y);
    if (!sweep.run()) return false;
    sweep.release_hull();
    const Point* const pts = sweep.points().data();
    const int* const vertex = sweep.vertex_of_rank().data();
    return read_triangles(
        tri, sweep.triangle_count(), sweep.triangles(), sweep.halfedges(), [vertex](int r) { return vertex[r]; },
        [pts](int r) { return pts[r]; });
}

// ------------------------------------------------------------ two halves
// A large set without ties is cut by a vertical line into halves that are
// swept at once, and the two triangulations are stitched between their
// hulls' common tangents, then edges are flipped until every one is locally
// Delaunay. Without ties the Delaunay triangulation is unique, so these are
// the whole sweep's triangles (in another order). A tie that the sweeps or
// the flips meet, a half on one line, a lopsided cut or a result that fails
// the whole sweep's checks leaves the set to the whole sweep. Whether a set
// is cut depends only on the set, never on the number of threads.

// Below this the second thread's start and the stitch cost about what the
// halves save.
constexpr int kSplitAt = 4096;

// Half-edges of both halves and of the stitch, by vertex: tri[e] is where
// half-edge e starts, half[e] its twin (-1 on the hull); triangles clockwise.
struct Stitched {
    std::unique_ptr<int[]> tri, half;  // every entry written before it is read
    const double *x = nullptr, *y = nullptr;

    Point at(int v) const { return {x[v], y[v]}; }

    static int next(int e) { return e % 3 == 2 ? e - 2 : e + 1; }
    static int prev(int e) { return e % 3 == 0 ? e + 2 : e - 1; }
    void link(int a, int b)
    {
        half[a] = b;
        if (b >= 0) half[b] = a;
    }
    // Lawson flips from the edges on the stack until each is locally
    // Delaunay beyond doubt; false at a tie, or when they go on far longer
    // than a stitch needs.
    bool flip(std::vector<int>& stack, long long most)
    {
        while (!stack.empty()) {
            const int a = stack.back();
            stack.pop_back();
            const int b = half[a];
            if (b < 0) continue;
            const int ar = prev(a), al = next(a), bl = prev(b), br = next(b);
            const int p0 = tri[ar], pr = tri[a], pl = tri[al], p1 = tri[bl];
            const int side = circle_side(at(p0), at(pr), at(pl), at(p1));
            if (side == 0) return false;
            if (side < 0) continue;
            if (--most < 0) return false;
            tri[a] = p1;
            tri[b] = p0;
            const int hbl = half[bl];
            link(a, hbl);
            link(b, half[ar]);
            link(ar, bl);
            stack.insert(stack.end(), {a, al, b, br});
        }
        return true;
    }
};

// One half's points, swept watching ties; its ranks mapped to the caller's
// vertices.
struct Half {
    std::vector<double> x, y;
    std::vector<int> vertex;  // the caller's vertex of each of x, y
    std::optional<SweepHull<true>> sweep;
    std::vector<int> vertex_of_rank;
    bool ok = false;

    void run()
    {
        sweep.emplace(x, y);
        ok = sweep->run();
        if (!ok) return;
        const std::vector<int>& order = sweep->vertex_of_rank();
        vertex_of_rank.resize(order.size());
        for (size_t r = 0; r < order.size(); ++r) vertex_of_rank[r] = vertex[order[r]];
    }
};

bool split_triangulate(Triangulation& tri)
{
    const int m = tri.vertex_count();
    if (m < kSplitAt) return false;
    {
        // Regular layouts (rings, lattices) tie within any run of their
        // points in the caller's order (a ring, a few rows): a sweep of a run
        // from the middle tells at little cost that the halves would give up.
        const auto from = m / 2, to = from + 256;
        const std::vector<double> px(tri.x.begin() + from, tri.x.begin() + to), py(tri.y.begin() + from, tri.y.begin() + to);
        SweepHull<true> first(px, py);
        if (!first.run()) return false;
    }
    const auto [lo, hi] = std::minmax_element(tri.x.begin(), tri.x.end());
    // Cut at the middle of the x range; a lopsided cut gains too little.
    const double cut = *lo + (*hi - *lo) / 2;
    Half halves[2];
    const int left = static_cast<int>(std::count_if(tri.x.begin(), tri.x.end(), [cut](double v) { return v < cut; }));
    for (int k = 0; k < 2; ++k) {
        const size_t size = static_cast<size_t>(k == 0 ? left : m - left);
        halves[k].x.reserve(size);
        halves[k].y.reserve(size);
        halves[k].vertex.reserve(size);
    }
    for (int v = 0; v < m; ++v) {
        Half& h = halves[tri.x[v] < cut ? 0 : 1];
        h.x.push_back(tri.x[v]);
        h.y.push_back(tri.y[v]);
        h.vertex.push_back(v);
    }
    if (std::min(halves[0].x.size(), halves[1].x.size()) < static_cast<size_t>(m) / 4) return false;
    parallel_rows::run(2, 1, [&](int first, int last) {
        for (int k = first; k < last; ++k) halves[k].run();
    });
    if (!halves[0].ok || !halves[1].ok) return false;

    const SweepHull<true>& a = *halves[0].sweep;
    const SweepHull<true>& b = *halves[1].sweep;
    const int* const ga = halves[0].vertex_of_rank.data();
    const int* const gb = halves[1].vertex_of_rank.data();
    const int size_a = a.halfedge_count(), size_b = b.halfedge_count();
    const std::vector<int>&a_next = a.hull_next(), &a_prev = a.hull_prev();
    const std::vector<int>&b_next = b.hull_next(), &b_prev = b.hull_prev();
    auto pa = [&](int r) { return Point{tri.x[ga[r]], tri.y[ga[r]]}; };
    auto pb = [&](int r) { return Point{tri.x[gb[r]], tri.y[gb[r]]}; };
    auto lex_less = [](const Point& p, const Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };

    // The hull vertex of a half that comes first by `before`, and the hull's
    // size (past m when the walk does not close).
    auto extreme = [m](const SweepHull<true>& h, auto at, auto before, int& size) {
        int best = h.hull_start();
        size = 0;
        for (int r = h.hull_start();;) {
            if (before(at(r), at(best))) best = r;
            ++size;
            if ((r = h.hull_next()[r]) == h.hull_start() || size > m) break;
        }
        return best;
    };
    // The left hull's rightmost vertex and the right hull's leftmost.
    int a_hull = 0, b_hull = 0;
    const int a_right = extreme(a, pa, [&](const Point& p, const Point& q) { return lex_less(q, p); }, a_hull);
    const int b_left = extreme(b, pb, lex_less, b_hull);
    if (a_hull > m || b_hull > m) return false;

    // The common tangents below and above: the left hull walked clockwise
    // (down) or counter-clockwise (up) from its rightmost vertex, the right
    // one the other way, while the next vertex lies beyond the line.
    auto tangent = [&](int below, int& l, int& r) {
        l = a_right;
        r = b_left;
        for (int steps = 0; steps <= a_hull + b_hull; ++steps) {
            const int nl = below ? a_next[l] : a_prev[l];
            const int nr = below ? b_prev[r] : b_next[r];
            const int side = below ? -1 : 1;
            if (orientation(pa(l), pb(r), pa(nl)) == side) l = nl;
            else if (orientation(pa(l), pb(r), pb(nr)) == side) r = nr;
            else return true;
        }
        return false;
    };
    int low_l, low_r, up_l, up_r;
    if (!tangent(1, low_l, low_r) || !tangent(0, up_l, up_r)) return false;

    // The stitch: triangles between the left hull's chain from low_l
    // counter-clockwise to up_l and the right hull's from low_r clockwise to
    // up_r, each on the last one's top edge; a chain vertex is taken only
    // where the new edge keeps clear of the other chain.
    int stitch = 0;
    for (int r = low_l; r != up_l && stitch <= m; r = a_prev[r]) ++stitch;
    for (int r = low_r; r != up_r && stitch <= m; r = b_next[r]) ++stitch;
    if (stitch == 0 || stitch > m) return false;
    Stitched s;
    s.x = tri.x.data();
    s.y = tri.y.data();
    const size_t total = static_cast<size_t>(size_a) + size_b + 3 * static_cast<size_t>(stitch);
    s.tri.reset(new int[total]);
    s.half.reset(new int[total]);
    for (int e = 0; e < size_a; ++e) {
        s.tri[e] = ga[a.triangles()[e]];
        s.half[e] = a.halfedges()[e];
    }
    for (int e = 0; e < size_b; ++e) {
        s.tri[size_a + e] = gb[b.triangles()[e]];
        const int twin = b.halfedges()[e];
        s.half[size_a + e] = twin < 0 ? -1 : size_a + twin;
    }
    std::vector<int> stack;
    stack.reserve(static_cast<size_t>(stitch) * 12);
    int l = low_l, r = low_r, base = -1;
    for (int k = 0; k < stitch; ++k) {
        const int t = size_a + size_b + 3 * k;
        const bool has_l = l != up_l, has_r = r != up_r;
        const int nl = has_l ? a_prev[l] : -1, nr = has_r ? b_next[r] : -1;
        // A new edge from a chain vertex must leave it outside its hull's
        // corner there (beyond one of the corner's two edges).
        const bool ok_l = has_l && orientation(pa(l), pb(r), pa(nl)) > 0
                          && (!has_r || orientation(pb(r), pb(nr), pa(nl)) > 0
                              || orientation(pb(b_prev[r]), pb(r), pa(nl)) > 0);
        const bool ok_r = has_r && orientation(pa(l), pb(r), pb(nr)) > 0
                          && (!has_l || orientation(pa(nl), pa(l), pb(nr)) > 0
                              || orientation(pa(l), pa(a_next[l]), pb(nr)) > 0);
        if (!ok_l && !ok_r) return false;
        const bool take_l = ok_l && !(ok_r && in_circle(pa(l), pa(nl), pb(r), pb(nr)));
        s.tri[t] = ga[l];
        s.tri[t + 1] = take_l ? ga[nl] : gb[nr];
        s.tri[t + 2] = gb[r];
        s.half[t] = s.half[t + 1] = -1;
        s.link(t + 2, base);
        if (take_l) {
            s.link(t, a.hull_halfedge()[nl]);
            base = t + 1;
            l = nl;
        } else {
            s.link(t + 1, size_a + b.hull_halfedge()[r]);
            base = t;
            r = nr;
        }
        stack.insert(stack.end(), {t, t + 1, t + 2});
    }
    if (!s.flip(stack, 64LL * m)) return false;

    // Each half's sweep and the flips decided every edge beyond doubt; the
    // triangles are checked as the whole sweep's are.
    return read_triangles(
        tri, static_cast<int>(total / 3), s.tri.get(), s.half.get(), [](int v) { return v; },
        [&s](int v) { return s.at(v); });
}

bool qhull_triangulate(Triangulation& tri, QString* error)
{
    const int m = tri.vertex_count();
    tri.triangles.clear();
    tri.neighbors.clear();
    std::vector<coordT> coords(static_cast<size_t>(m) * 2);
    for (int i = 0; i < m; ++i) {
        coords[2 * i] = tri.x[i];
        coords[2 * i + 1] = tri.y[i];
    }

    MemoryStream err;
    qhT qh_storage;
    qhT* qh = &qh_storage;
    qh_zero(qh, err.file());
    char command[] = "qhull d Qbb Qc Qz Q12 Qt";
    const int exitcode = qh_new_qhull(qh, 2, m, coords.data(), False, command, nullptr, err.file());
    bool ok = exitcode == 0;
    if (ok) {
        std::unordered_map<unsigned, int> id_to_triangle;
        facetT* facet;
        int count = 0;
        FORALLfacets {
            if (!facet->upperdelaunay) id_to_triangle[facet->id] = count++;
        }
        tri.triangles.reserve(count);
        tri.neighbors.reserve(count);
        FORALLfacets {
            if (facet->upperdelaunay) continue;
            std::array<int, 3> v{};
            std::array<int, 3> nb{};
            for (int k = 0; k < 3; ++k) {
                auto* vertex = static_cast<vertexT*>(facet->vertices->e[k].p);
                v[k] = qh_pointid(qh, vertex->point);
                // In a simplicial facet, neighbour k lies opposite vertex k.
                auto* other = static_cast<facetT*>(facet->neighbors->e[k].p);
                nb[k] = other->upperdelaunay ? -1 : id_to_triangle.at(other->id);
            }
            const double area2 = (tri.x[v[1]] - tri.x[v[0]]) * (tri.y[v[2]] - tri.y[v[0]])
                               - (tri.x[v[2]] - tri.x[v[0]]) * (tri.y[v[1]] - tri.y[v[0]]);
            if (area2 < 0) {
                std::swap(v[0], v[1]);
                std::swap(nb[0], nb[1]);
            }
            tri.triangles.push_back(v);
            tri.neighbors.push_back(nb);
        }
        if (tri.triangles.empty()) ok = false;
    }
    const QString message = err.text();
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (!ok)
        return fail(error, message.isEmpty() ? QStringLiteral("degenerate point set: no triangle")
                                             : QStringLiteral("degenerate point set: %1").arg(message.section('\n', 0, 0)));
    return true;
}

// The distinct points of x, y (exact duplicates dropped, the first of each
// group kept) as the vertices of tri; false, with the reason, for fewer than
// three or a non-finite coordinate.
bool distinct_points(const std::vector<double>& x, const std::vector<double>& y, Triangulation& tri, QString* error)
{
    if (x.size() != y.size()) return fail(error, QStringLiteral("x and y differ in length"));
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            return fail(error, QStringLiteral("non-finite coordinate at point %1").arg(i));
    }

    // Coincident points would only become unused vertices; drop them first,
    // through an open-addressing table that is freed before the sweep
    // allocates.
    tri.x.reserve(n);
    tri.y.reserve(n);
    tri.source_index.reserve(n);
    {
        size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        std::vector<int> table(capacity, -1);
        for (size_t i = 0; i < n; ++i) {
            // Hash the coordinates' bits; +0.0 first so that -0.0 and 0.0 meet.
            const double kx = x[i] + 0.0, ky = y[i] + 0.0;
            uint64_t bx, by;
            std::memcpy(&bx, &kx, sizeof bx);
            std::memcpy(&by, &ky, sizeof by);
            uint64_t h = bx ^ (by * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull);
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64 finaliser
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            for (size_t slot = h & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
                const int other = table[slot];
                if (other < 0) {
                    table[slot] = static_cast<int>(i);
                    tri.x.push_back(x[i]);
                    tri.y.push_back(y[i]);
                    tri.source_index.push_back(static_cast<int>(i));
                    break;
                }
                if (x[other] == x[i] && y[other] == y[i]) break;
            }
        }
    }
    if (tri.vertex_count() < 3)
        return fail(error, QStringLiteral("fewer than 3 distinct points (%1)").arg(tri.vertex_count()));
    return true;
}

}  // namespace

std::optional<Triangulation> delaunay(const std::vector<double>& x, const std::vector<double>& y, QString* error)
{
    Triangulation tri;
    if (!distinct_points(x, y, tri, error)) return std::nullopt;
    if (split_triangulate(tri) || sweep_triangulate(tri)) return tri;
    if (!qhull_triangulate(tri, error)) return std::nullopt;
    return tri;
}

namespace detail {

std::optional<Triangulation> delaunay_by_sweep(const std::vector<double>& x, const std::vector<double>& y)
{
    Triangulation tri;
    if (!distinct_points(x, y, tri, nullptr) || !sweep_triangulate(tri)) return std::nullopt;
    return tri;
}

std::optional<Triangulation> delaunay_in_halves(const std::vector<double>& x, const std::vector<double>& y)
{
    Triangulation tri;
    if (!distinct_points(x, y, tri, nullptr) || !split_triangulate(tri)) return std::nullopt;
    return tri;
}

}  // namespace detail

}  // namespace numeric
