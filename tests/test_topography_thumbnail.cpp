#include "topographes/improved_topography_generator.h"
#include "topographes/map_drawing.h"
#include "topographes/standard_pivot.h"
#include "topographes/tms4_pivot.h"
#include "utils/json_file.h"
#include "utils/parallel_rows.h"

#include "reader_fixtures.h"
#include "test_support.h"
#include "thumbnail_recipes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

using namespace improved_topography_generator;

namespace {

// Collects what the renderer prints.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::stringstream buffer_;
    std::streambuf* old_;
};

using Cloud = thumbnail_recipes::Points;

// rings x meridians out to radius, power from f; ring 0 at the centre.
template <typename F>
Cloud polar(int rings, int meridians, double radius, F f)
{
    Cloud c;
    for (int ring = 0; ring < rings; ++ring)
        for (int m = 0; m < meridians; ++m) {
            const double r = radius * ring / (rings - 1), a = 2 * M_PI * m / meridians;
            c.add(r * std::cos(a), r * std::sin(a), f(r * std::cos(a), r * std::sin(a)));
        }
    return c;
}

QRgb rgb(double r, double g, double b) { return to_rgb({r, g, b}); }

}  // namespace

// The table behind the band of each pixel and contour cell answers as a
// binary search does, on the dioptre scale, on evenly stepped levels and on
// uneven ones, at the levels themselves, their neighbouring doubles and in
// between.
TEST(LevelIndex, FindsWhatABinarySearchFinds)
{
    const auto& scale = DioptreScale::boundaries();
    const std::vector<std::vector<double>> level_sets = {
        std::vector<double>(scale.begin(), scale.end()),
        drawing::nice_levels(38.123, 47.9, 20),
        {-1e-9, 0.0, 1e-9, 5.0, 5.0 + 1e-12, 1e6},
        {2.0, 3.0},
    };
    std::mt19937 rng(3);
    for (const auto& levels : level_sets) {
        SCOPED_TRACE(levels.size());
        const drawing::LevelIndex index(levels);
        std::vector<double> values;
        for (double l : levels)
            for (double v : {l, std::nextafter(l, -INFINITY), std::nextafter(l, INFINITY)}) values.push_back(v);
        std::uniform_real_distribution<double> between(levels.front() - 1, levels.back() + 1);
        for (int i = 0; i < 20000; ++i) values.push_back(between(rng));
        values.push_back(std::nan(""));  // first level, as the search gives
        for (double v : values) {
            const auto expected = std::lower_bound(levels.begin(), levels.end(), v) - levels.begin();
            ASSERT_EQ(index(v), expected) << v;
        }
    }
}

TEST(DioptreScale, ColoursAndBandBoundaries)
{
    EXPECT_EQ(DioptreScale::colour(42.0), qRgb(51, 199, 51));
    EXPECT_EQ(DioptreScale::colour(46.5), qRgb(255, 199, 0));
    EXPECT_EQ(DioptreScale::colour(52.0), qRgb(255, 46, 0));

    const struct {
        double dioptres;
        int band;
    } cases[] = {
        {8.99, -1}, {9.0, 0}, {14.0, 0}, {14.01, 1}, {35.5, 4}, {35.51, 5}, {43.0, 9},
        {43.0001, 10}, {50.5, 14}, {50.51, 15}, {56.5, 15}, {101.5, 24}, {101.51, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(DioptreScale::band(c.dioptres), c.band) << c.dioptres;
    EXPECT_EQ(DioptreScale::colour(5.0), rgb(0.0, 0.0, 0.2));
    EXPECT_EQ(DioptreScale::colour(120.0), qRgb(255, 255, 255));
    EXPECT_EQ(DioptreScale::colour(100.0), rgb(1.0, 0.98, 1.0));

    // Steps: 5 D to 29, 6.5 to 35.5, 1.5 to 50.5, one 6 D band, then 5 D.
    const auto& b = DioptreScale::boundaries();
    EXPECT_EQ(b.front(), 9.0);
    EXPECT_EQ(b.back(), 101.5);
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        const double step = b[i + 1] - b[i];
        const double expected = b[i] < 29 ? 5.0 : b[i] < 35.5 ? 6.5 : b[i] < 50.5 ? 1.5 : b[i] < 56.5 ? 6.0 : 5.0;
        EXPECT_DOUBLE_EQ(step, expected) << b[i];
    }
}

TEST(TopographyThumbnail, WritesUniqueKeptPngsOfTheMapAlone)
{
    const Cloud flat = polar(20, 72, 5.0, [](double, double) { return 42.0; });
    CoutCapture out;
    const auto first = generate_improved_topography_thumbnail("OD", flat.x, flat.y, flat.z);
    const auto second = generate_improved_topography_thumbnail("OD", flat.x, flat.y, flat.z);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const QString& path : {*first, *second}) {
        EXPECT_TRUE(path.endsWith(".png"));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_NE(out.text().find("[Topography Generator] Image générée: " + path.toStdString()), std::string::npos);
    }
    QImage image(*first);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(image.dotsPerMeterX(), 3937);
    // The disc in the 42 D colour, white corners, no axes or labels.
    EXPECT_EQ(image.pixel(100, 100) & 0xFFFFFF, qRgb(51, 199, 51) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(30, 100) & 0xFFFFFF, qRgb(51, 199, 51) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(197, 197) & 0xFFFFFF, 0xFFFFFFu);
    QFile::remove(*first);
    QFile::remove(*second);

    ImprovedTopographyGenerator larger(QSize(320, 240), 100);
    const auto wide = larger.render(flat.x, flat.y, flat.z);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(320, 240));
}

TEST(TopographyThumbnail, TooFewPointsAndFiltering)
{
    const Cloud nine = polar(3, 3, 2.0, [](double, double) { return 44.0; });
    ASSERT_EQ(nine.x.size(), 9u);
    {
        CoutCapture out;
        EXPECT_FALSE(generate_improved_topography_thumbnail("OD", nine.x, nine.y, nine.z));
        EXPECT_NE(out.text().find("❌ Pas assez de points pour générer l'image"), std::string::npos);
    }
    {
        Cloud ten = nine;
        ten.add(7.0, 0.0, 44.0);  // beyond 6 mm
        CoutCapture out;
        EXPECT_FALSE(generate_improved_topography_thumbnail("OD", ten.x, ten.y, ten.z));
        EXPECT_NE(out.text().find("❌ Pas assez de points valides après filtrage"), std::string::npos);
    }

    // 100 points within 5 mm, plus 30.0 and 60.0 D at 5.2 mm (kept, so R is
    // 5.2) and points that must be left out (they would change R).
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    Cloud c;
    c.add(5.0, 0.0, 44.0);
    while (c.x.size() < 100) {
        const double px = 5 * u(rng), py = 5 * u(rng);
        if (std::hypot(px, py) <= 5.0) c.add(px, py, 43 + u(rng));
    }
    c.add(5.2, 0.0, 30.0);
    c.add(0.0, -5.2, 60.0);
    c.add(7.0, 0.0, 44.0);
    c.add(0.0, 5.5, 29.9);
    c.add(-5.5, 0.0, 60.1);
    c.add(NAN, 0.0, 44.0);
    c.add(0.0, -5.9, INFINITY);
    CoutCapture out;
    ImprovedTopographyGenerator generator;
    EXPECT_TRUE(generator.render(c.x, c.y, c.z));
    // 102 / (pi 5.2^2) = 1.2 per mm2: the sparse grid with linear interpolation.
    EXPECT_NE(out.text().find("[Topography Generator] Densité: 1.2 pts/mm², résolution: 150"), std::string::npos)
        << out.text();
}

// The shortcut through x^2 + y^2 keeps exactly the points std::hypot keeps,
// and finds the same farthest distance, also a few units of rounding either
// side of 6 mm, where the two disagree in the last bits.
TEST(TopographyThumbnail, SixMillimetreEdgeFollowsHypot)
{
    Cloud c;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    for (int k = -40; k <= 40; ++k) {
        const double r = 6.0 + k * 2e-16 * 6.0;
        for (int j = 0; j < 8; ++j) {
            const double a = angle(rng);
            c.add(r * std::cos(a), r * std::sin(a), 44.0);
        }
    }
    for (double r : {std::nextafter(6.0, 0.0), 6.0, std::nextafter(6.0, 7.0), 6.0 * (1 - 2e-9), 6.0 * (1 + 2e-9)})
        for (double a : {0.0, M_PI / 2, M_PI, 0.6435011087932844})
            c.add(r * std::cos(a), r * std::sin(a), 44.0);
    // x^2 + y^2 rounds to just above 36 where hypot gives 6: kept.
    c.add(-3.0398734525530928, -5.1729265790713619, 44.0);
    c.add(0.0055949538061547894, -5.9999973913737588, 44.0);
    c.add(3.6, 4.8, 44.0);
    c.add(-4.8, -3.6, 44.0);
    c.add(1e200, 0.0, 44.0);
    c.add(1e-300, -1e-300, 44.0);
    c.add(5.0, 1.0, NAN);

    // Within 6 mm alone, the farthest point sets the radius: here the one
    // with the smaller x^2 + y^2 is the farther by hypot.
    Cloud inner = polar(6, 3, 4.0, [](double, double) { return 44.0; });
    inner.add(4.5948909935706652, -3.0227432502948677, 44.0);
    inner.add(-1.3197732755915716, -5.3393069307761554, 44.0);
    for (const Cloud* cloud : {&c, &inner}) {
        Cloud expected;
        double radius = 0;
        for (size_t i = 0; i < cloud->x.size(); ++i) {
            const double r = std::hypot(cloud->x[i], cloud->y[i]);
            if (!std::isfinite(cloud->z[i]) || !(r <= 6.0)) continue;
            expected.add(cloud->x[i], cloud->y[i], cloud->z[i]);
            radius = std::max(radius, r);
        }
        const KeptPoints kept = keep_points(cloud->x, cloud->y, cloud->z);
        EXPECT_EQ(kept.x, expected.x);
        EXPECT_EQ(kept.y, expected.y);
        EXPECT_EQ(kept.radius, radius);
        EXPECT_GT(expected.x.size(), 10u);
    }
}

TEST(TopographyThumbnail, GridFollowsDensityAndGapsAreFilled)
{
    const struct {
        int rings, meridians;
        double radius;
        const char* expected;
    } cases[] = {
        {20, 360, 5.5, "Densité: 75.8 pts/mm², résolution: 250"},  // 7200 points
        {11, 100, 5.0, "Densité: 14.0 pts/mm², résolution: 150"},
        {21, 100, 4.0, "Densité: 41.8 pts/mm², résolution: 200"},
    };
    for (const auto& c : cases) {
        const Cloud cloud = polar(c.rings, c.meridians, c.radius, [](double x, double) { return 43 + 0.2 * x; });
        CoutCapture out;
        ImprovedTopographyGenerator generator;
        EXPECT_TRUE(generator.render(cloud.x, cloud.y, cloud.z));
        EXPECT_NE(out.text().find(c.expected), std::string::npos) << out.text();
        // A full disc leaves about 21 % of the square empty: filled silently.
        EXPECT_EQ(out.text().find("de NaN détectés"), std::string::npos);
    }

    // One half of the cornea: the other half of the disc takes the nearest
    // powers, and the view (centred on the data) reaches 0.7 R left of the centre.
    Cloud half;
    const Cloud full = polar(30, 180, 5.0, [](double, double y) { return y > 0 ? 42.0 : 46.5; });
    for (size_t i = 0; i < full.x.size(); ++i)
        if (full.x[i] >= -1e-12) half.add(full.x[i], full.y[i], full.z[i]);
    CoutCapture out;
    ImprovedTopographyGenerator generator;
    const auto image = generator.render(half.x, half.y, half.z);
    ASSERT_TRUE(image);
    EXPECT_NE(out.text().find("de NaN détectés, comblement avec 'nearest'"), std::string::npos) << out.text();
    // Left edge of the picture is x = -0.7 R: inside the disc, filled.
    EXPECT_EQ(image->pixel(1, 60) & 0xFFFFFF, qRgb(51, 199, 51) & 0xFFFFFF);
    EXPECT_EQ(image->pixel(1, 140) & 0xFFFFFF, qRgb(255, 199, 0) & 0xFFFFFF);
}

TEST(TopographyThumbnail, FromPivotWithCartesianOrPolarPoints)
{
    using standard_pivot::PivotDevice;
    const Cloud cloud = polar(20, 90, 5.0, [](double x, double y) { return 43 + 0.3 * x - 0.2 * y; });
    auto points = standard_pivot::polar_points(cloud.x, cloud.y, cloud.z, standard_pivot::ThetaRange::Positive);
    auto pivot = standard_pivot::make_pivot(PivotDevice::Phoenix, "Test", "OS",
                                            standard_pivot::PivotKeratometry::fallback(0), points);
    const QString with_xy = test_support::test_workdir() + "/with_xy.json";
    ASSERT_TRUE(standard_pivot::write_pivot(with_xy, pivot));
    auto json = pivot.to_json();
    for (auto& p : json["points"]) {
        p.erase("x");
        p.erase("y");
    }
    const QString polar_only = test_support::test_workdir() + "/polar_only.json";
    ASSERT_TRUE(json_file::write_json(polar_only, json));

    CoutCapture out;
    ImprovedTopographyGenerator generator;
    const auto a = generator.generate_from_pivot(with_xy);
    const QString target = test_support::test_workdir() + "/thumbs/od.png";
    const auto b = generator.generate_from_pivot(polar_only, target);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b, target);
    EXPECT_EQ(QImage(*a), QImage(*b));

    // Nothing to draw: messages, no file.
    json["points"] = json_file::Json::array();
    const QString empty = test_support::test_workdir() + "/empty.json";
    ASSERT_TRUE(json_file::write_json(empty, json));
    EXPECT_FALSE(generator.generate_from_pivot(empty));
    EXPECT_NE(out.text().find("❌ Aucun point dans le pivot " + empty.toStdString()), std::string::npos);
    json["points"] = json_file::Json::array({json_file::Json{{"radius", 1.0}, {"curvature", 44.0}}});
    ASSERT_TRUE(json_file::write_json(empty, json));
    EXPECT_FALSE(generator.generate_from_pivot(empty));
    EXPECT_NE(out.text().find("❌ Pas assez de coordonnées valides"), std::string::npos);
    EXPECT_FALSE(generator.generate_from_pivot(test_support::test_workdir() + "/missing.json"));
    EXPECT_NE(out.text().find("❌ Erreur génération depuis pivot: "), std::string::npos);
    QFile::remove(*a);
}

TEST(TopographyThumbnail, ClassicDrawingAndDegenerateSets)
{
    const Cloud cloud = polar(20, 90, 5.0, [](double x, double y) { return 43 + 0.3 * x - 0.2 * y; });
    ImprovedTopographyGenerator generator;
    CoutCapture out;
    for (const char* method : {"cubic", "linear", "nearest"}) {
        const auto image = generator.render(cloud.x, cloud.y, cloud.z, method);
        ASSERT_TRUE(image) << method;
        EXPECT_NE(image->pixel(100, 100) & 0xFFFFFF, 0xFFFFFFu) << method;
    }
    // Collinear points: the interpolation fails and the map falls back to nearest.
    Cloud line;
    for (int i = 0; i < 20; ++i) line.add(-4.0 + 0.4 * i, 0.0, 44.0);
    const auto fallback = generator.render(line.x, line.y, line.z);
    EXPECT_TRUE(fallback);
    EXPECT_NE(out.text().find("⚠️ Erreur interpolation linear, fallback vers nearest: "), std::string::npos)
        << out.text();
    EXPECT_FALSE(generator.render(line.x, line.y, line.z, "linear"));
    EXPECT_NE(out.text().find("❌ Erreur interpolation linear: "), std::string::npos);

    // Every point at the centre: no map, no crash.
    Cloud centre;
    for (int i = 0; i < 12; ++i) centre.add(0.0, 0.0, 44.0);
    EXPECT_FALSE(generator.render(centre.x, centre.y, centre.z));
}

namespace {

// How far a picture is from a reference: pixels with any channel off, and
// the largest channel difference (-1 when the sizes differ).
struct PictureDifference {
    qint64 off = 0, pixels = 0;
    int largest = -1;
};

PictureDifference difference(const QImage& picture, const QImage& reference)
{
    PictureDifference d;
    if (picture.isNull() || picture.size() != reference.size()) return d;
    const QImage a = picture.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    d.largest = 0;
    d.pixels = static_cast<qint64>(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int channel = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                          std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            d.off += channel > 0;
            d.largest = std::max(d.largest, channel);
        }
    }
    return d;
}

// The same map as the reference: at most one pixel in 10,000 off, and
// those by at most 2 levels (rounding at a band edge or in a line's
// antialiasing, nothing a reader could see).
void expect_same_map(const QImage& picture, const QString& reference_file)
{
    const QImage reference(QStringLiteral(VYRN_TEST_DATA_DIR "/thumbnails/") + reference_file);
    ASSERT_FALSE(reference.isNull()) << reference_file.toStdString();
    const PictureDifference d = difference(picture, reference);
    ASSERT_GE(d.largest, 0) << "size differs";
    EXPECT_LE(d.largest, 2);
    EXPECT_LE(d.off * 10000, d.pixels) << d.off << " pixels off";
}

struct Recipe {
    const char* reference;
    thumbnail_recipes::Points points;
};

std::vector<Recipe> timed_recipes()
{
    return {
        {"polar_tms_layout.png", thumbnail_recipes::polar_tms_layout()},
        {"cartesian_grid.png", thumbnail_recipes::cartesian_grid()},
        {"scattered_disc.png", thumbnail_recipes::scattered_disc()},
    };
}

// Row splits for the duration of a test.
class PartsLimit {
public:
    explicit PartsLimit(int parts) { parallel_rows::set_max_parts(parts); }
    ~PartsLimit() { parallel_rows::set_max_parts(0); }
};

}  // namespace

// The maps drawn from the timed recipes look as they did when the
// references under tests/data/thumbnails were drawn.
TEST(TopographyThumbnail, RecipesMatchTheirReferencePictures)
{
    CoutCapture quiet;
    ImprovedTopographyGenerator generator;
    for (const Recipe& c : timed_recipes()) {
        SCOPED_TRACE(c.reference);
        const auto path = generator.generate_from_coordinates(c.points.x, c.points.y, c.points.z);
        ASSERT_TRUE(path);
        const QImage picture(*path);
        QFile::remove(*path);
        expect_same_map(picture, c.reference);
    }

    // The TMS-4 reader's own map of the test export's right eye.
    QTemporaryDir dir;
    reader_fixtures::write_tms4_export(dir.path());
    const auto rad = tms4_pivot::read_tms4_matrix(dir.filePath("RAD_1_EXAM0001.dat"));
    const auto roc = tms4_pivot::read_tms4_matrix(dir.filePath("ROC_1_EXAM0001.dat"));
    const auto points = tms4_pivot::tms4_points_from_matrices(rad, roc);
    const auto path = tms4_pivot::generate_topography_thumbnail("OD", points.angles, points.rays, points.vals);
    ASSERT_TRUE(path);
    const QImage picture(*path);
    QFile::remove(*path);
    expect_same_map(picture, QStringLiteral("tms4_export.png"));
}

// Rows are split over threads; the picture must not depend on how.
TEST(TopographyThumbnail, SameMapWhateverTheThreadCount)
{
    CoutCapture quiet;
    ImprovedTopographyGenerator generator;
    const Cloud sparse = polar(11, 100, 5.0, [](double x, double y) { return 43 + 0.3 * x - 0.2 * y; });
    std::vector<Recipe> recipes = timed_recipes();
    recipes.push_back({"sparse, linear", sparse});
    for (const Recipe& c : recipes) {
        SCOPED_TRACE(c.reference);
        std::optional<QImage> one, four;
        {
            PartsLimit limit(1);
            one = generator.render(c.points.x, c.points.y, c.points.z);
        }
        {
            PartsLimit limit(4);
            four = generator.render(c.points.x, c.points.y, c.points.z);
        }
        ASSERT_TRUE(one && four);
        EXPECT_TRUE(*one == *four);
    }
}
