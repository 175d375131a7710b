// Pentacam reader: section files, matrices, eye, keratometry, pivot,
// thumbnail and the entries' failures.

#include "reader_fixtures_pp.h"
#include "test_support.h"
#include "topographes/pentacam_pivot.h"
#include "utils/json_file.h"
#include "utils/wearer_records.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QImage>
#include <QTemporaryDir>

using namespace pentacam_pivot;
using pp_fixtures::PentacamExam;

namespace {

// Each call empties the folder before returning it, so files from an earlier run can't reach a
// reader. Two calls with one name in the same test would therefore delete the first examination;
// every test picks its own names. The private temp folder is set here too, before a reader can
// create a thumbnail.
QString fresh_dir(const QString& name)
{
    pp_fixtures::use_private_temp(QDir(test_support::test_workdir()).filePath("tmp"));
    const QString dir = QDir(test_support::test_workdir()).filePath(QStringLiteral("exams/") + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// The pivots folder is shared by the tests and is not emptied here, so callers take this list
// before and after an import and compare the two instead of expecting a fixed number. A folder
// that does not exist yet gives an empty list.
QStringList pivot_files()
{
    return QDir(QDir(test_support::test_workdir()).filePath("data/pivots")).entryList(QDir::Files);
}

}  // namespace

// The file text packs one trap per line: an entry before any section, a comment holding an equals
// sign, a line without one, stray spaces with a carriage return, and a repeated key. The last
// line, B= with twenty digits and its newline, fills exactly the 23 trailer bytes, so the entry
// just before it must still be read.
TEST(PentacamSectionFile, SectionsKeysTrailerAndComments)
{
    const QString dir = fresh_dir("sections");
    const QString path = QDir(dir).filePath("a.ELE");
    // The last 23 bytes are the device trailer: an entry inside them is lost.
    pp_fixtures::write_file(path, "ignored=before any section\n"
                                  "[Elevation Matrix FRONT]\n"
                                  "# a comment = not an entry\n"
                                  "Matrixsize X = 141\n"
                                  "no equals sign here\n"
                                  "[Elevation_Matrix_FRONT]\n"
                                  "  Matrixsize Y = 99  \r\n"
                                  "[Pat (x)/y]\n"
                                  "Key (a)/b = v = w\n"
                                  "Key (a)/b = again\n"
                                  "Kept=1\n"
                                  "B=22222222222222222222\n");
    const auto sections = load_TOMLlike_file(path);
    ASSERT_TRUE(sections);
    // Spaces in names become underscores, so "[Elevation Matrix FRONT]" and
    // "[Elevation_Matrix_FRONT]" are one section.
    ASSERT_EQ(sections->count("Elevation_Matrix_FRONT"), 1u);
    // A section named again starts over.
    const auto& ele = sections->at("Elevation_Matrix_FRONT");
    // The X size stood under the first heading of this name, and the second heading discarded it
    // instead of merging with it.
    EXPECT_EQ(ele.count("Matrixsize_X"), 0u);
    EXPECT_EQ(ele.at("Matrixsize_Y"), "99");
    // Parentheses and slashes are dropped from section names and keys: "Pat (x)/y" becomes
    // "Pat_xy" and "Key (a)/b" becomes "Key_ab".
    const auto& pat = sections->at("Pat_xy");
    // Within a section the last entry for a key wins, so "v = w" is replaced. This differs from a
    // repeated section, which loses all its earlier keys.
    EXPECT_EQ(pat.at("Key_ab"), "again");
    EXPECT_EQ(pat.at("Kept"), "1");
    EXPECT_EQ(pat.count("B"), 0u);
    // Two sections, because the entry before the first heading must not create a nameless one.
    EXPECT_EQ(sections->size(), 2u);

    testing::internal::CaptureStdout();
    // A file that can't be opened gives an empty optional and a message on stdout, not an
    // exception; the capture has to start before the call to see that message.
    EXPECT_FALSE(load_TOMLlike_file(QDir(dir).filePath("missing.ELE")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[PENTACAM] Erreur chargement fichier"), std::string::npos);
}

TEST(PentacamSectionFile, NonAsciiTextDecodes)
{
    PentacamExam exam;
    exam.size = 21;
    exam.first_name = QStringLiteral("Zoë");
    exam.last_name = QStringLiteral("Müller-Ørsted");
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("utf8"), exam);
    const auto files = read_pentacam_files(QDir(dir).filePath("EXAM.CUR"), QDir(dir).filePath("EXAM.ELE"));
    EXPECT_EQ(files.header.first_name, QStringLiteral("Zoë"));
    EXPECT_EQ(files.header.last_name, QStringLiteral("Müller-Ørsted"));
    // The header keeps the eye and date as the file spells them. Turning them into "OD" or an ISO
    // date is a later step, checked by the eye and entry tests.
    EXPECT_EQ(files.header.eye, "Right");
    EXPECT_EQ(files.header.date, "14-03-2024");
}

TEST(PentacamSectionFile, LegacyCharsetIsDetected)
{
    PentacamExam exam;
    exam.size = 21;
    exam.first_name = QStringLiteral("Zoë Hélène");
    exam.last_name = QStringLiteral("Lefèvre");
    // The fixture builds UTF-8 bytes, so the names are swapped as byte sequences. In Latin-1 the
    // "ë" of "Zoë" is the single byte 0xEB followed by a space, which is not valid UTF-8; that is
    // what lets a reader tell the two encodings apart.
    QByteArray ele = pp_fixtures::pentacam_ele(exam);
    // The same text in a single-byte Western charset.
    ele.replace(exam.first_name.toUtf8(), exam.first_name.toLatin1());
    ele.replace(exam.last_name.toUtf8(), exam.last_name.toLatin1());
    const QString dir = fresh_dir("latin1");
    pp_fixtures::write_file(QDir(dir).filePath("E.CUR"), pp_fixtures::pentacam_cur(exam));
    pp_fixtures::write_file(QDir(dir).filePath("E.ELE"), ele);
    const auto files = read_pentacam_files(QDir(dir).filePath("E.CUR"), QDir(dir).filePath("E.ELE"));
    EXPECT_EQ(files.header.first_name, exam.first_name);
    EXPECT_EQ(files.header.last_name, exam.last_name);
}

TEST(PentacamMatrices, GridPositionsAndUnits)
{
    PentacamExam exam;
    exam.power = pp_fixtures::toric(40.0, 0.0, 0.0);
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("grid"), exam);
    const auto files = read_pentacam_files(QDir(dir).filePath("EXAM.CUR"), QDir(dir).filePath("EXAM.ELE"));
    ASSERT_EQ(files.curvature.size(), 141u);
    ASSERT_EQ(files.curvature[70].size(), 141u);
    // The file holds radii in millimetres, and power in dioptres is 337.5 divided by the radius:
    // 337.5 / 40 = 8.4375.
    EXPECT_DOUBLE_EQ(files.curvature[70][70], 8.4375);
    // Elevation in micrometres becomes mm; -1 stays the no-data marker.
    EXPECT_NEAR(files.elevation[70][70], (1000.0 - 0.5 - 0.05) / 1000.0, 1e-9);
    EXPECT_EQ(files.elevation[0][0], -1.0);

    const auto points = pentacam_to_cartesian(files.curvature, files.elevation);
    ASSERT_TRUE(points);
    // Cell (70, 70) lies at -0.05 mm on both axes (halves taken exactly).
    bool found = false;
    for (size_t i = 0; i < points->x.size(); ++i)
        if (std::abs(points->x[i] + 0.05) < 1e-12 && std::abs(points->y[i] + 0.05) < 1e-12) {
            found = true;
            // z carries the power, not the height: the radius 8.4375 is turned back into 337.5 /
            // 8.4375 = 40 D.
            EXPECT_DOUBLE_EQ(points->z[i], 40.0);
        }
    // Without this flag the test would pass when no point lies at the expected position, since the
    // check inside the loop would not run.
    EXPECT_TRUE(found);
    // Powers outside 25 to 65 D are left out of the points, as are cells holding the -1 marker.
    for (double z : points->z) EXPECT_TRUE(z > 25 && z < 65);
}

TEST(PentacamMatrices, MissingRowKeepsLaterRowsInPlace)
{
    PentacamExam exam;
    exam.size = 41;
    // A radius this large leaves data in every cell, corners included, so the point count below
    // depends on the missing row alone.
    exam.max_radius = 10;
    // Power grows with the distance from the centre, so a row moved into its neighbour's place
    // would show wrong values; a uniform cornea would hide the shift.
    exam.power = [](double, double r) { return 40.0 + r; };
    exam.missing_rows = {5};
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("missing_row"), exam);
    const auto files = read_pentacam_files(QDir(dir).filePath("EXAM.CUR"), QDir(dir).filePath("EXAM.ELE"));
    ASSERT_EQ(files.curvature.size(), 41u);
    // The absent row is kept as a full row of no-data markers, which preserves the indices of the
    // rows after it.
    for (double v : files.curvature[5]) EXPECT_EQ(v, -1.0);
    // Row 6 keeps its own position and values.
    const double x0 = pp_fixtures::cell_x(0, 41), y6 = pp_fixtures::cell_x(6, 41);
    // The first index is the row and gives y, the second is the column and gives x.
    EXPECT_NEAR(files.curvature[6][0], 337.5 / (40.0 + std::hypot(x0, y6)), 1e-6);
    const auto points = pentacam_to_cartesian(files.curvature, files.elevation);
    ASSERT_TRUE(points);
    // 41 rows of 41 cells less the missing row leave 40 * 41 = 1640 points.
    EXPECT_EQ(points->x.size(), 40u * 41u);
    for (double y : points->y) EXPECT_GT(std::abs(y - pp_fixtures::cell_x(5, 41)), 1e-9);
}

TEST(PentacamMatrices, MalformedFilesFailWithReason)
{
    // Each case spoils one thing in an otherwise good pair of files and names a piece of the
    // expected message. The replacements rely on the exact text the fixtures write: if that text
    // changes, nothing is replaced, the read succeeds and the case reports "no failure".
    struct Case {
        const char* name;
        std::function<void(QByteArray& cur, QByteArray& ele)> damage;
        const char* reason;
    };
    // The ragged case puts one extra value at the front of a row. The empty curvature file has 30
    // blanks, more than the 23 trailer bytes, so some text remains after the cut but holds no
    // section.
    const std::vector<Case> cases = {
        {"size_not_number", [](QByteArray&, QByteArray& e) { e.replace("Matrixsize Y = 21", "Matrixsize Y = abc"); },
         "Taille de matrice non numérique"},
        {"size_huge", [](QByteArray&, QByteArray& e) { e.replace("Matrixsize Y = 21", "Matrixsize Y = 99999999"); },
         "Taille de matrice hors limites"},
        {"size_negative", [](QByteArray&, QByteArray& e) { e.replace("Matrixsize Y = 21", "Matrixsize Y = -3"); },
         "Taille de matrice hors limites"},
        {"row_not_numbers", [](QByteArray& c, QByteArray&) { c.replace("Matrix_3 = ", "Matrix_3 = x"); },
         "Valeur non numérique"},
        {"ragged_rows", [](QByteArray& c, QByteArray&) { c.replace("Matrix_4 = ", "Matrix_4 = 7.5 "); },
         "longueurs différentes"},
        {"empty_cur", [](QByteArray& c, QByteArray&) { c = QByteArray(30, ' '); },
         "Impossible de charger les fichiers Pentacam"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PentacamExam exam;
        exam.size = 21;
        QByteArray cur = pp_fixtures::pentacam_cur(exam), ele = pp_fixtures::pentacam_ele(exam);
        c.damage(cur, ele);
        const QString dir = fresh_dir(c.name);
        pp_fixtures::write_file(QDir(dir).filePath("E.CUR"), cur);
        pp_fixtures::write_file(QDir(dir).filePath("E.ELE"), ele);
        // The low-level reader throws, while the two entries called below catch the same problem
        // and report it in their own ways, so all three are run on the same damaged files.
        try {
            read_pentacam_files(QDir(dir).filePath("E.CUR"), QDir(dir).filePath("E.ELE"));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // The read alone prints nothing and keeps the reason.
        testing::internal::CaptureStdout();
        // This entry hands the reason back in its diagnostics and leaves printing to the caller;
        // the empty capture guards that split.
        const auto reading = read_pentacam(dir, "P");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(reading.ok());
        const QString said = reading.diagnostics.lines.join('\n');
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.reason))) << said.toStdString();
        testing::internal::CaptureStdout();
        // The interface entry turns the failure into an empty optional and prints the reason
        // itself.
        EXPECT_FALSE(process_pentacam_for_ui(dir, "P", "NoOrder"));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("❌ Erreur traitement Pentacam: "), std::string::npos);
    }

    // An elevation matrix smaller than the curvature matrix.
    Matrix cur(3, std::vector<double>(3, 7.5)), ele(3, std::vector<double>(2, 0.0));
    // A size mismatch throws, because a curvature cell would have no elevation to pair with,
    // whereas matching matrices without data are an ordinary empty result.
    EXPECT_THROW(pentacam_to_cartesian(cur, ele), std::runtime_error);
    // No cell with data.
    Matrix none(3, std::vector<double>(3, -1.0));
    EXPECT_FALSE(pentacam_to_cartesian(none, none));
}

TEST(PentacamEye, FileTextThenNames)
{
    struct Case {
        const char* eye;
        const char* folder;
        const char* cur;
        const char* expected;
    };
    // The eye text from the file is tried first and beats the folder name, as in "Right" with
    // "EXAM_OS". If that text is empty or not recognised, the folder and file names are searched
    // for whole tokens, so "ROSSI" and "LOSS" do not count as OS. With no match at all the result
    // is OD.
    const Case cases[] = {
        {"Left", "EXAM", "a.CUR", "OS"},
        {"Right", "EXAM_OS", "a.CUR", "OD"},
        {"OS", "X", "a.CUR", "OS"},
        {"R", "X", "a.CUR", "OD"},
        {"L", "X", "a.CUR", "OS"},
        {"left", "EXAM", "a.CUR", "OD"},  // case matters; names hold no eye
        {"left", "EXAM_OS_2024", "a.CUR", "OS"},
        {"", "EXAM", "scan_L_1.CUR", "OS"},
        {"", "right eye", "a.CUR", "OD"},
        {"", "OD_then_OS", "a.CUR", "OS"},  // the left eye is looked for first
        {"", "GOOD_OS", "a.CUR", "OS"},
        {"", "ROSSI", "LOSS.CUR", "OD"},  // eye words only as whole tokens
        {"", "EXAM", "a.CUR", "OD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_eye(c.eye, c.folder, c.cur, "a.ELE"), c.expected) << c.eye << " " << c.folder << " " << c.cur;
}

TEST(PentacamKeratometry, BandsAxesAndEccentricity)
{
    // A value of -1 means that no exact figure is expected: the toric case is checked with bounds
    // instead, because a band averages neighbouring meridians and so blunts the extremes.
    struct Case {
        const char* name;
        std::function<double(double, double)> power;
        double k_flat, k_steep, axis_flat, axis_steep, exc_flat, exc_steep;
    };
    // Flattening f: D(r) = D0 (1 - f r^2); e^2 = 1 - (Dp / Da)^2 over the
    // apical (<= 1 mm) and peripheral (5..6 mm) band means.
    const std::vector<Case> cases = {
        {"uniform", pp_fixtures::toric(40.0, 0.0, 0.0), 40.0, 40.0, 90, 0, 0.0, 0.0},
        {"toric_60", pp_fixtures::toric(43.0, 1.0, 60.0), -1, -1, 150, 60, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PentacamExam exam;
        exam.power = c.power;
        const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir(c.name), exam);
        const auto files = read_pentacam_files(QDir(dir).filePath("EXAM.CUR"), QDir(dir).filePath("EXAM.ELE"));
        const auto p = pentacam_to_cartesian(files.curvature, files.elevation);
        ASSERT_TRUE(p);
        const auto k = calculate_keratometry_pentacam(p->x, p->y, p->z);
        ASSERT_TRUE(k);
        if (c.k_flat > 0) {
            EXPECT_DOUBLE_EQ(k->k_flat, c.k_flat);
            EXPECT_DOUBLE_EQ(k->k_steep, c.k_steep);
            // The radius is rounded to three decimals: 337.5 / 40 = 8.4375 becomes 8.438.
            EXPECT_DOUBLE_EQ(k->k_flat_mm, 8.438);
        } else {
            EXPECT_GT(k->k_steep, 43.6);
            EXPECT_LT(k->k_flat, 42.4);
        }
        // Bands over the 0.1 mm lattice see an oblique axis within a few degrees.
        EXPECT_NEAR(k->axis_steep, c.axis_steep, 4.0);
        // The flat axis is the steep axis turned by 90 degrees, not the flattest band.
        EXPECT_DOUBLE_EQ(k->axis_flat, std::fmod(k->axis_steep + 90, 180));
        if (c.exc_flat >= 0) {
            // With equal central and peripheral means the ratio is 1, so the eccentricity is
            // exactly 0.
            EXPECT_DOUBLE_EQ(k->exc_flat, c.exc_flat);
            EXPECT_DOUBLE_EQ(k->exc_steep, c.exc_steep);
        }
    }
}

TEST(PentacamKeratometry, EccentricityAlongMeridian)
{
    // A prolate cornea: 44 D at the apex flattening to about 40 D at 5.5 mm.
    std::vector<double> x, y, z;
    for (int i = 0; i <= 120; ++i) {
        const double r = i * 0.05;
        // Angles 0 and pi lay points on both halves of the horizontal meridian, which is the one
        // asked for below.
        for (double a : {0.0, M_PI}) {
            x.push_back(r * std::cos(a));
            y.push_back(r * std::sin(a));
            // The 42 D ring between 1 and 5 mm belongs to neither band. If it leaked into one of
            // the means, the tight tolerance below would fail.
            z.push_back(r <= 1.0 ? 44.0 : (r >= 5.0 ? 40.0 : 42.0));
        }
    }
    const auto e = calculate_eccentricity_pentacam(x, y, z, 0.0);
    ASSERT_TRUE(e);
    // The ratio 40 / 44 is about 0.909, which gives an eccentricity of about 0.417.
    EXPECT_NEAR(*e, std::sqrt(1 - (40.0 / 44.0) * (40.0 / 44.0)), 1e-12);
    // A steeper periphery gives 0, the perpendicular band has too few points.
    for (double& v : z) v = v == 40.0 ? 46.0 : v;
    // Here 1 - (46 / 44)^2 is about -0.093; the result is held at 0 instead of taking the root of
    // a negative number.
    EXPECT_DOUBLE_EQ(*calculate_eccentricity_pentacam(x, y, z, 0.0), 0.0);
    EXPECT_FALSE(calculate_eccentricity_pentacam(x, y, z, M_PI / 2));
    // Too few central points: no keratometry.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(calculate_keratometry_pentacam({5.0, 5.1}, {0.0, 0.0}, {40.0, 40.0}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[PENTACAM] Pas assez de points en zone centrale"),
              std::string::npos);
}

TEST(PentacamEntry, ResultPivotAndThumbnail)
{
    PentacamExam exam;
    exam.power = pp_fixtures::toric(43.0, 1.0, 0.0);
    exam.eye = "Left";
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("entry"), exam);
    // Taken before the import, since the count further down expects exactly one new pivot.
    const QStringList before = pivot_files();
    // Any file of the folder names the examination.
    const auto result = process_pentacam_for_ui(QDir(dir).filePath("EXAM.ELE"), "Jean O'Neil", "");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    ASSERT_EQ(result->count("OS"), 1u);
    const auto& eye = result->at("OS");

    EXPECT_EQ(eye.infos.size(), 6u);
    // The displayed values are strings, so they are parsed before being compared as numbers.
    EXPECT_GT(std::stod(eye.infos["K steep"].get<std::string>()), 43.5);
    EXPECT_LT(std::stod(eye.infos["K flat"].get<std::string>()), 42.5);
    EXPECT_EQ(eye.infos["Axis steep"], "0");
    EXPECT_EQ(eye.infos["Axis flat"], "90");
    EXPECT_EQ(eye.data[0].size(), eye.data[2].size());

    const QImage image(eye.image_path);
    // An image that can't be loaded has size 0 x 0, so this also proves that the file is a
    // readable picture of the default size.
    EXPECT_EQ(image.size(), QSize(200, 200));
    EXPECT_TRUE(QFileInfo(eye.image_path).fileName().startsWith("pentacam_thumb_"));
    EXPECT_TRUE(eye.image_path.endsWith(".png"));

    ASSERT_TRUE(eye.pivot_path);
    const QString pivot_name = QFileInfo(*eye.pivot_path).fileName();
    EXPECT_TRUE(pivot_name.startsWith("Jean_ONeil_OrderNoOrder_OS_")) << pivot_name.toStdString();
    EXPECT_EQ(pivot_files().size(), before.size() + 1);

    const auto json = json_file::read_json(*eye.pivot_path);
    ASSERT_TRUE(json);
    const auto& j = *json;
    // The header's name and date come from the file.
    EXPECT_EQ(j["header"]["patient"]["name"], "Ann Smith");
    // The file's day-first "14-03-2024" is stored as an ISO date at midnight.
    EXPECT_EQ(j["header"]["patient"]["capture_date"], "2024-03-14T00:00:00");
    EXPECT_EQ(j["header"]["topograph"]["type"], "cartesian");
    EXPECT_EQ(j["metadata"]["point_count"], j["points"].size());
    bool centre = false;
    for (const auto& p : j["points"]) {
        if (std::abs(p["x"].get<double>() + 0.05) < 1e-12 && std::abs(p["y"].get<double>() + 0.05) < 1e-12) {
            centre = true;
            EXPECT_EQ(p["col"], 70);
            EXPECT_EQ(p["row"], 70);
            EXPECT_NEAR(p["elevation"].get<double>(), (1000.0 - 0.5 - 0.05) / 1000.0, 1e-9);
            // The point lies in the third quadrant, where atan2 gives -3 pi / 4; the pivot stores
            // the angle as a positive turn, 5 pi / 4.
            EXPECT_NEAR(p["theta"].get<double>(), 5 * M_PI / 4, 1e-12);
        }
    }
    EXPECT_TRUE(centre);

    // Two imports: each thumbnail is its own file.
    const auto again = process_pentacam_for_ui(dir, "Unknown", "NoOrder");
    ASSERT_TRUE(again);
    EXPECT_NE(again->at("OS").image_path, eye.image_path);
    EXPECT_TRUE(QFileInfo::exists(eye.image_path));
}

// Two examinations of one wearer and eye imported within one second each
// keep their pivot: the later one is numbered after the stamp, and the
// wearer's record still takes both for that wearer and eye.
TEST(PentacamEntry, TwoImportsInOneSecondKeepBothPivots)
{
    PentacamExam first;
    first.power = pp_fixtures::toric(43.0, 1.0, 0.0);
    first.eye = "Left";
    // Copying the first examination keeps the wearer, eye and date the same, so that only the
    // power differs and the two pivots compete for one name.
    PentacamExam second = first;
    second.power = pp_fixtures::toric(44.5, 0.5, 30.0);
    const QString dir_a = pp_fixtures::write_pentacam_exam(fresh_dir("same_second_a"), first);
    const QString dir_b = pp_fixtures::write_pentacam_exam(fresh_dir("same_second_b"), second);
    // Group 1 is the date and time; the optional number after it is left out, so a numbered pivot
    // compares equal to the plain one of the same second.
    static const QRegularExpression stamp(QStringLiteral("_(\\d{8}_\\d{6})(?:_\\d+)?\\.json$"));
    // Returns an empty path when the import gives no left eye or no pivot. Two failed imports
    // would then have equal, empty stamps and end the retry loop, which is why both paths are
    // checked for emptiness after it.
    auto import = [](const QString& dir) -> QString {
        testing::internal::CaptureStdout();
        const auto result = process_pentacam_for_ui(dir, QString::fromUtf8("Léa Moreau"), "");
        testing::internal::GetCapturedStdout();
        return result && result->count("OS") && result->at("OS").pivot_path ? *result->at("OS").pivot_path : QString();
    };
    QString a, b;
    // Tried again in the rare case the two imports fall on both sides of a second.
    // The pivots of such a try are removed, so that only this pair is near.
    for (int attempt = 0; attempt < 5; ++attempt) {
        a = import(dir_a);
        b = import(dir_b);
        if (stamp.match(a).captured(1) == stamp.match(b).captured(1)) break;
        QFile::remove(a);
        QFile::remove(b);
    }
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    ASSERT_EQ(stamp.match(a).captured(1), stamp.match(b).captured(1)) << a.toStdString() << " " << b.toStdString();
    EXPECT_NE(a, b);
    // The accented letter stays in the file name, and the later import must carry the extra
    // number.
    EXPECT_TRUE(QFileInfo(b).fileName().contains(QRegularExpression(
        QStringLiteral("^Léa_Moreau_OrderNoOrder_OS_\\d{8}_\\d{6}_\\d+\\.json$"))))
        << b.toStdString();
    const auto read_a = json_file::read_json(a), read_b = json_file::read_json(b);
    ASSERT_TRUE(read_a && read_b);
    // Different keratometry shows that the second file holds its own examination and that neither
    // import overwrote the other.
    EXPECT_NE(read_a->at("header").at("keratometry"), read_b->at("header").at("keratometry"));

    const modal_porteur::PivotOwner owner{std::nullopt, QString::fromUtf8("Léa Moreau"), {}};
    for (const QString& path : {a, b})
        EXPECT_TRUE(modal_porteur::pivot_name_matches(QFileInfo(path).fileName(), owner)) << path.toStdString();
    // The lookup takes the time in another layout: a stamp such as 20240314_101502 becomes
    // "2024-03-14 10:15:02".
    const QString when = QDateTime::fromString(stamp.match(b).captured(1), "yyyyMMdd_HHmmss").toString("yyyy-MM-dd HH:mm:ss");
    const QString nearest = modal_porteur::find_nearest_pivots(QFileInfo(a).absolutePath(), when, owner).os;
    // Both pivots carry the same second and are equally near, so either one is a correct answer.
    EXPECT_TRUE(nearest == a || nearest == b) << nearest.toStdString();
}

TEST(PentacamEntry, NothingWithoutFilesOrData)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(process_pentacam_for_ui(fresh_dir("empty")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("❌ Fichiers .CUR ou .ELE manquants"), std::string::npos);

    PentacamExam exam;
    exam.size = 21;
    // 337.5 / 70 is about 4.8 mm, still a readable radius, so the files load normally and the
    // failure comes from the power range.
    exam.power = pp_fixtures::toric(70.0, 0.0, 0.0);  // every power out of range
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("no_data"), exam);
    const QStringList before = pivot_files();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(process_pentacam_for_ui(dir));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("❌ Aucune donnée valide"), std::string::npos);
    // Comparing the full lists shows that a failed import leaves no pivot behind.
    EXPECT_EQ(pivot_files(), before);
}

TEST(PentacamEntry, DifferentialWritesToGivenPath)
{
    PentacamExam exam;
    exam.size = 61;
    exam.first_name = "";
    exam.last_name = "";
    exam.date = "not a date";
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir("diff"), exam);
    const QString out = QDir(dir).filePath("out/pivot.json");
    // The eye passed in wins over the file, whose fixture default is "Right". The patient argument
    // does not replace the empty names: the header falls back to "Unknown Patient".
    const auto result = process_pentacam_for_differential(dir, out, "Test Patient", "OS");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["pivot_path"], out.toStdString());
    EXPECT_EQ((*result)["topograph_type"], "Pentacam");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString((*result)["image_path"].get<std::string>())));
    const auto& header = (*result)["pivot_data"]["header"];
    EXPECT_EQ(header["patient"]["eye"], "OS");
    EXPECT_EQ(header["patient"]["name"], "Unknown Patient");
    // An unreadable date still gives a full date-time, recognised here by its "T" separator,
    // because the actual value can't be fixed in a test.
    EXPECT_NE(header["patient"]["capture_date"].get<std::string>().find('T'), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(out));

    // The differential entry needs a folder.
    EXPECT_FALSE(process_pentacam_for_differential(QDir(dir).filePath("EXAM.CUR"), out, "P", "OD"));
}

TEST(PentacamThumbnail, OutputPathAndDegenerateInput)
{
    std::vector<double> x, y, z;
    // The points form a 21 x 21 square from -2 to 2 mm, with power rising along x from 41 to 43 D
    // so that the map has a gradient to draw.
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) {
            x.push_back(i * 0.2);
            y.push_back(j * 0.2);
            z.push_back(42 + 0.1 * i);
        }
    const QString out = QDir(fresh_dir("thumb")).filePath("t.png");
    const auto path = generate_pentacam_thumbnail(x, y, z, out, QSize(120, 80));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, out);
    const QImage image(out);
    EXPECT_EQ(image.size(), QSize(120, 80));
    // The map is drawn in colour; the corners beyond the farthest point stay white.
    EXPECT_NE(image.pixel(60, 40), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));

    EXPECT_FALSE(generate_pentacam_thumbnail({}, {}, {}));
    // All points on one line cannot be gridded.
    EXPECT_FALSE(generate_pentacam_thumbnail({0, 1, 2, 3}, {0, 1, 2, 3}, {40, 41, 42, 43}));
}
