// The triangulation downstream code was tuned on, to the triangle: the
// Clough-Tocher sampling and the gradient sweeps depend on the order of the
// triangles, the order of their vertices and which diagonal each cocircular
// quadrilateral got. These layouts are the hard ones for that choice (exact
// cocircular points, ties in the sweep order, duplicates, noise-level
// circles); any change to what the sweep decides shows here as a different
// fingerprint, not only as a pixel or two off in a thumbnail.
#include "utils/numeric/delaunay.h"

#include "thumbnail_recipes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Layout {
    const char* name;
    std::vector<double> x, y;
    int triangles;
    uint64_t fingerprint;
};

std::vector<Layout> layouts()
{
    std::vector<Layout> all;
    {
        // Every integer point on circles of radii with many such points, the
        // centre eight times: exactly cocircular quadruples everywhere.
        Layout l{"integer rings", {}, {}, 644, 0x06953db522f8b323ull};
        for (int k = 0; k < 8; ++k) l.x.push_back(0), l.y.push_back(0);
        for (int r : {5, 10, 13, 15, 17, 20, 25, 26, 29, 30, 34, 35, 37, 39, 40, 41, 45, 50, 52, 53, 55, 58, 60, 61, 65})
            for (int px = -r; px <= r; ++px)
                for (int py = -r; py <= r; ++py)
                    if (px * px + py * py == r * r) l.x.push_back(px), l.y.push_back(py);
        all.push_back(l);
    }
    {
        // A 40 x 40 lattice in a shuffled order, every seventh point twice:
        // points at equal distances from the middle are swept by index.
        Layout l{"shuffled lattice", {}, {}, 3042, 0x1a614c4e13f3318full};
        std::vector<int> order(1600);
        for (int i = 0; i < 1600; ++i) order[i] = i;
        std::mt19937 rng(5);
        for (int i = 1599; i > 0; --i) std::swap(order[i], order[rng() % (i + 1)]);
        for (int k = 0; k < 1600; ++k) {
            l.x.push_back(order[k] % 40);
            l.y.push_back(order[k] / 40);
            if (k % 7 == 0) l.x.push_back(order[k] % 40), l.y.push_back(order[k] / 40);
        }
        all.push_back(l);
    }
    const thumbnail_recipes::Points polar = thumbnail_recipes::polar_tms_layout();
    all.push_back({"polar layout", polar.x, polar.y, 16640, 0x53224917ec7b82bcull});
    const thumbnail_recipes::Points grid = thumbnail_recipes::cartesian_grid();
    all.push_back({"grid at 0.1 mm", grid.x, grid.y, 22488, 0xbf344157eca1fb0cull});
    const thumbnail_recipes::Points disc = thumbnail_recipes::scattered_disc(3000);
    all.push_back({"scattered", disc.x, disc.y, 5947, 0x7636a8087641e930ull});
    {
        Layout l{"zigzag a nanometre high", {}, {}, 48, 0xc603a01063c75abdull};
        for (int i = 0; i < 50; ++i) l.x.push_back(i * 0.1), l.y.push_back((i % 2) * 1e-9);
        all.push_back(l);
    }
    return all;
}

// FNV-1a over the vertices kept, the triangles and the neighbours, in order.
uint64_t fingerprint(const numeric::Triangulation& tri)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](int v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    };
    for (int i : tri.source_index) mix(i);
    for (const auto& t : tri.triangles)
        for (int v : t) mix(v);
    for (const auto& t : tri.neighbors)
        for (int v : t) mix(v);
    return h;
}

}  // namespace

TEST(DelaunayOrder, DegenerateLayoutsKeepTheirTrianglesOrderAndDiagonals)
{
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        QString error;
        const auto tri = numeric::delaunay(l.x, l.y, &error);
        ASSERT_TRUE(tri) << error.toStdString();
        EXPECT_EQ(tri->triangle_count(), l.triangles);
        char actual[24];
        std::snprintf(actual, sizeof actual, "0x%016llx", static_cast<unsigned long long>(fingerprint(*tri)));
        char expected[24];
        std::snprintf(expected, sizeof expected, "0x%016llx", static_cast<unsigned long long>(l.fingerprint));
        EXPECT_STREQ(actual, expected);
    }
}
