// Differential analysis: the calculator on hand-made pivots, the two imports
// on TMS-4 and Medmont exports built in code, the text table, the history
// table, the registry and the window hook.

#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "test_support.h"
#include "topographes/differential_topography_core.h"
#include "utils/sqlite_db.h"
#include "utils/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace differential_topography_core;
using fixtures_mk::StdoutCapture;

namespace {

// Angles in the pivots are radians while keratometry axes are degrees, so cases write theta as
// fractions of this constant: kPi / 2 is the meridian that axe_steep 90 refers to.
constexpr double kPi = 3.14159265358979323846;

using test_support::fresh_dir;

// Returns the keys in iteration order. The expected lists in these tests are not alphabetical, so
// they also pin the order in which the code under test inserts its keys; adding or moving a key
// there fails the comparison, not just dropping one.
std::vector<std::string> keys_of(const Json& map)
{
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Polar points: rings evenly out to max_r (centre included), meridians
// evenly over [0, 2 pi), curvature and elevation as functions of r.
Json polar_points(double max_r, int rings, int meridians, const std::function<double(double, double)>& curvature,
                  const std::function<double(double)>& elevation = [](double r) { return 0.01 * r; })
{
    // The point count is 1 + (rings - 1) * meridians, because the centre is stored once:
    // polar_points(3, 4, 8, ...) gives 1 + 3 * 8 = 25 points.
    Json points = Json::array();
    for (int i = 0; i < rings; ++i) {
        // The outermost ring lands on max_r itself, so extents and radii in the tests can be
        // stated as round numbers. At least two rings are needed, since the divisor is rings - 1.
        // Nine rings out to 4 are 0.5 apart.
        const double r = max_r * i / (rings - 1);
        // At r = 0 every meridian is the same place, so ring 0 writes a single point instead of a
        // pile of duplicates.
        for (int j = 0; j < (i == 0 ? 1 : meridians); ++j) {
            // The last meridian stops one step short of 2 pi, so no point repeats the one at theta
            // 0. With 8 meridians the angles run from 0 to 7 pi / 4.
            const double t = 2 * kPi * j / meridians;
            points.push_back({{"radius", r}, {"theta", t}, {"curvature", curvature(r, t)}, {"elevation", elevation(r)}});
        }
    }
    return points;
}

// Builds the smallest pivot the calculator works on. Leaving out the second argument gives an
// empty keratometry map, which together with an empty point list means a baseline with nothing to
// model from. Metadata starts empty; tests that check dates, eye or device fill it in afterwards.
Json pivot_with(Json points, Json keratometry = Json::object())
{
    return {{"header", {{"keratometry", std::move(keratometry)}}}, {"points", std::move(points)},
            {"metadata", Json::object()}};
}

// Writes a small PNG named after the figure into the images folder.
class FakeVisualizer : public DifferentialVisualizer {
public:
    // The call list belongs to the test and is only borrowed here, so it has to outlive every
    // visualizer built on it.
    FakeVisualizer(const QString& dir, std::vector<std::string>* calls, bool fail_statistics)
        : DifferentialVisualizer(dir), calls_(calls), fail_statistics_(fail_statistics)
    {
    }
    QString draw(const char* name, const QString& eye, const QString& ts)
    {
        // The name is recorded before the file is written, so the list gives the order of the
        // drawing calls even if saving the image fails.
        calls_->push_back(name);
        const QString path = output_dir() + "/" + name + "_" + safe_file_part(eye) + "_" + ts + ".png";
        // A real, decodable image is written because some tests check that the returned path is a
        // file and the container test expects a label with a non-null pixmap.
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        img.save(path);
        return path;
    }
    QString _generate_differential_map(const Json&, const QString&, const QString& e, const QString& t) override
    {
        return draw("differential", e, t);
    }
    QString _generate_comparison_view(const Json&, const Json&, const QString&, const QString& e,
                                      const QString& t) override
    {
        return draw("comparison", e, t);
    }
    QString _generate_elevation_differential(const Json&, const QString&, const QString& e, const QString& t) override
    {
        return draw("elevation_diff", e, t);
    }
    QString _generate_statistics_plot(const Json&, const QString&, const QString& e, const QString& t) override
    {
        // Throws before draw, so a failing statistics figure leaves neither an entry in the call
        // list nor a file.
        if (fail_statistics_) throw std::runtime_error("plot failed");
        return draw("statistics", e, t);
    }
    QString _generate_followup_only_visualization(const Json&, const Json&, const QString&, const QString& e,
                                                  const QString& t) override
    {
        return draw("followup_analysis", e, t);
    }
    QString _generate_keratometry_comparison(const Json&, const QString&, const QString&, const QString&) override
    {
        // Records the call but returns an empty path, which lets a test see how a figure without
        // an image is carried in the result: its key stays, with an empty string as value.
        calls_->push_back("keratometry_comparison");
        return QString();
    }
    QString generate_single_topography_image(const Json&, const QString&, const QString& e, const QString& t,
                                             const QString&) override
    {
        return draw("topography", e, t);
    }
    QString generate_baseline_image(const Json&, const QString&, const QString& e, const QString& t) override
    {
        return draw("baseline", e, t);
    }

private:
    // Not owned. The visualizers made by one factory share this list, so calls from several
    // imports add up until the test clears it.
    std::vector<std::string>* calls_;
    bool fail_statistics_;
};

// Wraps the fake in the factory type the manager and the window hook take. The lambda copies only
// the pointer, so the vector must still exist whenever the factory is called, and each call builds
// a new visualizer that appends to the same vector.
VisualizerFactory fake_factory(std::vector<std::string>* calls, bool fail_statistics = false)
{
    return [calls, fail_statistics](const QString& dir) {
        return std::make_unique<FakeVisualizer>(dir, calls, fail_statistics);
    };
}

}  // namespace

// ---------------------------------------------------------------- calculator

TEST(DifferentialCalculator, FollowupOnlyWithoutBaselineKeratometryHasEmptyParts)
{
    // The follow-up has both points and keratometry, the baseline neither. That leads to the
    // follow-up-only result, and with no baseline K there is nothing to subtract and nothing to
    // model a virtual baseline from.
    const Json follow = pivot_with(polar_points(3, 4, 8, [](double, double) { return 43.0; }),
                                   {{"k_flat", 7.9}, {"k_steep", 7.6}});
    const Json base = pivot_with(Json::array());
    const Json d = DifferentialCalculator().calculate_differential(base, follow);

    // The follow-up-only result carries a "header", the point-by-point result a "metadata" block
    // instead. Other tests tell the two analyses apart by that key.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"header", "topography_data", "virtual_differential", "statistics",
                                                    "summary"}));
    EXPECT_EQ(keys_of(d["header"]),
              (std::vector<std::string>{"analysis_type", "baseline_keratometry", "followup_keratometry",
                                        "keratometry_changes", "patient", "timestamp"}));
    EXPECT_EQ(d["header"]["analysis_type"], "followup_only");
    EXPECT_TRUE(d["header"]["keratometry_changes"].empty());
    // The follow-up points are passed through unchanged, including ones that the statistics later
    // leave out.
    EXPECT_EQ(d["topography_data"], follow["points"]);
    // Both checks are needed: null and an empty array are also empty(), but readers of this result
    // are given an object.
    EXPECT_TRUE(d["virtual_differential"].is_object() && d["virtual_differential"].empty());
    EXPECT_TRUE(d["statistics"].is_object() && d["statistics"].empty());
    const Json& s = d["summary"];
    EXPECT_EQ(s["analysis_mode"], "followup_only_with_virtual_diff");
    EXPECT_EQ(s["has_baseline_points"], false);
    EXPECT_EQ(s["has_followup_points"], true);
    EXPECT_EQ(s["keratometry_comparison_available"], false);
    EXPECT_EQ(s["virtual_differential_available"], false);
    // The fraction is optional in the pattern, so a time with or without six digits of
    // microseconds passes.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$")
                    .match(QString::fromStdString(d["header"]["timestamp"].get<std::string>()))
                    .hasMatch());
}

// Without baseline points the calculator models a baseline curvature for each follow-up point from
// k_steep, k_flat and the steep axis. The change is follow-up minus model: a measured 43 on the
// steep meridian gives 43 - 44 = -1, on the flat one 43 - 42 = 1, and at 45 degrees the model lies
// midway, so 0.
TEST(DifferentialCalculator, VirtualDifferentialModelsCurvatureFromBaselineK)
{
    struct Case {
        const char* name;
        double theta;
        double modelled;
        double difference;
    };
    const Case cases[] = {
        {"steep meridian", kPi / 2, 44.0, -1.0},
        {"flat meridian", 0.0, 42.0, 1.0},
        {"half way", kPi / 4, 43.0, 0.0},
    };
    const Json base_k = {{"k_steep", 44.0}, {"k_flat", 42.0}, {"axe_steep", 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The follow-up's own k_steep of 43.5 only feeds the keratometry comparison; the
        // differences come from the point's curvature of 43. One K value present on both sides is
        // enough to make that comparison available.
        const Json follow = pivot_with(Json::array({{{"radius", 2.0}, {"theta", c.theta}, {"curvature", 43.0}}}),
                                       {{"k_steep", 43.5}});
        const Json d = DifferentialCalculator().calculate_differential(pivot_with(Json::array(), base_k), follow);
        const Json& v = d["virtual_differential"];
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(keys_of(v), (std::vector<std::string>{"differences", "statistics", "method"}));
        EXPECT_EQ(v["method"], "virtual_baseline_from_keratometry");
        const Json& diff = v["differences"][0];
        EXPECT_NEAR(diff["baseline_curvature"].get<double>(), c.modelled, 1e-9);
        EXPECT_NEAR(diff["curvature_difference"].get<double>(), c.difference, 1e-9);
        // Positions are given in Cartesian form too, as r * cos(theta): x is 2 on the flat
        // meridian and practically 0 on the steep one, hence the small tolerance.
        EXPECT_NEAR(diff["x"].get<double>(), 2 * std::cos(c.theta), 1e-12);
        // The statistics at the top level repeat those of the virtual differential, so callers can
        // read them from the same key in both kinds of analysis.
        EXPECT_EQ(d["statistics"], v["statistics"]);
        EXPECT_EQ(d["statistics"]["points_analyzed"], 1);
        EXPECT_EQ(d["statistics"]["baseline_k_steep"], 44.0);
        EXPECT_EQ(d["summary"]["virtual_differential_available"], true);
        EXPECT_EQ(d["summary"]["keratometry_comparison_available"], true);
    }
}

// Of the four points only the first two count: the third has no position and the fourth neither
// angle nor curvature. The deviation divides by n, so sqrt((1 + 1) / 2) = 1; dividing by n - 1
// would give 1.41. No steep axis is given, and the expected mean holds only if a missing one is
// taken as 90 degrees.
TEST(DifferentialCalculator, VirtualStatisticsUsePopulationDeviationAndSkipPointsWithoutPosition)
{
    // w = 1 for every point: differences 44-44, 46-44 -> mean 1, population std 1.
    Json points = Json::array({{{"radius", 1.0}, {"theta", kPi / 2}, {"curvature", 44.0}},
                               {{"radius", 2.0}, {"theta", kPi / 2}, {"curvature", 46.0}},
                               {{"curvature", 50.0}},
                               {{"radius", 1.0}}});
    const Json d = DifferentialCalculator().calculate_differential(
        pivot_with(Json::array(), {{"k_steep", 44.0}}), pivot_with(points));
    const Json& s = d["statistics"];
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"curvature_change_mean", "curvature_change_std",
                                                    "curvature_change_min", "curvature_change_max",
                                                    "points_analyzed", "baseline_k_steep", "baseline_k_flat"}));
    EXPECT_NEAR(s["curvature_change_mean"].get<double>(), 1.0, 1e-12);
    EXPECT_NEAR(s["curvature_change_std"].get<double>(), 1.0, 1e-12);
    EXPECT_EQ(s["points_analyzed"], 2);
    EXPECT_EQ(s["baseline_k_flat"], 43.0);  // default
    // follow-up without keratometry: no changes, but the virtual differential is there
    EXPECT_TRUE(d["header"]["keratometry_changes"].empty());
    // Skipping a point affects the statistics alone; the raw list still holds all four.
    EXPECT_EQ(d["topography_data"].size(), 4u);
}

// A quantity is compared only when both sides hold a number, so the text "44.0" removes all three
// k_steep entries. The follow-up lists its keys in another order on purpose: the output order does
// not depend on it.
TEST(DifferentialCalculator, KeratometryChangesSkipTextValuesAndKeepOrder)
{
    const Json base = {{"k_flat", 42.0}, {"k_steep", "44.0"}, {"axe_flat", 180}, {"exc_s", 0.5}};
    const Json follow = {{"exc_s", 0.25}, {"k_steep", 43.0}, {"axe_flat", 175}, {"k_flat", 41.5}};
    const Json changes = DifferentialCalculator::_calculate_keratometry_changes(base, follow);
    EXPECT_EQ(keys_of(changes),
              (std::vector<std::string>{"k_flat_change", "k_flat_baseline", "k_flat_followup", "axe_flat_change",
                                        "axe_flat_baseline", "axe_flat_followup", "exc_s_change", "exc_s_baseline",
                                        "exc_s_followup"}));
    // Changes are follow-up minus baseline: 41.5 - 42.0 = -0.5, so a negative value means the
    // cornea measured flatter at follow-up.
    EXPECT_DOUBLE_EQ(changes["k_flat_change"].get<double>(), -0.5);
    EXPECT_DOUBLE_EQ(changes["axe_flat_change"].get<double>(), -5.0);
    // The original values are stored beside the change under the _baseline and _followup suffixes.
    EXPECT_EQ(changes["axe_flat_baseline"], 180);
    EXPECT_DOUBLE_EQ(changes["exc_s_change"].get<double>(), -0.25);
}

// A missing K value falls back to a default, as k_flat does in the statistics test above, but one
// that is present as text does not. The model is then given up altogether and the calculation
// still returns a result with empty maps instead of throwing.
TEST(DifferentialCalculator, NonNumericBaselineKLeavesVirtualDifferentialEmpty)
{
    StdoutCapture out;
    const Json follow = pivot_with(polar_points(2, 3, 6, [](double, double) { return 43.0; }), {{"k_steep", 43.0}});
    const Json d = DifferentialCalculator().calculate_differential(
        pivot_with(Json::array(), {{"k_steep", "44.0"}, {"k_flat", 42.0}}), follow);
    EXPECT_TRUE(d["virtual_differential"].empty());
    EXPECT_TRUE(d["statistics"].empty());
    EXPECT_EQ(d["summary"]["virtual_differential_available"], false);
    // k_steep is text in the baseline and k_flat absent from the follow-up: nothing to compare
    EXPECT_EQ(d["summary"]["keratometry_comparison_available"], false);
}

// Both sides pass through the same interpolation on the same grid, so their differences are
// exactly zero and can be compared with 0.0 without a tolerance. The fixture also fills the
// metadata, to show where each field of the result comes from.
TEST(DifferentialCalculator, IdenticalPivotsGiveZeroChangeEverywhere)
{
    Json points = polar_points(3, 12, 24, [](double r, double t) { return 43.0 + 0.3 * r + 0.5 * std::cos(2 * t); });
    Json base = pivot_with(points);
    // Only the baseline names patient, eye and device here, so the values expected in the result
    // show that these are taken from the baseline, while each side supplies its own date.
    base["metadata"] = {{"exam_date", "2024-01-01"}, {"patient", {{"name", "Zhang"}}}, {"eye", "OS"},
                        {"device", {{"name", "TMS4"}}}};
    Json follow = pivot_with(points);
    follow["metadata"] = {{"exam_date", "2024-02-01"}};

    const Json d = DifferentialCalculator().calculate_differential(base, follow);
    EXPECT_EQ(keys_of(d),
              (std::vector<std::string>{"metadata", "differential_keratometry", "points", "statistics"}));
    const Json& m = d["metadata"];
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"type", "baseline_date", "followup_date", "generated_date",
                                                    "patient", "eye", "topograph_type", "version"}));
    EXPECT_EQ(m["type"], "differential");
    EXPECT_EQ(m["baseline_date"], "2024-01-01");
    EXPECT_EQ(m["followup_date"], "2024-02-01");
    EXPECT_EQ(m["patient"]["name"], "Zhang");
    EXPECT_EQ(m["eye"], "OS");
    EXPECT_EQ(m["topograph_type"], "TMS4");
    EXPECT_EQ(m["version"], "1.0");

    const Json& s = d["statistics"];
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{
                              "curvature_change_mean", "curvature_change_std", "curvature_change_max",
                              "curvature_change_min", "curvature_change_range", "elevation_change_mean",
                              "elevation_change_std", "elevation_change_max", "elevation_change_min",
                              "elevation_change_range", "total_points"}));
    // The count is the one entry that is not a change, so it is left out and checked against the
    // point list instead.
    for (auto it = s.begin(); it != s.end(); ++it)
        if (it.key() != "total_points") { EXPECT_EQ(it.value().get<double>(), 0.0) << it.key(); }
    EXPECT_EQ(s["total_points"].get<size_t>(), d["points"].size());
    // A disc fills about 78 % of its bounding square, roughly 7,700 of 10,000 cells. The bound of
    // 5000 leaves room for edge cells that the measured points do not enclose.
    EXPECT_GT(d["points"].size(), 5000u);  // most of the disc of a 100 x 100 grid
    EXPECT_EQ(d["differential_keratometry"]["curvature_change_std"], 0.0);

    // points in row-major order, each with its grid position
    const Json& p0 = d["points"][0];
    EXPECT_EQ(keys_of(p0), (std::vector<std::string>{"x", "y", "radius", "theta", "curvature_change",
                                                     "elevation_change", "grid_i", "grid_j"}));
    int last = -1;
    for (const Json& p : d["points"]) {
        // Row times 100 plus column gives each cell of the default grid one number: row 2, column
        // 5 is 205. Requiring a strict increase checks the order and rules out a cell that is
        // reported twice.
        const int idx = p["grid_i"].get<int>() * 100 + p["grid_j"].get<int>();
        ASSERT_GT(idx, last);
        last = idx;
        // Angles must be in [0, 2 pi); a plain atan2 would give negative values for the lower half
        // of the disc.
        ASSERT_GE(p["theta"].get<double>(), 0.0);
        ASSERT_LT(p["theta"].get<double>(), 2 * kPi);
        ASSERT_LE(p["radius"].get<double>(), 3.0);
    }
}

// The two surfaces differ by (c0 - 0.2 + 0.12 r) - (c0 + 0.1 r) = -0.2 + 0.02 r, so the right
// answer is known at every grid cell: at r = 3 it is -0.14. Because the difference varies with r,
// a mix-up of positions would show, which a constant change would hide.
TEST(DifferentialCalculator, LinearChangeInRadiusIsRecovered)
{
    const double c0 = 43.0;
    const Json base = pivot_with(polar_points(4, 21, 36, [&](double r, double) { return c0 + 0.1 * r; }));
    const Json follow = pivot_with(polar_points(4, 21, 36, [&](double r, double) { return c0 - 0.2 + 0.12 * r; }));
    const Json d = DifferentialCalculator().calculate_differential(base, follow);
    double worst = 0;
    for (const Json& p : d["points"]) {
        const double r = p["radius"].get<double>();
        if (r < 0.5) continue;  // the cone's tip is not smooth
        // Keeps the largest error over all cells, so one badly interpolated cell fails the test
        // even when the average is good.
        worst = std::max(worst, std::fabs(p["curvature_change"].get<double>() - (-0.2 + 0.02 * r)));
    }
    EXPECT_LT(worst, 0.01);
    // The tolerance is wider than the whole effect of the slope: for mean radii from 0 to 4 the
    // expected mean only moves from -0.2 to -0.12. This line therefore guards the constant offset,
    // while the loop above guards the slope.
    EXPECT_NEAR(d["statistics"]["curvature_change_mean"].get<double>(), -0.2 + 0.02 * 2.4, 0.05);
}

// The grid covers the larger set, but cells count only up to the smaller of the two maximum radii,
// since beyond it one examination has no data. With radii 4 and 3 the axes run from -4 to 4 and
// the analysis radius is 3.
TEST(DifferentialCalculator, GridSpansBothSetsButOnlyTheSharedDiscCounts)
{
    const Json base = pivot_with(polar_points(4, 9, 16, [](double r, double) { return 43 + r; }));
    const Json follow = pivot_with(polar_points(3, 7, 16, [](double r, double) { return 42 + r; }));
    const PointArrays b = DifferentialCalculator::_points_to_array(base["points"]);
    const PointArrays f = DifferentialCalculator::_points_to_array(follow["points"]);
    const CommonGrid g = DifferentialCalculator::_create_common_grid(b, f);
    EXPECT_EQ(g.resolution, 100);
    // The extent is exact because 16 meridians include the four axis directions, so points lie at
    // x = 4 and x = -4 up to rounding.
    EXPECT_NEAR(g.xs.front(), -4.0, 1e-12);
    EXPECT_NEAR(g.xs.back(), 4.0, 1e-12);
    EXPECT_NEAR(g.analysis_radius, 3.0, 1e-12);
    // Grid matrices are addressed as (row, column): x depends on the column alone and y on the row
    // alone. Swapping them would mirror every map about the diagonal.
    EXPECT_EQ(g.x.at(7, 3), g.xs[3]);
    EXPECT_EQ(g.y.at(7, 3), g.ys[7]);

    const Json d = DifferentialCalculator().calculate_differential(base, follow);
    for (const Json& p : d["points"]) ASSERT_LE(p["radius"].get<double>(), 3.0 + 1e-12);
}

// The limit is inclusive: a cell at a distance equal to the analysis radius is kept. Only x and y
// are filled in the arrays, so the radius of 2 has to be worked out from the positions. Five nodes
// from -2 to 2 put cells exactly on the circle, which the default 100 would not do at round
// values.
TEST(DifferentialCalculator, CellExactlyOnTheAnalysisRadiusBelongsToTheMask)
{
    PointArrays a;
    for (double x : {-2.0, 2.0}) {
        a.x.push_back(x);
        a.y.push_back(0);
    }
    a.x.push_back(0);
    a.y.push_back(-2);
    a.x.push_back(0);
    a.y.push_back(2);
    const CommonGrid g = DifferentialCalculator::_create_common_grid(a, a, 5);  // -2, -1, 0, 1, 2
    EXPECT_DOUBLE_EQ(g.analysis_radius, 2.0);
    EXPECT_TRUE(g.in_mask(2, 4));   // (2, 0)
    EXPECT_TRUE(g.in_mask(0, 2));   // (0, -2)
    EXPECT_FALSE(g.in_mask(0, 0));  // corner, 2.83 mm
}

TEST(DifferentialCalculator, StandardAnalysisFailures)
{
    // A well-formed side for the cases where only the other side is at fault; it has 1 + 4 * 12 =
    // 49 points.
    auto disc = [](double r) { return polar_points(r, 5, 12, [](double, double) { return 43.0; }); };
    // Two patches on opposite sides of the centre: hulls that never meet.
    auto patch = [](double x0) {
        Json pts = Json::array();
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // Each patch is a 1 mm square of 25 points. patch(3.0) covers x from 3 to 4 and
                // patch(-4.0) from -4 to -3, so both reach the same radius and pass the radius
                // limit, yet no grid cell is enclosed by both.
                const double x = x0 + 0.25 * i, y = -0.5 + 0.25 * j;
                pts.push_back({{"radius", std::hypot(x, y)}, {"theta", std::atan2(y, x)}, {"curvature", 43.0}});
            }
        return pts;
    };
    auto line = [](int n) {
        Json pts = Json::array();
        // All points share one angle, so they span no area to interpolate over. Six points are
        // enough by count, which shows that this case is reported under the same reason as having
        // too few.
        for (int i = 0; i < n; ++i) pts.push_back({{"radius", 0.5 * i}, {"theta", 0.3}, {"curvature", 43.0}});
        return pts;
    };
    using R = ComparisonFailure;
    struct Case {
        const char* name;
        Json baseline_points, followup_points;
        R reason;
        const char* message;  // expected text, or nullptr for any
    };
    // An empty baseline list beside usable follow-up points would be a follow-up-only analysis and
    // not an error. The baseline failures therefore use lists that are not empty but hold nothing
    // usable. When both sides are empty, the follow-up is the one named.
    const Case cases[] = {
        {"both empty", Json::array(), Json::array(), R::FollowupTooFewPoints,
         "Données de points manquantes dans le fichier followup"},
        {"follow-up empty", disc(3), Json::array(), R::FollowupTooFewPoints,
         "Données de points manquantes dans le fichier followup"},
        {"points without a position", Json::array({{{"curvature", 1}}, {{"curvature", 2}}, {{"curvature", 3}}}),
         disc(3), R::BaselineTooFewPoints, nullptr},
        {"points without a power", disc(3),
         Json::array({{{"radius", 1.0}, {"theta", 0.0}}, {{"radius", 1.0}, {"theta", 1.0}}, {{"radius", 2.0}, {"theta", 2.0}}}),
         R::FollowupTooFewPoints, nullptr},
        {"two points only", disc(3),
         Json::array({{{"radius", 1.0}, {"theta", 0.0}, {"curvature", 43}}, {{"radius", 1.0}, {"theta", 1.0}, {"curvature", 43}}}),
         R::FollowupTooFewPoints, nullptr},
        {"all on one line", line(6), disc(3), R::BaselineTooFewPoints, nullptr},
        {"no overlap", patch(3.0), patch(-4.0), R::NoCommonArea, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the expected exception type is caught; any other one escapes and fails the whole
        // test, and a normal return is reported by the line after the call.
        try {
            DifferentialCalculator().calculate_differential(pivot_with(c.baseline_points),
                                                            pivot_with(c.followup_points));
            ADD_FAILURE() << "no error";
        } catch (const NotComparableError& e) {
            EXPECT_EQ(e.reason(), c.reason);
            if (c.message) EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            else EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

// The order of preference is what matters here: radius and theta win over x and y, and curvature
// wins over z. When z is not used as the power it is ignored, not taken as elevation, and a
// missing elevation reads as 0. A point without a full position or a numeric power is dropped.
TEST(DifferentialCalculator, PointsAreReadInEveryFormThePivotsHold)
{
    struct Case {
        const char* name;
        Json point;
        bool kept;
        double x, y, curvature, elevation;
    };
    const Case cases[] = {
        {"polar with power", {{"radius", 2.0}, {"theta", kPi / 2}, {"curvature", 44.0}, {"elevation", 0.02}}, true,
         0.0, 2.0, 44.0, 0.02},
        {"polar wins over its own x and y", {{"x", 9.0}, {"y", 9.0}, {"radius", 1.0}, {"theta", 0.0}, {"curvature", 43.0}},
         true, 1.0, 0.0, 43.0, 0.0},
        {"the importer's x, y, z", {{"x", 3.0}, {"y", -4.0}, {"z", 42.5}}, true, 3.0, -4.0, 42.5, 0.0},
        {"x and y with curvature", {{"x", -1.0}, {"y", 0.0}, {"curvature", 41.0}, {"z", 7.0}}, true, -1.0, 0.0, 41.0,
         0.0},
        {"no position", {{"curvature", 43.0}}, false, 0, 0, 0, 0},
        {"half a position", {{"radius", 1.0}, {"curvature", 43.0}}, false, 0, 0, 0, 0},
        {"no power", {{"x", 1.0}, {"y", 1.0}}, false, 0, 0, 0, 0},
        {"a text power", {{"x", 1.0}, {"y", 1.0}, {"curvature", "43"}}, false, 0, 0, 0, 0},
        {"not a map", Json(5), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointArrays a = DifferentialCalculator::_points_to_array(Json::array({c.point}));
        ASSERT_EQ(a.size(), c.kept ? 1u : 0u);
        // A dropped point leaves the arrays empty, so the reads of element 0 below must not be
        // reached.
        if (!c.kept) continue;
        EXPECT_NEAR(a.x[0], c.x, 1e-12);
        EXPECT_NEAR(a.y[0], c.y, 1e-12);
        // The radius must agree with the position finally used. In the case that carries both
        // forms it is 1, not the 12.7 that its x and y would give.
        EXPECT_NEAR(a.radius[0], std::hypot(c.x, c.y), 1e-12);
        EXPECT_NEAR(a.curvature[0], c.curvature, 1e-12);
        EXPECT_NEAR(a.elevation[0], c.elevation, 1e-12);
    }

    // An {x, y, z} baseline against a polar follow-up of the same cornea: no change.
    const Json polar = polar_points(3, 12, 24, [](double r, double) { return 43.0 + 0.2 * r; });
    Json xyz = Json::array();
    for (const Json& p : polar) {
        const double r = p["radius"], t = p["theta"];
        // In this form z holds the corneal power, so the curvature goes there and no elevation is
        // given.
        xyz.push_back({{"x", r * std::cos(t)}, {"y", r * std::sin(t)}, {"z", p["curvature"]}});
    }
    const Json d = DifferentialCalculator().calculate_differential(pivot_with(xyz), pivot_with(polar));
    // Unlike the test with identical pivots this one needs a tolerance, because positions
    // converted by cos and sin differ from the polar ones by rounding.
    EXPECT_NEAR(d["statistics"]["curvature_change_mean"].get<double>(), 0.0, 1e-6);
    EXPECT_GT(d["statistics"]["total_points"].get<int>(), 5000);
}

// A small K value is a radius of curvature in mm and becomes 337.5 / r, so 7.5 turns into 45,
// while 44 is already a power and stays. Axes and eccentricities are left alone even when they lie
// in the same range, like the axis of 10 and the 0.5 here.
TEST(DifferentialCalculator, KeratometryInMillimetresIsReadAsDioptres)
{
    const Json k = DifferentialCalculator::keratometry_in_dioptres(
        {{"k_flat", 7.5}, {"k_steep", 44.0}, {"axe_flat", 10}, {"exc_f", 0.5}});
    EXPECT_DOUBLE_EQ(k["k_flat"].get<double>(), 45.0);
    EXPECT_DOUBLE_EQ(k["k_steep"].get<double>(), 44.0);
    EXPECT_EQ(k["axe_flat"], 10);
    EXPECT_EQ(k["exc_f"], 0.5);
    // Zero, text and negative values come back unchanged, so there is no division by zero and no
    // change of type.
    for (const Json& odd : {Json{{"k_flat", 0.0}}, Json{{"k_flat", "7.5"}}, Json{{"k_flat", -7.5}}})
        EXPECT_EQ(DifferentialCalculator::keratometry_in_dioptres(odd), odd);

    // Both pivot blocks in mm (as every reader writes them): the model and the
    // changes in dioptres. 337.5 / 7.5 = 45, 337.5 / 7.8 = 43.27, 337.5 / 7.65 = 44.12.
    const Json follow = pivot_with(Json::array({{{"radius", 2.0}, {"theta", kPi / 2}, {"curvature", 44.0}}}),
                                   {{"k_steep", 7.65}, {"k_flat", 7.8}});
    const Json d = DifferentialCalculator().calculate_differential(
        pivot_with(Json::array(), {{"k_steep", 7.5}, {"k_flat", 7.8}, {"axe_steep", 90}}), follow);
    // The point lies on the steep meridian, so the model gives the converted k_steep itself, 337.5
    // / 7.5 = 45, and the measured 44 is a change of -1. Without the conversion the model would be
    // 7.5 and the change 36.5.
    EXPECT_NEAR(d["virtual_differential"]["differences"][0]["baseline_curvature"].get<double>(), 45.0, 1e-9);
    EXPECT_NEAR(d["statistics"]["curvature_change_mean"].get<double>(), -1.0, 1e-9);
    // 337.5 / 7.65 is about 44.12, so the change is about -0.88. Both sides are converted first
    // and then subtracted; subtracting the radii would give 0.15 with the opposite sign.
    EXPECT_NEAR(d["header"]["keratometry_changes"]["k_steep_change"].get<double>(), 337.5 / 7.65 - 45.0, 1e-9);
    EXPECT_NEAR(d["header"]["baseline_keratometry"]["k_flat"].get<double>(), 337.5 / 7.8, 1e-9);
}

// ---------------------------------------------------------------- manager

TEST(DifferentialManager, ConstructorMakesFoldersAndDetectsTypesCaseInsensitively)
{
    // Several folder levels are missing on purpose, so the constructor has to create the whole
    // path and not only the last folder.
    const QString base = fresh_dir("mgr_detect") + "/a/b/differential";
    TopographyDifferentialManagerCorrected m(base);
    for (const char* sub : {"pivots", "images", "reports"}) EXPECT_TRUE(QFileInfo(base + "/" + sub).isDir()) << sub;
    EXPECT_EQ(m.supported_topographs().front().name, "TMS4");

    struct Case {
        const char* path;
        const char* type;
    };
    // The type is decided from the name alone, so these paths need not exist. Upper and lower case
    // are equal, a name without an extension has no type, and a name that is only ".dat" counts as
    // having none.
    const Case cases[] = {{"/x/XREF.DAT", "TMS4"}, {"/x/xref.dat", "TMS4"}, {"/x/RAD_1_3.dat", "TMS4"},
                          {"/x/a.dst", "Medmont"}, {"/x/a.HGT", "Medmont"}, {"/x/a.tgl", "Medmont"},
                          {"/x/a.csv", nullptr},    {"/x/XREF", nullptr},     {"/x/.dat", nullptr}};
    for (const Case& c : cases) {
        const auto t = m.detect_topograph_type(c.path);
        // The fallback text makes a missing type show up as "none" in the failure message instead
        // of ending the test on an empty optional.
        if (c.type) EXPECT_EQ(t.value_or("none"), c.type) << c.path;
        else EXPECT_FALSE(t.has_value()) << c.path;
    }

    // a file in the way of a folder is reported, not ignored
    const QString blocked = fresh_dir("mgr_blocked");
    reader_fixtures::write_bytes(blocked + "/diff/pivots", "x");
    EXPECT_THROW(TopographyDifferentialManagerCorrected(blocked + "/diff"), DifferentialError);
}

// An unsupported baseline file throws, whereas the same mistake in a follow-up import returns
// nothing and sets last_error, as the failure table further down shows. Callers need to handle the
// two differently.
TEST(DifferentialManager, BaselineImportOfUnsupportedFileRaises)
{
    TopographyDifferentialManagerCorrected m(fresh_dir("mgr_unsupported"));
    try {
        m.import_baseline_topography("/tmp/exam.csv", "P", "OD");
        ADD_FAILURE() << "no error";
    } catch (const DifferentialError& e) {
        EXPECT_EQ(e.message(), "Type de topographe non supporté pour /tmp/exam.csv");
    }
}

TEST(DifferentialManager, Tms4BaselineThenFollowupComparesTheTwoExaminations)
{
    const QString exp = fresh_dir("tms4_export");
    reader_fixtures::write_tms4_export(exp, 64, 34);
    ASSERT_TRUE(QFile::rename(exp + "/XREF.dat", exp + "/XREF.DAT"));  // as some exports name it
    // The follow-up export: every power 0.75 D lower.
    const QString after = fresh_dir("tms4_export_after");
    reader_fixtures::write_tms4_export(after, 64, 34, -0.75);

    const QString base = fresh_dir("mgr_tms4");
    // With no factory passed and none registered, the imports still succeed and every image path
    // is an empty string. The registration is shared by the whole process, so a test that sets a
    // factory has to clear it again or the assertion below stops this one.
    TopographyDifferentialManagerCorrected m(base, nullptr);
    // no drawer registered in this process
    ASSERT_FALSE(visualizer_factory());

    StdoutCapture out;
    const auto baseline = m.import_baseline_topography(exp + "/XREF.DAT", "A/B", "OD");
    ASSERT_TRUE(baseline.has_value()) << out.text();
    EXPECT_EQ(keys_of(*baseline), (std::vector<std::string>{"pivot_data", "pivot_path", "image_path",
                                                            "topograph_type", "timestamp", "is_baseline",
                                                            "point_count"}));
    const QString ts = QString::fromStdString((*baseline)["timestamp"].get<std::string>());
    EXPECT_TRUE(QRegularExpression("^\\d{8}_\\d{6}$").match(ts).hasMatch());
    const QString pivot_path = QString::fromStdString((*baseline)["pivot_path"].get<std::string>());
    // The slash in "A/B" becomes an underscore in the file name, as it would otherwise name a
    // subfolder. The pivot itself and the history keep the name as entered.
    EXPECT_EQ(pivot_path, base + "/pivots/A_B_OD_baseline_" + ts + ".json");
    EXPECT_TRUE(QFileInfo(pivot_path).isFile());
    EXPECT_EQ((*baseline)["image_path"], "");
    EXPECT_EQ((*baseline)["topograph_type"], "TMS4");
    EXPECT_EQ((*baseline)["is_baseline"], true);
    // The count must match the list it describes, since callers may show it without loading the
    // points.
    EXPECT_EQ((*baseline)["point_count"].get<size_t>(), (*baseline)["pivot_data"]["points"].size());
    EXPECT_GT((*baseline)["point_count"].get<int>(), 1000);

    // The baseline file is a single-eye pivot of that eye: the standard analysis.
    const auto follow = m.import_followup_topography(after + "/XREF.dat", "A/B", "OD", pivot_path);
    ASSERT_TRUE(follow.has_value()) << out.text();
    EXPECT_TRUE(m.last_error().isEmpty());
    EXPECT_FALSE(m.comparison_failure().has_value());
    EXPECT_EQ(keys_of(*follow), (std::vector<std::string>{"differential_data", "images", "pivot_path",
                                                          "followup_path", "report_path"}));
    const Json& d = (*follow)["differential_data"];
    // No header means the point-by-point analysis ran, not the follow-up-only one.
    EXPECT_FALSE(d.contains("header"));
    EXPECT_GT(d["statistics"]["total_points"].get<int>(), 1000);
    // The follow-up export lowers each power by the same 0.75 D, so the mean change must come back
    // as -0.75 whatever cells the grid keeps.
    EXPECT_NEAR(d["statistics"]["curvature_change_mean"].get<double>(), -0.75, 0.05);
    EXPECT_EQ(d["metadata"]["patient"]["name"], "A/B");
    EXPECT_EQ(d["metadata"]["eye"], "OD");
    EXPECT_EQ(d["metadata"]["topograph_type"], "TMS4");
    EXPECT_EQ(keys_of((*follow)["images"]),
              (std::vector<std::string>{"differential_map", "comparison", "elevation_diff", "statistics"}));
    // The four figure keys are present even when nothing was drawn, so callers can look them up
    // without testing for them first.
    for (const auto& v : (*follow)["images"]) EXPECT_EQ(v, "");
    EXPECT_EQ((*follow)["report_path"], "");  // no report writer registered either

    const QString diff_path = QString::fromStdString((*follow)["pivot_path"].get<std::string>());
    const QString follow_path = QString::fromStdString((*follow)["followup_path"].get<std::string>());
    EXPECT_TRUE(QFileInfo(diff_path).fileName().startsWith("A_B_OD_differential_"));
    EXPECT_TRUE(QFileInfo(follow_path).fileName().startsWith("A_B_OD_followup_"));
    // Compares what follows the prefixes: "A_B_OD_differential_" has 20 characters and
    // "A_B_OD_followup_" has 16. The rest must be equal, so both files of one import carry the
    // same time and can be paired by name.
    EXPECT_EQ(QFileInfo(diff_path).fileName().mid(20), QFileInfo(follow_path).fileName().mid(16));
    const auto written = json_file::read_json(diff_path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, d);
    EXPECT_TRUE(json_file::read_json(follow_path).has_value());

    // The analysis is in the history under the patient's name.
    const auto history = load_differential_history("A/B", "OD");
    ASSERT_FALSE(history.empty());
    // Only the first row is compared. The newest comes first, so rows saved earlier under the same
    // patient do not disturb the check.
    EXPECT_EQ(history.front()["differential_data"], d);

    // The same baseline file serves the left eye only as its own eye's data: refused.
    EXPECT_FALSE(m.import_followup_topography(after + "/XREF.dat", "A/B", "OS", pivot_path).has_value());
    EXPECT_EQ(m.comparison_failure(), ComparisonFailure::OtherEye);
    EXPECT_TRUE(m.last_error().contains("OD")) << m.last_error().toStdString();
}

TEST(DifferentialManager, BaselineFilesAreThePatientsOwnNewestFirst)
{
    const QString dir = fresh_dir("baseline_files");
    // The patient "AB 12" becomes the prefix AB_12, and the other names each break one part of the
    // pattern: the eye, the kind of file, a longer or shorter patient part, text before the prefix
    // or the time, the extension, or a suffix that is no number. The empty content shows that
    // names alone decide.
    for (const char* name :
         {"AB_12_OD_baseline_20250101_101010.json", "AB_12_OD_baseline_20250303_101010.json",
          "AB_12_OD_baseline_20250202_101010.json", "AB_12_OS_baseline_20250404_101010.json",
          "AB_12_OD_followup_20250505_101010.json", "AB_123_OD_baseline_20250606_101010.json",
          "AB_OD_baseline_20250707_101010.json", "X_AB_12_OD_baseline_20250808_101010.json",
          "AB_12_OD_baseline_copy_20250909_101010.json", "AB_12_OD_baseline_20251010_101010.txt",
          // Later files of the same second, numbered.
          "AB_12_OD_baseline_20250202_101010_2.json", "AB_12_OD_baseline_20250202_101010_10.json",
          "AB_12_OD_baseline_20250202_101010_x.json"})
        reader_fixtures::write_bytes(dir + "/" + name, "{}");
    QStringList names;
    for (const QString& path : TopographyDifferentialManagerCorrected::baseline_files(dir, "AB 12", "OD"))
        names << QFileInfo(path).fileName();
    // Within one second the numbered files are ordered by number, not as text: 10 comes before 2,
    // and the file without a number is the oldest. A plain text sort would put _2 ahead of _10.
    EXPECT_EQ(names, QStringList({"AB_12_OD_baseline_20250303_101010.json", "AB_12_OD_baseline_20250202_101010_10.json",
                                  "AB_12_OD_baseline_20250202_101010_2.json", "AB_12_OD_baseline_20250202_101010.json",
                                  "AB_12_OD_baseline_20250101_101010.json"}));
    EXPECT_TRUE(TopographyDifferentialManagerCorrected::baseline_files(dir, "", "OD").isEmpty());
    // Patient names are matched with their case, and the calls around this one show that an empty
    // name or a missing folder gives an empty list. Looking must not create the folder either.
    EXPECT_TRUE(TopographyDifferentialManagerCorrected::baseline_files(dir, "ab 12", "OD").isEmpty());
    EXPECT_TRUE(TopographyDifferentialManagerCorrected::baseline_files(dir + "/none", "AB 12", "OD").isEmpty());
    EXPECT_FALSE(QFileInfo(dir + "/none").exists());
}

namespace {

// A two-eye pivot from two single-eye ones: keratometry keyed by eye, every
// point tagged with its eye.
Json multi_eye_pivot(const Json& od, const Json& os)
{
    // Each point is copied before it is tagged, so the pivots passed in stay as they were and the
    // same one can be given for both eyes.
    Json points = Json::array();
    for (auto [pivot, eye] : {std::pair<const Json*, const char*>{&od, "OD"}, {&os, "OS"}})
        for (Json p : (*pivot)["points"]) {
            p["eye"] = eye;
            points.push_back(std::move(p));
        }
    // The metadata names OS although both eyes are present. That is a trap for the code under
    // test, which must not take such a pivot for a single-eye one. The date given here is the
    // baseline date the manager tests expect.
    return {{"header",
             {{"patient", {{"name", "Li"}}},
              {"exam_date", "2024-05-01"},
              {"keratometry", {{"OD", od["header"]["keratometry"]}, {"OS", os["header"]["keratometry"]}}}}},
            {"points", std::move(points)},
            {"metadata", {{"exam_date", "2024-05-01"}, {"eye", "OS"}, {"device", {{"name", "Medmont"}}}}}};
}

// Returns the first n points, or all of them when there are fewer. It reports no shortage, so a
// test relying on an exact number has to check the size itself.
Json take_points(const Json& points, size_t n)
{
    Json out = Json::array();
    for (size_t k = 0; k < n && k < points.size(); ++k) out.push_back(points[k]);
    return out;
}

}  // namespace

// Each eye gets its own number of points, power and K value, so a mix-up shows in any of them. The
// generators give 1 + 20 * 10 = 201 and 1 + 18 * 10 = 181 points, cut to 200 and 180, which makes
// 380 together.
TEST(DifferentialManager, ExtractionTakesTheEyesPointsAndKeratometry)
{
    const Json od = pivot_with(take_points(polar_points(3, 21, 10, [](double, double) { return 44.0; }), 200),
                               {{"k_flat", 42.0}});
    const Json os = pivot_with(take_points(polar_points(3, 19, 10, [](double, double) { return 43.0; }), 180),
                               {{"k_flat", 41.0}});
    const Json multi = multi_eye_pivot(od, os);
    ASSERT_EQ(multi["points"].size(), 380u);

    const Json e = TopographyDifferentialManagerCorrected::_extract_eye_data_from_multi_eye_pivot(multi, "OS");
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"header", "points", "metadata"}));
    EXPECT_EQ(keys_of(e["header"]), (std::vector<std::string>{"patient", "exam_date", "keratometry"}));
    EXPECT_EQ(e["points"].size(), 180u);
    for (const Json& p : e["points"]) EXPECT_EQ(p["eye"], "OS");
    // In the two-eye pivot the K values sit one level deeper, under the eye. Extraction lifts them
    // up, so the calculator sees the same layout as in a single-eye pivot.
    EXPECT_EQ(e["header"]["keratometry"]["k_flat"], 41.0);
    EXPECT_EQ(e["header"]["patient"]["name"], "Li");
    EXPECT_EQ(e["metadata"]["device"]["name"], "Medmont");

    // a single-eye pivot (the system's own baselines) is the eye's whole
    // data, unless it states the other eye
    Json single_od = od;
    single_od["metadata"] = {{"eye", "OD"}};
    for (const char* eye : {"OD", "OS"}) {
        SCOPED_TRACE(eye);
        const bool own = std::string(eye) == "OD";
        const Json single =
            TopographyDifferentialManagerCorrected::_extract_eye_data_from_multi_eye_pivot(single_od, eye);
        EXPECT_EQ(single["points"], own ? od["points"] : Json::array());
        EXPECT_EQ(single["header"]["keratometry"], own ? od["header"]["keratometry"] : Json::object());
        // The source pivot has no examination date; the extracted header still has the key, with
        // an empty string.
        EXPECT_EQ(single["header"]["exam_date"], "");
        EXPECT_EQ(TopographyDifferentialManagerCorrected::single_eye_pivot_eye(single_od), "OD");
    }
    // without a stated eye it serves the eye asked for
    EXPECT_EQ(TopographyDifferentialManagerCorrected::_extract_eye_data_from_multi_eye_pivot(od, "OS")["points"],
              od["points"]);
    EXPECT_EQ(TopographyDifferentialManagerCorrected::single_eye_pivot_eye(od), "");
    // the header's patient states it too (the importer's pivots); a two-eye pivot states none
    EXPECT_EQ(TopographyDifferentialManagerCorrected::single_eye_pivot_eye(
                  {{"header", {{"patient", {{"eye", "os"}}}}}, {"points", Json::array()}}),
              "OS");
    EXPECT_EQ(TopographyDifferentialManagerCorrected::single_eye_pivot_eye(multi), "");
    // not even a map
    const Json junk = TopographyDifferentialManagerCorrected::_extract_eye_data_from_multi_eye_pivot(Json(3), "OD");
    // Input that is not a map gives an empty point list and no exception, so the caller can treat
    // it like any baseline without data.
    EXPECT_TRUE(junk["points"].empty());
}

TEST(DifferentialManager, MedmontFollowupAgainstMultiEyeBaselineRunsStandardAnalysisAndDrawsFigures)
{
    // One examination is written as a set of files with a common base name. The baseline is
    // imported through the .tgl and the follow-up through the .dst, so a change of zero also shows
    // that both entries lead to the same data.
    const QString exp = fresh_dir("medmont_export");
    fixtures_mk::MedmontExam exam;
    const QString tgl = exp + "/exam_OS.tgl";
    fixtures_mk::write_medmont(exp, "exam_OS", exam);

    std::vector<std::string> calls;
    const QString base = fresh_dir("mgr_medmont");
    TopographyDifferentialManagerCorrected m(base, fake_factory(&calls));

    StdoutCapture out;
    // Baseline through the manager, then turned into a two-eye pivot whose
    // "OS" half is that examination and whose "OD" half is something else.
    const auto baseline = m.import_baseline_topography(tgl, "Li Wei", "OS");
    ASSERT_TRUE(baseline.has_value()) << out.text();
    EXPECT_EQ((*baseline)["topograph_type"], "Medmont");
    const QString image = QString::fromStdString((*baseline)["image_path"].get<std::string>());
    EXPECT_EQ(QFileInfo(image).absolutePath(), base + "/images");
    EXPECT_TRUE(QFileInfo(image).isFile());

    const Json& os = (*baseline)["pivot_data"];
    // The other eye is a steady 50 D, far from the real examination. If the extraction picked the
    // wrong half, the mean change below would be clearly different from zero.
    const Json od = pivot_with(polar_points(2, 5, 8, [](double, double) { return 50.0; }), {{"k_flat", 1.0}});
    const QString multi_path = base + "/multi.json";
    ASSERT_TRUE(json_file::write_json(multi_path, multi_eye_pivot(od, os)));

    // The baseline import has already drawn its own picture; clearing the list leaves just the
    // calls of the follow-up.
    calls.clear();
    const auto follow = m.import_followup_topography(exp + "/exam_OS.dst", "Li Wei", "OS", multi_path);
    ASSERT_TRUE(follow.has_value()) << out.text();
    const Json& d = (*follow)["differential_data"];
    ASSERT_TRUE(d.contains("points"));
    EXPECT_FALSE(d.contains("header"));
    // same examination on both sides: no change
    EXPECT_NEAR(d["statistics"]["curvature_change_mean"].get<double>(), 0.0, 1e-9);
    EXPECT_EQ(d["metadata"]["baseline_date"], "2024-05-01");
    EXPECT_EQ(d["metadata"]["topograph_type"], "Medmont");
    // The follow-up supplies no date here, and the field is then an empty string and not left out.
    EXPECT_EQ(d["metadata"]["followup_date"], "");
    EXPECT_EQ(keys_of((*follow)["images"]),
              (std::vector<std::string>{"differential_map", "comparison", "elevation_diff", "statistics"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"differential", "comparison", "elevation_diff", "statistics"}));
    for (const auto& v : (*follow)["images"]) EXPECT_TRUE(QFileInfo(QString::fromStdString(v)).isFile());
    EXPECT_TRUE(QFileInfo(QString::fromStdString((*follow)["pivot_path"].get<std::string>()))
                    .fileName()
                    .startsWith("Li_Wei_OS_differential_"));
}

TEST(DifferentialManager, Tms4FollowupAgainstTwoEyeBaselineMeasuresTheChange)
{
    // Baseline: astigmatism 1 D; follow-up export: 0.5 D, same rings.
    const QString before = fresh_dir("tms4_before");
    reader_fixtures::write_tms4_export(before, 128, 34);
    const QString after = fresh_dir("tms4_after");
    reader_fixtures::write_tms4_export(after, 128, 34);
    std::vector<std::vector<double>> rad, roc;
    // The function fills both matrices, but only the second is written out. The export in the
    // after folder keeps its original ring radii and just its curvatures are replaced, which is
    // why this must come after write_tms4_export and why the elevation change below is expected to
    // be zero.
    reader_fixtures::tms4_matrices(128, 34, rad, roc, 0.5);
    reader_fixtures::write_bytes(after + "/ROC_1_EXAM0001.dat", reader_fixtures::matrix_text(roc));

    const QString base = fresh_dir("mgr_tms4_std");
    TopographyDifferentialManagerCorrected m(base);
    StdoutCapture out;
    const auto baseline = m.import_baseline_topography(before + "/XREF.dat", "Doe", "OD");
    ASSERT_TRUE(baseline.has_value()) << out.text();
    const Json& pivot = (*baseline)["pivot_data"];
    const QString multi_path = base + "/multi.json";
    // The same pivot serves both halves, so this test measures the change alone; picking the right
    // eye is covered by the Medmont test.
    ASSERT_TRUE(json_file::write_json(multi_path, multi_eye_pivot(pivot, pivot)));

    const auto follow = m.import_followup_topography(after + "/XREF.dat", "Doe", "OD", multi_path);
    ASSERT_TRUE(follow.has_value()) << out.text();
    const Json& s = (*follow)["differential_data"]["statistics"];
    // change = -0.5 cos 2(theta - 45 deg): extremes near +-0.5, mean near 0
    EXPECT_NEAR(s["curvature_change_max"].get<double>(), 0.5, 0.05);
    EXPECT_NEAR(s["curvature_change_min"].get<double>(), -0.5, 0.05);
    EXPECT_NEAR(s["curvature_change_mean"].get<double>(), 0.0, 0.05);
    EXPECT_NEAR(s["elevation_change_max"].get<double>(), 0.0, 1e-9);
    EXPECT_EQ((*follow)["differential_data"]["metadata"]["baseline_date"], "2024-05-01");
}

// A baseline with a K value but no points leads to the follow-up-only branch. Its own analysis
// figure and the keratometry comparison take the place of the differential map and the
// side-by-side view, while the elevation and statistics figures are drawn in both branches.
TEST(DifferentialManager, FollowupOnlyDispatchDrawsItsOwnFigures)
{
    const QString exp = fresh_dir("medmont_fo");
    fixtures_mk::write_medmont(exp, "scan_OD", fixtures_mk::MedmontExam{});
    const QString base = fresh_dir("mgr_fo");
    const QString baseline_path = base + "/single.json";
    ASSERT_TRUE(json_file::write_json(baseline_path, pivot_with(Json::array(), {{"k_flat", 7.9}})));

    std::vector<std::string> calls;
    TopographyDifferentialManagerCorrected m(base, fake_factory(&calls));
    StdoutCapture out;
    const auto follow = m.import_followup_topography(exp + "/scan_OD.hgt", "P", "OD", baseline_path);
    ASSERT_TRUE(follow.has_value()) << out.text();
    EXPECT_EQ(calls, (std::vector<std::string>{"followup_analysis", "keratometry_comparison", "elevation_diff",
                                               "statistics"}));
    // The fake returned no path for this figure. The import goes on and keeps the key with an
    // empty string; only an exception from a drawer ends it.
    EXPECT_EQ((*follow)["images"]["keratometry_changes"], "");
}

TEST(DifferentialManager, FollowupFailuresReturnNothingWithTheReason)
{
    const QString exp = fresh_dir("fail_export");
    reader_fixtures::write_tms4_export(exp, 32, 34);
    fixtures_mk::write_medmont(exp, "nohgt_OD", fixtures_mk::MedmontExam{});
    // Removing one file of the set makes the examination incomplete, even though the .tgl that is
    // passed to the import exists.
    QFile::remove(exp + "/nohgt_OD.hgt");
    fixtures_mk::write_medmont(exp, "good_OD", fixtures_mk::MedmontExam{});
    const QString base = fresh_dir("mgr_fail");
    const QString bad_json = base + "/bad.json";
    fixtures_mk::write_bytes(bad_json, "{ not json");
    const QString array_json = base + "/array.json";
    fixtures_mk::write_bytes(array_json, "[1, 2]");
    const QString ok_baseline = base + "/ok.json";
    ASSERT_TRUE(json_file::write_json(ok_baseline, pivot_with(Json::array(), {{"k_flat", 7.8}, {"k_steep", 7.5}})));
    const QString empty_baseline = base + "/empty.json";
    ASSERT_TRUE(json_file::write_json(empty_baseline, pivot_with(Json::array())));

    struct Case {
        const char* name;
        QString file, baseline;
        const char* message;
        // Set only when both examinations were read but cannot be compared. Problems with a file
        // or its type leave it empty, so the interface can tell the two kinds of failure apart.
        std::optional<ComparisonFailure> reason = std::nullopt;
    };
    const Case cases[] = {
        {"a baseline with nothing to compare", exp + "/good_OD.dst", empty_baseline,
         "ni points ni kératométrie pour l'œil OD", ComparisonFailure::NothingToCompare},
        {"unsupported", exp + "/exam.csv", ok_baseline, "Type de topographe non supporté pour "},
        {"baseline missing", exp + "/XREF.dat", base + "/none.json", "Fichier pivot de base non trouvé : "},
        {"baseline not JSON", exp + "/XREF.dat", bad_json, "Fichier pivot de base illisible"},
        {"baseline not a map", exp + "/XREF.dat", array_json, "Fichier pivot de base invalide"},
        {"medmont without hgt", exp + "/nohgt_OD.tgl", ok_baseline, "Échec de l'import de la topographie de suivi"},
        {"matrix file as XREF", exp + "/RAD_1_EXAM0001.dat", ok_baseline,
         "Échec de l'import de la topographie de suivi"},
    };
    // One manager runs through all cases on purpose. The first case sets a comparison reason and
    // the next ones expect none, so each import has to clear what the previous one left behind.
    TopographyDifferentialManagerCorrected m(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        EXPECT_FALSE(m.import_followup_topography(c.file, "Not Compared", "OD", c.baseline).has_value());
        EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
        // The reason is both printed and kept in last_error, so it can still be shown after the
        // call has returned nothing.
        EXPECT_TRUE(m.last_error().contains(QString::fromUtf8(c.message))) << m.last_error().toStdString();
        EXPECT_EQ(m.comparison_failure(), c.reason);
    }
    // A failed import leaves no trace of an analysis: no history row and no differential file.
    EXPECT_TRUE(load_differential_history("Not Compared", "OD").empty());
    EXPECT_TRUE(QDir(base + "/pivots").entryList({"*_differential_*"}, QDir::Files).isEmpty());

    // A figure that fails ends the import: the follow-up pivot stays, no differential file.
    std::vector<std::string> calls;
    TopographyDifferentialManagerCorrected failing(base, fake_factory(&calls, true));
    StdoutCapture out;
    EXPECT_FALSE(failing.import_followup_topography(exp + "/good_OD.dst", "Q", "OD", ok_baseline).has_value());
    EXPECT_NE(out.text().find("plot failed"), std::string::npos);
    // The follow-up pivot is written before the figures are drawn and the differential file after
    // them, so an exception in a drawer falls between the two.
    EXPECT_EQ(QDir(base + "/pivots").entryList({"Q_OD_followup_*"}, QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(base + "/pivots").entryList({"Q_OD_differential_*"}, QDir::Files).isEmpty());
}

// The export lists a single row and the other eye is asked for. The file type is supported, so
// this is reported by an empty result, not by the exception that an unknown type raises.
TEST(DifferentialManager, BaselineWithoutEyeInExportGivesNothing)
{
    const QString exp = fresh_dir("tms4_od_only");
    reader_fixtures::XrefRow od;
    reader_fixtures::write_bytes(exp + "/XREF.dat", reader_fixtures::xref_text({od}));
    TopographyDifferentialManagerCorrected m(fresh_dir("mgr_noeye"));
    StdoutCapture out;
    EXPECT_FALSE(m.import_baseline_topography(exp + "/XREF.dat", "P", "OS").has_value());
}

// Characters that file systems reserve and spaces each become one underscore, ".." is removed, and
// letters of other scripts stay. For "../../etc" the two slashes remain as "__etc". Different
// names can end up equal, since "A/B" and "A B" both give A_B.
TEST(DifferentialNames, SafeFilePart)
{
    const std::pair<const char*, const char*> cases[] = {
        {"A/B", "A_B"}, {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"}, {"../../etc", "__etc"},
        {"王 小明", "王_小明"}, {"OD", "OD"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_part(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
}

// ---------------------------------------------------------------- texts

TEST(DifferentialTexts, LookupFollowsTheSavedLanguage)
{
    // The table covers the fallbacks as well: a language without its own texts gets the English
    // ones, and an unknown key is returned as it is. Some keys are whole sentences, one of them
    // French, and the English text may differ from its English key. The {eye} mark is left for the
    // caller to replace.
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"zh", "curvature_change", "曲率变化 (D)"},
        {"en", "curvature_change", "Curvature change (D)"},
        {"fr", "curvature_change", "Curvature change (D)"},
        {"en", "Mean curvature change", "Δ Mean curvature"},
        {"zh", "Mean elevation change", "平均高度变化"},
        {"en", "Base topography detected for eye", "Base topography detected for {eye} eye"},
        {"zh", "No baseline topography detected for eye", "未检测到{eye}眼基线地形图"},
        {"en", "All supported files",
         "All supported files (*.dat *.dst *.hgt *.tgl);;TMS4 (*.dat);;Medmont (*.dst *.hgt *.tgl)"},
        {"zh", "Close", "关闭"},
        {"en", "Galerie d'Images Différentielles", "Differential Image Gallery"},
        // A key the table lacks comes back as it is.
        {"zh", "Not in the table", "Not in the table"},
        {"zh", "Statistical analysis", "统计分析"},
        {"fr", "Cancel", "Cancel"},
    };
    for (const Case& c : cases) {
        // The language is looked up anew for each text, so changing the saved setting is enough to
        // switch; nothing has to be rebuilt.
        translations::save_language(c.language);
        StdoutCapture out;
        EXPECT_EQ(get_translated_text(c.key), QString::fromUtf8(c.expected)) << c.language << " " << c.key;
        EXPECT_NE(out.text().find(std::string("🌐 Traduction '") + c.key + "' → '" + c.expected + "'"),
                  std::string::npos);
    }
    // The loop ends with "fr" saved, so this also goes through the fall back to English.
    EXPECT_EQ(get_translated_text("Base topography detected for eye").replace("{eye}", "OD"),
              "Base topography detected for OD eye");
    // The setting is shared beyond this test, so it is put back to Chinese for whatever runs next.
    translations::save_language("zh");
}

// ---------------------------------------------------------------- history

TEST(DifferentialHistory, SaveAndLoadPerPatientAndEye)
{
    const QString db = fresh_dir("history") + "/topographies.db";
    StdoutCapture out;
    // Reading a history that was never written gives an empty list and must not leave a new
    // database file behind.
    EXPECT_TRUE(load_differential_history("Li", "OD", db).empty());  // no file, no table
    EXPECT_FALSE(QFileInfo::exists(db));

    // The name contains both kinds of quotes and an SQL statement. It has to be stored and matched
    // as plain text; if it were pasted into the query, the save or the later loads would fail.
    const QString tricky = "O'Brien\"; DROP TABLE differential_topographies; --";
    Json first = {{"metadata", {{"baseline_date", "2024-01-01"}, {"followup_date", "2024-02-01"}}},
                  {"statistics", {{"curvature_change_mean", -0.25}, {"total_points", 10}}},
                  {"note", "王"}};
    Json second = {{"header", {{"analysis_type", "followup_only"}}},
                   {"statistics", Json::object()},
                   {"value", std::nan("")}};
    save_differential_data(first, tricky, "OD", db);
    save_differential_data(second, tricky, "OD", db);
    // The same data saved for the other eye shows that loading filters by eye: OD must return two
    // rows and not three.
    save_differential_data(first, tricky, "OS", db);
    EXPECT_NE(out.text().find("✅ Données différentielles sauvegardées pour " + tricky.toStdString() + " (OD)"),
              std::string::npos);

    const auto od = load_differential_history(tricky, "OD", db);
    ASSERT_EQ(od.size(), 2u);
    EXPECT_EQ(keys_of(od[0]), (std::vector<std::string>{"id", "differential_data", "baseline_date", "followup_date",
                                                        "created_at", "statistics"}));
    // later save first
    EXPECT_GT(od[0]["id"].get<int>(), od[1]["id"].get<int>());
    EXPECT_EQ(od[0]["differential_data"]["value"], nullptr);  // NaN stored as null
    EXPECT_EQ(od[0]["baseline_date"], "");
    EXPECT_EQ(od[1]["baseline_date"], "2024-01-01");
    EXPECT_EQ(od[1]["followup_date"], "2024-02-01");
    EXPECT_EQ(od[1]["differential_data"], first);
    EXPECT_EQ(od[1]["statistics"]["curvature_change_mean"], -0.25);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(od[0]["created_at"].get<std::string>()))
                    .hasMatch());

    EXPECT_EQ(load_differential_history(tricky, "OS", db).size(), 1u);
    EXPECT_TRUE(load_differential_history("Li", "OD", db).empty());
    // The eye is matched with its case, so callers must pass it in the form it was saved in.
    EXPECT_TRUE(load_differential_history(tricky, "os", db).empty());
}

TEST(DifferentialHistory, DamagedRowIsSkippedAndBrokenFileReported)
{
    const QString dir = fresh_dir("history_bad");
    const QString db = dir + "/topographies.db";
    // This save also creates the table that the raw insert below writes to, so it has to come
    // first.
    save_differential_data({{"statistics", {{"total_points", 1}}}}, "P", "OD", db);
    {
        // The inner block closes this connection before the history is read through another one.
        sqlite_db::Connection c(db);
        // The text is cut off after the first brace and cannot be parsed. One such row must not
        // hide the patient's other rows.
        c.run("INSERT INTO differential_topographies (patient_name, eye, differential_data, statistics) "
              "VALUES (?, ?, ?, NULL)",
              {"P", "OD", "{broken"});
    }
    StdoutCapture out;
    const auto rows = load_differential_history("P", "OD", db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["statistics"]["total_points"], 1);

    const QString not_db = dir + "/not.db";
    // SQLite recognises a database by the header at its start, so 4096 letters make a file that
    // exists but cannot be used.
    fixtures_mk::write_bytes(not_db, QByteArray(4096, 'x'));
    // Saving to an unusable file does not throw; it prints an error, and loading does the same and
    // returns nothing. An analysis can therefore finish even if its history entry is lost, and
    // callers learn of it only from the output.
    save_differential_data(Json::object(), "P", "OD", not_db);
    EXPECT_TRUE(load_differential_history("P", "OD", not_db).empty());
    EXPECT_NE(out.text().find("❌ Erreur sauvegarde base de données : "), std::string::npos);
    EXPECT_NE(out.text().find("❌ Erreur chargement historique : "), std::string::npos);
}

// ---------------------------------------------------------------- registry, hooks

TEST(DifferentialRegistry, RegistersCompleteConfigurationsInFirstOrder)
{
    TopographExtensionManager r;
    try {
        // The pivot_function key is missing. The message lists all three required keys, not just
        // the absent one, and the refused name must not appear in the registry afterwards.
        r.register_topograph("Pentacam", {{"module", "m"}, {"extensions", {".cur"}}});
        ADD_FAILURE() << "no error";
    } catch (const DifferentialError& e) {
        EXPECT_EQ(e.message(),
                  "Configuration incomplète pour Pentacam. Clés requises: ['module', 'pivot_function', 'extensions']");
    }
    // Extra keys are allowed and kept. Registering a name again replaces its whole configuration,
    // so "extra" is gone after a2, but the name keeps its first place: the list stays A, B.
    const Json a1 = {{"module", "a"}, {"pivot_function", "f"}, {"extensions", {".a"}}, {"extra", 1}};
    const Json b = {{"module", "b"}, {"pivot_function", "g"}, {"extensions", {".b"}}};
    const Json a2 = {{"module", "a2"}, {"pivot_function", "f2"}, {"extensions", {".a"}}};
    r.register_topograph("A", a1);
    r.register_topograph("B", b);
    r.register_topograph("A", a2);
    EXPECT_EQ(r.get_supported_topographs(), (QStringList{"A", "B"}));
    EXPECT_EQ(r.get_config("A").value(), a2);
    EXPECT_FALSE(r.get_config("Pentacam").has_value());
}

TEST(DifferentialHooks, ContainerShowsTheMapOnlyWithDrawerAndContainer)
{
    QWidget window;
    auto* container = new QWidget(&window);
    // The hook finds its target by object name, built from the eye in lower case: "OD" leads to
    // topo_container_od.
    container->setObjectName("topo_container_od");
    container->resize(120, 80);
    auto* old = new QLabel("old", container);
    (void)old;
    const Json data = {{"points", Json::array()}};

    StdoutCapture out;
    // Without a drawer the hook prints an error and leaves the old content in place, so the label
    // is still there.
    show_differential_topography_in_container(&window, data, "OD");  // no drawer registered
    EXPECT_EQ(container->findChildren<QLabel*>().size(), 1);
    EXPECT_NE(out.text().find("❌ Erreur affichage topographie différentielle : "), std::string::npos);

    std::vector<std::string> calls;
    // The factory is registered for the whole process and holds a pointer to the local call list,
    // so it has to be cleared before this test returns.
    set_visualizer_factory(fake_factory(&calls));
    const auto ops = integrate_with_main_window();
    ops.show_differential_topography_in_container(&window, data, "OD");
    // Qt carries out deleteLater only when such events are delivered, and no event loop runs here.
    // Sending them by hand removes the old label, so that only the new one is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto labels = container->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_FALSE(labels[0]->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_NE(container->layout(), nullptr);
    EXPECT_TRUE(QFileInfo(QDir::current().absoluteFilePath("temp")).isDir());

    // There is no container for the left eye in this window. The call must pass without a crash
    // and must not touch the right eye's picture.
    ops.show_differential_topography_in_container(&window, data, "OS");  // no such container
    EXPECT_EQ(container->findChildren<QLabel*>().size(), 1);
    // Clears the registration, as the TMS-4 manager test requires that none is set and a later
    // drawing would write to a list that no longer exists.
    set_visualizer_factory(nullptr);
}

TEST(DifferentialHooks, SelfTestAndDialogHolder)
{
    StdoutCapture out;
    // The built-in example runs a complete analysis and returns 0 on success. It writes below the
    // current working directory, so the folder check uses a relative path.
    EXPECT_EQ(main_example(), 0) << out.text();
    EXPECT_TRUE(QFileInfo("data/test_differential/pivots").isDir());
    EXPECT_NE(out.text().find("Changement moyen de courbure : "), std::string::npos);

    // Built without arguments, the holder has no parent widget and its manager works in
    // data/differential below the working directory, where the image folder must already exist.
    DifferentialTopographyDialog dialog;
    dialog.show_import_dialog();
    EXPECT_EQ(dialog.parent(), nullptr);
    EXPECT_TRUE(QFileInfo(dialog.manager().images_dir()).isDir());
    EXPECT_TRUE(dialog.manager().images_dir().endsWith("data/differential/images"));
}
