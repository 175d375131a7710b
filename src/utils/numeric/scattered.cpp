#include "utils/numeric/scattered.h"

#include "utils/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numeric>
#include <thread>

namespace numeric {

std::vector<double> linspace(double start, double stop, int num)
{
    std::vector<double> out;
    if (num <= 0) return out;
    out.resize(static_cast<size_t>(num));
    if (num == 1) {
        out[0] = start;
        return out;
    }
    const double step = (stop - start) / (num - 1);
    for (int i = 0; i < num; ++i) out[i] = start + i * step;
    out[num - 1] = stop;
    return out;
}

// ---------------------------------------------------------------- nearest

NearestIndex::NearestIndex(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y)
{
    const size_t n = std::min(x.size(), y.size());
    x_.resize(n);
    y_.resize(n);
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    build(0, static_cast<int>(n), 0);
}

void NearestIndex::build(int lo, int hi, int depth)
{
    if (hi - lo <= 1) return;
    const int mid = (lo + hi) / 2;
    const std::vector<double>& key = depth % 2 == 0 ? x_ : y_;
    std::nth_element(order_.begin() + lo, order_.begin() + mid, order_.begin() + hi,
                     [&](int a, int b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
    build(lo, mid, depth + 1);
    build(mid + 1, hi, depth + 1);
}

void NearestIndex::search(int lo, int hi, int depth, double qx, double qy, int& best, double& best_d2) const
{
    if (lo >= hi) return;
    const int mid = (lo + hi) / 2;
    const int i = order_[mid];
    const double dx = x_[i] - qx, dy = y_[i] - qy;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best_d2 || (d2 == best_d2 && i < best)) {
        best_d2 = d2;
        best = i;
    }
    const double diff = depth % 2 == 0 ? qx - x_[i] : qy - y_[i];
    // Near side first; the far side only when the splitting line is close enough.
    if (diff < 0) {
        search(lo, mid, depth + 1, qx, qy, best, best_d2);
        if (diff * diff <= best_d2) search(mid + 1, hi, depth + 1, qx, qy, best, best_d2);
    } else {
        search(mid + 1, hi, depth + 1, qx, qy, best, best_d2);
        if (diff * diff <= best_d2) search(lo, mid, depth + 1, qx, qy, best, best_d2);
    }
}

int NearestIndex::nearest(double qx, double qy) const
{
    if (order_.empty()) return -1;
    int best = -1;
    double best_d2 = INFINITY;
    search(0, static_cast<int>(order_.size()), 0, qx, qy, best, best_d2);
    return best;
}

void fill_nearest(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
                  const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                  double max_radius)
{
    std::optional<NearestIndex> index;  // built on the first node that needs it
    const double limit2 = max_radius * max_radius;
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            double& v = grid.at(r, c);
            if (!std::isnan(v)) continue;
            if (std::isfinite(max_radius) && xs[c] * xs[c] + ys[r] * ys[r] > limit2) continue;
            if (!index) index.emplace(x, y);
            const int i = index->nearest(xs[c], ys[r]);
            if (i >= 0) v = z[i];
        }
    }
}

// ---------------------------------------------------------------- triangles

namespace {

constexpr double kInsideEps = 100 * DBL_EPSILON;

// Barycentric transform of one triangle: c0, c1 from (p - v2), c2 = 1 - c0 - c1.
struct Transform {
    double t00, t01, t10, t11, x2, y2;
    bool valid;
};

Transform make_transform(const Triangulation& tri, int t)
{
    const auto& v = tri.triangles[t];
    const double a = tri.x[v[0]] - tri.x[v[2]], b = tri.x[v[1]] - tri.x[v[2]];
    const double c = tri.y[v[0]] - tri.y[v[2]], d = tri.y[v[1]] - tri.y[v[2]];
    const double det = a * d - b * c;
    Transform tr{};
    tr.x2 = tri.x[v[2]];
    tr.y2 = tri.y[v[2]];
    tr.valid = std::abs(det) > 64 * DBL_EPSILON * (std::abs(a * d) + std::abs(b * c)) && det != 0;
    if (tr.valid) {
        tr.t00 = d / det;
        tr.t01 = -b / det;
        tr.t10 = -c / det;
        tr.t11 = a / det;
    }
    return tr;
}

inline bool barycentric(const Transform& tr, double px, double py, double c[3])
{
    const double dx = px - tr.x2, dy = py - tr.y2;
    c[0] = tr.t00 * dx + tr.t01 * dy;
    c[1] = tr.t10 * dx + tr.t11 * dy;
    c[2] = 1.0 - c[0] - c[1];
    for (int k = 0; k < 3; ++k)
        if (c[k] < -kInsideEps || c[k] > 1.0 + kInsideEps) return false;
    return true;
}

// Nodes on an edge up to rounding count as inside: a sliver of slack, in
// grid steps.
constexpr double kNodeSlack = 1e-6;

// The nodes of an evenly spaced axis that [lo, hi] holds (with the slack),
// as a first and last index; first > last when none. Only a bound on the
// nodes to test: the barycentric test decides.
struct NodeAxis {
    double start, per_step;
    int count;

    explicit NodeAxis(const std::vector<double>& nodes)
        : start(nodes.empty() ? 0.0 : nodes.front()),
          per_step(nodes.size() > 1 ? (nodes.size() - 1) / (nodes.back() - nodes.front()) : 1.0),
          count(static_cast<int>(nodes.size()))
    {
    }
    std::array<int, 2> span(double lo, double hi) const
    {
        if (count == 1) return {0, 0};
        // Clamped in steps: a value far off the grid must not overflow an int.
        double first = std::ceil((lo - start) * per_step - kNodeSlack);
        double last = std::floor((hi - start) * per_step + kNodeSlack);
        if (first < 0) first = 0;
        if (last > count - 1) last = count - 1;
        if (!(first <= last)) return {1, 0};
        return {static_cast<int>(first), static_cast<int>(last)};
    }
};

// Visits every grid node of rows [first_row, last_row) inside each triangle
// once (the first triangle wins on shared edges), calling prepare(triangle,
// transform) before a triangle's first node and visit(node index,
// barycentrics) for each node. row_span[t] gives the node rows triangle t
// reaches (first > last for none), worked out once for every band. Each
// row of a triangle wider than a few nodes is scanned only between its
// edges there, widened by far more than the rounding of those crossings,
// so the barycentric test decides as it would over the whole bounding box;
// a node's triangle does not depend on how rows are split.
template <typename Prepare, typename Visit>
void rasterise(const Triangulation& tri, const std::vector<double>& xs, const std::vector<double>& ys, int first_row,
               int last_row, const std::vector<std::array<int, 2>>& row_span, std::vector<char>& done, Prepare prepare,
               Visit visit)
{
    const int nx = static_cast<int>(xs.size()), ny = static_cast<int>(ys.size());
    if (nx == 0 || ny == 0 || first_row >= last_row) return;
    const NodeAxis columns(xs);
    // Boxes this narrow waste little: their rows are scanned whole.
    constexpr int kNarrowColumns = 4;
    for (int t = 0; t < tri.triangle_count(); ++t) {
        const auto [row_lo, row_hi] = row_span[static_cast<size_t>(t)];
        const int r0 = std::max(first_row, row_lo), r1 = std::min(last_row - 1, row_hi);
        if (r0 > r1) continue;
        const auto& v = tri.triangles[t];
        const double py[3] = {tri.y[v[0]], tri.y[v[1]], tri.y[v[2]]};
        const double px[3] = {tri.x[v[0]], tri.x[v[1]], tri.x[v[2]]};
        const double xmin = std::min({px[0], px[1], px[2]}), xmax = std::max({px[0], px[1], px[2]});
        const auto [c0, c1] = columns.span(xmin, xmax);
        if (c0 > c1) continue;
        const Transform tr = make_transform(tri, t);
        if (!tr.valid) continue;
        // Wider triangles: the vertices from the lowest (a) to the highest
        // (c), and the slopes of their edges.
        const bool scan = c1 - c0 >= kNarrowColumns;
        double xa = 0, ya = 0, xb = 0, yb = 0, xc = 0, yc = 0, slope_ac = 0, slope_ab = 0, slope_bc = 0, margin = 0;
        if (scan) {
            const int low = py[1] < py[0] ? (py[2] < py[1] ? 2 : 1) : (py[2] < py[0] ? 2 : 0);
            const int high = py[1] >= py[0] ? (py[2] >= py[1] ? 2 : 1) : (py[2] >= py[0] ? 2 : 0);
            const int mid = 3 - low - high;
            xa = px[low], ya = py[low], xb = px[mid], yb = py[mid], xc = px[high], yc = py[high];
            slope_ac = (xc - xa) / (yc - ya);  // a valid transform: not flat
            slope_ab = yb > ya ? (xb - xa) / (yb - ya) : 0.0;
            slope_bc = yc > yb ? (xc - xb) / (yc - yb) : 0.0;
            // Far above the rounding of an edge crossing and of the
            // barycentric test (about 1e-14 of the coordinates), far below
            // any grid step.
            margin = 1e-10 * (std::max({std::abs(xmin), std::abs(xmax), std::abs(ya), std::abs(yc)}) + (xmax - xmin)
                              + (yc - ya));
        }
        auto on_edge = [](double x, double from, double to) { return std::clamp(x, std::min(from, to), std::max(from, to)); };
        bool prepared = false;
        double c[3];
        for (int r = r0; r <= r1; ++r) {
            const double row_y = ys[r];
            int cl = c0, ch = c1;
            if (scan) {
                // Where the long edge a-c and the short ones a-b, b-c cross the row.
                const double y = std::clamp(row_y, ya, yc);
                double lo = on_edge(xa + (y - ya) * slope_ac, xa, xc), hi = lo;
                if (y <= yb && yb > ya) {
                    const double x = on_edge(xa + (y - ya) * slope_ab, xa, xb);
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
                if (y >= yb && yc > yb) {
                    const double x = on_edge(xb + (y - yb) * slope_bc, xb, xc);
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
                lo -= margin;
                hi += margin;
                while (cl <= ch && xs[cl] < lo) ++cl;
                while (ch >= cl && xs[ch] > hi) --ch;
            }
            for (int col = cl; col <= ch; ++col) {
                const size_t node = static_cast<size_t>(r) * nx + col;
                if (done[node]) continue;
                if (!barycentric(tr, xs[col], row_y, c)) continue;
                if (!prepared) {
                    prepare(t, tr);
                    prepared = true;
                }
                done[node] = 1;
                visit(node, c);
            }
        }
    }
}

// Bernstein-Bezier coefficients of the Clough-Tocher split of one triangle.
struct CloughTocherCell {
    double c3000, c0300, c0030, c0003, c2100, c2010, c2001, c0210, c0201, c0021, c1200, c1020, c1002, c0120,
        c0102, c0012, c1101, c1011, c0111;

    // The cubic of the sub-triangle that holds the point. Of b1, b2, b3 the
    // smallest is exactly 0, so the nine terms it multiplies vanish; the
    // others are added in the order of the full 19-term sum, which gives
    // the same value to the last bit.
    double evaluate(const double b[3]) const
    {
        const double minval = std::min({b[0], b[1], b[2]});
        const double b1 = b[0] - minval, b2 = b[1] - minval, b3 = b[2] - minval, b4 = 3 * minval;
        if (b3 == 0)
            return b1 * b1 * b1 * c3000 + 3 * b1 * b1 * b2 * c2100 + 3 * b1 * b1 * b4 * c2001
                 + 3 * b1 * b2 * b2 * c1200 + 6 * b1 * b2 * b4 * c1101 + 3 * b1 * b4 * b4 * c1002
                 + b2 * b2 * b2 * c0300 + 3 * b2 * b2 * b4 * c0201 + 3 * b2 * b4 * b4 * c0102 + b4 * b4 * b4 * c0003;
        if (b2 == 0)
            return b1 * b1 * b1 * c3000 + 3 * b1 * b1 * b3 * c2010 + 3 * b1 * b1 * b4 * c2001
                 + 3 * b1 * b3 * b3 * c1020 + 6 * b1 * b3 * b4 * c1011 + 3 * b1 * b4 * b4 * c1002
                 + b3 * b3 * b3 * c0030 + 3 * b3 * b3 * b4 * c0021 + 3 * b3 * b4 * b4 * c0012 + b4 * b4 * b4 * c0003;
        return b2 * b2 * b2 * c0300 + 3 * b2 * b2 * b3 * c0210 + 3 * b2 * b2 * b4 * c0201
             + 3 * b2 * b3 * b3 * c0120 + 6 * b2 * b3 * b4 * c0111 + 3 * b2 * b4 * b4 * c0102
             + b3 * b3 * b3 * c0030 + 3 * b3 * b3 * b4 * c0021 + 3 * b3 * b4 * b4 * c0012 + b4 * b4 * b4 * c0003;
    }
};

constexpr double kThird = 1.0 / 3;

CloughTocherCell clough_tocher_cell(const Triangulation& tri, int t, const Transform& tr,
                                    const std::vector<double>& f, const std::vector<double>& gx,
                                    const std::vector<double>& gy)
{
    const auto& v = tri.triangles[t];
    const double e12x = tri.x[v[1]] - tri.x[v[0]], e12y = tri.y[v[1]] - tri.y[v[0]];
    const double e23x = tri.x[v[2]] - tri.x[v[1]], e23y = tri.y[v[2]] - tri.y[v[1]];
    const double e31x = tri.x[v[0]] - tri.x[v[2]], e31y = tri.y[v[0]] - tri.y[v[2]];

    const double f1 = f[v[0]], f2 = f[v[1]], f3 = f[v[2]];
    const double df12 = +(gx[v[0]] * e12x + gy[v[0]] * e12y);
    const double df21 = -(gx[v[1]] * e12x + gy[v[1]] * e12y);
    const double df23 = +(gx[v[1]] * e23x + gy[v[1]] * e23y);
    const double df32 = -(gx[v[2]] * e23x + gy[v[2]] * e23y);
    const double df31 = +(gx[v[2]] * e31x + gy[v[2]] * e31y);
    const double df13 = -(gx[v[0]] * e31x + gy[v[0]] * e31y);

    CloughTocherCell k{};
    k.c3000 = f1;
    k.c2100 = (df12 + 3 * k.c3000) * kThird;
    k.c2010 = (df13 + 3 * k.c3000) * kThird;
    k.c0300 = f2;
    k.c1200 = (df21 + 3 * k.c0300) * kThird;
    k.c0210 = (df23 + 3 * k.c0300) * kThird;
    k.c0030 = f3;
    k.c1020 = (df31 + 3 * k.c0030) * kThird;
    k.c0120 = (df32 + 3 * k.c0030) * kThird;
    k.c2001 = (k.c2100 + k.c2010 + k.c3000) * kThird;
    k.c0201 = (k.c1200 + k.c0300 + k.c0210) * kThird;
    k.c0021 = (k.c1020 + k.c0120 + k.c0030) * kThird;

    // Cross-boundary derivative direction: towards the neighbour's centroid
    // (affine invariant, and shared by both triangles so the result is C1).
    double g[3];
    for (int e = 0; e < 3; ++e) {
        const int other = tri.neighbors[t][e];
        if (other < 0) {
            g[e] = -0.5;
            continue;
        }
        const auto& w = tri.triangles[other];
        const double cx = (tri.x[w[0]] + tri.x[w[1]] + tri.x[w[2]]) * kThird;
        const double cy = (tri.y[w[0]] + tri.y[w[1]] + tri.y[w[2]]) * kThird;
        const double dx = cx - tr.x2, dy = cy - tr.y2;
        double c[3];
        c[0] = tr.t00 * dx + tr.t01 * dy;
        c[1] = tr.t10 * dx + tr.t11 * dy;
        c[2] = 1.0 - c[0] - c[1];
        if (e == 0)
            g[e] = (2 * c[2] + c[1] - 1) / (2 - 3 * c[2] - 3 * c[1]);
        else if (e == 1)
            g[e] = (2 * c[0] + c[2] - 1) / (2 - 3 * c[0] - 3 * c[2]);
        else
            g[e] = (2 * c[1] + c[0] - 1) / (2 - 3 * c[1] - 3 * c[0]);
    }

    k.c0111 = (g[0] * (-k.c0300 + 3 * k.c0210 - 3 * k.c0120 + k.c0030)
               + (-k.c0300 + 2 * k.c0210 - k.c0120 + k.c0021 + k.c0201)) / 2;
    k.c1011 = (g[1] * (-k.c0030 + 3 * k.c1020 - 3 * k.c2010 + k.c3000)
               + (-k.c0030 + 2 * k.c1020 - k.c2010 + k.c2001 + k.c0021)) / 2;
    k.c1101 = (g[2] * (-k.c3000 + 3 * k.c2100 - 3 * k.c1200 + k.c0300)
               + (-k.c3000 + 2 * k.c2100 - k.c1200 + k.c2001 + k.c0201)) / 2;
    k.c1002 = (k.c1101 + k.c1011 + k.c2001) * kThird;
    k.c0102 = (k.c1101 + k.c0111 + k.c0201) * kThird;
    k.c0012 = (k.c1011 + k.c0111 + k.c0021) * kThird;
    k.c0003 = (k.c1002 + k.c0102 + k.c0012) * kThird;
    return k;
}

}  // namespace

namespace {

// Vertex adjacency in compressed rows (the neighbours of vertex i are
// neighbours[start[i] .. start[i + 1])), through each vertex's triangles in
// triangle order; a stamp per vertex keeps every neighbour once.
void vertex_adjacency(const Triangulation& tri, std::vector<int>& start, std::vector<int>& neighbours)
{
    const int n = tri.vertex_count();
    const int nt = tri.triangle_count();
    std::vector<int> tri_start(static_cast<size_t>(n) + 1, 0);
    for (const auto& t : tri.triangles)
        for (int k = 0; k < 3; ++k) ++tri_start[t[k] + 1];
    for (int i = 0; i < n; ++i) tri_start[i + 1] += tri_start[i];
    std::vector<int> incident(static_cast<size_t>(3) * nt);
    {
        std::vector<int> fill(tri_start.begin(), tri_start.end() - 1);
        for (int t = 0; t < nt; ++t)
            for (int k = 0; k < 3; ++k) incident[fill[tri.triangles[t][k]]++] = t;
    }
    // Each of a vertex's triangles brings at most two neighbours: they go
    // first to a slot of that size, bands of vertices at once, and are then
    // packed.
    const std::unique_ptr<int[]> slots(new int[2 * static_cast<size_t>(tri_start[n])]);  // written before read
    std::vector<int> count(static_cast<size_t>(n));
    parallel_rows::run(n, 2048, [&](int first, int last) {
        std::vector<int> stamp(static_cast<size_t>(n), -1);
        for (int i = first; i < last; ++i) {
            int* out = slots.get() + 2 * static_cast<size_t>(tri_start[i]);
            int found = 0;
            stamp[i] = i;
            for (int k = tri_start[i]; k < tri_start[i + 1]; ++k) {
                for (int v : tri.triangles[incident[k]]) {
                    if (stamp[v] == i) continue;
                    stamp[v] = i;
                    out[found++] = v;
                }
            }
            count[i] = found;
        }
    });
    start.assign(static_cast<size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i) start[i + 1] = start[i] + count[i];
    neighbours.resize(static_cast<size_t>(start[n]));
    parallel_rows::run(n, 2048, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            std::copy_n(slots.get() + 2 * static_cast<size_t>(tri_start[i]), count[i], neighbours.data() + start[i]);
    });
}

// Large sets are swept in bands of vertices by height, even bands first and
// then odd ones. No edge joins two bands of one parity, so the bands of a
// parity can be swept at once, and the sweep is the Gauss-Seidel sweep in
// that vertex order whatever the threads. About kBandVertices vertices per
// band or more; one band (index order) for small sets.
constexpr int kBandVertices = 1024;
constexpr int kMostBands = 8;

// Where `parts` runs of consecutive bins holding about equal shares of the
// counts start: starts[0] = 0, and run k starts after the bin at which the
// running count first reaches k / parts of the whole; starts[parts] and any
// run left empty at the end start at counts.size(). With no count at all
// the first run takes every bin.
std::vector<int> equal_share_starts(const std::vector<int>& counts, int parts)
{
    const int bins = static_cast<int>(counts.size());
    std::vector<int> starts(static_cast<size_t>(std::max(parts, 1)) + 1, bins);
    starts[0] = 0;
    long long total = 0;
    for (int c : counts) total += c;
    if (total == 0) return starts;  // nothing to share: the first run takes every bin
    long long seen = 0;
    for (int b = 0, part = 1; b < bins && part < parts; ++b) {
        seen += counts[static_cast<size_t>(b)];
        while (part < parts && seen * parts >= total * part) starts[static_cast<size_t>(part++)] = b + 1;
    }
    return starts;
}

// The band of each vertex: bands of about equal counts by height (from a
// histogram of the heights, a bin never split). The caller checks that no
// edge joins two bands of one parity.
std::vector<int> vertex_bands(const Triangulation& tri, int bands)
{
    const int n = tri.vertex_count();
    std::vector<int> band(static_cast<size_t>(n), 0);
    if (bands <= 1 || n == 0) return band;
    const auto [low, high] = std::minmax_element(tri.y.begin(), tri.y.end());
    const double y0 = *low, span = *high - *low;
    if (!(span > 0)) return band;
    constexpr int kBins = 4096;
    std::vector<int> bin(static_cast<size_t>(n)), in_bin(kBins, 0), band_of_bin(kBins, 0);
    for (int i = 0; i < n; ++i) {
        bin[i] = std::min(kBins - 1, static_cast<int>((tri.y[i] - y0) / span * kBins));
        ++in_bin[static_cast<size_t>(bin[i])];
    }
    const std::vector<int> starts = equal_share_starts(in_bin, bands);
    for (int b = 0, current = 0; b < kBins; ++b) {
        while (current + 1 < bands && starts[static_cast<size_t>(current) + 1] <= b) ++current;
        band_of_bin[static_cast<size_t>(b)] = current;
    }
    for (int i = 0; i < n; ++i) band[i] = band_of_bin[static_cast<size_t>(bin[i])];
    return band;
}

typedef double Pair __attribute__((vector_size(16)));

// Everything of the sweeps but the neighbours' gradients, fixed between
// sweeps: the vertices renumbered in sweep order (the even bands, then the
// odd ones, index order within a band, so that each band's values lie
// together), the edge vectors, their scaled forms, the value terms and the
// 2x2 matrices. Pairs (x, y) travel as one two-lane value.
struct SweepTerms {
    struct Edge {
        Pair e;     // ex, ey
        Pair e_l3;  // ex / l^3, ey / l^3
        double value_term;
        int j;  // renumbered
    };
    int even_bands = 1;
    std::vector<int> slot_start;  // each band's vertices, renumbered, in sweep order
    std::vector<int> old_of, new_of, edge_start;
    std::unique_ptr<Edge[]> edges;
    std::vector<double> q0s, q1s, q3s, inv_det;
};

// The terms for vertices in these bands; nothing when an edge joins two
// bands of one parity (they could not be swept at once).
std::optional<SweepTerms> sweep_terms(const Triangulation& tri, const std::vector<int>& start,
                                      const std::vector<int>& neighbours, const std::vector<double>& values,
                                      const std::vector<int>& band, int bands)
{
    const int n = tri.vertex_count();
    SweepTerms t;
    const int even_bands = t.even_bands = (bands + 1) / 2;
    auto slot_of = [&](int b) { return b / 2 + (b & 1) * even_bands; };  // no branch: bands come in no order
    t.slot_start.assign(static_cast<size_t>(bands) + 1, 0);
    for (int i = 0; i < n; ++i) ++t.slot_start[static_cast<size_t>(slot_of(band[i])) + 1];
    for (int b = 0; b < bands; ++b) t.slot_start[b + 1] += t.slot_start[b];
    t.old_of.resize(static_cast<size_t>(n));
    t.new_of.resize(static_cast<size_t>(n));
    {
        std::vector<int> fill(t.slot_start.begin(), t.slot_start.end() - 1);
        for (int i = 0; i < n; ++i) {
            const int at = fill[static_cast<size_t>(slot_of(band[i]))]++;
            t.old_of[at] = i;
            t.new_of[i] = at;
        }
    }
    t.edge_start.assign(static_cast<size_t>(n) + 1, 0);
    for (int v = 0; v < n; ++v)
        t.edge_start[v + 1] = t.edge_start[v] + start[t.old_of[v] + 1] - start[t.old_of[v]];
    // Every edge is written below: no need to clear megabytes first.
    t.edges.reset(new SweepTerms::Edge[neighbours.size()]);
    t.q0s.assign(static_cast<size_t>(n), 0.0);
    t.q1s.assign(static_cast<size_t>(n), 0.0);
    t.q3s.assign(static_cast<size_t>(n), 0.0);
    t.inv_det.assign(static_cast<size_t>(n), 0.0);
    std::atomic<bool> clash{false};
    parallel_rows::run(n, 1024, [&](int first, int last) {
        bool clashes = false;
        for (int v = first; v < last; ++v) {
            const int i = t.old_of[v];
            int k = t.edge_start[v];
            double q0 = 0, q1 = 0, q3 = 0;
            for (int m = start[i]; m < start[i + 1]; ++m, ++k) {
                const int j = neighbours[m];
                const int apart = band[i] - band[j];
                clashes |= apart != 0 && apart % 2 == 0;
                const double ex = tri.x[j] - tri.x[i], ey = tri.y[j] - tri.y[i];
                const double l = std::sqrt(ex * ex + ey * ey);
                const double per_l3 = 1 / (l * l * l);
                t.edges[k] = {Pair{ex, ey}, Pair{ex * per_l3, ey * per_l3}, 6 * (values[i] - values[j]), t.new_of[j]};
                q0 += 4 * ex * ex * per_l3;
                q1 += 4 * ex * ey * per_l3;
                q3 += 4 * ey * ey * per_l3;
            }
            t.q0s[v] = q0;
            t.q1s[v] = q1;
            t.q3s[v] = q3;
            const double det = q0 * q3 - q1 * q1;
            t.inv_det[v] = det != 0 ? 1.0 / det : 0.0;
        }
        if (clashes) clash.store(true, std::memory_order_relaxed);
    });
    if (clash.load(std::memory_order_relaxed)) return std::nullopt;
    return t;
}

int gradients_over(const Triangulation& tri, const std::vector<int>& start, const std::vector<int>& neighbours,
                   const std::vector<double>& values, std::vector<double>& gx, std::vector<double>& gy,
                   int max_iterations, double tolerance)
{
    const int n = tri.vertex_count();
    int bands = std::clamp(n / kBandVertices, 1, kMostBands);
    if (bands > 1) bands -= bands % 2;
    std::vector<int> band = vertex_bands(tri, bands);
    if (std::all_of(band.begin(), band.end(), [](int b) { return b == 0; })) bands = 1;
    // An edge longer than a band is thick would join two bands of one
    // parity: the sweeps then take every vertex in one band (index order).
    std::optional<SweepTerms> terms = sweep_terms(tri, start, neighbours, values, band, bands);
    if (!terms) {
        bands = 1;
        band.assign(static_cast<size_t>(n), 0);
        terms = sweep_terms(tri, start, neighbours, values, band, bands);
    }
    const int even_bands = terms->even_bands;
    const std::vector<int>& slot_start = terms->slot_start;
    const std::vector<int>& old_of = terms->old_of;
    const std::vector<int>& edge_start = terms->edge_start;
    const SweepTerms::Edge* const edges = terms->edges.get();
    const std::vector<double>&q0s = terms->q0s, &q1s = terms->q1s, &q3s = terms->q3s, &inv_det = terms->inv_det;

    // Minimise, vertex by vertex, the integral of the squared second
    // derivative of the edge cubics around the vertex (Gauss-Seidel sweeps),
    // until no gradient moves by more than the tolerance (relative to its
    // size when above 1).
    std::vector<Pair> g(static_cast<size_t>(n), Pair{0.0, 0.0});
    // True when no gradient of the slot's band moved beyond the tolerance.
    auto sweep_slot = [&](int slot) {
        bool converged = true;
        for (int v = slot_start[slot]; v < slot_start[slot + 1]; ++v) {
            if (inv_det[v] == 0) continue;
            Pair sums{0.0, 0.0};
            for (int k = edge_start[v]; k < edge_start[v + 1]; ++k) {
                const SweepTerms::Edge& e = edges[k];
                // 6 (f1 - f2) - 2 df2, df2 the neighbour's slope back along the edge
                const Pair p = e.e * g[e.j];
                const double s = e.value_term + 2 * (p[0] + p[1]);
                sums += s * e.e_l3;
            }
            const double s0 = sums[0], s1 = sums[1];
            const double r0 = (q3s[v] * s0 - q1s[v] * s1) * inv_det[v];
            const double r1 = (-q1s[v] * s0 + q0s[v] * s1) * inv_det[v];
            const double change = std::max(std::abs(g[v][0] + r0), std::abs(g[v][1] + r1));
            g[v] = Pair{-r0, -r1};
            if (converged && !(change < tolerance * std::max(1.0, std::max(std::abs(r0), std::abs(r1)))))
                converged = false;
        }
        return converged;
    };
    // The sweeps run in one call over the threads rather than one call per
    // half-sweep (a handover costs about as much as a band's sweep): each
    // half-sweep's bands are taken by whichever threads are there, and
    // every thread waits for the half-sweep's last band before the next.
    // A thread that comes late finds the bands taken and catches up; one
    // thread alone does them all. The order of the work is the sequential
    // one, so the result does not depend on the threads.
    // A thread takes the band of its own number first, so that each band's
    // edges tend to stay in one core's cache from sweep to sweep, then any
    // band still free.
    struct alignas(64) HalfSweep {
        std::atomic<unsigned> taken{0};  // a bit per band
        std::atomic<int> done{0}, converged{0};
    };
    static_assert(kMostBands <= 32, "a bit per band");
    const int most = std::max(0, max_iterations);
    std::unique_ptr<HalfSweep[]> half(new HalfSweep[2 * static_cast<size_t>(most) + 1]);
    std::atomic<int> used{0};
    auto sweeper = [&](int own) {
        for (int iteration = 0; iteration < most; ++iteration) {
            for (int parity = 0; parity < 2; ++parity) {
                HalfSweep& h = half[2 * static_cast<size_t>(iteration) + parity];
                const int first_slot = parity == 0 ? 0 : even_bands;
                const int slots = parity == 0 ? even_bands : bands - even_bands;
                auto take = [&](int k) {
                    if (h.taken.fetch_or(1u << k, std::memory_order_relaxed) & (1u << k)) return;
                    if (sweep_slot(first_slot + k)) h.converged.fetch_add(1, std::memory_order_relaxed);
                    h.done.fetch_add(1, std::memory_order_release);
                };
                if (own < slots) take(own);
                for (int k = 0; k < slots; ++k) take(k);
                for (int spins = 0; h.done.load(std::memory_order_acquire) < slots; ++spins)
                    if (spins > 64) std::this_thread::yield();
            }
            const HalfSweep& even = half[2 * static_cast<size_t>(iteration)];
            const HalfSweep& odd = half[2 * static_cast<size_t>(iteration) + 1];
            if (even.converged.load(std::memory_order_relaxed) + odd.converged.load(std::memory_order_relaxed) == bands) {
                used.store(iteration + 1, std::memory_order_relaxed);
                return;
            }
        }
    };
    const int threads = std::clamp(even_bands, 1, parallel_rows::max_parts());
    parallel_rows::run(threads, 1, [&](int first, int last) {
        for (int t = first; t < last; ++t) sweeper(t);
    });
    gx.resize(static_cast<size_t>(n));
    gy.resize(static_cast<size_t>(n));
    for (int v = 0; v < n; ++v) {
        gx[old_of[v]] = g[v][0];
        gy[old_of[v]] = g[v][1];
    }
    return used.load();
}

}  // namespace

int estimate_gradients_global(const Triangulation& tri, const std::vector<double>& values, std::vector<double>& gx,
                              std::vector<double>& gy, int max_iterations, double tolerance)
{
    std::vector<int> start, neighbours;
    vertex_adjacency(tri, start, neighbours);
    return gradients_over(tri, start, neighbours, values, gx, gy, max_iterations, tolerance);
}

std::optional<ScatteredInterpolant> ScatteredInterpolant::build(const std::vector<double>& x,
                                                                const std::vector<double>& y,
                                                                const std::vector<double>& z, Interpolation method,
                                                                QString* error)
{
    if (x.size() != y.size() || x.size() != z.size()) {
        if (error) *error = QStringLiteral("x, y and z differ in length");
        return std::nullopt;
    }
    auto tri = delaunay(x, y, error);
    if (!tri) return std::nullopt;
    ScatteredInterpolant s;
    s.method_ = method == Interpolation::Cubic ? Interpolation::Cubic : Interpolation::Linear;
    s.tri_ = std::move(*tri);
    s.f_.resize(static_cast<size_t>(s.tri_.vertex_count()));
    for (int i = 0; i < s.tri_.vertex_count(); ++i) s.f_[i] = z[s.tri_.source_index[i]];
    vertex_adjacency(s.tri_, s.adjacent_start_, s.adjacent_);
    if (s.method_ == Interpolation::Cubic)
        gradients_over(s.tri_, s.adjacent_start_, s.adjacent_, s.f_, s.gx_, s.gy_, 400, kGradientTolerance);
    return s;
}

namespace {

// Rows are sampled in this many bands of about equal work, handed to the
// threads as they free up (two per thread and more: a thread that comes
// late holds nobody up); the bands do not depend on the number of threads.
constexpr int kSampleBands = 8;

// Where the bands start: the work of a row is about its nodes inside the
// data and the triangles there, estimated per row from the vertices that
// fall in it (their count, and the nodes between the outermost ones). On a
// disc the middle rows weigh far more than the top and bottom ones; in a
// polar layout the middle also holds most of the vertices. Bounds ascend
// from 0 to the row count.
std::vector<int> sample_bands(const Triangulation& tri, const std::vector<double>& xs, const std::vector<double>& ys)
{
    const int ny = static_cast<int>(ys.size()), nx = static_cast<int>(xs.size());
    std::vector<int> weight(static_cast<size_t>(ny), 0);
    if (ny > 1 && nx > 1) {
        const double per_row = (ny - 1) / (ys.back() - ys.front());
        const double per_column = (nx - 1) / (xs.back() - xs.front());
        std::vector<int> vertices(static_cast<size_t>(ny), 0);
        std::vector<double> low(static_cast<size_t>(ny), INFINITY), high(static_cast<size_t>(ny), -INFINITY);
        for (int i = 0; i < tri.vertex_count(); ++i) {
            const double r = std::round((tri.y[i] - ys.front()) * per_row);
            if (!(r >= 0 && r <= ny - 1)) continue;
            const size_t row = static_cast<size_t>(r);
            ++vertices[row];
            low[row] = std::min(low[row], tri.x[i]);
            high[row] = std::max(high[row], tri.x[i]);
        }
        // A vertex stands for two triangles, each worth a few nodes.
        constexpr int kVertexWeight = 3;
        for (size_t row = 0; row < weight.size(); ++row) {
            const double nodes = high[row] > low[row] ? (high[row] - low[row]) * per_column : 0.0;
            weight[row] = kVertexWeight * vertices[row] + static_cast<int>(std::min(nodes, static_cast<double>(nx)));
        }
    }
    return equal_share_starts(weight, kSampleBands);
}

// The node rows each triangle reaches (first > last for none), in fixed
// chunks of triangles at once.
std::vector<std::array<int, 2>> row_spans(const Triangulation& tri, const std::vector<double>& ys)
{
    const int nt = tri.triangle_count();
    std::vector<std::array<int, 2>> spans(static_cast<size_t>(nt));
    const NodeAxis rows(ys);
    parallel_rows::run_ranges(nt, 4096, [&](int first, int last) {
        for (int t = first; t < last; ++t) {
            const auto& v = tri.triangles[t];
            const double a = tri.y[v[0]], b = tri.y[v[1]], c = tri.y[v[2]];
            spans[static_cast<size_t>(t)] = rows.span(std::min({a, b, c}), std::max({a, b, c}));
        }
    });
    return spans;
}

// The values of the nodes of rows [first, last) inside the triangulation.
void sample_band(const Triangulation& tri, Interpolation method, const std::vector<double>& f,
                 const std::vector<double>& gx, const std::vector<double>& gy, const std::vector<double>& xs,
                 const std::vector<double>& ys, const std::vector<std::array<int, 2>>& row_span, int first, int last,
                 std::vector<char>& done, std::vector<double>& values)
{
    if (method == Interpolation::Linear) {
        const std::array<int, 3>* v = nullptr;
        rasterise(
            tri, xs, ys, first, last, row_span, done,
            [&](int t, const Transform&) { v = &tri.triangles[t]; },
            [&](size_t node, const double c[3]) {
                values[node] = c[0] * f[(*v)[0]] + c[1] * f[(*v)[1]] + c[2] * f[(*v)[2]];
            });
        return;
    }
    CloughTocherCell cell{};
    rasterise(
        tri, xs, ys, first, last, row_span, done,
        [&](int t, const Transform& tr) { cell = clough_tocher_cell(tri, t, tr, f, gx, gy); },
        [&](size_t node, const double c[3]) { values[node] = cell.evaluate(c); });
}

}  // namespace

Grid ScatteredInterpolant::sample(const std::vector<double>& xs, const std::vector<double>& ys) const
{
    Grid grid(static_cast<int>(ys.size()), static_cast<int>(xs.size()));
    if (grid.rows == 0 || grid.cols == 0) return grid;
    std::vector<char> done(grid.size(), 0);
    // A node's value depends only on its triangle, the first in triangle
    // order that holds it, whatever the bands and threads.
    const std::vector<int> bounds = sample_bands(tri_, xs, ys);
    const std::vector<std::array<int, 2>> row_span = row_spans(tri_, ys);
    parallel_rows::run_ranges(kSampleBands, 1, [&](int first, int last) {
        for (int band = first; band < last; ++band)
            sample_band(tri_, method_, f_, gx_, gy_, xs, ys, row_span, bounds[static_cast<size_t>(band)],
                        bounds[static_cast<size_t>(band) + 1], done, grid.values);
    });
    return grid;
}

void ScatteredInterpolant::fill_nearest(Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
                                        double reach) const
{
    if (grid.rows == 0 || grid.cols == 0 || tri_.vertex_count() == 0) return;
    const double limit2 = reach * reach;
    auto distance2 = [this](int v, double qx, double qy) {
        const double dx = tri_.x[v] - qx, dy = tri_.y[v] - qy;
        return dx * dx + dy * dy;
    };
    // The vertex nearest to q, walking from `from`.
    auto walk = [&](int from, double qx, double qy, double& best) {
        int at = from;
        best = distance2(at, qx, qy);
        for (int last = -1; last != at;) {
            last = at;
            for (int k = adjacent_start_[last]; k < adjacent_start_[last + 1]; ++k) {
                const double d = distance2(adjacent_[k], qx, qy);
                if (d < best) {
                    best = d;
                    at = adjacent_[k];
                }
            }
        }
        return at;
    };
    // Where each row's walks start: the vertices nearest the row's first
    // and last nodes, each found from the previous row's (short walks, in
    // order).
    std::vector<int> left_start(static_cast<size_t>(grid.rows)), right_start(static_cast<size_t>(grid.rows));
    double unused = 0;
    for (int r = 0, left = 0, right = 0; r < grid.rows; ++r) {
        left = left_start[static_cast<size_t>(r)] = walk(left, xs.front(), ys[r], unused);
        right = right_start[static_cast<size_t>(r)] = walk(right, xs.back(), ys[r], unused);
    }
    // The rows in bands at once. Within a row a walk starts from the
    // previous node's answer, or, opening a run of empty nodes, from the
    // nearer end's vertex: a row's values depend on nothing else.
    parallel_rows::run(grid.rows, 16, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const double qy = ys[r];
            int at = -1;
            for (int c = 0; c < grid.cols; ++c) {
                double& value = grid.at(r, c);
                const double qx = xs[c];
                if (!std::isnan(value) || (std::isfinite(reach) && qx * qx + qy * qy > limit2)) {
                    at = -1;
                    continue;
                }
                if (at < 0) at = 2 * c < grid.cols ? left_start[static_cast<size_t>(r)] : right_start[static_cast<size_t>(r)];
                double best = 0;
                at = walk(at, qx, qy, best);
                // Equally near points are neighbours; the lowest index wins.
                int chosen = at;
                for (int k = adjacent_start_[at]; k < adjacent_start_[at + 1]; ++k) {
                    const int v = adjacent_[k];
                    if (distance2(v, qx, qy) == best && tri_.source_index[v] < tri_.source_index[chosen]) chosen = v;
                }
                value = f_[chosen];
            }
        }
    });
}

std::optional<Grid> interpolate_on_grid(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z, const std::vector<double>& xs,
                                        const std::vector<double>& ys, Interpolation method, QString* error)
{
    if (x.size() != y.size() || x.size() != z.size()) {
        if (error) *error = QStringLiteral("x, y and z differ in length");
        return std::nullopt;
    }
    if (method == Interpolation::Nearest) {
        if (x.empty()) {
            if (error) *error = QStringLiteral("no point to interpolate from");
            return std::nullopt;
        }
        Grid grid(static_cast<int>(ys.size()), static_cast<int>(xs.size()));
        fill_nearest(grid, xs, ys, x, y, z);
        return grid;
    }

    const auto interpolant = ScatteredInterpolant::build(x, y, z, method, error);
    if (!interpolant) return std::nullopt;
    return interpolant->sample(xs, ys);
}

}  // namespace numeric
