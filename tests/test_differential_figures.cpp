// Differential figures and report: every figure's file, size and name, the
// dispatch of both analysis forms, which failures are swallowed and which
// reach the caller, the figure font, and the PDF/text report.

#include "reader_fixtures_mk.h"
#include "test_support.h"
#include "topographes/differential_figures.h"
#include "utils/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using namespace differential_topography_core;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Fixed stamp handed to each drawing call, so the tests can spell out complete file names instead
// of searching the folder.
const QString kTs = QStringLiteral("20260101_120000");

using test_support::fresh_dir;

// Lists the keys in iteration order, so a comparison checks order as well as presence. The
// expected lists below are not alphabetical and can only match if Json keeps insertion order.
std::vector<std::string> keys_of(const Json& map)
{
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Builds a pivot's point list ring by ring, from the centre out to max_r. It needs at least two
// rings, because the radius step divides by rings - 1. With 3.6, 10 and 24 the rings lie 0.4 mm
// apart and the list holds 1 + 9 * 24 = 217 points.
Json polar_points(double max_r, int rings, int meridians, const std::function<double(double, double)>& curvature)
{
    Json points = Json::array();
    for (int i = 0; i < rings; ++i) {
        const double r = max_r * i / (rings - 1);
        // At radius 0 all meridians meet, so the centre ring gives a single point rather than 24
        // copies of the same place.
        for (int j = 0; j < (i == 0 ? 1 : meridians); ++j) {
            const double t = 2 * kPi * j / meridians;
            points.push_back({{"radius", r}, {"theta", t}, {"curvature", curvature(r, t)}, {"elevation", 0.01 * r}});
        }
    }
    return points;
}

// Wraps points in the header, points and metadata blocks of a pivot. Keratometry defaults to an
// empty object, not to a missing key. The metadata eye stays "OD" even where a test passes "OS" to
// the drawer; the expected file names follow the argument.
Json pivot_with(const Json& points, const Json& keratometry = Json::object())
{
    return {{"header", {{"patient", {{"name", "Test"}}}, {"keratometry", keratometry}}},
            {"points", points},
            {"metadata", {{"eye", "OD"}}}};
}

// Curvature depends on the radius alone, from 43.0 D at the centre to 43.36 D at 3.6 mm. There is
// no keratometry here, which the follow-up-only test without baseline keratometry mirrors with its
// own empty pivot.
Json baseline_pivot() { return pivot_with(polar_points(3.6, 10, 24, [](double r, double) { return 43 + 0.1 * r; })); }
// The cosine term makes the change uneven around the eye. Against the baseline it is -0.2 + 0.02 *
// r + 0.2 * cos(t): 0 at the centre, and at 3.6 mm from +0.072 D at angle 0 to -0.328 D on the
// opposite side. Unlike the baseline, this pivot carries keratometry.
Json followup_pivot()
{
    return pivot_with(polar_points(3.6, 10, 24, [](double r, double t) { return 42.8 + 0.12 * r + 0.2 * std::cos(t); }),
                      {{"k_flat", 42.0}, {"k_steep", 43.5}, {"axe_flat", 0}, {"axe_steep", 90}});
}

QSize png_size(const QString& path)
{
    const QImage image(path);
    // A fatal ASSERT cannot be used in a function that returns a value. A null image goes on with
    // size 0 x 0, which then also fails the lower bounds in expect_cropped_from.
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image.size();
}

// Cropped from a canvas of inches x 150 dpi: never larger, and most of it kept.
void expect_cropped_from(const QString& path, double width_in, double height_in)
{
    const QSize s = png_size(path);
    EXPECT_LE(s.width(), width_in * 150) << path.toStdString();
    EXPECT_LE(s.height(), height_in * 150) << path.toStdString();
    // The lower bound catches a figure cropped down to a fragment. For a 10 x 10 inch canvas each
    // side must be over 900 px and at most 1500 px; for 18 x 6 inches the width must be over 1620
    // px and the height over 540 px.
    EXPECT_GT(s.width(), width_in * 150 * 0.6) << path.toStdString();
    EXPECT_GT(s.height(), height_in * 150 * 0.6) << path.toStdString();
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// visualizer, bound to the folder set in SetUp. That matters for the failure test, which replaces
// this folder with a file.
class DifferentialFigures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The font is chosen before anything is drawn, since the figures carry text.
        setup_figure_font();
        dir = fresh_dir("images");
        visualizer = std::make_unique<PaintedDifferentialVisualizer>(dir);
    }
    // Only joins the folder and the name. It does not check that the file exists; the size checks
    // do that by loading the image.
    QString in_dir(const QString& name) const { return QDir(dir).filePath(name); }

    QString dir;
    std::unique_ptr<PaintedDifferentialVisualizer> visualizer;
};

// Both pivots have points, so the standard form of the analysis runs. The patient name "A/B" holds
// a path separator on purpose: it must appear as "A_B" in the file names, or the figures would
// point into a subfolder.
TEST_F(DifferentialFigures, StandardAnalysisDrawsFourFiguresInOrder)
{
    const Json baseline = baseline_pivot(), followup = followup_pivot();
    const Json diff = DifferentialCalculator().calculate_differential(baseline, followup);
    const Json images =
        visualizer->generate_differential_visualization(baseline, followup, diff, "A/B", "OD", kTs);
    EXPECT_EQ(keys_of(images),
              (std::vector<std::string>{"differential_map", "comparison", "elevation_diff", "statistics"}));
    const struct {
        const char* key;
        QString file;
        double w, h;
    } cases[] = {{"differential_map", "differential_A_B_OD_" + kTs + ".png", 10, 10},
                 {"comparison", "comparison_A_B_OD_" + kTs + ".png", 18, 6},
                 {"elevation_diff", "elevation_diff_A_B_OD_" + kTs + ".png", 10, 10},
                 {"statistics", "statistics_A_B_OD_" + kTs + ".png", 12, 10}};
    for (const auto& c : cases) {
        // The returned path is compared first, then the file at the expected place is loaded, so a
        // right name without a written image still fails.
        EXPECT_EQ(QString::fromStdString(images[c.key].get<std::string>()), in_dir(c.file)) << c.key;
        expect_cropped_from(in_dir(c.file), c.w, c.h);
    }
}

// A baseline without points switches to the follow-up-only form, which has its own keys and puts
// patient and eye at the front of the file name. The follow-up has keratometry but the baseline
// has none, so there is nothing to compare.
TEST_F(DifferentialFigures, FollowupOnlyWithoutBaselineKeratometryDrawsOnlyTheMap)
{
    const Json diff = DifferentialCalculator().calculate_differential(pivot_with(Json::array()), followup_pivot());
    const Json images =
        visualizer->generate_differential_visualization(pivot_with(Json::array()), followup_pivot(), diff, "P", "OS", kTs);
    EXPECT_EQ(keys_of(images),
              (std::vector<std::string>{"followup_topography", "keratometry_changes", "elevation_diff", "statistics"}));
    const QString map = in_dir("P_OS_followup_analysis_" + kTs + ".png");
    EXPECT_EQ(images["followup_topography"], map.toStdString());
    expect_cropped_from(map, 10, 8);
    // All four keys are present even when a figure was not drawn. Callers must test for the empty
    // text rather than for a missing key.
    for (const char* key : {"keratometry_changes", "elevation_diff", "statistics"}) EXPECT_EQ(images[key], "") << key;
}

// With keratometry on both sides there are changes to show: k_flat stays at 42.0 and k_steep goes
// from 44.0 to 43.5, a change of -0.5 D. The statistics sheet is then drawn although there are no
// differential points, unlike in the test above.
TEST_F(DifferentialFigures, FollowupOnlyWithBothBlocksDrawsKeratometryAndVirtualStatistics)
{
    const Json baseline = pivot_with(Json::array(), {{"k_flat", 42.0}, {"k_steep", 44.0}, {"axe_flat", 0}, {"axe_steep", 90}});
    const Json diff = DifferentialCalculator().calculate_differential(baseline, followup_pivot());
    const Json images = visualizer->generate_differential_visualization(baseline, followup_pivot(), diff, "P", "OD", kTs);
    const QString kera = in_dir("P_OD_keratometry_comparison_" + kTs + ".png");
    EXPECT_EQ(images["keratometry_changes"], kera.toStdString());
    expect_cropped_from(kera, 14, 6);
    EXPECT_EQ(images["elevation_diff"], "");  // no differential points
    const QString stats = in_dir("statistics_P_OD_" + kTs + ".png");
    EXPECT_EQ(images["statistics"], stats.toStdString());
    expect_cropped_from(stats, 12, 10);
}

TEST_F(DifferentialFigures, KeratometryComparisonWithEmptyChangesStillDrawn)
{
    // The header is written by hand to separate the two conditions: the changes block is empty and
    // one value is the text "43.5", yet both keratometry blocks hold something, which is enough
    // for a figure.
    Json diff = {{"header",
                  {{"analysis_type", "followup_only"},
                   {"baseline_keratometry", {{"k_steep", 44.0}}},
                   {"followup_keratometry", {{"k_steep", "43.5"}}},
                   {"keratometry_changes", Json::object()}}},
                 {"topography_data", Json::array()}};
    EXPECT_FALSE(visualizer->_generate_keratometry_comparison(diff, "P", "OD", kTs).isEmpty());
    // Emptying just one of the two blocks is enough to get no figure.
    diff["header"]["followup_keratometry"] = Json::object();
    EXPECT_EQ(visualizer->_generate_keratometry_comparison(diff, "P", "OD", kTs), QString());
}

TEST_F(DifferentialFigures, EmptyInputsGiveEmptyPaths)
{
    const Json no_points = {{"points", Json::array()}, {"statistics", Json::object()}};
    // In Qt a null QString equals an empty one, so these checks accept either; they settle that no
    // path is returned and that nothing is thrown.
    EXPECT_EQ(visualizer->_generate_differential_map(no_points, "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->_generate_elevation_differential(no_points, "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->_generate_statistics_plot(no_points, "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->generate_single_topography_image(pivot_with(Json::array()), "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->generate_baseline_image(pivot_with(Json::array()), "P", "OD", kTs), QString());
    // Entries that are neither x/y nor radius/theta maps nor triples are skipped.
    const Json unusable = {{"header", {{"analysis_type", "followup_only"}}},
                           {"topography_data", Json::array({Json{{"curvature", 43}}, Json::array({1, 2}), "x"})}};
    EXPECT_EQ(visualizer->_generate_followup_only_visualization(Json::object(), unusable, "P", "OD", kTs), QString());
}

TEST_F(DifferentialFigures, FollowupMapFallsBackWhenCubicCannotTriangulate)
{
    // Collinear points: no triangulation, so the nearest values are drawn.
    Json entries = Json::array();
    // Twelve triples on the line y = x, from 0 to 3.3 mm, with values from 42.0 to 43.1. No three
    // of them span a triangle. The follow-up map still returns its path, while the differential
    // map throws on such points in the failure test below.
    for (int i = 0; i < 12; ++i) entries.push_back(Json::array({i * 0.3, i * 0.3, 42.0 + i * 0.1}));
    const Json diff = {{"header", {{"analysis_type", "followup_only"}}}, {"topography_data", entries}};
    const QString path = visualizer->_generate_followup_only_visualization(Json::object(), diff, "P", "OD", kTs);
    EXPECT_EQ(path, in_dir("P_OD_followup_analysis_" + kTs + ".png"));
}

TEST_F(DifferentialFigures, FailuresReachTheCallerOnlyFromTheNonCatchingFigures)
{
    const Json baseline = baseline_pivot(), followup = followup_pivot();
    const Json diff = DifferentialCalculator().calculate_differential(baseline, followup);
    // Both analyses are computed while the folder is still in place, so what follows can only fail
    // in drawing or saving. This one has keratometry on both sides and reaches the keratometry
    // figure's saving step instead of returning early for want of data.
    const Json kera_diff = DifferentialCalculator().calculate_differential(
        pivot_with(Json::array(), {{"k_flat", 42.0}, {"k_steep", 44.0}}), followup);
    // A file took the folder's place under the drawer: nothing can be written.
    QDir(dir).removeRecursively();
    {
        // The inner scope closes the file before the drawers run. A plain file now bears the
        // folder's name, so no path below it can be created or opened.
        QFile blocker(dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // These five calls let the failure through to the caller. The three after them catch it and
    // return the empty text. The same baseline pivot goes to both generate_single_topography_image
    // and generate_baseline_image, so their different outcome comes from the method and not from
    // the data.
    EXPECT_THROW(visualizer->_generate_differential_map(diff, "P", "OD", kTs), std::exception);
    EXPECT_THROW(visualizer->_generate_elevation_differential(diff, "P", "OD", kTs), std::exception);
    EXPECT_THROW(visualizer->_generate_statistics_plot(diff, "P", "OD", kTs), std::exception);
    EXPECT_THROW(visualizer->_generate_comparison_view(baseline, followup, "P", "OD", kTs), std::exception);
    EXPECT_THROW(visualizer->generate_single_topography_image(baseline, "P", "OD", kTs), std::exception);
    EXPECT_EQ(visualizer->_generate_followup_only_visualization(followup, kera_diff, "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->_generate_keratometry_comparison(kera_diff, "P", "OD", kTs), QString());
    EXPECT_EQ(visualizer->generate_baseline_image(baseline, "P", "OD", kTs), QString());
    // The file must still be there: no drawer may clear it away to make room for its folder.
    EXPECT_TRUE(QFileInfo(dir).isFile());

    // Differential points on one line cannot be interpolated: the map fails.
    QFile::remove(dir);
    // The folder is restored first, so that the next exception can only come from the points and
    // not from saving.
    QDir().mkpath(dir);
    Json line = {{"points", Json::array()}, {"statistics", {{"total_points", 3}}}};
    for (int i = 0; i < 5; ++i) line["points"].push_back({{"x", i}, {"y", i}, {"curvature_change", 0.1 * i}});
    EXPECT_THROW(visualizer->_generate_differential_map(line, "P", "OD", kTs), std::exception);
}

TEST_F(DifferentialFigures, CurvatureChangeColoursAreSymmetricAboutZero)
{
    // Changes from -0.4 to +0.1 D: the scale spans -0.4..+0.4, so the
    // largest change is a pale red and only the bar's end tip is dark red.
    Json diff = {{"points", Json::array()}, {"statistics", Json::object()}};
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            // The change is linear in x: -0.4 D at x = -3, 0 at x = 1.8 and +0.1 D at x = 3. On a
            // scale symmetric about zero, +0.1 lies only a quarter of the way to the red end. A
            // scale fitted to the data would paint the right edge dark red.
            const double x = -3 + 0.15 * i, y = -3 + 0.15 * j;
            diff["points"].push_back({{"x", x}, {"y", y}, {"curvature_change", -0.15 + 0.25 * x / 3}});
        }
    const QImage image(visualizer->_generate_differential_map(diff, "P", "OD", kTs));
    ASSERT_FALSE(image.isNull());
    int dark_red = 0, pale_red = 0, dark_blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            // The three ranges are disjoint, so a pixel counts at most once. The dark red limit of
            // 1500 leaves room for the tip of the colour bar, while the pale red and dark blue
            // minimums require real areas of the map.
            if (c.red() > 80 && c.red() < 200 && c.green() < 40 && c.blue() < 60) ++dark_red;
            if (c.red() > 240 && c.green() > 180 && c.green() < 235 && c.blue() > 160 && c.blue() < 215) ++pale_red;
            if (c.blue() > 70 && c.red() < 30 && c.green() < 70) ++dark_blue;
        }
    EXPECT_LT(dark_red, 1500);
    EXPECT_GT(pale_red, 10000);
    EXPECT_GT(dark_blue, 10000);
}

TEST_F(DifferentialFigures, ChangesWithinRoundingOfZeroAreDrawnAsNoChange)
{
    // Two examinations of equal elevation leave only rounding noise: the map
    // must be white, not the scale's end colours stretched over 1e-17 mm.
    Json diff = {{"points", Json::array()}, {"statistics", Json::object()}};
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            const double x = -3 + 0.15 * i, y = -3 + 0.15 * j;
            // The remainder runs from 0 to 4, so the noise takes five values from -2e-17 to 2e-17.
            // For example, i = 1 and j = 1 give 10 % 5 - 2 = -2. Minimum and maximum therefore
            // differ, and a scale fitted to them would show full colours.
            const double noise = ((i * 7 + j * 3) % 5 - 2) * 1e-17;
            diff["points"].push_back({{"x", x}, {"y", y}, {"curvature_change", noise}, {"elevation_change", noise}});
        }
    for (const QString& path : {visualizer->_generate_elevation_differential(diff, "P", "OD", kTs),
                                visualizer->_generate_differential_map(diff, "P", "OD", kTs)}) {
        SCOPED_TRACE(path.toStdString());
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        // Left of the colour bar: the map, nearly white throughout.
        int coloured = 0, pale = 0, all = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() * 8 / 10; ++x, ++all) {
                const QColor c(image.pixel(x, y));
                // White, grey and black have equal red and blue, so text and lines do not count as
                // coloured. The pale share may miss a tenth of the pixels, which leaves room for
                // those dark marks.
                if (std::abs(c.red() - c.blue()) > 40) ++coloured;
                if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++pale;
            }
        EXPECT_EQ(coloured, 0);
        EXPECT_GT(pale, all * 9 / 10);
    }
}

// Differential points on a 41 x 41 grid of 0.15 mm whose curvature change
// is change(i, j); no elevation change.
Json grid_differential(const std::function<double(int, int)>& change, double mean)
{
    // The mean is stored as given, not computed from the points, so the caller has to pass a
    // fitting one. It need not be exact: the spread used below averages -1.000 and passes -0.9999.
    Json diff = {{"points", Json::array()}, {"statistics", {{"curvature_change_mean", mean}}}};
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j)
            diff["points"].push_back(
                {{"x", -3 + 0.15 * i}, {"y", -3 + 0.15 * j}, {"curvature_change", change(i, j)}, {"elevation_change", 0.0}});
    return diff;
}

// Returns the values in point order, to feed histogram_readout with the same numbers that the
// drawn sheet gets.
std::vector<double> curvature_changes(const Json& diff)
{
    std::vector<double> out;
    for (const Json& p : diff["points"]) out.push_back(p["curvature_change"].get<double>());
    return out;
}

// The bars of the curvature histogram as drawn: runs of columns holding its
// sky-blue fill, parted by the black edges between neighbouring bars or by
// bare background. Lines drawn across a bar (grid, red mean line) part
// nothing. Only a band just above the axis is read: every bar crosses it, and
// the legend's own sky-blue patch sits higher.
int drawn_curvature_bars(const QImage& sheet)
{
    // A tolerance of under 8 per channel around the fill colour admits small rendering differences
    // but not the blends at the edges.
    const auto fill = [](const QColor& c) {
        return std::abs(c.red() - 171) < 8 && std::abs(c.green() - 221) < 8 && std::abs(c.blue() - 241) < 8;
    };
    // Searches upward from the bottom for the lowest row with a fill pixel, which is where the
    // bars stand on the axis. A null image has height 0, so base stays at -1 and the result is 0
    // bars.
    int base = -1;
    for (int y = sheet.height() - 1; y >= 0 && base < 0; --y)
        for (int x = 0; x < sheet.width(); ++x)
            if (fill(QColor(sheet.pixel(x, y)))) {
                base = y;
                break;
            }
    if (base < 0) return 0;
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < sheet.width(); ++x) {
        bool filled = false, edge = false, bare = true;
        // The band holds at most 41 rows and is clamped at the top of the image. One matching
        // pixel makes a column filled or an edge, but it is bare only if every pixel in the band
        // is nearly white.
        for (int y = std::max(0, base - 40); y <= base; ++y) {
            const QColor c(sheet.pixel(x, y));
            filled |= fill(c);
            edge |= std::max({c.red(), c.green(), c.blue()}) < 90;
            bare &= std::min({c.red(), c.green(), c.blue()}) > 240;
        }
        // Fill takes precedence, so a dark line crossing a filled column does not split the bar. A
        // column that is neither filled, edge nor bare, such as one covered by the red mean line,
        // leaves the state alone, and the bar continues behind it.
        if (filled) {
            if (!inside) ++runs;
            inside = true;
        } else if (edge || bare) {
            inside = false;
        }
    }
    return runs;
}

TEST_F(DifferentialFigures, AUniformChangeShowsAsOneValueWithTicksThatDiffer)
{
    // A follow-up exactly 1.00 D flatter everywhere: the differences carry
    // only rounding noise, a few 1e-14 D around -1.
    const Json uniform = grid_differential([](int i, int j) { return -1.0 + ((i * 7 + j * 3) % 5 - 2) * 1.4e-14; }, -1.0);
    const std::vector<double> changes = curvature_changes(uniform);
    const auto [lo, hi] = std::minmax_element(changes.begin(), changes.end());
    // Makes sure the noise survived rounding. Doubles near 1 are about 1e-16 apart, so steps of
    // 1.4e-14 remain distinct; were all values equal, the test would no longer cover a tiny but
    // non-zero range.
    ASSERT_GT(*hi, *lo);

    const HistogramReadout bars = histogram_readout(changes);
    int filled = 0;
    for (size_t i = 0; i < bars.counts.size(); ++i)
        if (bars.counts[i] > 0) {
            ++filled;
            // The one filled bar must hold all 41 * 41 = 1681 points, so the noise is not spread
            // over neighbouring bars.
            EXPECT_EQ(bars.counts[i], static_cast<int>(changes.size()));
            EXPECT_NEAR((bars.edges[i] + bars.edges[i + 1]) / 2, -1.0, 1e-9);  // centred on the value
        }
    EXPECT_EQ(filled, 1);
    // Checks the histogram axis and the colour bar alike. The set drops repeated labels, so equal
    // sizes mean that no two ticks read the same, as they would if a range of 1e-14 were printed
    // with a few decimals.
    for (const QStringList& ticks : {bars.ticks, change_bar_ticks(*lo, *hi, 1.0)}) {
        EXPECT_GE(ticks.size(), 3) << ticks.join(" ").toStdString();
        EXPECT_EQ(QSet<QString>(ticks.begin(), ticks.end()).size(), ticks.size()) << ticks.join(" ").toStdString();
    }
    EXPECT_EQ(drawn_curvature_bars(QImage(visualizer->_generate_statistics_plot(uniform, "P", "OD", kTs))), 1);

    // A spread the sheet shows (-1.004 to -0.996 D) keeps its bars and ticks.
    const Json spread = grid_differential([](int i, int) { return -1.004 + 0.0002 * i; }, -0.9999);
    const HistogramReadout wide = histogram_readout(curvature_changes(spread));
    EXPECT_EQ(std::count(wide.counts.begin(), wide.counts.end(), 0), 0);
    EXPECT_EQ(drawn_curvature_bars(QImage(visualizer->_generate_statistics_plot(spread, "P", "OD", kTs))), 30);
    const QStringList ticks = change_bar_ticks(-1.004, -0.996, 1.004);
    EXPECT_EQ(QSet<QString>(ticks.begin(), ticks.end()).size(), ticks.size()) << ticks.join(" ").toStdString();
}

TEST_F(DifferentialFigures, SingleAndBaselineImagesAreNamedAndSized)
{
    const Json pivot = baseline_pivot();
    const QString plain = visualizer->generate_single_topography_image(pivot, "P", "OD", kTs);
    EXPECT_EQ(plain, in_dir("topography_P_OD_" + kTs + ".png"));
    expect_cropped_from(plain, 10, 10);
    // The optional last argument goes into the file name before the patient, which keeps a
    // labelled image from overwriting the plain one with the same stamp.
    EXPECT_EQ(visualizer->generate_single_topography_image(pivot, "P", "OD", kTs, "baseline"),
              in_dir("topography_baseline_P_OD_" + kTs + ".png"));

    // The manager draws the baseline preview through the registered drawer.
    const QString base = fresh_dir("diffbase");
    // The manager passes its own image folder to this function, so the preview must land in
    // images_dir() and not in the fixture's folder.
    TopographyDifferentialManagerCorrected manager(base, [](const QString& images) {
        return std::unique_ptr<DifferentialVisualizer>(new PaintedDifferentialVisualizer(images));
    });
    const QString image = manager._generate_baseline_image(pivot, "P", "OS", kTs);
    EXPECT_EQ(image, QDir(manager.images_dir()).filePath("baseline_P_OS_" + kTs + ".png"));
    expect_cropped_from(image, 6, 6);
}

TEST(DifferentialFiguresInImports, RegisteredDrawerServesBothImportsEvenWithoutAnyChange)
{
    // Registration has to come before the import: the manager below is built without a drawer of
    // its own and relies on the registered one.
    install_differential_figures();
    const QString exp = fresh_dir("medmont_export");
    fixtures_mk::write_medmont(exp, "exam_OS", fixtures_mk::MedmontExam{});
    const QString base = fresh_dir("diff_imports");
    TopographyDifferentialManagerCorrected m(base);  // the registered drawer

    const auto baseline = m.import_baseline_topography(exp + "/exam_OS.dst", "Li Wei", "OS");
    ASSERT_TRUE(baseline.has_value());
    const QString preview = QString::fromStdString((*baseline)["image_path"].get<std::string>());
    EXPECT_TRUE(QFileInfo(preview).fileName().startsWith("baseline_Li_Wei_OS_"));
    expect_cropped_from(preview, 6, 6);

    // The same examination as both halves of a two-eye baseline: every change is 0.
    const Json& os = (*baseline)["pivot_data"];
    // In this two-eye form the keratometry is keyed by eye and each point names its eye, whereas
    // the single-eye pivot has neither. The follow-up import is called for "OS" and has to find
    // its half in this file.
    Json multi = {{"header", {{"patient", Json::object()}, {"keratometry", {{"OS", os["header"]["keratometry"]}}}}},
                  {"points", Json::array()},
                  {"metadata", os["metadata"]}};
    // Each point is taken by value because the eye is added to it; the imported baseline stays as
    // it was.
    for (Json p : os["points"]) {
        p["eye"] = "OS";
        multi["points"].push_back(p);
    }
    const QString multi_path = base + "/multi.json";
    ASSERT_TRUE(json_file::write_json(multi_path, multi));
    // Reads the same export as the baseline, so there is no spread at all for the scales and the
    // histogram to work with. All four figures must be drawn even so.
    const auto follow = m.import_followup_topography(exp + "/exam_OS.dst", "Li Wei", "OS", multi_path);
    ASSERT_TRUE(follow.has_value());
    const Json& images = (*follow)["images"];
    EXPECT_EQ(keys_of(images),
              (std::vector<std::string>{"differential_map", "comparison", "elevation_diff", "statistics"}));
    for (auto it = images.begin(); it != images.end(); ++it) {
        const QString path = QString::fromStdString(it->get<std::string>());
        EXPECT_TRUE(QFileInfo(path).isFile()) << it.key();
        EXPECT_EQ(QFileInfo(path).absolutePath(), m.images_dir()) << it.key();
    }
}

TEST(DifferentialFigureTexts, FollowupInfoBoxLines)
{
    const Json base = {{"k_steep", 44.0}}, follow = {{"k_steep", 43.75}};
    const struct {
        Json header;
        QString text;
    } cases[] = {
        {Json::object(), "Points analysés: 2\n"},
        {{{"baseline_keratometry", base}, {"followup_keratometry", follow}},
         "Points analysés: 2\nBaseline K: 44.00D\nFollowup K: 43.75D\n"},
        {{{"baseline_keratometry", base},
          {"followup_keratometry", follow},
          {"keratometry_changes", {{"k_steep_change", -0.25}}}},
         "Points analysés: 2\nBaseline K: 44.00D\nFollowup K: 43.75D\nΔ K steep: -0.25D"},
        {{{"baseline_keratometry", {{"k_flat", 42.0}}}, {"followup_keratometry", follow}},
         "Points analysés: 2\nBaseline K: N/AD\nFollowup K: 43.75D\n"},
        {{{"keratometry_changes", {{"k_flat_change", 0.5}}}}, "Points analysés: 2\nΔ K steep: +0.00D"},
    };
    // The saved language is shared state that outlasts a test, so it is set before French texts
    // are compared and put back to French at the end.
    translations::save_language("fr");
    for (const auto& c : cases) {
        const Json diff = {{"header", c.header}, {"topography_data", Json::array({1, 2})}};
        EXPECT_EQ(followup_info_text(diff), c.text);
    }
    // The figure's words follow the saved language.
    const Json diff = {{"header", cases[2].header}, {"topography_data", Json::array({1, 2})}};
    translations::save_language("en");
    EXPECT_EQ(followup_info_text(diff), "Points analysed: 2\nBaseline K: 44.00D\nFollow-up K: 43.75D\nΔ K steep: -0.25D");
    translations::save_language("zh");
    EXPECT_EQ(followup_info_text(diff), QString::fromUtf8("分析点数: 2\n基线 K: 44.00D\n随访 K: 43.75D\nΔ 陡峭K: -0.25D"));
    translations::save_language("fr");
}

TEST(DifferentialFigureTexts, ChangeBarLabels)
{
    // The label is the key without "_change", with underscores as spaces and each word
    // capitalised.
    const std::pair<const char*, const char*> cases[] = {{"k_flat_change", "K Flat"}, {"k_steep_change", "K Steep"},
                                                         {"axe_flat_change", "Axe Flat"}, {"exc_f_change", "Exc F"},
                                                         {"exc_s_change", "Exc S"}};
    for (const auto& [key, label] : cases) EXPECT_EQ(change_label(key), QString::fromUtf8(label)) << key;
}

TEST(DifferentialFigureFont, ChoiceFollowsPreferenceThenKeywordsThenDefault)
{
    // In the first case PingFang SC is installed last and still wins, so the preference order
    // counts and not the order of installation. In the third the CJK family ahead of "Foo Han" is
    // taken. The default name is returned even when it is not installed, as the empty list shows.
    const struct {
        QStringList installed;
        QString chosen;
    } cases[] = {
        {{"DejaVu Sans", "Noto Sans CJK SC", "PingFang SC"}, "PingFang SC"},
        {{"DejaVu Sans", "Noto Sans CJK SC"}, "Noto Sans CJK SC"},
        {{"DejaVu Sans", "Noto Serif CJK JP", "Foo Han"}, "Noto Serif CJK JP"},
        {{"DejaVu Sans", "Liberation Mono"}, "Arial Unicode MS"},
        {{}, "Arial Unicode MS"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_figure_font(c.installed), c.chosen) << c.chosen.toStdString();
}

TEST(DifferentialFigureFont, InstalledChoiceShowsChineseAndRegistrationInstallsBoth)
{
    const QString family = setup_figure_font();
    EXPECT_EQ(figure_font_family(), family);
    // Looks up a real Chinese character in the chosen family, so this passes only on a machine
    // that has a font with that character.
    EXPECT_TRUE(QFontMetrics(QFont(family)).inFont(QChar(0x66F2)))  // 曲
        << family.toStdString();
    install_differential_figures();
    EXPECT_TRUE(static_cast<bool>(visualizer_factory()));
    EXPECT_TRUE(static_cast<bool>(report_generator()));
    const QString dir = fresh_dir("installed");
    // The temporary pointer returned by the factory lives until the end of the full expression, so
    // the cast sees a live object.
    EXPECT_NE(dynamic_cast<PaintedDifferentialVisualizer*>(visualizer_factory()(dir).get()), nullptr);
}

// ---- report

Json report_pivot(double mean, double std_dev, double points, int n_points = 0, bool with_metadata = true)
{
    Json diff = Json::object();
    if (with_metadata)
        diff["metadata"] = {{"patient", {{"name", "Durand"}}},
                            {"eye", "OD"},
                            {"baseline_date", "2026-01-01"},
                            {"followup_date", "2026-02-01"},
                            {"topograph_type", "TMS4"},
                            {"generated_date", "2026-02-02T10:11:12.5"}};
    diff["points"] = Json::array();
    for (int i = 0; i < n_points; ++i)
        diff["points"].push_back({{"x", i * 0.01}, {"y", -i * 0.02}, {"curvature_change", i * 0.001},
                                  {"elevation_change", 0.0}});
    diff["statistics"] = {{"curvature_change_mean", mean}, {"curvature_change_std", std_dev},
                          {"curvature_change_max", 1.5},   {"curvature_change_min", -0.5},
                          {"curvature_change_range", 2.0}, {"total_points", points}};
    return diff;
}

TEST(DifferentialReport, InterpretationAndRecommendations)
{
    const QString low = "Changement de courbure faible, indicating une stabilisation cornéenne.";
    const QString moderate = "Changement de courbure modéré, évolution dans les limites attendues.";
    const QString up = "Augmentation significative de la courbure, possiblement liée à l'effet du remodelage.";
    const QString down = "Diminution significative de la courbure, effet d'aplanissement observé.";
    // Begins with a space because it is appended directly to one of the sentences above.
    const QString varied = " La variabilité importante suggère des zones de changement hétérogènes.";
    const QString watch = "• Surveillance rapprochée recommandée en raison des changements importants";
    const QString zones = "• Analyse des zones de forte variation pour optimisation du traitement";
    const QString quality = "• Qualité de mesure à améliorer pour une analyse plus précise";
    const struct {
        double mean, std_dev, points;
        QString text;
        QStringList recommendations;
    } cases[] = {
        {0.1, 0.2, 850, low, {quality}},
        {-1.2, 1.6, 5000, down + varied, {watch, zones}},
        {0.5, 1.0, 1000, moderate, {}},
        {0.25, 0.0, 1000, moderate, {}},
        {0.51, 1.01, 1000, up + varied, {}},
        {1.5, 0.0, 999, up, {watch, quality}},
    };
    // The source texts under the French setting.
    translations::save_language("fr");
    for (const auto& c : cases) {
        const Json stats = report_pivot(c.mean, c.std_dev, c.points)["statistics"];
        EXPECT_EQ(report_interpretation(stats), c.text) << c.mean;
        EXPECT_EQ(report_recommendations(stats), c.recommendations) << c.mean;
    }
    // The interface language otherwise.
    const Json stats = report_pivot(-1.2, 1.6, 850)["statistics"];
    translations::save_language("en");
    EXPECT_EQ(report_interpretation(stats), "Significant decrease in curvature, flattening effect observed. The high "
                                            "variability suggests uneven areas of change.");
    // value(0) gives an empty text for an empty list, so a missing recommendation fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(report_recommendations(stats).value(0), QString::fromUtf8("• Close monitoring recommended because of "
                                                                        "the large changes"));
    translations::save_language("zh");
    EXPECT_EQ(report_interpretation(stats),
              QString::fromUtf8("曲率显著降低，观察到平坦化效果。 较大的变异性提示变化区域不均匀。"));
    EXPECT_EQ(report_recommendations(stats).size(), 3);
    translations::save_language("fr");
}

TEST(DifferentialReport, WritesPdfAndFallsBackToText)
{
    const QString dir = fresh_dir("reports");
    const Json diff = report_pivot(0.1, 0.2, 850);
    const QString pdf = dir + "/report.pdf";
    EXPECT_EQ(generate_differential_report(diff, Json::object(), Json::object(), pdf), pdf);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // Everything fits on one A4 page.
    EXPECT_EQ(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), 1);

    // A folder in the PDF's place: the text report beside it instead.
    QDir().mkpath(dir + "/blocked.pdf");
    EXPECT_EQ(generate_differential_report(diff, Json::object(), Json::object(), dir + "/blocked.pdf"),
              dir + "/blocked.txt");
    EXPECT_TRUE(QFileInfo(dir + "/blocked.txt").isFile());
    // Neither can be written: the empty text.
    QDir().mkpath(dir + "/stuck.txt");
    QDir().mkpath(dir + "/stuck.pdf");
    EXPECT_EQ(generate_differential_report(diff, Json::object(), Json::object(), dir + "/stuck.pdf"), QString());
}

QStringList read_lines(const QString& path)
{
    QFile f(path);
    // If the file cannot be opened, the result is a list with one empty line, so later comparisons
    // fail without reading out of range. A line break at the end of the file also leaves an empty
    // last entry.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll()).split('\n');
}

TEST(DifferentialReport, TextReportContentAndSampling)
{
    translations::save_language("fr");
    const QString dir = fresh_dir("textreports");
    // With 100 points and 20 sample rows the step is 5, so the last row is point 95: x = 0.95, y =
    // -1.90 and a change of 0.095.
    const QString path = _generate_text_report(report_pivot(-1.2, 1.6, 100, 100), {}, {}, dir + "/report");
    ASSERT_EQ(path, dir + "/report");  // no ".pdf" ending: used unchanged
    const QStringList lines = read_lines(path);
    const QStringList head = {QString(80, '='), "RAPPORT D'ANALYSE TOPOGRAPHIQUE DIFFÉRENTIELLE", QString(80, '='), "",
                              "INFORMATIONS PATIENT", QString(30, '-'), "Patient: Durand", "Œil: OD",
                              "Date baseline: 2026-01-01", "Date suivi: 2026-02-01", "Type topographe: TMS4",
                              "Date analyse: 2026-02-02", "", "RÉSUMÉ STATISTIQUE", QString(30, '-'), "COURBURE (D):",
                              "  Changement moyen: -1.200 D", "  Écart-type: 1.600 D", "  Maximum: 1.500 D",
                              "  Minimum: -0.500 D", "  Amplitude: 2.000 D", "", "ÉLÉVATION (mm):",
                              "  Changement moyen: 0.000 mm", "  Écart-type: 0.000 mm", "  Maximum: 0.000 mm",
                              "  Minimum: 0.000 mm", "  Amplitude: 0.000 mm", "", "Points analysés: 100", "",
                              "ÉCHANTILLON DE POINTS ANALYSÉS", QString(40, '-'), "X(mm)\tY(mm)\tΔCurv(D)\tΔElev(mm)",
                              QString(40, '-')};
    // Stops here if the report is too short, before the sample rows are cut from behind the head.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(lines.mid(0, head.size()), head);
    QStringList samples = lines.mid(head.size());
    samples.removeAll(QString());
    ASSERT_EQ(samples.size(), 20);
    EXPECT_EQ(samples[0], "0.00\t0.00\t0.000\t0.000");
    EXPECT_EQ(samples[1], "0.05\t-0.10\t0.005\t0.000");  // every fifth point
    EXPECT_EQ(samples[19], "0.95\t-1.90\t0.095\t0.000");

    // Without metadata each field reads N/A, and without points the whole sample section is
    // dropped, heading included. The ".pdf" ending is replaced by ".txt".
    const QString txt = _generate_text_report(report_pivot(0, 0, 0, 0, false), {}, {}, dir + "/bare.pdf");
    EXPECT_EQ(txt, dir + "/bare.txt");
    const QStringList bare = read_lines(txt);
    for (const char* label : {"Patient: N/A", "Œil: N/A", "Date baseline: N/A", "Date suivi: N/A",
                              "Type topographe: N/A", "Date analyse: N/A"})
        EXPECT_TRUE(bare.contains(QString::fromUtf8(label))) << label;
    EXPECT_FALSE(bare.contains("ÉCHANTILLON DE POINTS ANALYSÉS"));

    // In English and Chinese the same report speaks the interface language.
    for (const auto& [language, first, patient, points] :
         {std::tuple<const char*, const char*, const char*, const char*>{
              "en", "DIFFERENTIAL TOPOGRAPHY ANALYSIS REPORT", "Eye: OD", "Points analysed: 100"},
          {"zh", "差异地形图分析报告", "眼别： OD", "分析点数: 100"}}) {
        translations::save_language(language);
        const QStringList shown =
            read_lines(_generate_text_report(report_pivot(-1.2, 1.6, 100, 100), {}, {}, dir + "/" + language));
        // The title is the second line, below the row of equals signs.
        EXPECT_EQ(shown.value(1), QString::fromUtf8(first)) << language;
        EXPECT_TRUE(shown.contains(QString::fromUtf8(patient))) << language;
        EXPECT_TRUE(shown.contains(QString::fromUtf8(points))) << language;
    }
    translations::save_language("fr");
}

}  // namespace
