#include "utils/numeric/delaunay.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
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

int orientation(double px, double py, double qx, double qy, double rx, double ry)
{
    const double left = (qx - px) * (ry - py);
    const double right = (qy - py) * (rx - px);
    const double det = left - right;
    const double bound = (3.0 + 16.0 * DBL_EPSILON) * DBL_EPSILON * (std::abs(left) + std::abs(right));
    if (det > bound) return 1;
    if (-det > bound) return -1;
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

// True when p lies inside the circumcircle of the clockwise triangle a, b, c
// beyond doubt: a determinant within its rounding bound (four points on one
// circle, as on every ring of a polar grid) counts as not inside, so such
// edges are left alone instead of being flipped back and forth on noise.
bool in_circle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    const double dx = ax - px, dy = ay - py;
    const double ex = bx - px, ey = by - py;
    const double fx = cx - px, fy = cy - py;
    const double ap = dx * dx + dy * dy, bp = ex * ex + ey * ey, cp = fx * fx + fy * fy;
    const double det = dx * (ey * cp - bp * fy) - dy * (ex * cp - bp * fx) + ap * (ex * fy - ey * fx);
    if (!(det < 0)) return false;
    const double permanent = std::abs(dx) * (std::abs(ey * cp) + std::abs(bp * fy))
                           + std::abs(dy) * (std::abs(ex * cp) + std::abs(bp * fx))
                           + ap * (std::abs(ex * fy) + std::abs(ey * fx));
    return det < -(10.0 + 96.0 * DBL_EPSILON) * DBL_EPSILON * permanent;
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
class SweepHull {
public:
    SweepHull(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y) {}

    // False when every point lies on one line.
    bool run()
    {
        const int n = static_cast<int>(x_.size());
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
        const std::vector<int> ids = by_distance(n);
        if (n < 3) return false;
        int i0 = ids[0], i1 = ids[1], i2 = -1;
        for (int k = 2; k < n && i2 < 0; ++k)
            if (orientation(x_[i0], y_[i0], x_[i1], y_[i1], x_[ids[k]], y_[ids[k]]) != 0) i2 = ids[k];
        if (i2 < 0) return false;
        if (orientation(x_[i0], y_[i0], x_[i1], y_[i1], x_[i2], y_[i2]) > 0) std::swap(i1, i2);

        hash_size_ = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
        hull_prev_.assign(static_cast<size_t>(n), 0);
        hull_next_.assign(static_cast<size_t>(n), 0);
        hull_tri_.assign(static_cast<size_t>(n), 0);
        hull_hash_.assign(static_cast<size_t>(hash_size_), -1);
        const size_t max_triangles = static_cast<size_t>(std::max(2 * n - 5, 1));
        triangles.reserve(max_triangles * 3);
        hull_vertex_of_.assign(max_triangles * 3, -1);
        halfedges.reserve(max_triangles * 3);

        hull_start_ = i0;
        hull_next_[i0] = hull_prev_[i2] = i1;
        hull_next_[i1] = hull_prev_[i0] = i2;
        hull_next_[i2] = hull_prev_[i1] = i0;
        set_hull_tri(i0, 0);
        set_hull_tri(i1, 1);
        set_hull_tri(i2, 2);
        hull_hash_[hash_key(x_[i0], y_[i0])] = i0;
        hull_hash_[hash_key(x_[i1], y_[i1])] = i1;
        hull_hash_[hash_key(x_[i2], y_[i2])] = i2;
        add_triangle(i0, i1, i2, -1, -1, -1);

        for (int k = 0; k < n; ++k) {
            const int i = ids[k];
            if (i == i0 || i == i1 || i == i2) continue;
            const double px = x_[i], py = y_[i];

            int start = 0;
            for (int j = 0, slot = hash_key(px, py); j < hash_size_; ++j) {
                start = hull_hash_[slot];
                if (start != -1 && start != hull_next_[start]) break;
                if (++slot == hash_size_) slot = 0;
            }
            start = hull_prev_[start];
            int e = start, q;
            while (q = hull_next_[e], orientation(px, py, x_[e], y_[e], x_[q], y_[q]) <= 0) {
                e = q;
                if (e == start) {
                    e = -1;
                    break;
                }
            }
            if (e == -1) continue;  // on the hull line of a near-coincident point: left out

            int t = add_triangle(e, i, hull_next_[e], -1, -1, hull_tri_[e]);
            set_hull_tri(i, legalize(t + 2));
            set_hull_tri(e, t);

            int nx = hull_next_[e];
            while (q = hull_next_[nx], orientation(px, py, x_[nx], y_[nx], x_[q], y_[q]) > 0) {
                t = add_triangle(nx, i, q, hull_tri_[i], -1, hull_tri_[nx]);
                set_hull_tri(i, legalize(t + 2));
                hull_next_[nx] = nx;  // removed from the hull
                nx = q;
            }
            if (e == start) {
                while (q = hull_prev_[e], orientation(px, py, x_[q], y_[q], x_[e], y_[e]) > 0) {
                    t = add_triangle(q, i, e, -1, hull_tri_[e], hull_tri_[q]);
                    legalize(t + 2);
                    set_hull_tri(q, t);
                    hull_next_[e] = e;
                    e = q;
                }
            }
            hull_start_ = hull_prev_[i] = e;
            hull_next_[e] = hull_prev_[nx] = i;
            hull_next_[i] = nx;
            hull_hash_[hash_key(px, py)] = i;
            hull_hash_[hash_key(x_[e], y_[e])] = e;
        }
        return true;
    }

    std::vector<int> triangles;  // three vertex indices per triangle
    std::vector<int> halfedges;  // twin of each half-edge, -1 on the hull

private:
    static double dist2(double ax, double ay, double bx, double by)
    {
        const double dx = ax - bx, dy = ay - by;
        return dx * dx + dy * dy;
    }
    // The point indices by distance from the middle, equal distances by
    // index. A squared distance is never negative, so its bits sort as the
    // number does: a stable radix sort of the bits, a byte at a time (bytes
    // that all points share are skipped), keeps equal ones in index order.
    std::vector<int> by_distance(int n) const
    {
        std::vector<uint64_t> keys(static_cast<size_t>(n)), keys_out(static_cast<size_t>(n));
        std::vector<int> ids(static_cast<size_t>(n)), ids_out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double d = dist2(x_[i], y_[i], cx_, cy_);
            std::memcpy(&keys[i], &d, sizeof d);
            ids[i] = i;
        }
        for (int shift = 0; shift < 64; shift += 8) {
            size_t count[257] = {};
            for (uint64_t k : keys) ++count[((k >> shift) & 0xFF) + 1];
            if (std::find(std::begin(count) + 1, std::end(count), static_cast<size_t>(n)) != std::end(count)) continue;
            for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
            for (int i = 0; i < n; ++i) {
                const size_t at = count[(keys[i] >> shift) & 0xFF]++;
                keys_out[at] = keys[i];
                ids_out[at] = ids[i];
            }
            keys.swap(keys_out);
            ids.swap(ids_out);
        }
        return ids;
    }
    int hash_key(double px, double py) const
    {
        const double dx = px - cx_, dy = py - cy_;
        const double sum = std::abs(dx) + std::abs(dy);
        const double p = sum > 0 ? dx / sum : 0.0;
        const double angle = (dy > 0 ? 3 - p : 1 + p) / 4;  // grows with the angle, in [0, 1]
        const int slot = static_cast<int>(angle * hash_size_);  // the floor: never negative
        return slot < hash_size_ ? slot : 0;
    }
    // hull_tri_[e] is the half-edge of hull vertex e's outgoing hull edge;
    // hull_vertex_of_ maps it back without walking the hull.
    void set_hull_tri(int e, int halfedge)
    {
        hull_tri_[e] = halfedge;
        if (halfedge >= static_cast<int>(hull_vertex_of_.size())) hull_vertex_of_.resize(static_cast<size_t>(halfedge) + 1 + halfedge / 2, -1);
        hull_vertex_of_[halfedge] = e;
    }
    void link(int a, int b)
    {
        halfedges[a] = b;
        if (b != -1) halfedges[b] = a;
    }
    int add_triangle(int i0, int i1, int i2, int a, int b, int c)
    {
        const int t = static_cast<int>(triangles.size());
        triangles.push_back(i0);
        triangles.push_back(i1);
        triangles.push_back(i2);
        halfedges.insert(halfedges.end(), 3, -1);
        link(t, a);
        link(t + 1, b);
        link(t + 2, c);
        return t;
    }
    int legalize(int a)
    {
        int depth = 0;
        int ar = 0;
        while (true) {
            const int b = halfedges[a];
            const int a0 = a - a % 3;
            ar = a0 + (a + 2) % 3;
            if (b == -1) {
                if (depth == 0) break;
                a = stack_[--depth];
                continue;
            }
            const int b0 = b - b % 3;
            const int al = a0 + (a + 1) % 3;
            const int bl = b0 + (b + 2) % 3;
            const int p0 = triangles[ar], pr = triangles[a], pl = triangles[al], p1 = triangles[bl];
            if (in_circle(x_[p0], y_[p0], x_[pr], y_[pr], x_[pl], y_[pl], x_[p1], y_[p1])) {
                triangles[a] = p1;
                triangles[b] = p0;
                const int hbl = halfedges[bl];
                if (hbl == -1) {  // flipped edge on the hull: its hull vertex now points at a
                    const int e = bl < static_cast<int>(hull_vertex_of_.size()) ? hull_vertex_of_[bl] : -1;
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
                link(b, halfedges[ar]);
                link(ar, bl);
                const int br = b0 + (b + 1) % 3;
                if (depth < kStackSize) stack_[depth++] = br;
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
    double cx_ = 0, cy_ = 0;
    int hash_size_ = 1;
    int hull_start_ = 0;
    std::vector<int> hull_prev_, hull_next_, hull_tri_, hull_hash_, hull_vertex_of_;
    int stack_[kStackSize] = {};
};

// Fills the triangles of tri from the sweep; false when the result is not a
// proper triangulation of all the points, so Qhull can redo it.
bool sweep_triangulate(Triangulation& tri)
{
    SweepHull sweep(tri.x, tri.y);
    if (!sweep.run()) return false;
    const int count = static_cast<int>(sweep.triangles.size() / 3);
    tri.triangles.resize(static_cast<size_t>(count));
    tri.neighbors.resize(static_cast<size_t>(count));
    int hull_edges = 0;
    for (int t = 0; t < count; ++t) {
        std::array<int, 3> v{sweep.triangles[3 * t], sweep.triangles[3 * t + 1], sweep.triangles[3 * t + 2]};
        std::array<int, 3> nb{};
        for (int k = 0; k < 3; ++k) {
            const int twin = sweep.halfedges[3 * t + (k + 1) % 3];
            nb[k] = twin < 0 ? -1 : twin / 3;
            if (twin < 0) ++hull_edges;
        }
        if (orientation(tri.x[v[0]], tri.y[v[0]], tri.x[v[1]], tri.y[v[1]], tri.x[v[2]], tri.y[v[2]]) >= 0) return false;
        std::swap(v[0], v[1]);
        std::swap(nb[0], nb[1]);
        tri.triangles[t] = v;
        tri.neighbors[t] = nb;
    }
    // Euler: a triangulation of m used vertices with h on the hull has 2m - 2 - h triangles.
    std::vector<char> used(tri.x.size(), 0);
    for (const auto& v : tri.triangles)
        for (int k : v) used[k] = 1;
    // Every vertex must be used: a point the sweep skipped would leave a hole.
    const int m = static_cast<int>(std::count(used.begin(), used.end(), 1));
    return count > 0 && m == tri.vertex_count() && count == 2 * m - 2 - hull_edges;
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

}  // namespace

std::optional<Triangulation> delaunay(const std::vector<double>& x, const std::vector<double>& y, QString* error)
{
    if (x.size() != y.size()) {
        fail(error, QStringLiteral("x and y differ in length"));
        return std::nullopt;
    }
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            fail(error, QStringLiteral("non-finite coordinate at point %1").arg(i));
            return std::nullopt;
        }
    }

    // Coincident points would only become unused vertices; drop them first
    // (the first of each group kept), through an open-addressing table.
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    std::vector<int> table(capacity, -1);
    std::vector<char> keep(n, 1);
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
                break;
            }
            if (x[other] == x[i] && y[other] == y[i]) {
                keep[i] = 0;
                break;
            }
        }
    }

    Triangulation tri;
    tri.x.reserve(n);
    tri.y.reserve(n);
    tri.source_index.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        tri.x.push_back(x[i]);
        tri.y.push_back(y[i]);
        tri.source_index.push_back(static_cast<int>(i));
    }
    if (tri.vertex_count() < 3) {
        fail(error, QStringLiteral("fewer than 3 distinct points (%1)").arg(tri.vertex_count()));
        return std::nullopt;
    }

    if (sweep_triangulate(tri)) return tri;
    if (!qhull_triangulate(tri, error)) return std::nullopt;
    return tri;
}

}  // namespace numeric
