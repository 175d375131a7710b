// Fluorescein map on a measured cornea: reading the pivot's points (kind,
// bounds, count), the corneal grid, the lens zones and sagitta, the gap
// profile and the picture file.
#include "utils/fluo_from_pivot.h"
#include "utils/json_file.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace fluo_from_pivot;

namespace {

// n points on a spiral inside 5.5 mm, all with the same value, then the extras.
json_file::Json pivot_points(int n, double value, const char* key, const std::vector<double>& extras = {})
{
    json_file::Json points = json_file::Json::array();
    auto add = [&](int i, double v) {
        const double r = 5.5 * std::sqrt((i + 0.5) / (n + extras.size())), a = i * 2.399963;
        points.push_back({{"x", r * std::cos(a)}, {"y", r * std::sin(a)}, {key, v}});
    };
    for (size_t k = 0; k < extras.size(); ++k) add(static_cast<int>(k), extras[k]);
    for (int i = 0; i < n; ++i) add(static_cast<int>(extras.size()) + i, value);
    return points;
}

QString write_pivot(const QTemporaryDir& dir, const json_file::Json& points, const QString& name = "pivot.json")
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(json_file::write_json(path, json_file::Json{{"points", points}}));
    return path;
}

// What the read makes of 99 ordinary points and one boundary value:
// nothing when the boundary point was dropped.
std::optional<CorneaGrid> read_with(double ordinary, double boundary, const char* key)
{
    QTemporaryDir dir;
    const QString path = write_pivot(dir, pivot_points(99, ordinary, key, {boundary}));
    try {
        return extract_cornea_elevation_grid(path, 40);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Pas assez de points valides : 99");
        return std::nullopt;
    }
}

}  // namespace

TEST(FluoFromPivot, KindAndBoundsOfThePointValues)
{
    const struct {
        double ordinary, boundary;
        const char* key;
        bool kept;
    } cases[] = {
        // Mean of the first values above 10: curvatures in dioptres.
        {43.0, 20.0, "z", true},   {43.0, 80.0, "z", true},  {43.0, 19.9, "z", false},
        {43.0, 80.1, "z", false},
        // Otherwise heights in mm.
        {0.01, -1.0, "elevation", false}, {0.01, -0.99, "elevation", true}, {0.01, 5.0, "elevation", true},
        {0.01, 5.01, "elevation", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_with(c.ordinary, c.boundary, c.key).has_value(), c.kept) << c.ordinary << " " << c.boundary;
}

TEST(FluoFromPivot, UnusableFilesFail)
{
    QTemporaryDir dir;
    const QString empty = write_pivot(dir, json_file::Json::array(), "empty.json");
    try {
        extract_cornea_elevation_grid(empty);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Pivot vide : " + empty);
    }
    json_file::Json no_values = json_file::Json::array();
    for (int i = 0; i < 300; ++i) no_values.push_back({{"x", i * 0.01}, {"y", 0.0}, {"curvature", 43.0}});
    try {
        extract_cornea_elevation_grid(write_pivot(dir, no_values, "novalue.json"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Aucune valeur z/elevation dans le pivot");
    }
    QFile text(dir.filePath("text.json"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("{ not json");
    text.close();
    EXPECT_THROW(extract_cornea_elevation_grid(text.fileName()), std::runtime_error);
    EXPECT_THROW(extract_cornea_elevation_grid(dir.filePath("missing.json")), std::runtime_error);
}

TEST(FluoFromPivot, GridCoversTheDiscOnly)
{
    QTemporaryDir dir;
    // Polar points (radius, theta) of a 43 D sphere out to 7 mm: those beyond
    // 6.6 mm are left out, grid nodes beyond 6 mm have no value.
    json_file::Json points = json_file::Json::array();
    for (int ring = 1; ring <= 28; ++ring)
        for (int m = 0; m < 48; ++m)
            points.push_back({{"radius", 0.25 * ring}, {"theta", 2 * M_PI * m / 48}, {"z", ring > 26 ? 79.0 : 43.0}});
    const CorneaGrid g = extract_cornea_elevation_grid(write_pivot(dir, points), 61);
    ASSERT_EQ(g.height.rows, 61);
    ASSERT_EQ(g.height.cols, 61);
    EXPECT_DOUBLE_EQ(g.x.at(0, 0), -6.0);
    EXPECT_DOUBLE_EQ(g.y.at(60, 0), 6.0);
    EXPECT_TRUE(std::isnan(g.height.at(0, 0)));
    EXPECT_FALSE(std::isnan(g.height.at(30, 60)));  // (6, 0): on the edge
    EXPECT_NEAR(g.height.at(30, 30), 0.0, 1e-3);
    // At 6 mm the height is the 43 D sagitta, not the 79 D of the far points.
    EXPECT_NEAR(g.height.at(30, 60), 36 * 43.0 / 675, 0.02);
}

TEST(FluoFromPivot, LensZonesAndSagitta)
{
    const PivotLensParams lens = _build_lens_params_from_vyr(43.0, 5.0, 10.6);
    ASSERT_EQ(lens.zones.size(), 5u);
    const double ends[] = {5.0, 6.4, 8.1, 9.8, 10.6};
    const double tlt[] = {8, 0, 15, 0, 90};
    const double r0 = 337.5 / 43.0;
    const double radii[] = {r0, r0 - 0.8, r0 + 0.5, r0 + 0.2, r0 + 3.0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(lens.zones[i].diameter_end, ends[i], 1e-9);
        EXPECT_EQ(lens.zones[i].tlt_um, tlt[i]);
        EXPECT_NEAR(lens.zones[i].radius, radii[i], 1e-12);
    }
    EXPECT_EQ(lens.zones[1].name, "R1");
    EXPECT_THROW(_build_lens_params_from_vyr(0.0, 5.0, 10.6), std::domain_error);

    EXPECT_NEAR(_h_sag_conic(2.0, 8.0, 1.0), 8.0 - std::sqrt(60.0), 1e-12);
    EXPECT_EQ(_h_sag_conic(2.0, 0.0, 1.0), 0.0);
    EXPECT_EQ(_h_sag_conic(9.0, 8.0, 1.0), 0.0);
    numeric::Grid r(1, 2, 9.0);
    r.values[0] = 2.0;
    const numeric::Grid sag = _h_sag_conic_vec(r, 8.0, 1.0);
    EXPECT_NEAR(sag.values[0], 8.0 - std::sqrt(60.0), 1e-12);
    EXPECT_NEAR(sag.values[1], 81.0 / 8.0, 1e-12);

    // Continuous across every zone boundary.
    numeric::Grid x(1, 5), y(1, 5, 0.0);
    for (int i = 0; i < 4; ++i) {
        const double b = ends[i] / 2;
        x.values = {b - 1e-7, b + 1e-7, 0, 0, 0};
        const numeric::Grid s = compute_lens_sag_2d(x, y, lens);
        EXPECT_NEAR(s.values[0], s.values[1], 1e-6) << b;
    }
    EXPECT_EQ(compute_lens_sag_2d(x, y, PivotLensParams{}).values, std::vector<double>(5, 0.0));
}

TEST(FluoFromPivot, SymmetricCorneaGivesTheRadialTarget)
{
    const int n = 201;
    const std::vector<double> axis = numeric::linspace(-6.0, 6.0, n);
    CorneaGrid c{numeric::Grid(n, n), numeric::Grid(n, n), numeric::Grid(n, n)};
    for (int row = 0; row < n; ++row)
        for (int col = 0; col < n; ++col) {
            const double r2 = axis[col] * axis[col] + axis[row] * axis[row];
            c.x.at(row, col) = axis[col];
            c.y.at(row, col) = axis[row];
            c.height.at(row, col) = std::sqrt(r2) > 6.0 ? numeric::nan_value() : -r2 * 43.0 / 675.0;
        }
    const numeric::Grid gap = fluo_gap_from_cornea(c, 5.0, 10.6, 6.0, 8.0, 0.0);
    const int centre = n / 2;
    // Targets 8 up to the optical zone's edge, then 0, 15, 0 and 90 at the
    // zone boundaries (2.5, 3.2, 4.05, 4.9 and 5.3 mm), linear between.
    const std::vector<double> radii = {0.0, 2.5, 3.2, 4.05, 4.9, 5.3};
    const std::vector<double> targets = {8, 8, 0, 15, 0, 90};
    auto target = [&](double r) {
        for (size_t i = 1; i < radii.size(); ++i)
            if (r <= radii[i]) return targets[i - 1] + (r - radii[i - 1]) / (radii[i] - radii[i - 1]) * (targets[i] - targets[i - 1]);
        return 90.0;
    };
    // The asymmetry of a round cornea is only the binning into 60 rings.
    for (int col = centre; col < n; col += 3) {
        const double r = axis[col];
        if (r > 5.3) {
            EXPECT_TRUE(std::isnan(gap.at(centre, col))) << r;  // beyond the lens
            continue;
        }
        EXPECT_NEAR(gap.at(centre, col), target(r), 4.0) << r;
    }
    auto at = [&](double x_mm) { return gap.at(centre, static_cast<int>(std::lround((x_mm + 6.0) / 0.06))); };
    EXPECT_TRUE(std::isnan(at(5.4)));  // beyond the lens

    // A raised patch off the centre stands far above its ring: clamped to 200.
    for (int row = 95; row <= 105; ++row)
        for (int col = 140; col <= 150; ++col) c.height.at(row, col) += 0.5;
    const numeric::Grid bumped = fluo_gap_from_cornea(c, 5.0, 10.6, 6.0, 8.0, 0.0);
    EXPECT_EQ(bumped.at(100, 145), 200.0);
}

TEST(FluoFromPivot, PictureFiles)
{
    QTemporaryDir dir;
    json_file::Json points = json_file::Json::array();
    for (int ring = 1; ring <= 24; ++ring)
        for (int m = 0; m < 64; ++m) {
            const double a = 2 * M_PI * m / 64;
            points.push_back({{"radius", 0.25 * ring}, {"theta", a}, {"z", 43.0 + 1.5 * std::cos(2 * a)}});
        }
    const QString pivot = write_pivot(dir, points);
    const QString first = generate_fluo_from_pivot(pivot, 43.0);
    const QString second = generate_fluo_from_pivot(pivot, 41.0, 5.0, 11.0, 1.5);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.endsWith(".png"));
    const QImage a(first), b(second);
    ASSERT_FALSE(a.isNull());
    // S and T do not change the picture.
    EXPECT_EQ(a.convertToFormat(QImage::Format_RGB32), b.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(a.pixel(2, 2), qRgb(0, 0, 0));
    QFile::remove(first);
    QFile::remove(second);

    const QString named = generate_fluo_from_pivot(pivot, 43.0, 5.0, 11.0, std::nullopt, dir.filePath("named.png"));
    EXPECT_EQ(named, dir.filePath("named.png"));
    EXPECT_TRUE(QFileInfo(named).size() > 0);
}
