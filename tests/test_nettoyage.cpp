/*
 * Runs the cleaning step on artificial corneas written as JSON pivots and compares the result with
 * the closed formulas the corneas were made from. In most tests a document goes to disk, nettoyage
 * reads it and writes another, and that one is parsed again and checked. Two tests load a
 * donneesKerato directly to look at its matrices and accessors before anything is written. Across
 * the tests, -1 marks a cell without a measurement, and curvatures in dioptres are 337.5 divided
 * by a radius in mm.
 */
#include "data_cleaning_module/nettoyageDonnees.h"
#include "data_cleaning_module/schemaJson.h"
#include "pivot_model_fixtures.h"
#include "test_support.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using Json = json_file::Json;
using nettoyageDonnees::nettoyage;

namespace {

// The work folder is shared by all tests here, so each test uses file names of its own.
QString work_path(const QString& name) { return QDir(test_support::test_workdir()).filePath(name); }

// The edit is applied to the finished JSON, after the model has produced it, so a test can also
// create documents that break the schema or the grid.
QString write_input(const pivot_fixtures::PolarCornea& cornea, const QString& name,
                    const std::function<void(Json&)>& edit = nullptr)
{
    Json j = cornea.pivot().to_json();
    if (edit) edit(j);
    const QString path = work_path(name);
    EXPECT_TRUE(json_file::write_json(path, j, {4, true}));
    return path;
}

// ASSERT macros need a function that returns void, so a failed read is recorded with EXPECT and an
// empty document is returned.
Json read(const QString& path)
{
    auto j = json_file::read_json(path);
    EXPECT_TRUE(j) << path.toStdString();
    return j ? *j : Json();
}

// The cleaned point of cell (ring, meridian) of a grid with `meridians` columns.
const Json& cell(const Json& doc, int ring, int meridian, int meridians)
{
    // Points are stored ring by ring: with 32 meridians, ring 12 and meridian 5 are point 12 * 32
    // + 5 = 389.
    return doc["points"][static_cast<size_t>(ring * meridians + meridian)];
}

}  // namespace

// Checks what the level switches on. At 0 the points stay as they are, at 98 and 100 they are
// cleaned, and 99 alone also corrects the eccentricity.
TEST(Nettoyage, LevelsDecideCleaningAndCorrection)
{
    pivot_fixtures::PolarCornea cornea;  // e = 0.8 along every meridian, TMS4
    // Steep along meridian 8 (90 degrees), flat along 0: the bump lies on neither.
    cornea.apex_radius = [](double t) { return 7.8 + 0.2 * std::cos(2 * t); };
    // Ring 12 lies at 3 mm and meridian 5 at 56.25 degrees. Off both principal meridians, the bump
    // gives the cleaning something to replace without disturbing the eccentricities.
    cornea.bump = [](int r, int m) { return r == 12 && m == 5 ? 0.05 : 0.0; };
    const QString in = write_input(cornea, "levels_in.json");
    const Json input = read(in);
    struct Case {
        int level;
        bool correction;
        double exc;
        bool points_replaced;
    } cases[] = {
        {0, false, 0.8, false},
        {98, false, 0.8, true},
        {99, true, 0.6, true},  // clamped into 0.4 .. 0.6
        {100, false, 0.8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const QString out = work_path(QStringLiteral("levels_out_%1.json").arg(c.level));
        nettoyage(in, out, c.level);
        const Json doc = read(out);
        const Json& qi = doc["header"]["quality_indicators"];
        Json expected = Json::object();
        // The percentage is copied from the output, so only its presence and place are tested
        // here. Should it be missing, the -1 put in its stead makes the comparison fail.
        if (c.level != 0) expected["validPercent"] = qi.value("validPercent", -1.0);
        expected["correction"] = c.correction;
        expected["level"] = c.level;
        EXPECT_EQ(qi.dump(), expected.dump());
        EXPECT_NEAR(doc["header"]["keratometry"]["exc_f"].get<double>(), c.exc, 1e-3);
        EXPECT_NEAR(doc["header"]["keratometry"]["exc_s"].get<double>(), c.exc, 1e-3);
        // Without cleaning even the bump must come through, so the whole point list is compared
        // with the input.
        if (!c.points_replaced) { EXPECT_EQ(doc["points"], input["points"]); }
        // validate returns something only when the document breaks the schema, so false means that
        // it conforms.
        EXPECT_FALSE(schemaJson::validate(doc, schemaJson::schemas().at("polar")));
    }
}

// The same 0.05 mm error is an outlier at 3 mm and accepted at 6 mm, because the allowed deviation
// widens away from the apex.
TEST(Nettoyage, OutlierToleranceGrowsWithTheRadius)
{
    pivot_fixtures::PolarCornea cornea;
    // 0.05 mm off the cap at 3 mm (ring 12) and at 6 mm (ring 24).
    cornea.bump = [](int r, int m) { return (r == 12 || r == 24) && m == 5 ? 0.05 : 0.0; };
    const QString in = write_input(cornea, "outliers_in.json");
    const QString out = work_path("outliers_out.json");
    nettoyage(in, out, 10);
    const Json doc = read(out);
    const int M = cornea.meridians;
    const double true_at_3 = pivot_fixtures::conic_depth(3.0, 7.8, cornea.p);
    const double true_at_6 = pivot_fixtures::conic_depth(6.0, 7.8, cornea.p);
    EXPECT_NEAR(cell(doc, 12, 5, M)["elevation"].get<double>(), true_at_3, 2e-3) << "replaced by the cap";
    // The curvature of a replaced point is recomputed with its height, so it no longer equals the
    // 337.5 / 7.8 of the input.
    EXPECT_NE(cell(doc, 12, 5, M)["curvature"].get<double>(), 337.5 / 7.8);
    EXPECT_NEAR(cell(doc, 24, 5, M)["elevation"].get<double>(), true_at_6 + 0.05, 1e-12) << "kept";
    EXPECT_DOUBLE_EQ(cell(doc, 24, 5, M)["curvature"].get<double>(), 337.5 / 7.8);
    // The apex (elevation -1) takes no part and is never an outlier.
    EXPECT_EQ(cell(doc, 0, 5, M)["elevation"].get<double>(), -1.0);
    // 26 rings x 32 meridians = 832 cells. One replaced cell gives 100 * (1 - 1 / 832) = 99.88
    // percent; the unmeasured apex cells do not lower it.
    const double cells = cornea.rings * cornea.meridians;
    EXPECT_NEAR(doc["header"]["quality_indicators"]["validPercent"].get<double>(), 100.0 * (1 - 1 / cells), 1e-9);
    const Json& first = doc["points"][0];
    std::vector<std::string> keys;
    for (const auto& item : first.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"meridian", "ring", "radius", "theta", "elevation", "curvature"}));
}

// A curvature that is null or 0 counts as missing and is filled together with its axis; one that
// is present keeps both. The eccentricity is replaced in either case.
TEST(Nettoyage, KeratometryIsFilledOnlyWhereMissing)
{
    pivot_fixtures::PolarCornea cornea;
    // Steep (smallest radius) along 90 degrees.
    cornea.apex_radius = [](double t) { return 7.8 + 0.2 * std::cos(2 * t); };
    struct Case {
        const char* what;
        Json k_flat, k_steep;
        bool flat_filled, steep_filled;
    } cases[] = {
        {"steep present, flat null", nullptr, 7.5, true, false},
        {"flat zero", 0.0, 7.5, true, false},
        {"both present", 8.0, 7.5, false, false},
        {"both missing", nullptr, nullptr, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The axes 11 and 101 differ from the computed 0 and 96, so the output shows which were
        // kept. The eccentricity 0.123 is likewise far from the true 0.8.
        const QString in = write_input(cornea, "kerato_in.json", [&](Json& j) {
            j["header"]["keratometry"]["k_flat"] = c.k_flat;
            j["header"]["keratometry"]["k_steep"] = c.k_steep;
            j["header"]["keratometry"]["axe_flat"] = 11.0;
            j["header"]["keratometry"]["axe_steep"] = 101.0;
            j["header"]["keratometry"]["exc_s"] = 0.123;
        });
        const QString out = work_path("kerato_out.json");
        nettoyage(in, out, 10);
        const Json doc = read(out);
        const Json& k = doc["header"]["keratometry"];
        // The ring at 1.75 mm is ring 7; the sagittal radius of a conic there
        // is R + (1 - p) h / 2. Half-ring angles step by 180/15 degrees.
        auto sagittal = [&](double R) { return R + (1 - cornea.p) * pivot_fixtures::conic_depth(1.75, R, cornea.p) / 2; };
        // For the steep radius of 7.6 mm the sag at 1.75 mm is about 0.202 mm, so the sagittal
        // radius is 7.6 + 0.64 * 0.202 / 2 = 7.665 mm. The header holds these values in mm, not in
        // dioptres.
        if (c.steep_filled) {
            EXPECT_NEAR(k["k_steep"].get<double>(), sagittal(7.6), 1e-6);
            // Meridian 8 is the steep one and really lies at 90 degrees, but the 16 meridians of a
            // half ring are spread over 0 to 180 with both ends included: 8 * 12 = 96.
            EXPECT_NEAR(k["axe_steep"].get<double>(), 96.0, 1e-9);
        } else {
            EXPECT_EQ(k["k_steep"], c.k_steep);
            EXPECT_EQ(k["axe_steep"], 101.0);
        }
        if (c.flat_filled) {
            EXPECT_NEAR(k["k_flat"].get<double>(), sagittal(8.0), 1e-6);
            EXPECT_NEAR(k["axe_flat"].get<double>(), 0.0, 1e-9);
        } else {
            EXPECT_EQ(k["k_flat"], c.k_flat);
            EXPECT_EQ(k["axe_flat"], 11.0);
        }
        EXPECT_NEAR(k["exc_s"].get<double>(), 0.8, 0.01) << "always recomputed";
    }
}

// Every refusal must come before the output file is created. An 8 x 8 grid is enough, and it makes
// meridian 8 the first index outside the range 0 to 7.
TEST(Nettoyage, RefusedInputsWriteNothing)
{
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 8;
    cornea.meridians = 8;
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
    } cases[] = {
        {"angle in degrees", [](Json& j) { j["header"]["units"]["angle_unit"] = "deg"; }},
        {"curvature in mm", [](Json& j) { j["header"]["units"]["cur_unit"] = "mm"; }},
        {"unknown grid kind", [](Json& j) { j["header"]["topograph"]["type"] = "hexagonal"; }},
        {"device outside the table", [](Json& j) { j["header"]["topograph"]["name"] = "MYAH"; }},
        {"point outside the grid", [](Json& j) { j["points"][3]["meridian"] = 8; }},
        {"schema violation", [](Json& j) { j["points"][0].erase("radius"); }},
        {"no positive height", [](Json& j) {
             // -1 marks a cell as unmeasured, so this leaves a grid of the right shape with
             // nothing to work on.
             for (auto& p : j["points"]) p["elevation"] = -1.0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = write_input(cornea, "refused_in.json", c.edit);
        const QString out = work_path("refused_out.json");
        // All rows use the same output name, so the file is removed first to make its absence
        // below meaningful.
        QFile::remove(out);
        EXPECT_THROW(nettoyage(in, out, 10), std::runtime_error);
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_THROW(nettoyage(work_path("missing.json"), work_path("refused_out.json")), std::runtime_error);
}

TEST(Nettoyage, UndefinedEccentricityIsWrittenAsNull)
{
    // Two rings only: one usable profile point per side, no conic.
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 2;
    cornea.ring_step = 2.0;
    const QString in = write_input(cornea, "nan_in.json");
    const QString out = work_path("nan_out.json");
    // The eccentricity is recomputed at level 0 too, which is how the undefined value reaches the
    // output without any cleaning.
    nettoyage(in, out, 0);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The raw bytes are searched because NaN is not a JSON token: a file containing it could not
    // be read back by a strict parser.
    EXPECT_FALSE(bytes.contains("NaN"));
    const Json doc = read(out);
    EXPECT_EQ(doc["header"]["keratometry"]["exc_f"], nullptr);
    EXPECT_EQ(doc["header"]["keratometry"]["exc_s"], nullptr);
    EXPECT_FALSE(schemaJson::validate(doc, schemaJson::schemas().at("polar")));
}

// Some devices store heights that fall away from the apex, while the calculation needs depths that
// grow. Loading turns them round by subtracting from the largest height, and for one of the two
// devices here also adds the sag lost with the missing apex.
TEST(Nettoyage, HeightsFollowTheDeviceOrientation)
{
    // Heights above a base: largest at the apex.
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 10;
    cornea.meridians = 8;
    auto above_base = [&](const QString& device) {
        cornea.device = device;
        return write_input(cornea, device + "_in.json", [](Json& j) {
            // Cells holding -1 are skipped: turned round they would become 3 - (-1) = 4 and pass
            // for the highest measured point.
            for (auto& p : j["points"])
                if (p["elevation"].get<double>() != -1.0) p["elevation"] = 3.0 - p["elevation"].get<double>();
        });
    };
    nettoyageDonnees::donneesKerato keratron;
    keratron.lectureJson(above_base(QStringLiteral("Keratron")));
    nettoyageDonnees::donneesKerato orbscan;
    orbscan.lectureJson(above_base(QStringLiteral("Orbscan")));
    const double hmax = keratron.elevation.maxCoeff();
    // Ring 1 holds the largest elevation (ring 0 is missing).
    const double r0 = 0.25, R0 = 7.8, s0 = R0 - std::sqrt(R0 * R0 - r0 * r0);
    for (int r = 1; r < 10; ++r) {
        // Ring 1 holds the maximum, so for this device its depth becomes 0 although it lies 0.25
        // mm from the apex.
        EXPECT_DOUBLE_EQ(keratron.elevation2(r, 3), hmax - keratron.elevation(r, 3)) << "no apex correction";
        // Here ring 1 gets its own sag back: s0 = 7.8 - sqrt(7.8^2 - 0.25^2), about 0.004 mm.
        EXPECT_NEAR(orbscan.elevation2(r, 3), hmax + s0 - orbscan.elevation(r, 3), 1e-12) << "apex correction";
    }
    // The marker of an unmeasured cell must survive the change of direction.
    EXPECT_EQ(keratron.elevation2(0, 3), -1.0);
    // A sphere of the apex radius gives that radius back from its heights.
    EXPECT_NEAR(orbscan.curvature(5, 2), 337.5 / 7.8, 2.0);
}

// On a square grid no cell row follows a meridian in general, so the profiles are interpolated.
// The tolerances on curvatures and axes are therefore wider than in the polar tests.
TEST(Nettoyage, CartesianGridTakesTheInterpolatedProfiles)
{
    models::Header h;
    h.patient_name = QStringLiteral("Grid");
    h.eye = QStringLiteral("OS");
    h.topograph_type = models::TypeTopographe::CARTESIEN;
    h.topographe_name = QStringLiteral("Medmont");
    h.row_number = 41;
    h.col_number = 41;
    models::Pivot pv(h);
    const double p = 0.36;  // e = 0.8 along every direction
    // Steep along 90 degrees, flat along 0.
    auto apex_radius = [](double x, double y) { return 7.8 + 0.2 * std::cos(2 * std::atan2(y, x)); };
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) {
            // 41 cells in steps of 0.25 mm span -5 to 5 mm, which puts cell 20 exactly on the
            // centre and cell 29 at 2.25 mm.
            const double x = -5.0 + 0.25 * c, y = -5.0 + 0.25 * r;
            const double radius = std::hypot(x, y);
            const bool measured = radius <= 5.0;
            const double R = apex_radius(x, y);
            // 0.05 mm off at 3.2 mm along 45 degrees, away from both principal meridians.
            const double bump = (r == 29 && c == 29) ? 0.05 : 0.0;
            // The centre cell lies 0.01 mm off the apex: an outlier where the
            // cap's sag is 0, whose curvature has no sagittal radius.
            const double depth = (r == 20 && c == 20) ? 0.01 : pivot_fixtures::conic_depth(radius, R, p) + bump;
            pv._add_cartesian_point(r, c, x, y, measured ? depth : -1.0, measured ? 337.5 / R : -1.0);
        }
    const QString in = work_path("cartesian_in.json");
    pv.dump_to_pivot(in);
    const QString out = work_path("cartesian_out.json");
    nettoyage(in, out, 10);
    const Json doc = read(out);
    EXPECT_FALSE(schemaJson::validate(doc, schemaJson::schemas().at("cartesian")));
    const Json& k = doc["header"]["keratometry"];
    auto sagittal = [&](double R) { return R + (1 - p) * pivot_fixtures::conic_depth(1.75, R, p) / 2; };
    EXPECT_NEAR(k["k_flat"].get<double>(), sagittal(8.0), 0.05);
    EXPECT_NEAR(k["k_steep"].get<double>(), sagittal(7.6), 0.05);
    EXPECT_NEAR(k["axe_flat"].get<double>(), 0.0, 1e-9);
    EXPECT_NEAR(k["axe_steep"].get<double>(), 90.0, 1.0);
    EXPECT_NEAR(k["exc_f"].get<double>(), 0.8, 0.05);
    EXPECT_NEAR(k["exc_s"].get<double>(), 0.8, 0.05);
    const Json& bumped = doc["points"][29 * 41 + 29];
    std::vector<std::string> keys;
    for (const auto& item : bumped.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"col", "row", "x", "y", "elevation", "curvature"}));
    // Along 45 degrees the cosine term is 0, so the apex radius is 7.8 mm and the depth without
    // the bump is known exactly.
    EXPECT_NEAR(bumped["elevation"].get<double>(), pivot_fixtures::conic_depth(std::hypot(2.25, 2.25), 7.8, p), 0.01);
    EXPECT_LT(doc["header"]["quality_indicators"]["validPercent"].get<double>(), 100.0);
    const Json& centre = doc["points"][20 * 41 + 20];
    EXPECT_NEAR(centre["elevation"].get<double>(), 0.0, 2e-3);
    // At radius 0 the curvature cannot be derived from a sagittal radius, so the replaced centre
    // keeps its new height but has its curvature marked as missing.
    EXPECT_EQ(centre["curvature"], -1.0);
}

TEST(Nettoyage, ReaderAccessorsAndReplaceMode)
{
    pivot_fixtures::PolarCornea cornea;
    cornea.apex_radius = [](double t) { return 7.8 + 0.2 * std::cos(2 * t); };
    const QString in = write_input(cornea, "accessors_in.json");
    nettoyageDonnees::donneesKerato data;
    data.lectureJson(in);
    EXPECT_EQ(data.getNbRings(), 26);
    EXPECT_EQ(data.getNbMeridians(), 32);
    EXPECT_EQ(data.getTopoName(), QStringLiteral("TMS4"));
    // The order returned is steep K, flat K, steep axis, flat axis, the reverse of the flat-first
    // order used in the header checks above.
    const auto [ks, kf, as, af] = data.getK(false);
    ASSERT_TRUE(ks && kf);
    EXPECT_DOUBLE_EQ(*ks, 337.5 / 7.7);  // dioptres from the header radius
    EXPECT_DOUBLE_EQ(*std::get<0>(data.getK(true)), 7.7);
    EXPECT_EQ(as, 90.0);
    EXPECT_EQ(data.getCurvatureRings().size(), 26u);
    EXPECT_EQ(data.getCurvatureMeridians().size(), 32u);
    // Ring 7 lies at 1.75 mm.
    const auto ring = data.getCouronne(1.75);
    // One value per meridian of the ring at the radius asked for: 1.75 mm / 0.25 mm per ring =
    // ring 7.
    ASSERT_EQ(ring.size(), 32u);
    EXPECT_DOUBLE_EQ(ring[3], data.curvature(7, 3));

    // Without the second argument set, curvatures already in the header would be kept, as the test
    // on missing keratometry shows.
    data.calcSteepFlat(false, true);  // replace: the header K are overwritten
    const Json& k = data.dicTest["header"]["keratometry"];
    EXPECT_NE(k["k_steep"], 7.7);
    EXPECT_NEAR(k["axe_steep"].get<double>(), 96.0, 1e-9);
    // The index counts meridians, not degrees; times the 12-degree step it gives the axis of 96
    // written to the header.
    EXPECT_EQ(data.km.i_steep, 8);
    EXPECT_EQ(data.km.i_flat, 0);
}
