/*
 * Checks the import steps from raw exam data to stored result. Small in-memory matrices and grids
 * go through the point conversions first, then fixture files go through the whole TMS and MXF
 * steps, and finally hand-made points are written as pivot JSON and drawn as a thumbnail.
 * ProcessedTopography carries the data between these stages, holding either polar (angles, rays,
 * vals) or Cartesian (x, y, z) points. The pivot tests also need an initialised database, because
 * the wearer id comes from it.
 */
#include "reader_fixtures.h"
#include "services/topography/importer_support.h"
#include "utils/database.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace importer_support;
using json_file::Json;

namespace {

// Gives all 256 meridians the same value in every ring. Tests fill with 0.0, which lies outside
// the accepted powers, and then set the few cells that should count.
tms_binary::TmsMatrix matrix_filled(double value)
{
    tms_binary::TmsMatrix m(256);
    for (auto& meridian : m) meridian.fill(value);
    return m;
}

// The stated size is independent of the data, so tests can build grids whose rows and columns
// disagree with their contents. The world ranges are fixed at -5..5 and -4..4.
medmont_mxf::MxfGrid grid_of(long rows, long cols, std::vector<std::vector<double>> data,
                             std::optional<double> missing = -1.0)
{
    medmont_mxf::MxfGrid g;
    g.rows = rows;
    g.cols = cols;
    g.missing_value = missing;
    g.x_range = {-5, 5};
    g.y_range = {-4, 4};
    g.data = std::move(data);
    return g;
}

}  // namespace

TEST(ImporterTmsPoints, KeepsPowersStrictlyBetween30And60OnRingGeometry)
{
    auto m = matrix_filled(0.0);
    // Ring 0 (centre), meridian 0 and 64 in range; ring 33 (5 mm), meridian 128.
    m[0][0] = 44.0;
    // Meridians divide the full turn by 256, so number 64 lies at 64 * 2π / 256 = π/2 and number
    // 128 at π.
    m[64][0] = 59.99;
    m[128][33] = 30.01;
    // Exactly on or beyond the bounds: dropped.
    m[1][5] = 30.0;
    m[2][5] = 60.0;
    m[3][5] = 75.0;
    // The sign matters: -44 is dropped although 44 is accepted.
    m[4][5] = -44.0;
    ProcessedTopography p;
    tms_points(m, p);
    ASSERT_TRUE(p.polar);
    ASSERT_EQ(p.point_count(), 3u);
    // Points come out meridian by meridian, which fixes the order of the three lists.
    EXPECT_EQ(p.vals, (std::vector<double>{44.0, 59.99, 30.01}));
    EXPECT_EQ(p.rays, (std::vector<double>{0.0, 0.0, 5.0}));
    EXPECT_DOUBLE_EQ(p.angles[0], 0.0);
    EXPECT_DOUBLE_EQ(p.angles[1], M_PI / 2);
    EXPECT_DOUBLE_EQ(p.angles[2], M_PI);

    const Xyz xyz = extract_xyz(p);
    EXPECT_DOUBLE_EQ(xyz.x[0], 0.0);  // centre ring: all at the origin
    EXPECT_DOUBLE_EQ(xyz.y[1], 0.0);
    // 5 mm at angle π gives x = -5, while sin π is not exactly zero in floating point, hence the
    // tolerance.
    EXPECT_NEAR(xyz.x[2], -5.0, 1e-12);
    EXPECT_NEAR(xyz.y[2], 0.0, 1e-12);

    // Ring k lies at 5k/33 mm.
    auto ring = matrix_filled(0.0);
    ring[32][11] = 45.0;
    // The same object is passed again, and the single point expected below shows that the old
    // points are replaced, not added to.
    tms_points(ring, p);
    ASSERT_EQ(p.rays.size(), 1u);
    // Ring 11 gives 5 * 11 / 33, about 1.67 mm, and meridian 32 of 256 is an eighth of a turn.
    EXPECT_DOUBLE_EQ(p.rays[0], 5.0 * 11 / 33);
    EXPECT_DOUBLE_EQ(p.angles[0], M_PI / 4);
}

TEST(ImporterTmsPoints, OutOfRangeExamGivesNoPointsAndNoThumbnail)
{
    // Both bounds are tried as well as values beyond them, since the accepted range excludes its
    // ends.
    for (const double v : {30.0, 25.0, 60.0, 80.0}) {
        ProcessedTopography p;
        tms_points(matrix_filled(v), p);
        EXPECT_EQ(p.point_count(), 0u) << v;
    }
    EXPECT_FALSE(generate_simple_image({}, {}, {}, "OD").has_value());
}

TEST(ImporterMxfPoints, RadiiBecomePowersAndCellsMapToTheWorldGrid)
{
    struct Case {
        double cell;
        // Says whether the cell converts to a power at all; the range check on that power is
        // applied separately in the loop.
        bool kept;
        double power;
    };
    // A radius r in mm becomes 337.5 / r dioptres: 7.5 gives 45, 6.0 gives 56.25, and 11.25 and
    // 5.625 land exactly on the bounds 30 and 60.
    const Case cases[] = {
        {7.5, true, 45.0},      // radius in mm -> 45 D
        {45.0, false, 0},       // read as a radius: 7.5 D
        {2.5, false, 0},        // kept as a power, below 30
        {-1.0, false, 0},       // missing-data value
        {0.0, false, 0},        // not above 0
        {-3.0, false, 0},       // negative
        {11.25, true, 30.0},    // 30 D exactly: dropped below
        {5.625, true, 60.0},    // 60 D exactly
        {6.0, true, 56.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        ProcessedTopography p;
        // The three other cells are zero and yield nothing, so the point count depends on the
        // tested cell alone.
        mxf_points(grid_of(2, 2, {{c.cell, 0.0}, {0.0, 0.0}}), p);
        const bool expect_point = c.kept && c.power > 30.0 && c.power < 60.0;
        ASSERT_EQ(p.z.size(), expect_point ? 1u : 0u);
        if (expect_point) { EXPECT_DOUBLE_EQ(p.z[0], c.power); }
    }

    // 3 columns by 2 rows over x -5..5 and y -4..4: the first data row lies at y low.
    ProcessedTopography p;
    // Columns fall at x = -5, 0, 5 and rows at y = -4, 4. The zeros are skipped, leaving 7.5 at
    // (-5, -4), 8.0 at (5, -4) and 7.0 at (0, 4), in row order.
    mxf_points(grid_of(2, 3, {{7.5, 0, 8.0}, {0, 7.0, 0}}), p);
    EXPECT_FALSE(p.polar);
    EXPECT_EQ(p.x, (std::vector<double>{-5.0, 5.0, 0.0}));
    EXPECT_EQ(p.y, (std::vector<double>{-4.0, -4.0, 4.0}));
    EXPECT_DOUBLE_EQ(p.z[1], 337.5 / 8.0);

    // Without a missing-data value every cell counts.
    mxf_points(grid_of(2, 2, {{-1.0, 7.5}, {7.5, 7.5}}, std::nullopt), p);
    // The -1.0 cell is no longer marked as missing but still gives no point, being not above 0, so
    // three of the four remain.
    EXPECT_EQ(p.z.size(), 3u);
}

TEST(ImporterMxfPoints, MalformedGridsAreErrors)
{
    ProcessedTopography p;
    // The first two grids match their stated size but have a single row or column. The third
    // states 3 rows and holds 2, and the fourth has a second row that is too short.
    EXPECT_THROW(mxf_points(grid_of(1, 3, {{7.5, 7.5, 7.5}}), p), std::runtime_error);
    EXPECT_THROW(mxf_points(grid_of(3, 1, {{7.5}, {7.5}, {7.5}}), p), std::runtime_error);
    EXPECT_THROW(mxf_points(grid_of(3, 2, {{7.5, 7.5}, {7.5, 7.5}}), p), std::runtime_error);
    EXPECT_THROW(mxf_points(grid_of(2, 3, {{7.5, 7.5, 7.5}, {7.5}}), p), std::runtime_error);
}

TEST(ImporterSteps, TmsBinaryFileOrFolderWithCamelKeratometry)
{
    QTemporaryDir dir;
    reader_fixtures::write_bytes(dir.filePath("exam.TMS"), reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    // A folder is accepted in place of the file. It holds just this one exam while the loop runs,
    // because the broken file is written later.
    for (const QString& path : {dir.filePath("exam.TMS"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        // The eye passed in is deliberately the opposite of the one in the file, to show that the
        // file wins.
        const auto p = process_tms_binary(path, "OS", "Given Name");
        ASSERT_TRUE(p.has_value());
        EXPECT_TRUE(p->polar);
        EXPECT_EQ(p->detected_eye, QString("OD"));            // the file's eye
        EXPECT_EQ(p->patient_name, QString("Given Name"));    // the file names nobody
        // Every cell of the fixture lies inside the accepted range, so all 256 * 34 = 8704 points
        // survive.
        EXPECT_EQ(p->point_count(), 256u * 34u);
        for (const char* key : {"KFlat", "KSteep", "AxisFlat", "AxisSteep", "ExcFlat", "ExcSteep"})
            EXPECT_TRUE(p->keratometry.contains(key)) << key;
        EXPECT_NEAR(p->keratometry["KFlat"].get<double>(), 43.0, 0.05);
    }
    QTemporaryDir empty;
    EXPECT_FALSE(process_tms_binary(empty.path(), "OD", "X").has_value());
    // Wrong leading bytes make the step return no result instead of throwing.
    reader_fixtures::write_bytes(dir.filePath("bad.tms"), QByteArray("NOPE") + QByteArray(300, '\0'));
    EXPECT_FALSE(process_tms_binary(dir.filePath("bad.tms"), "OD", "X").has_value());
}

TEST(ImporterSteps, TmsBinaryFileNamesOverrideTheGivenName)
{
    QTemporaryDir dir;
    QByteArray b = reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power);
    // The zone lists MARTIN before LEA, and the result is expected as LEA MARTIN, ahead of the
    // name passed in.
    reader_fixtures::put_patient_zone(b, reader_fixtures::kPatientZone,
                                      {"Patient History", "ID 0042", "MARTIN", "LEA"});
    // Exactly two bytes are replaced by two, so everything after them keeps its offset.
    b.replace(reader_fixtures::kPatientZone + 120, 2, "OS");
    reader_fixtures::write_bytes(dir.filePath("named.tms"), b);
    const auto p = process_tms_binary(dir.filePath("named.tms"), "OD", "Unknown");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->patient_name, QString("LEA MARTIN"));
    EXPECT_EQ(p->detected_eye, QString("OS"));
}

TEST(ImporterSteps, MedmontMxfGridChoiceNamesAndEye)
{
    using reader_fixtures::MxfGridSpec;
    using reader_fixtures::MxfSpec;
    QTemporaryDir dir;
    MxfSpec spec;
    MxfGridSpec tangential{"TangentialCurvature"};
    tangential.data = "7.5 7.5 7.5\n7.5 7.5 7.5";
    MxfGridSpec axial{"AxialCurvature"};
    // Of these six cells 45 converts to 7.5 D, -1 is missing and 2.5 gives no point, which leaves
    // three. The tangential grid would give six, so the count reveals which grid was used.
    axial.data = "7.5 45 -1\n2.5 8.0 6.0";
    spec.grids = {tangential, axial};
    // Disagrees with the OD passed in below; Left must come out as OS.
    spec.eye_type = "Left";
    reader_fixtures::write_bytes(dir.filePath("a.mxf"), reader_fixtures::mxf_text(spec));

    auto p = process_medmont_mxf(dir.path(), "OD", "Given");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->z.size(), 3u);  // the axial grid: 7.5, 8.0 and 6.0 mm
    EXPECT_EQ(p->detected_eye, QString("OS"));
    EXPECT_EQ(p->patient_name, QString::fromUtf8("Anne Dupré"));
    EXPECT_DOUBLE_EQ(p->keratometry["KFlat"].get<double>(), 43.25);
    // The key is present with a null value, not left out.
    EXPECT_TRUE(p->keratometry["ExcFlat"].is_null());

    // With no axial grid the tangential one is used, and with no patient in the file the given
    // name is kept.
    spec.grids = {tangential};
    spec.patient = false;
    reader_fixtures::write_bytes(dir.filePath("a.mxf"), reader_fixtures::mxf_text(spec));
    p = process_medmont_mxf(dir.filePath("a.mxf"), "OD", "Given");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->z.size(), 6u);
    EXPECT_EQ(p->patient_name, QString("Given"));

    // A file holding neither kind of curvature grid gives no result.
    spec.grids = {MxfGridSpec{"CornealHeight"}};
    reader_fixtures::write_bytes(dir.filePath("a.mxf"), reader_fixtures::mxf_text(spec));
    EXPECT_FALSE(process_medmont_mxf(dir.filePath("a.mxf"), "OD", "Given").has_value());

    // mxf_points throws for a single row, but the whole step must turn that into an empty result,
    // as it does for broken XML below.
    MxfGridSpec one_row{"AxialCurvature"};
    one_row.rows = "1";
    one_row.data = "7.5 7.5 7.5";
    spec.grids = {one_row};
    reader_fixtures::write_bytes(dir.filePath("a.mxf"), reader_fixtures::mxf_text(spec));
    EXPECT_FALSE(process_medmont_mxf(dir.filePath("a.mxf"), "OD", "Given").has_value());

    reader_fixtures::write_bytes(dir.filePath("a.mxf"), "<not xml");
    EXPECT_FALSE(process_medmont_mxf(dir.filePath("a.mxf"), "OD", "Given").has_value());
}

TEST(ImporterPivot, WritesNamedPivotWithConvertedPolarPoints)
{
    // Must come first: generating the pivot looks up the wearer's id in the database.
    database::init_db();
    ProcessedTopography p;
    p.polar = true;
    p.angles = {0.0, M_PI / 2};
    p.rays = {1.0, 2.0};
    p.vals = {44.0, 45.5};
    // A null entry is included to check that it survives the trip through the file.
    p.keratometry = Json{{"KFlat", 43.0}, {"KSteep", nullptr}};

    const auto path = generate_pivot_json(p, "OS", QString::fromUtf8("Zoé O'Hara"), "TMS_Binary");
    ASSERT_TRUE(path.has_value());
    const qint64 id = database::get_wearer_id(QString::fromUtf8("Zoé O'Hara"));
    const QString name = QFileInfo(*path).fileName();
    // The file name starts with the wearer id and drops the accented letter, the space and the
    // apostrophe, while the JSON keeps the name in full.
    EXPECT_TRUE(name.startsWith(QString("%1_ZoOHara_OS_").arg(id))) << name.toStdString();
    EXPECT_TRUE(name.endsWith("_TMS_Binary.json"));
    // Output goes below the current directory, so the result depends on where the tests run.
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir::current().absoluteFilePath("data/pivots"));

    const auto json = json_file::read_json(*path);
    ASSERT_TRUE(json.has_value());
    const Json& h = (*json)["header"];
    EXPECT_EQ(json->begin().key(), "header");
    // Comparing the dumped text also checks the order of the keys, which comparing the values
    // might not.
    EXPECT_EQ(h["patient"].dump(), Json({{"name", "Zoé O'Hara"}, {"eye", "OS"}, {"wearer_id", id}}).dump());
    EXPECT_EQ(h["keratometry"], p.keratometry);
    EXPECT_EQ(h["topograph"].dump(), R"({"name":"TMS_Binary","type":"SimpleImporter"})");
    // An ISO date such as 2000-01-01 takes ten characters, so the T sits at index 10.
    EXPECT_TRUE(h["created_at"].get<std::string>().find('T') == 10);
    const Json& pts = (*json)["points"];
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_DOUBLE_EQ(pts[0]["x"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(pts[0]["y"].get<double>(), 0.0);
    // The second point, radius 2 at π/2, becomes (0, 2). cos(π/2) is not exactly zero in floating
    // point, so x needs a tolerance.
    EXPECT_NEAR(pts[1]["x"].get<double>(), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(pts[1]["y"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(pts[1]["z"].get<double>(), 45.5);
    EXPECT_FALSE(pts[0].contains("theta"));
    // Non-ASCII kept as written.
    EXPECT_NE(json_file::read_json(*path)->dump().find("Zoé"), std::string::npos);
    // Laid out exactly as the program writes any JSON document (indent 2).
    const QByteArray text = reader_fixtures::read_bytes(*path);
    EXPECT_EQ(text.toStdString(), json_file::dump(*json, 2, false));

    // Thousands of points (their text is made in parts): the same layout, in order.
    ProcessedTopography many;
    for (int i = 0; i < 9001; ++i) {
        many.x.push_back(i * 0.001);
        many.y.push_back(-i * 0.25);
        many.z.push_back(40.0 + i % 7);
    }
    // Receives the text as generated, which is compared both with a fresh dump of the parsed file
    // and with the bytes on disk.
    std::string written;
    const auto many_path = generate_pivot_json(many, "OD", "Ann Lee", "Medmont", &written);
    ASSERT_TRUE(many_path.has_value());
    const auto many_json = json_file::read_json(*many_path);
    ASSERT_TRUE(many_json.has_value());
    EXPECT_EQ(written, json_file::dump(*many_json, 2, false));
    EXPECT_EQ(reader_fixtures::read_bytes(*many_path).toStdString(), written);
    const Json& many_points = (*many_json)["points"];
    ASSERT_EQ(many_points.size(), 9001u);
    // Samples indices 0, 1000 and so on up to 9000, the last point; index 1000 must give y = -250.
    // A part written out of order would show up here.
    for (size_t i = 0; i < many_points.size(); i += 1000)
        EXPECT_DOUBLE_EQ(many_points[i]["y"].get<double>(), -0.25 * static_cast<double>(i)) << i;
}

TEST(ImporterPivot, FailedWearerLookupStillWritesWithIdZero)
{
    database::init_db();
    {
        auto db = database::connect_plain(database::DB_PATH());
        // Moving the table away makes the wearer lookup fail while the database itself stays
        // usable.
        db.exec("ALTER TABLE wearers RENAME TO wearers_away");
    }
    ProcessedTopography p;
    p.x = {1};
    p.y = {2};
    p.z = {44};
    const auto path = generate_pivot_json(p, "OD", "Lost", "Medmont_MXF");
    {
        auto db = database::connect_plain(database::DB_PATH());
        // The table is restored before the first assertion, because a failing ASSERT leaves the
        // test at once and would leave later tests without it.
        db.exec("ALTER TABLE wearers_away RENAME TO wearers");
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith("0_Lost_OD_"));
    EXPECT_EQ((*json_file::read_json(*path))["header"]["patient"]["wearer_id"], 0);
}

TEST(ImporterImage, FallbackThumbnailIsAWhiteFramedColourMap)
{
    std::vector<double> x, y, z;
    // Ten rings of 36 points reach out to 5 mm. The height grows by 1 per ring, so centre and edge
    // differ by far more than the ripple of the cosine term.
    for (int ring = 1; ring <= 10; ++ring)
        for (int m = 0; m < 36; ++m) {
            const double a = m * 2 * M_PI / 36, r = 0.5 * ring;
            x.push_back(r * std::cos(a));
            y.push_back(r * std::sin(a));
            z.push_back(40.0 + ring + std::cos(2 * a));
        }
    const auto path = generate_simple_image(x, y, z, "OD");
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->endsWith(".png"));
    QImage img(*path);
    ASSERT_EQ(img.size(), QSize(200, 200));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));  // outside the disc
    EXPECT_NE(img.pixel(100, 100), qRgb(255, 255, 255));
    // The second pixel lies 80 pixels below the centre of the 200-pixel image, close to the rim
    // but still inside the disc.
    EXPECT_NE(img.pixel(100, 100), img.pixel(100, 180)) << "centre and edge fall in different levels";
    // The function picks the path itself, so the test has to delete the image.
    QFile::remove(*path);

    // Collinear points have no surface.
    EXPECT_FALSE(generate_simple_image({0, 1, 2, 3}, {0, 1, 2, 3}, {40, 41, 42, 43}, "OD").has_value());
}
