#include "utils/numeric/lstsq.h"
#include "utils/numeric/numeric.h"
#include "utils/parallel_rows.h"

#include "thumbnail_recipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

using namespace numeric;

namespace {

struct Cloud {
    std::vector<double> x, y, z;
};

Cloud random_cloud(int n, double half, double (*f)(double, double), unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-half, half);
    Cloud c;
    for (int i = 0; i < n; ++i) {
        c.x.push_back(u(rng));
        c.y.push_back(u(rng));
        c.z.push_back(f(c.x.back(), c.y.back()));
    }
    return c;
}

double plane(double x, double y) { return 2.0 + 3.0 * x - 0.5 * y; }
double smooth(double x, double y) { return std::sin(x) * std::cos(0.7 * y) + 0.1 * x * y; }

// Three strips by height, the middle one narrow: edges of the lowest strip
// reach past it to the highest, so the sweep cannot work on height bands
// of alternating parity and must go through the vertices in one band.
Cloud strips(double (*f)(double, double))
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Cloud c;
    auto add = [&](int n, double x0, double x1, double y0, double y1) {
        for (int i = 0; i < n; ++i) {
            c.x.push_back(x0 + (x1 - x0) * u(rng));
            c.y.push_back(y0 + (y1 - y0) * u(rng));
            c.z.push_back(f(c.x.back(), c.y.back()));
        }
    };
    add(1024, 0.0, 10.0, 0.0, 0.1);
    add(1024, 0.0, 1.0, 0.2, 0.3);
    add(6144, 0.0, 10.0, 0.4, 3.0);
    return c;
}

}  // namespace

TEST(Delaunay, DropsCoincidentPointsAndReportsDegenerateSets)
{
    // 256 copies of the centre plus a ring: the copies collapse to one vertex.
    std::vector<double> x(256, 0.0), y(256, 0.0);
    for (int i = 0; i < 16; ++i) {
        x.push_back(std::cos(i * M_PI / 8));
        y.push_back(std::sin(i * M_PI / 8));
    }
    QString error;
    auto tri = delaunay(x, y, &error);
    ASSERT_TRUE(tri) << error.toStdString();
    EXPECT_EQ(tri->vertex_count(), 17);
    EXPECT_EQ(tri->source_index[0], 0);
    EXPECT_EQ(tri->triangle_count(), 16);
    for (int t = 0; t < tri->triangle_count(); ++t) {
        const auto& v = tri->triangles[t];
        const double area2 = (tri->x[v[1]] - tri->x[v[0]]) * (tri->y[v[2]] - tri->y[v[0]])
                           - (tri->x[v[2]] - tri->x[v[0]]) * (tri->y[v[1]] - tri->y[v[0]]);
        EXPECT_GT(area2, 0) << "triangle " << t << " not counter-clockwise";
        for (int k = 0; k < 3; ++k) {
            const int other = tri->neighbors[t][k];
            if (other < 0) continue;
            // The neighbour across the edge opposite vertex k shares the other two vertices.
            const auto& w = tri->triangles[other];
            for (int j = 1; j <= 2; ++j) {
                const int shared = v[(k + j) % 3];
                EXPECT_TRUE(w[0] == shared || w[1] == shared || w[2] == shared);
            }
        }
    }

    struct Case {
        const char* name;
        std::vector<double> x, y;
    };
    const std::vector<Case> degenerate = {
        {"empty", {}, {}},
        {"two points", {0, 1}, {0, 1}},
        {"one point repeated", {1, 1, 1, 1}, {2, 2, 2, 2}},
        {"collinear", {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}},
        {"not finite", {0, 1, NAN}, {0, 0, 1}},
    };
    for (const auto& c : degenerate) {
        QString why;
        EXPECT_FALSE(delaunay(c.x, c.y, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

namespace {

// Every triangle counter-clockwise with positive area, neighbour links
// symmetric, and the triangle count that a full triangulation must have.
void expect_valid_triangulation(const Triangulation& tri, const char* name)
{
    int hull_edges = 0;
    std::vector<char> used(tri.x.size(), 0);
    for (int t = 0; t < tri.triangle_count(); ++t) {
        const auto& v = tri.triangles[t];
        const double area2 = (tri.x[v[1]] - tri.x[v[0]]) * (tri.y[v[2]] - tri.y[v[0]])
                           - (tri.x[v[2]] - tri.x[v[0]]) * (tri.y[v[1]] - tri.y[v[0]]);
        ASSERT_GT(area2, 0) << name << ": triangle " << t;
        for (int k = 0; k < 3; ++k) {
            used[v[k]] = 1;
            const int other = tri.neighbors[t][k];
            if (other < 0) {
                ++hull_edges;
                continue;
            }
            const auto& back = tri.neighbors[other];
            EXPECT_TRUE(back[0] == t || back[1] == t || back[2] == t) << name;
        }
    }
    const int m = static_cast<int>(std::count(used.begin(), used.end(), 1));
    EXPECT_EQ(tri.triangle_count(), 2 * m - 2 - hull_edges) << name;
}

}  // namespace

TEST(Delaunay, EmptyCircumcirclesAndRegularLayouts)
{
    Cloud c = random_cloud(1500, 5.0, plane, 21);
    auto tri = delaunay(c.x, c.y);
    ASSERT_TRUE(tri);
    expect_valid_triangulation(*tri, "random");
    EXPECT_EQ(tri->vertex_count(), 1500);
    // No vertex strictly inside any triangle's circumcircle (checked against
    // the neighbours' far vertices, which is equivalent for a triangulation).
    for (int t = 0; t < tri->triangle_count(); ++t) {
        const auto& v = tri->triangles[t];
        for (int k = 0; k < 3; ++k) {
            const int other = tri->neighbors[t][k];
            if (other < 0) continue;
            int far = -1;
            for (int w : tri->triangles[other])
                if (w != v[0] && w != v[1] && w != v[2]) far = w;
            ASSERT_GE(far, 0);
            const double ax = tri->x[v[0]] - tri->x[far], ay = tri->y[v[0]] - tri->y[far];
            const double bx = tri->x[v[1]] - tri->x[far], by = tri->y[v[1]] - tri->y[far];
            const double cx = tri->x[v[2]] - tri->x[far], cy = tri->y[v[2]] - tri->y[far];
            const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay)
                             + (cx * cx + cy * cy) * (ax * by - bx * ay);
            EXPECT_LE(det, 1e-9) << "triangle " << t;
        }
    }

    // A 141 x 141 lattice at 0.1 mm and a 256-meridian polar layout with its
    // centre repeated: collinear and cocircular points everywhere.
    std::vector<double> gx, gy;
    for (int r = 0; r < 141; ++r)
        for (int col = 0; col < 141; ++col) {
            gx.push_back((col - 70) / 10.0);
            gy.push_back((r - 70) / 10.0);
        }
    auto lattice = delaunay(gx, gy);
    ASSERT_TRUE(lattice);
    EXPECT_EQ(lattice->triangle_count(), 2 * 140 * 140);
    expect_valid_triangulation(*lattice, "lattice");

    std::vector<double> px, py;
    for (int ring = 0; ring < 34; ++ring)
        for (int m = 0; m < 256; ++m) {
            const double r = 5.0 * ring / 33, a = 2 * M_PI * m / 256;
            px.push_back(r * std::cos(a));
            py.push_back(r * std::sin(a));
        }
    auto polar = delaunay(px, py);
    ASSERT_TRUE(polar);
    EXPECT_EQ(polar->vertex_count(), 33 * 256 + 1);
    expect_valid_triangulation(*polar, "polar");

    // Half of it, cut along a line of nearly collinear points, and a sliver
    // of almost collinear points: still complete, valid triangulations.
    std::vector<double> hx, hy;
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] >= -1e-12) {
            hx.push_back(px[i]);
            hy.push_back(py[i]);
        }
    auto half = delaunay(hx, hy);
    ASSERT_TRUE(half);
    expect_valid_triangulation(*half, "half");
    std::vector<double> sx, sy;
    for (int i = 0; i < 50; ++i) {
        sx.push_back(i * 0.1);
        sy.push_back((i % 2) * 1e-9);
    }
    auto sliver = delaunay(sx, sy);
    ASSERT_TRUE(sliver);
    expect_valid_triangulation(*sliver, "sliver");
    for (const auto* t : {&*half, &*sliver}) {
        std::vector<char> used(t->x.size(), 0);
        for (const auto& v : t->triangles)
            for (int k : v) used[k] = 1;
        EXPECT_EQ(std::count(used.begin(), used.end(), 1), t->vertex_count());
    }
}

TEST(Delaunay, LargeSetsSweptInHalvesGiveTheWholeSweepsTriangles)
{
    // Sets without ties have one Delaunay triangulation: the halves stitched
    // must find the whole sweep's triangles, whatever the threads, also
    // where the cut runs through a column of points, along a thin strip or
    // beside a hull of nearly collinear points.
    auto sorted_triangles = [](const Triangulation& t) {
        std::vector<std::array<int, 3>> out;
        for (auto v : t.triangles) {
            std::sort(v.begin(), v.end());
            out.push_back(v);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    auto cloud = [&](int n, const std::function<void(double&, double&, int)>& shape) {
        Cloud c;
        for (int i = 0; i < n; ++i) {
            double x = u(rng), y = u(rng);
            shape(x, y, i);
            c.x.push_back(x);
            c.y.push_back(y);
        }
        return c;
    };
    const std::vector<std::pair<const char*, Cloud>> sets = {
        {"square", cloud(6000, [](double&, double&, int) {})},
        {"thin strip", cloud(9000, [](double&, double& y, int) { y *= 0.01; })},
        {"column on the cut", cloud(7000, [](double& x, double&, int i) {
             if (i % 10 == 0) x = 0;  // the middle of the x range below
             if (i == 1) x = -5;
             if (i == 2) x = 5;
         })},
        {"parabola", cloud(12000, [](double& x, double& y, int) { y = 0.2 * x * x + 1e-3 * y; })},
        {"thumbnail disc", {thumbnail_recipes::scattered_disc().x, thumbnail_recipes::scattered_disc().y, {}}},
    };
    for (const auto& [name, c] : sets) {
        SCOPED_TRACE(name);
        const auto whole = detail::delaunay_by_sweep(c.x, c.y);
        ASSERT_TRUE(whole);
        std::optional<Triangulation> halves[2];
        for (int parts : {1, 4}) {
            parallel_rows::set_max_parts(parts);
            halves[parts == 4] = detail::delaunay_in_halves(c.x, c.y);
        }
        parallel_rows::set_max_parts(0);
        ASSERT_TRUE(halves[0] && halves[1]);
        expect_valid_triangulation(*halves[0], name);
        EXPECT_EQ(sorted_triangles(*halves[0]), sorted_triangles(*whole));
        EXPECT_EQ(halves[0]->triangles, halves[1]->triangles);
        EXPECT_EQ(halves[0]->neighbors, halves[1]->neighbors);
        const auto chosen = delaunay(c.x, c.y);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->triangles, halves[0]->triangles);
    }

    // Rings and lattices tie everywhere: the halves give up, and the whole
    // sweep decides as it always has.
    const thumbnail_recipes::Points polar = thumbnail_recipes::polar_tms_layout();
    const thumbnail_recipes::Points grid = thumbnail_recipes::cartesian_grid();
    for (const auto* p : {&polar, &grid}) {
        EXPECT_FALSE(detail::delaunay_in_halves(p->x, p->y));
        const auto chosen = delaunay(p->x, p->y);
        const auto whole = detail::delaunay_by_sweep(p->x, p->y);
        ASSERT_TRUE(chosen && whole);
        EXPECT_EQ(chosen->triangles, whole->triangles);
    }
}

TEST(ScatteredInterpolation, LinearAndCubicReproducePlanesAndEmptyOutsideHull)
{
    // Every node inside the hull gets the plane's value and every node
    // outside none, on layouts where nodes fall exactly on vertices and on
    // horizontal, vertical and slanted edges, and on the slivers of a
    // polar layout's centre.
    struct Layout {
        const char* name;
        Cloud cloud;
        std::vector<double> xs, ys;
        std::function<int(double, double)> inside;  // 1 inside, 0 outside, -1 too close to the hull to say
    };
    std::vector<Layout> layouts;

    // Unit-square corners plus inner points; the grid reaches beyond the hull.
    Cloud random = random_cloud(200, 1.0, plane);
    for (double cx : {-1.0, 1.0})
        for (double cy : {-1.0, 1.0}) {
            random.x.push_back(cx);
            random.y.push_back(cy);
            random.z.push_back(plane(cx, cy));
        }
    auto in_square = [](double x, double y) { return std::abs(x) <= 1.0 + 1e-12 && std::abs(y) <= 1.0 + 1e-12 ? 1 : 0; };
    layouts.push_back({"random", random, linspace(-1.5, 1.5, 31), linspace(-1.5, 1.5, 31), in_square});

    // A 0.25 lattice sampled at 0.125: half the nodes on edges or vertices.
    Cloud lattice;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
            lattice.x.push_back(-1.0 + 0.25 * i);
            lattice.y.push_back(-1.0 + 0.25 * j);
            lattice.z.push_back(plane(lattice.x.back(), lattice.y.back()));
        }
    layouts.push_back({"lattice", lattice, linspace(-1.5, 1.5, 25), linspace(-1.5, 1.5, 25), in_square});

    // 20 rings of 64 meridians out to 1: thin triangles near the centre.
    Cloud rings;
    for (int ring = 1; ring <= 20; ++ring)
        for (int m = 0; m < 64; ++m) {
            const double r = ring / 20.0, a = 2 * M_PI * m / 64;
            rings.x.push_back(r * std::cos(a));
            rings.y.push_back(r * std::sin(a));
            rings.z.push_back(plane(rings.x.back(), rings.y.back()));
        }
    auto in_disc = [](double x, double y) {
        const double r = std::hypot(x, y);
        return r < std::cos(M_PI / 64) - 1e-9 ? 1 : r > 1.0 + 1e-9 ? 0 : -1;
    };
    layouts.push_back({"rings", rings, linspace(-1.2, 1.2, 97), linspace(-1.2, 1.2, 97), in_disc});

    for (const Layout& l : layouts) {
        for (auto method : {Interpolation::Linear, Interpolation::Cubic}) {
            auto g = interpolate_on_grid(l.cloud.x, l.cloud.y, l.cloud.z, l.xs, l.ys, method);
            ASSERT_TRUE(g) << l.name;
            for (int r = 0; r < g->rows; ++r)
                for (int col = 0; col < g->cols; ++col) {
                    const int inside = l.inside(l.xs[col], l.ys[r]);
                    // The cubic's gradients come from an iteration stopped short
                    // of full convergence: within 1e-5 of the plane.
                    if (inside == 1) {
                        ASSERT_NEAR(g->at(r, col), plane(l.xs[col], l.ys[r]),
                                    method == Interpolation::Linear ? 1e-12 : 1e-5)
                            << l.name << " " << r << "," << col;
                    } else if (inside == 0) {
                        ASSERT_TRUE(std::isnan(g->at(r, col))) << l.name << " " << r << "," << col;
                    }
                }
        }
    }
}

TEST(ScatteredInterpolation, GridsDoNotDependOnTheRowSplit)
{
    // Interpolation and smoothing work on bands of rows over threads: the
    // same values to the last bit with one band or several. A random cloud,
    // a lattice whose lines every sixth node row and column lies on, so
    // that nodes sit on edges shared by two triangles, and strips whose
    // gradients cannot be swept in bands at once.
    const Cloud random = random_cloud(3000, 3.0, smooth, 5);
    Cloud lattice;
    for (int i = 0; i <= 30; ++i)
        for (int j = 0; j <= 30; ++j) {
            lattice.x.push_back(-3.0 + 0.2 * i);
            lattice.y.push_back(-3.0 + 0.2 * j);
            lattice.z.push_back(smooth(lattice.x.back(), lattice.y.back()));
        }
    const Cloud narrow_middle = strips(smooth);
    const auto xs = linspace(-3.5, 3.5, 211);
    auto grids = [&](int parts) {
        parallel_rows::set_max_parts(parts);
        std::vector<Grid> out;
        for (const Cloud* c : std::initializer_list<const Cloud*>{&random, &lattice, &narrow_middle})
            for (auto method : {Interpolation::Linear, Interpolation::Cubic}) {
                auto g = interpolate_on_grid(c->x, c->y, c->z, xs, xs, method);
                out.push_back(*g);
                out.push_back(gaussian_filter(*g, 1.2, EmptyCells::Spread));
                out.push_back(gaussian_filter(*g, 1.2, EmptyCells::ZeroThenRestore));
            }
        parallel_rows::set_max_parts(0);
        return out;
    };
    const auto one = grids(1);
    for (int parts : {3, 4}) {
        const auto split = grids(parts);
        ASSERT_EQ(split.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i)
            EXPECT_EQ(std::memcmp(split[i].values.data(), one[i].values.data(), one[i].size() * sizeof(double)), 0)
                << "grid " << i << ", " << parts << " parts";
    }
}

TEST(ScatteredInterpolation, CubicIsExactAtDataAndCloseToSmoothSurface)
{
    // Data on a lattice: the grid nodes fall on the data points themselves.
    Cloud c;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            const double x = -2.0 + 0.2 * i, y = -2.0 + 0.2 * j;
            c.x.push_back(x);
            c.y.push_back(y);
            c.z.push_back(smooth(x, y));
        }
    auto at_data = interpolate_on_grid(c.x, c.y, c.z, linspace(-2, 2, 21), linspace(-2, 2, 21), Interpolation::Cubic);
    ASSERT_TRUE(at_data);
    double worst = 0;
    for (int r = 0; r < 21; ++r)
        for (int col = 0; col < 21; ++col)
            worst = std::max(worst, std::abs(at_data->at(r, col) - smooth(-2.0 + 0.2 * col, -2.0 + 0.2 * r)));
    EXPECT_LT(worst, 1e-9);

    // Between the data, away from the hull, the cubic beats the linear
    // interpolant on a smooth function.
    const auto xs = linspace(-1.5, 1.5, 57);
    auto cubic = interpolate_on_grid(c.x, c.y, c.z, xs, xs, Interpolation::Cubic);
    auto linear = interpolate_on_grid(c.x, c.y, c.z, xs, xs, Interpolation::Linear);
    ASSERT_TRUE(cubic && linear);
    double err_cubic = 0, err_linear = 0;
    for (int r = 0; r < 57; ++r)
        for (int col = 0; col < 57; ++col) {
            const double truth = smooth(xs[col], xs[r]);
            err_cubic = std::max(err_cubic, std::abs(cubic->at(r, col) - truth));
            err_linear = std::max(err_linear, std::abs(linear->at(r, col) - truth));
        }
    EXPECT_LT(err_cubic, 2e-3);
    EXPECT_LT(err_cubic, err_linear / 3);
}

TEST(ScatteredInterpolation, CubicMatchesReferenceValues)
{
    // An irregular astigmatic cloud; reference values from an independent
    // Clough-Tocher implementation with the same gradient estimate iterated
    // to a 1e-6 stop. Ours stops sooner but must stay within 1e-5 D of them
    // (a 1e-3 stop drifts to 2e-5 D on this sparse cloud).
    const std::vector<double> x = {-0.295, 0.049, 0.421, -0.788, 0.755, -0.255, -0.488, 1.063, -1.109, 0.537,
                                   0.397, -1.199, 1.409, -0.861, -0.198, 1.223, -1.648, 1.204, -0.082, -1.145,
                                   1.816, -1.541, 0.423, 0.973, -1.905, 1.852, -0.804, -0.714, 1.906, -2.119};
    const std::vector<double> y = {0.27, -0.564, 0.55, -0.139, -0.48, 0.946, -0.939, 0.388, 0.458, -1.145,
                                   1.266, -0.695, -0.309, 1.224, -1.536, 1.032, 0.067, -1.196, 1.742, -1.374,
                                   0.246, 1.07, -1.871, 1.701, -0.61, -0.854, 1.917, -1.992, 1.004, 0.556};
    const std::vector<double> z = {42.035, 41.442, 41.819, 42.752, 42.38, 41.153, 41.392, 42.866, 42.85, 41.191,
                                   40.911, 42.689, 43.31, 41.494, 40.502, 42.269, 43.644, 42.011, 40.264, 41.677,
                                   43.767, 42.656, 40.268, 41.007, 43.628, 43.324, 40.543, 40.366, 43.218, 43.909};
    const double expected[5][5] = {
        {NAN, 41.004919086544298, 40.50195270566789, 41.036112623474118, NAN},
        {42.972158674401747, 42.01349155435171, 41.252617949714363, 42.049047796628201, 42.9942647327846},
        {43.514314746284221, 42.729231285129494, 41.849084444855599, 42.572375738991511, 43.492010633757239},
        {42.99149484613271, 41.958265458867849, 41.348334862171384, 42.000158222659174, 42.989231626667895},
        {NAN, 41.021487152802209, 40.496160927635287, 41.006838200988568, NAN},
    };
    const auto xs = linspace(-1.5, 1.5, 5);
    auto g = interpolate_on_grid(x, y, z, xs, xs, Interpolation::Cubic);
    ASSERT_TRUE(g);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (std::isnan(expected[r][c]))
                EXPECT_TRUE(std::isnan(g->at(r, c))) << r << "," << c;
            else
                EXPECT_NEAR(g->at(r, c), expected[r][c], 1e-5) << r << "," << c;
        }
}

TEST(ScatteredInterpolation, GradientsOfAQuadraticAreRecovered)
{
    // The curvature-minimising gradients are exact for linear data and
    // close for a gentle quadratic on a fine mesh, whether the sweeps go
    // through the vertices in one band (small sets) or in height bands.
    for (int n : {2000, 6000}) {
        SCOPED_TRACE(n);
        Cloud c = random_cloud(n, 1.0, [](double x, double y) { return x * x + 0.5 * y; });
        auto tri = delaunay(c.x, c.y);
        ASSERT_TRUE(tri);
        std::vector<double> f;
        for (int i = 0; i < tri->vertex_count(); ++i) f.push_back(c.z[tri->source_index[i]]);
        std::vector<double> gx, gy;
        EXPECT_GT(estimate_gradients_global(*tri, f, gx, gy), 0);
        int checked = 0;
        for (int i = 0; i < tri->vertex_count(); ++i) {
            if (std::hypot(tri->x[i], tri->y[i]) > 0.7) continue;  // hull vertices are less constrained
            EXPECT_NEAR(gx[i], 2 * tri->x[i], 0.1);
            EXPECT_NEAR(gy[i], 0.5, 0.1);
            ++checked;
        }
        EXPECT_GT(checked, n / 4);
    }

    const Cloud c = strips(plane);
    auto tri = delaunay(c.x, c.y);
    ASSERT_TRUE(tri);
    std::vector<double> f;
    for (int i = 0; i < tri->vertex_count(); ++i) f.push_back(c.z[tri->source_index[i]]);
    std::vector<double> gx, gy;
    EXPECT_GT(estimate_gradients_global(*tri, f, gx, gy), 0);
    for (int i = 0; i < tri->vertex_count(); ++i) {
        ASSERT_NEAR(gx[i], 3.0, 1e-3) << i;
        ASSERT_NEAR(gy[i], -0.5, 1e-3) << i;
    }
}

TEST(ScatteredInterpolation, GapsTakeTheNearestPointWithinReach)
{
    // Outside the hull, every node within reach takes the nearest point's
    // value (the lowest index among equally near ones), whatever the split
    // of rows; nodes beyond reach stay empty and nodes inside keep theirs.
    struct Case {
        const char* name;
        Cloud cloud;
        std::vector<double> xs;
        double reach;
    };
    // A 4 x 4 lattice sampled at half steps: nodes beside its sides lie
    // exactly as near to two points.
    Cloud lattice;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            lattice.x.push_back(j);
            lattice.y.push_back(i);
            lattice.z.push_back(static_cast<double>(lattice.z.size()));
        }
    Cloud random = random_cloud(400, 2.0, smooth, 9);
    for (size_t i = 0; i < random.z.size(); ++i) random.z[i] = static_cast<double>(i);
    const Case cases[] = {{"lattice", lattice, linspace(-2, 5, 15), INFINITY},
                          {"random", random, linspace(-3.5, 3.5, 141), 3.2}};
    for (const Case& c : cases) {
        auto interpolant = ScatteredInterpolant::build(c.cloud.x, c.cloud.y, c.cloud.z, Interpolation::Linear);
        ASSERT_TRUE(interpolant) << c.name;
        const auto& xs = c.xs;
        const Grid sampled = interpolant->sample(xs, xs);
        std::vector<Grid> filled;
        for (int parts : {1, 4}) {
            parallel_rows::set_max_parts(parts);
            Grid g = sampled;
            interpolant->fill_nearest(g, xs, xs, c.reach);
            filled.push_back(g);
        }
        parallel_rows::set_max_parts(0);
        EXPECT_EQ(std::memcmp(filled[0].values.data(), filled[1].values.data(), sampled.size() * sizeof(double)), 0)
            << c.name;
        const Grid& g = filled[0];
        for (int r = 0; r < g.rows; ++r)
            for (int col = 0; col < g.cols; ++col) {
                const double before = sampled.at(r, col), after = g.at(r, col);
                if (!std::isnan(before)) {
                    ASSERT_EQ(after, before) << c.name;
                    continue;
                }
                if (std::hypot(xs[col], xs[r]) > c.reach) {
                    ASSERT_TRUE(std::isnan(after)) << c.name;
                    continue;
                }
                size_t best = 0;
                double best_d2 = INFINITY;
                for (size_t i = 0; i < c.cloud.x.size(); ++i) {
                    const double dx = c.cloud.x[i] - xs[col], dy = c.cloud.y[i] - xs[r];
                    if (dx * dx + dy * dy < best_d2) {
                        best_d2 = dx * dx + dy * dy;
                        best = i;
                    }
                }
                ASSERT_EQ(after, c.cloud.z[best]) << c.name << " node " << r << "," << col;
            }
    }
}

TEST(ScatteredInterpolation, NearestFillAndDegenerateInput)
{
    const std::vector<double> x = {0, 10, 0}, y = {0, 0, 10}, z = {1, 2, 3};
    const auto xs = linspace(-5, 15, 41);
    auto g = interpolate_on_grid(x, y, z, xs, xs, Interpolation::Nearest);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->count_empty(), 0u);
    // Brute force agrees everywhere (ties resolved to the lower index).
    for (int r = 0; r < g->rows; ++r)
        for (int col = 0; col < g->cols; ++col) {
            int best = 0;
            double bd = INFINITY;
            for (int i = 0; i < 3; ++i) {
                const double d = std::hypot(x[i] - xs[col], y[i] - xs[r]);
                if (d < bd) {
                    bd = d;
                    best = i;
                }
            }
            EXPECT_EQ(g->at(r, col), z[best]) << xs[col] << "," << xs[r];
        }

    // Nearest search on a random cloud against brute force, queries inside and far outside.
    Cloud c = random_cloud(3000, 3.0, plane, 11);
    NearestIndex index(c.x, c.y);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-9, 9);
    for (int q = 0; q < 500; ++q) {
        const double qx = u(rng), qy = u(rng);
        double bd = INFINITY;
        for (size_t i = 0; i < c.x.size(); ++i) bd = std::min(bd, std::hypot(c.x[i] - qx, c.y[i] - qy));
        const int found = index.nearest(qx, qy);
        ASSERT_GE(found, 0);
        EXPECT_DOUBLE_EQ(std::hypot(c.x[found] - qx, c.y[found] - qy), bd);
    }

    QString error;
    EXPECT_FALSE(interpolate_on_grid({0, 1, 2}, {0, 1, 2}, {1, 1, 1}, xs, xs, Interpolation::Cubic, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(interpolate_on_grid({0, 1}, {0, 1, 2}, {1, 1, 1}, xs, xs, Interpolation::Linear));
}

TEST(GaussianFilter, MirroredEdgesAndEmptyNodeRules)
{
    // A constant grid stays constant, edges included (mirrored borders).
    Grid flat(9, 12, 4.0);
    const Grid smoothed = gaussian_filter(flat, 1.2);
    for (double v : smoothed.values) EXPECT_NEAR(v, 4.0, 1e-12);

    // A unit impulse spreads into a normalised kernel of radius int(4 sigma + 0.5).
    Grid impulse(21, 21, 0.0);
    impulse.at(10, 10) = 1.0;
    const Grid spread = gaussian_filter(impulse, 1.2);
    double sum = 0;
    for (double v : spread.values) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GT(spread.at(10, 15), 0.0);
    EXPECT_EQ(spread.at(10, 16), 0.0);
    EXPECT_NEAR(spread.at(10, 11) / spread.at(10, 10), std::exp(-0.5 / 1.44), 1e-12);

    // Mirroring: an impulse on the edge keeps its mass inside the grid.
    Grid edge(11, 11, 0.0);
    edge.at(5, 0) = 1.0;
    const Grid edge_out = gaussian_filter(edge, 1.0);
    sum = 0;
    for (double v : edge_out.values) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);

    Grid holed(15, 15, 1.0);
    holed.at(7, 7) = nan_value();
    const Grid spread_out = gaussian_filter(holed, 1.0, EmptyCells::Spread);
    EXPECT_TRUE(std::isnan(spread_out.at(7, 11)));   // within 4 nodes
    EXPECT_FALSE(std::isnan(spread_out.at(7, 12)));  // beyond the window
    const Grid zeroed = gaussian_filter(holed, 1.0, EmptyCells::ZeroThenRestore);
    EXPECT_TRUE(std::isnan(zeroed.at(7, 7)));
    EXPECT_LT(zeroed.at(7, 8), 1.0);
    EXPECT_NEAR(zeroed.at(0, 0), 1.0, 1e-12);

    EXPECT_EQ(gaussian_filter(holed, 0.0).count_empty(), 1u);
}

TEST(Percentiles, LinearBetweenSortedValuesIgnoringEmpty)
{
    struct Case {
        std::vector<double> values;
        double q, expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 50, 2.5},
        {{1, 2, 3, 4}, 0, 1},
        {{1, 2, 3, 4}, 100, 4},
        {{10, 0, 5}, 25, 2.5},
        {{3.0}, 98, 3.0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2, 1.18},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 98, 9.82},
    };
    for (const auto& c : cases) EXPECT_NEAR(percentile(c.values, c.q), c.expected, 1e-12) << c.q;
    EXPECT_TRUE(std::isnan(percentile({}, 50)));
    EXPECT_TRUE(std::isnan(percentile({1, NAN}, 50)));
    EXPECT_NEAR(nan_percentile({NAN, 1, 2, NAN, 3, 4}, 50), 2.5, 1e-12);
    EXPECT_TRUE(std::isnan(nan_percentile({NAN, NAN}, 50)));
}

TEST(LeastSquares, FitsOverdeterminedAndRejectsBadShapes)
{
    Eigen::MatrixXd a(4, 2);
    a << 1, 0, 1, 1, 1, 2, 1, 3;
    Eigen::VectorXd b(4);
    b << 1, 3, 5, 7;
    auto x = lstsq(a, b);
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)(0), 1.0, 1e-12);
    EXPECT_NEAR((*x)(1), 2.0, 1e-12);
    EXPECT_FALSE(lstsq(a, Eigen::VectorXd(3)));
}
