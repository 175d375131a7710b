// TMS-4 viewing tools: the console runs over exports built in code (progress
// lines, the three pivot files of the current module, the stops), the
// central keratometry, the map/profile/table read-outs and the figure's
// mouse read-outs; the older module's run and its static figure.

#include "reader_fixtures.h"
#include "test_support.h"
#include "tools/tms4_static_figure.h"
#include "tools/tms4_viewer_window.h"
#include "topographes/tms4_viewer_analysis.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMouseEvent>
#include <QApplication>
#include <cmath>

using namespace reader_fixtures;
using json_file::Json;
using namespace tms4_pivot;

namespace {

// Runs f while GoogleTest holds back standard output, and returns what was printed. Only one
// capture can be open at a time, so f must not call captured itself, and it has to return normally
// because the last line is what ends the capture.
template <typename F>
std::string captured(F&& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

using test_support::fresh_dir;

// The result is dereferenced without a check, so the file has to exist and parse before this is
// called.
Json read_pivot(const QString& path) { return *json_file::read_json(path); }

// Plain substring search over the UTF-8 bytes. A newline at the end of text pins the end of the
// printed line; without one, whatever follows is accepted.
bool contains(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }

}  // namespace

// The expected 8448 points are 256 x 33, so 256 of the 8704 cells of a 256 x 34 matrix do not
// count as valid. The same number has to appear on the console and in the metadata of the pivot.
TEST(Tms4ViewerConsole, TwoEyeExportWritesThreePivotsAndPrintsItsAnalysis)
{
    const QString dir = fresh_dir("two_eyes");
    write_tms4_export(dir);
    std::optional<ViewerRun> run;
    // The run is stored through the lambda because captured returns the text alone. The ASSERT
    // after it keeps an empty optional from being dereferenced.
    const std::string out = captured([&] { run = run_viewer_console(dir); });
    ASSERT_TRUE(run) << out;
    ASSERT_EQ(run->eyes.size(), 2u);
    EXPECT_EQ(run->eyes[0].eye, "OD");
    EXPECT_EQ(run->eyes[0].roc.size(), 256u);  // the figure keeps the matrix as read

    EXPECT_TRUE(contains(out, "Lecture du fichier XREF : XREF.dat\n")) << out;
    EXPECT_TRUE(contains(out, "Yeux trouvés : OD, OS\n")) << out;
    EXPECT_TRUE(contains(out, "\nTraitement de OD (fichier EXAM0001)...\n")) << out;
    EXPECT_TRUE(contains(out, "  RAD: (256, 34), ROC: (256, 34)\n")) << out;
    EXPECT_TRUE(contains(out, "  ✓ OD chargé : 8448 points valides\n")) << out;
    // The numbers depend on the generated matrices, so only the fixed start of this line and of
    // the K1 line is compared.
    EXPECT_TRUE(contains(out, "  Dioptries : min=")) << out;
    EXPECT_TRUE(contains(out, "  Kératométrie centrale (3mm) :\n    K1=")) << out;
    EXPECT_TRUE(contains(out, "  Excentricité (XREF) : Es=0.62 (steep), Em=0.48 (flat)\n")) << out;
    EXPECT_TRUE(contains(out, "\nGénération des graphiques...\n")) << out;

    // ASSERT rather than EXPECT, since read_pivot below needs the files to be there.
    for (const char* name : {"pivot_od.json", "pivot_os.json", "pivot.json"})
        ASSERT_TRUE(QFileInfo::exists(dir + "/" + name)) << name;
    const Json od = read_pivot(dir + "/pivot_od.json");
    const Json os = read_pivot(dir + "/pivot_os.json");
    const Json first = read_pivot(dir + "/pivot.json");
    EXPECT_EQ(od["header"]["patient"]["eye"], "OD");
    EXPECT_EQ(os["header"]["patient"]["eye"], "OS");
    // pivot.json repeats the first eye of the run: its eye and all its points equal those of
    // pivot_od.json, although OS was processed too.
    EXPECT_EQ(first["header"]["patient"]["eye"], "OD");
    EXPECT_EQ(first["points"], od["points"]);
    EXPECT_EQ(od["metadata"]["point_count"], 8448);
}

// Each case prepares a folder, runs the console on it and checks whether a run comes back, which
// message is printed and which pivots are left. Faults of the whole export end without a run; a
// fault in the right eye's files still lets the left eye through.
TEST(Tms4ViewerConsole, StopsAndSkipsWithTheirMessages)
{
    struct Case {
        const char* name;
        // Receives the path of the new folder and fills it before the console starts.
        std::function<void(const QString&)> build;
        // Whether a ViewerRun is expected. The cases with true all damage EXAM0001, the right
        // eye's exam, which is why the loop can expect OS alone for them.
        bool runs;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no_index", [](const QString&) {}, false, "Erreur : il doit y avoir un unique fichier XREF.dat dans le dossier !\n"},
        {"two_indexes",
         [](const QString& d) {
             write_tms4_export(d);
             // The copy differs from the index in letter case only, so both count as an index only
             // if the search ignores case. The file system has to keep the two names apart;
             // otherwise QFile::copy finds its target present and refuses.
             QFile::copy(d + "/XREF.dat", d + "/xref.DAT");
         },
         false, "Erreur : il doit y avoir un unique fichier XREF.dat dans le dossier !\n"},
        {"no_eye",
         [](const QString& d) {
             XrefRow row;
             // The index itself is readable and has a row, but OU is neither of the two eyes
             // looked for.
             row.eye = "OU";
             write_bytes(d + "/XREF.dat", xref_text({row}));
         },
         false, "Aucun œil (OD/OS) trouvé dans le XREF !\n"},
        {"od_without_roc",
         [](const QString& d) {
             write_tms4_export(d);
             QFile::remove(d + "/ROC_1_EXAM0001.dat");
         },
         true, "  ⚠ Fichier ROC manquant pour OD\n"},
        {"od_without_rad",
         [](const QString& d) {
             write_tms4_export(d);
             QFile::remove(d + "/RAD_1_EXAM0001.dat");
         },
         true, "  ⚠ Fichier RAD manquant pour OD\n"},
        {"no_data",
         [](const QString& d) {
             write_tms4_export(d);
             // Zeros are not valid powers, so neither eye yields a point. The expected text joins
             // the warning for OS to the closing message, which also fixes that OS is handled
             // last.
             for (const char* id : {"EXAM0001", "EXAM0002"})
                 write_bytes(d + QStringLiteral("/ROC_1_%1.dat").arg(id), "0 0 0\n0 0 0\n");
         },
         false, "  ⚠ Aucune donnée valide pour OS\n\nAucune donnée topographique valide à afficher.\n"},
        {"ragged_matrix",
         [](const QString& d) {
             write_tms4_export(d);
             // Rows of three and two numbers do not form a matrix. The error must be caught for
             // each eye separately: it is printed for OD, and OS is still loaded. The wording
             // after the colon is left open.
             write_bytes(d + "/RAD_1_EXAM0001.dat", "1 2 3\n1 2\n");
         },
         true, "  ❌ Erreur lors du traitement de OD: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case, so that pivots written by one case cannot influence the checks of
        // another.
        const QString dir = fresh_dir(c.name);
        c.build(dir);
        std::optional<ViewerRun> run;
        const std::string out = captured([&] { run = run_viewer_console(dir); });
        EXPECT_EQ(run.has_value(), c.runs) << out;
        EXPECT_TRUE(contains(out, c.message)) << out;
        if (c.runs) {
            // The left eye alone: its pivots, and pivot.json holds it.
            ASSERT_EQ(run->eyes.size(), 1u);
            EXPECT_EQ(run->eyes[0].eye, "OS");
            EXPECT_FALSE(QFileInfo::exists(dir + "/pivot_od.json"));
            EXPECT_EQ(read_pivot(dir + "/pivot.json")["header"]["patient"]["eye"], "OS");
        } else {
            // This also covers no_data, where index and matrices are read before the stop: pivots
            // may only be written once there is valid data.
            EXPECT_FALSE(QFileInfo::exists(dir + "/pivot.json"));
        }
    }
}

// In this module k1 and axis1 belong to the steep direction, k2 and axis2 to the flat one. The
// result is an optional that stays empty when no usable power lies in the zone.
TEST(Tms4ViewerAnalysis, CentralKeratometryFindsSteepAndFlatDirections)
{
    // A cartesian image whose power peaks along 30 degrees.
    Matrix roc(41, std::vector<double>(41));
    // Rows act as y and columns as x around cell (20, 20). The cosine of the doubled angle gives
    // two opposite peaks of 46 D at 30 and 210 degrees and two troughs of 42 D at 120 and 300.
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) roc[r][c] = 44 + 2 * std::cos(2 * (std::atan2(r - 20, c - 20) - M_PI / 6));
    const auto k = calculate_central_keratometry(roc, 3.0);
    ASSERT_TRUE(k);
    // A few degrees of slack are left because the peak is located on a grid of whole cells.
    EXPECT_NEAR(k->axis1, 30, 4);
    EXPECT_NEAR(k->axis2, 120, 4);
    // The ideal extremes are 46 and 42 D. The bounds allow averaging to cost almost 1 D on each
    // side, yet steep and flat values in swapped places would fail.
    EXPECT_GT(k->k1, 45.0);
    EXPECT_LT(k->k2, 43.0);
    // The astigmatism is the difference of the returned k1 and k2, rounded to two decimals.
    EXPECT_DOUBLE_EQ(k->astig, std::round((k->k1 - k->k2) * 100) / 100);

    // 256 x 34: the zone radius is 5 cells; values only at 6 cells count nothing.
    auto ring_matrix = [](double radius) {
        Matrix m(256, std::vector<double>(34, 0.0));
        // Puts 44 D on the cells less than half a cell away from the given radius around (128,
        // 17). The others stay 0, which lies outside the power band and so counts as no value.
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 34; ++c)
                if (std::abs(std::hypot(r - 128, c - 17) - radius) < 0.5) m[r][c] = 44;
        return m;
    };
    // Both calls use the default zone. The ring of radius 5 has cells at exactly 5, such as (128,
    // 22); the nearest cell of the ring of radius 6 is sqrt(32) = 5.66 cells away, already past
    // the limit.
    EXPECT_TRUE(calculate_central_keratometry(ring_matrix(5)));
    EXPECT_FALSE(calculate_central_keratometry(ring_matrix(6)));
    // Powers outside 30..60 D do not count.
    EXPECT_FALSE(calculate_central_keratometry(Matrix(20, std::vector<double>(20, 65.0))));
    EXPECT_FALSE(calculate_central_keratometry(Matrix()));
}

// The powers follow 44 - 0.5 r^2. The estimate is the root of the quadratic term over the central
// power, 0.1066 here, and comes back rounded to two decimals as 0.11.
TEST(Tms4ViewerAnalysis, EccentricityEstimate)
{
    std::vector<double> rays, vals;
    for (int i = 0; i < 40; ++i) {
        const double r = 0.1 * i;
        rays.push_back(r);
        vals.push_back(44 - 0.5 * r * r);
    }
    ASSERT_TRUE(estimate_eccentricity(rays, vals));
    EXPECT_DOUBLE_EQ(*estimate_eccentricity(rays, vals), 0.11);  // sqrt(0.5 / 44)
    // Three samples of constant power give no estimate, so callers have to expect an empty
    // optional.
    EXPECT_FALSE(estimate_eccentricity({1, 2, 3}, {44, 44, 44}));
}

TEST(Tms4ViewerAnalysis, ColourLimitsProfileAndMapLookup)
{
    ViewerRun empty;
    // Without eyes there are no values to derive limits from, and a fixed range is used.
    EXPECT_EQ(shared_colour_limits(empty), std::make_pair(38.0, 48.0));

    ViewerRun run;
    ViewerEye eye;
    eye.eye = "OD";
    // 101 values from 40 to 50 D put the 2nd and 98th percentiles exactly on positions 2 and 98,
    // which hold 40.2 and 49.8. If the 70 D value added below were counted, the positions would
    // shift and the tight comparison would fail.
    for (int i = 0; i <= 100; ++i) {
        eye.points.angles.push_back(0);
        eye.points.rays.push_back(1);
        eye.points.vals.push_back(40 + 0.1 * i);
    }
    eye.points.vals.push_back(70);  // outside the band: left out everywhere
    eye.points.angles.push_back(0);
    eye.points.rays.push_back(2);
    run.eyes.push_back(eye);
    const auto [lo, hi] = shared_colour_limits(run);
    EXPECT_NEAR(lo, 40.2, 1e-9);
    EXPECT_NEAR(hi, 49.8, 1e-9);

    Tms4PointSet p;
    p.rays = {1, 1, 2, 2, 3};
    p.angles = {0, 1, 0, 1, 0};
    p.vals = {42, 44, 41, 61, 65};
    // Radius 1 averages 42 and 44 to 43 with a deviation of 1, the form that divides by n and not
    // by n - 1. Radius 2 loses 61 D and keeps 41 alone, so its deviation is 0. Radius 3 loses its
    // only value and disappears from the profile.
    const RadialProfile prof = radial_profile(p);
    ASSERT_EQ(prof.radius, (std::vector<double>{1, 2}));
    EXPECT_EQ(prof.mean, (std::vector<double>{43, 41}));
    EXPECT_EQ(prof.sd, (std::vector<double>{1, 0}));

    std::vector<std::vector<double>> rad, roc;
    tms4_matrices(64, 34, rad, roc);
    const auto map = build_power_map(tms4_points_from_matrices(rad, roc));
    ASSERT_TRUE(map);
    ASSERT_TRUE(power_at(*map, 0.5, 0.5));
    EXPECT_NEAR(*power_at(*map, 0.5, 0.5), 44.5, 1.0);
    // The point lies 8.49 mm from the centre; power_at answers with an empty optional there
    // instead of extrapolating.
    EXPECT_FALSE(power_at(*map, 6, 6));  // beyond the data disc
    Tms4PointSet few;
    few.rays.assign(10, 1.0);
    few.vals.assign(10, 44.0);
    // Ten distinct points on one circle, from 0 to 5.4 radians: their powers are valid, but they
    // do not suffice for a map.
    for (int i = 0; i < 10; ++i) few.angles.push_back(i * 0.6);
    EXPECT_FALSE(build_power_map(few));
}

// The rows are compared as whole lists, so their order matters too. A value absent from the record
// leaves its row out rather than blank.
TEST(Tms4ViewerAnalysis, TableRowsAndReadOuts)
{
    ViewerEye eye;
    eye.eye = "OD";
    eye.points.rays = {1, 2, 3};
    eye.points.angles = {0, 0, 0};
    // 70 D is outside the power band, so minimum, maximum and mean come from 42 and 44 alone. The
    // matrix is still empty here, which keeps the central rows out of the first cases.
    eye.points.vals = {42, 44, 70};
    struct Case {
        const char* record;
        std::vector<std::pair<QString, QString>> rows;
    };
    // 0.625 is exact in binary, a true tie, and is printed as 0.62 because ties go to the even
    // digit.
    const std::vector<Case> cases = {
        {"{}",
         {{"Puissance min", "42.00 D"}, {"Puissance max", "44.00 D"}, {"Puissance moy", "43.00 D"}}},
        {R"({"SimK1": 44.25, "SimK2": 43.1, "Es": 0.625, "Em": 0.5})",
         {{"SimK steep (XREF)", "44.25 D"},
          {"SimK flat (XREF)", "43.10 D"},
          {"Excentricité steep", "0.62"},
          {"Excentricité flat", "0.50"},
          {"Puissance min", "42.00 D"},
          {"Puissance max", "44.00 D"},
          {"Puissance moy", "43.00 D"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(analysis_table(eye, Json::parse(c.record)), c.rows) << c.record;

    Matrix roc(41, std::vector<double>(41));
    // The same kind of image as in the keratometry test, with its peak at 0 degrees and its trough
    // at 90.
    for (int r = 0; r < 41; ++r)
        for (int col = 0; col < 41; ++col) roc[r][col] = 44 + 2 * std::cos(2 * std::atan2(r - 20, col - 20));
    eye.roc = roc;
    const auto rows = analysis_table(eye, Json::object());
    // Three central rows followed by the three power rows; the empty record adds none.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].first, "K steep (3mm)");
    EXPECT_TRUE(rows[0].second.endsWith(" D @ 0°")) << rows[0].second.toStdString();
    EXPECT_TRUE(rows[1].second.endsWith(" D @ 90°")) << rows[1].second.toStdString();
    EXPECT_EQ(rows[2].first, "Astigmatisme (3mm)");

    // The distance is sqrt(1 + 4) = 2.24 mm and the radius 337.5 / 44 = 7.67 mm.
    EXPECT_EQ(click_readout(1, 2, 44), "Position: (1.00, 2.00) mm\nDistance: 2.24 mm\nPuissance: 44.00 D\nRayon: 7.67 mm");
    const Json named = Json::parse(R"({"Nom": "DOE JANE"})");
    // 1.25 is a tie and becomes 1.2, and -0.04 keeps its sign as -0.0. The radius comes from the
    // unrounded power: 337.5 / 44.06 gives 7.66, while the displayed 44.1 would give 7.65.
    EXPECT_EQ(hover_title("OS", named, 1.25, -0.04, 44.06),
              "OS - DOE JANE\nPosition: (1.2, -0.0) mm | Puissance: 44.1 D | Rayon: 7.66 mm");
    EXPECT_EQ(map_title("OD", Json::object()), "OD - Patient\nCarte de Puissance Cornéenne (cliquez pour mesurer)");
}

TEST(Tms4ViewerWindow, ClickAndHoverReadOutsOnTheMaps)
{
    const QString dir = fresh_dir("window");
    write_tms4_export(dir, 64, 34);
    std::optional<ViewerRun> run;
    // The returned text is not needed; the capture just keeps the console lines out of the test
    // output.
    captured([&] { run = run_viewer_console(dir); });
    ASSERT_TRUE(run);
    Tms4AnalysisWindow window(*run);
    // The window has to be shown and its events processed before map_rect is asked for. The
    // positions used below are all derived from that rectangle, hence the ASSERT that it is not
    // empty.
    window.show();
    QApplication::processEvents();
    const QRectF od = window.map_rect(0);
    ASSERT_FALSE(od.isEmpty());
    const QString first_title = window.map_title_text(0);

    // sendEvent calls the handler directly, so the texts can be read as soon as send returns. A
    // move carries no button and a press the left one.
    auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, at, window.mapToGlobal(at.toPoint()), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &e);
    };
    // Outside both maps, and on a map node without data: nothing changes.
    send(QEvent::MouseButtonPress, QPointF(2, 2));
    send(QEvent::MouseButtonPress, od.topLeft() + QPointF(3, 3));
    EXPECT_TRUE(window.readout_text(0).isEmpty());

    // A click fills the read-out of the map it hits and leaves the other eye's empty.
    send(QEvent::MouseButtonPress, od.center() + QPointF(4, 0));
    EXPECT_TRUE(window.readout_text(0).startsWith("Position: (")) << window.readout_text(0).toStdString();
    EXPECT_TRUE(window.readout_text(1).isEmpty());

    send(QEvent::MouseMove, od.center());
    EXPECT_TRUE(window.map_title_text(0).contains("| Puissance: ")) << window.map_title_text(0).toStdString();
    // Moving on to a spot without data must bring back the title saved before the first hover, not
    // keep the last reading.
    send(QEvent::MouseMove, od.topLeft() + QPointF(3, 3));
    EXPECT_EQ(window.map_title_text(0), first_title);
    window.close();
}

// One folder serves three runs, with one more file taken away before the second and the third. The
// order matters: without the index, removed last, no eye can be read at all.
TEST(OlderTms4Console, RunsTheSharedStepsWithItsOwnLinesAndWritesNoPivot)
{
    const QString dir = fresh_dir("older_two_eyes");
    write_tms4_export(dir);
    std::optional<ViewerRun> run;
    const std::string out = captured([&] { run = tms4::run_console(dir); });
    ASSERT_TRUE(run) << out;
    ASSERT_EQ(run->eyes.size(), 2u);
    EXPECT_EQ(run->eyes[1].eye, "OS");
    // The older index reader's record (camel keys, numbers).
    EXPECT_EQ(run->infos.at("OD")["LastName"], "DOE");
    EXPECT_EQ(run->infos.at("OS")["SimK1"], 44.41);

    EXPECT_TRUE(contains(out, "Yeux trouvés : OD, OS\n")) << out;
    EXPECT_TRUE(contains(out, "  RAD: (256, 34), ROC: (256, 34)\n")) << out;
    EXPECT_TRUE(contains(out, "  ✓ OS chargé : 8448 points valides\n")) << out;
    EXPECT_TRUE(contains(out, "  Kératométrie centrale (3mm) :\n    K1=")) << out;
    EXPECT_TRUE(contains(out, "  Excentricité (XREF) : Es=0.62, Em=0.48\n")) << out;
    EXPECT_FALSE(contains(out, "Génération des graphiques")) << out;
    for (const char* name : {"pivot_od.json", "pivot_os.json", "pivot.json"})
        EXPECT_FALSE(QFileInfo::exists(dir + "/" + name)) << name;

    // One eye without its ROC file: the other eye alone; no index: a stop.
    QFile::remove(dir + "/ROC_1_EXAM0001.dat");
    const std::string one = captured([&] { run = tms4::run_console(dir); });
    ASSERT_TRUE(run) << one;
    EXPECT_TRUE(contains(one, "  ⚠ Fichier ROC manquant pour OD\n")) << one;
    ASSERT_EQ(run->eyes.size(), 1u);
    QFile::remove(dir + "/XREF.dat");
    const std::string none = captured([&] { run = tms4::run_console(dir); });
    // The assignment in the lambda replaces the previous run, so the empty optional shows that
    // this call itself stopped.
    EXPECT_FALSE(run);
    EXPECT_TRUE(contains(none, "Erreur : il doit y avoir un unique fichier XREF.dat dans le dossier !\n")) << none;
}

// Samples lie 0.1 mm apart, and in these cases their number is half the columns less one: 8
// columns give 3, 34 give 16 and 3 give none.
TEST(OlderTms4Figure, RadialCurvatureProfileOfTheMatrixImage)
{
    struct Case {
        const char* name;
        Matrix roc;
        std::vector<double> distance_mm;
        double value;  // every entry; NaN: none has a positive sample
    };
    auto filled = [](int rows, int cols, double v) { return Matrix(rows, std::vector<double>(cols, v)); };
    // Negative cells among 43 D cells do not pull the mean down.
    Matrix striped = filled(10, 8, 43.0);
    // The odd columns become -1 while the even ones, with centre column 4 among them, keep 43. A
    // mean that included the negative cells would fall well below 43.
    for (auto& row : striped)
        for (size_t c = 1; c < row.size(); c += 2) row[c] = -1;
    const std::vector<Case> cases = {
        {"constant", filled(10, 8, 43.0), {0.1, 0.2, 0.3}, 43.0},
        {"negative_cells_ignored", striped, {0.1, 0.2, 0.3}, 43.0},
        {"no_positive_sample", filled(10, 8, 0.0), {0.1, 0.2, 0.3}, NAN},
        {"too_small", filled(3, 3, 43.0), {}, 0},
        {"empty", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = tms4::radial_curvature_profile(c.roc);
        // The sizes are asserted first so that the indexing below stays within both vectors.
        ASSERT_EQ(profile.distance_mm.size(), c.distance_mm.size());
        for (size_t i = 0; i < c.distance_mm.size(); ++i) {
            EXPECT_NEAR(profile.distance_mm[i], c.distance_mm[i], 1e-12);
            // NaN compares unequal to itself, so it needs a check of its own.
            if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(profile.value[i]));
            else EXPECT_NEAR(profile.value[i], c.value, 1e-9);
        }
    }
    // An export's 256 x 34 matrix: distances 0.1 to 1.6 mm (centre column 17).
    const auto export_profile = tms4::radial_curvature_profile(filled(256, 34, 44.0));
    ASSERT_EQ(export_profile.distance_mm.size(), 16u);
    EXPECT_NEAR(export_profile.distance_mm.back(), 1.6, 1e-12);
}

TEST(OlderTms4Figure, TitleAndTextBoxes)
{
    // With one power everywhere K1, K2 and their mean are all 44 and the astigmatism is 0.
    const Matrix flat_44(20, std::vector<double>(20, 44.0));
    const Json full = {{"LastName", "DOE"}, {"FirstName", "JANE"}, {"Date", "2024-03-14"}, {"SimK1", 44.25},
                       {"SimK1_Ang", 95.0},  {"SimK2", 43.1},       {"SimK2_Ang", 5.0},      {"CYL", -1.15},
                       {"Es", 0.62},         {"Em", 0.48}};
    const QStringList k_lines = {"KÉRATOMÉTRIE CENTRALE (3mm)", QString(30, '-'), "K1 (plat):     44.00 D",
                                 "K2 (cambré):   44.00 D",      "Km (moyen):    44.00 D",
                                 "Astigmatisme:  0.00 D"};
    // The empty first string is the blank line that sets the index values apart from the measured
    // block above them.
    const QStringList xref_lines = {QString(), "VALEURS XREF", QString(30, '-'), "SimK1: 44.25 D @ 95°",
                                    "SimK2: 43.10 D @ 5°", "CYL:   -1.15 D"};
    // Changes a copy, so the cases that share full do not affect each other.
    auto without = [&full](std::initializer_list<const char*> keys) {
        Json r = full;
        for (const char* k : keys) r.erase(k);
        return r;
    };
    auto with = [&full](const char* key, double v) {
        Json r = full;
        r[key] = v;
        return r;
    };

    EXPECT_EQ(tms4::static_map_title("OD", full), "OD - DOE JANE - 2024-03-14");
    // The separators stay even when name and date are absent from the record.
    EXPECT_EQ(tms4::static_map_title("OS", Json::object()), "OS -   - ");

    struct Case {
        const char* name;
        Matrix roc;
        Json record;
        QStringList keratometry, eccentricity;
    };
    const QStringList heading = {"KÉRATOMÉTRIE CENTRALE (3mm)", QString(30, '-')};
    const QStringList ecc_both = {"Excentricité (XREF):", "Es (serrée) = 0.62", "Em (plate) = 0.48"};
    // The index block is all or nothing: a SimK1 of 0, no CYL or no axis removes it whole and
    // leaves the measured lines. The eccentricity box depends on Es: an Em of 0 drops its own
    // line, but an Es of 0 empties the box although Em holds 0.48. At 25 D, below the power band,
    // only the heading remains of the measured block.
    const std::vector<Case> cases = {
        {"full", flat_44, full, k_lines + xref_lines, ecc_both},
        {"no_central_zone_power", Matrix(20, std::vector<double>(20, 25.0)), full, heading + xref_lines, ecc_both},
        {"simk1_zero", flat_44, with("SimK1", 0), k_lines, ecc_both},
        {"no_cylinder", flat_44, without({"CYL"}), k_lines, ecc_both},
        {"no_axis", flat_44, without({"SimK2_Ang"}), k_lines, ecc_both},
        {"em_zero", flat_44, with("Em", 0), k_lines + xref_lines, {"Excentricité (XREF):", "Es (serrée) = 0.62"}},
        {"es_zero", flat_44, with("Es", 0), k_lines + xref_lines, {}},
        {"no_record", flat_44, Json::object(), k_lines, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tms4::keratometry_box_lines(c.roc, c.record), c.keratometry);
        EXPECT_EQ(tms4::eccentricity_box_lines(c.record), c.eccentricity);
    }
}

TEST(OlderTms4Figure, ShowsTheRightEyeAloneWhenTheLeftHasNoData)
{
    const QString dir = fresh_dir("older_window");
    write_tms4_export(dir, 64, 34);
    QFile::remove(dir + "/ROC_1_EXAM0002.dat");
    std::optional<ViewerRun> run;
    captured([&] { run = tms4::run_console(dir); });
    ASSERT_TRUE(run);
    tms4::Tms4StaticFigure figure(*run);
    figure.show();
    QApplication::processEvents();
    EXPECT_TRUE(figure.has_map(0));
    EXPECT_EQ(figure.map_title_text(0), "OD - DOE JANE - 2024-03-14");
    // value() returns an empty string for an index past the end, so a list that is too short fails
    // the comparison instead of ending the program.
    EXPECT_EQ(figure.keratometry_text(0).value(0), "KÉRATOMÉTRIE CENTRALE (3mm)");
    EXPECT_EQ(figure.eccentricity_text(0).value(1), "Es (serrée) = 0.62");
    // The left eye has no data: its column stays empty.
    EXPECT_FALSE(figure.has_map(1));
    EXPECT_TRUE(figure.map_title_text(1).isEmpty());

    // The right eye's map is painted in colour in the left half; the right
    // half stays white below the figure title.
    const QImage shot = figure.grab().toImage();
    // Looks at every fourth pixel across and down, starting at y = 80, and counts those whose red
    // and blue differ by more than 60. In white, black and grey the two are equal, so plain
    // background does not count.
    auto coloured = [&shot](int x0, int x1) {
        int n = 0;
        for (int y = 80; y < shot.height(); y += 4)
            for (int x = x0; x < x1; x += 4) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - c.blue()) > 60) ++n;
            }
        return n;
    };
    EXPECT_GT(coloured(0, shot.width() / 2), 500);
    // Starts ten pixels past the middle to keep clear of the left column. A single coloured sample
    // is enough to fail.
    EXPECT_EQ(coloured(shot.width() / 2 + 10, shot.width()), 0);
    // Saves the picture for viewing when the variable is set; no check depends on it.
    if (const char* out = std::getenv("VYRN_GRAB_DIR")) shot.save(QString::fromLocal8Bit(out) + "/tms4_static.png");
    figure.close();
}

TEST(Tms4Diagnostics, SyntheticThumbnailSelfTest)
{
    std::optional<QString> path;
    const std::string out = captured([&] { path = test_tms4_thumbnail_generation(); });
    ASSERT_TRUE(path) << out;
    // The image is read back from disk, which shows that the file is complete and decodable as
    // well as the right size.
    EXPECT_EQ(QImage(*path).size(), QSize(200, 200));
    EXPECT_TRUE(contains(out, "🧪 Test de génération de miniature TMS4 avec données simulées\n")) << out;
    EXPECT_TRUE(contains(out, ("✅ Miniature générée avec succès: " + path->toStdString() + "\n").c_str())) << out;
    // The printed size has to match the finished file, so it can only be taken after the image has
    // been written.
    EXPECT_TRUE(contains(out, ("📏 Taille fichier: " + std::to_string(QFileInfo(*path).size()) + " bytes\n").c_str()))
        << out;
    QFile::remove(*path);
}

// A 16 x 34 export gives 16 x 33 = 528 points, the same proportion as in the full-size export.
// Failures are reported on the console and by an empty optional, not by an exception.
TEST(Tms4Diagnostics, RenderingCheckOfOneEye)
{
    struct Case {
        const char* name;
        // Applied after a complete export has been written, so each case differs from a good
        // folder in one respect.
        std::function<void(const QString&)> damage;
        const char* eye;
        const char* message;
        bool draws;
    };
    const std::vector<Case> cases = {
        {"left_eye", [](const QString&) {}, "OS", "🔢 Points : 528\n", true},
        {"absent_eye", [](const QString&) {}, "OU", "❌ Œil OU non trouvé dans XREF\n", false},
        // Exact names only: a lower-case file is missing here.
        {"other_case",
         [](const QString& d) { QFile::rename(d + "/ROC_1_EXAM0001.dat", d + "/roc_1_EXAM0001.dat"); }, "OD",
         "❌ Fichiers manquants\n", false},
        // No cropping: shapes that differ are an error.
        {"shapes_differ", [](const QString& d) { write_bytes(d + "/RAD_1_EXAM0001.dat", "1 2\n3 4\n"); }, "OD",
         "❌ Erreur debug TMS4: ", false},
        {"no_index", [](const QString& d) { QFile::remove(d + "/XREF.dat"); }, "OD", "❌ Erreur debug TMS4: ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = fresh_dir(QStringLiteral("debug_") + c.name);
        write_tms4_export(dir, 16, 34);
        c.damage(dir);
        std::optional<QString> path;
        // This check takes the path of the index file itself, not of its folder; in no_index that
        // path leads to nothing.
        const std::string out = captured([&] { path = debug_tms4_rendering(dir + "/XREF.dat", c.eye); });
        EXPECT_TRUE(contains(out, c.message)) << out;
        EXPECT_EQ(path.has_value(), c.draws) << out;
        if (path) {
            EXPECT_TRUE(contains(out, ("✅ Image générée: " + path->toStdString() + "\n").c_str())) << out;
            EXPECT_FALSE(QImage(*path).isNull());
            QFile::remove(*path);
        }
    }
}
