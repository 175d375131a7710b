// The Menicon two-eye import: exams of both eyes, keratometry in the camel
// spelling, one thumbnail per eye over a shared colour range, and the
// errors that reach the caller.

#include "reader_fixtures_myah.h"
#include "test_support.h"
#include "topographes/reader_io.h"
#include "topographes/topographie.h"
#include "topographes/xml_tree.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

using namespace reader_fixtures_myah;
using json_file::Json;

namespace {

// The file name is fixed, so a second call with the same directory targets the same path: import
// or parse one export before writing the next. The root argument wraps the same exams in another
// vendor's root element.
QString write_menicon(const QTemporaryDir& dir, const std::vector<MeniconExamSpec>& exams,
                      const QString& root = "MeniconExportation")
{
    const QString path = dir.filePath("menicon.xml");
    write_file(path, menicon_xml(exams, root));
    return path;
}

// Runs the import with its console output captured. A null context imports without any window
// operation, and out receives the printed text only when the import returns normally.
std::optional<topographie::MeniconImportResult> quiet_import(const QString& path,
                                                             const topographie::MeniconImportContext* context = nullptr,
                                                             std::string* out = nullptr)
{
    testing::internal::CaptureStdout();
    std::optional<topographie::MeniconImportResult> r;
    try {
        r = topographie::import_from_file(path, context);
    } catch (...) {
        // The capture must be ended before the exception goes on: googletest allows one stdout
        // capture at a time, and the next CaptureStdout would abort the run.
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

// The import leaves its pictures on disk for the caller, so each test that does not use a private
// temp folder deletes them here.
void remove_images(const topographie::MeniconImportResult& r)
{
    for (const auto& [eye, path] : r.image_paths) QFile::remove(path);
}

}  // namespace

TEST(MeniconImport, BothEyesWorkedValues)
{
    QTemporaryDir dir;
    // The left eye varies all four readings. A radius of 8.00 gives 337.5 / 8.00 = 42.1875, shown
    // as 42.19; a radius of 0 gives null instead of a division by zero; the angle 12.5 passes
    // through unchanged; an absent angle gives null.
    MeniconExamSpec right = menicon_exam("Right"), left = menicon_exam("Left");
    left.flat_k = QString("8.00");
    left.steep_k = QString("0");
    left.flat_angle = QString("12.5");
    left.steep_angle.reset();
    std::string out;
    const auto r = quiet_import(write_menicon(dir, {right, left}), nullptr, &out);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->values.size(), 2u);
    // Comparing the dumped text checks the rounding, the nulls and the order of the keys at once.
    EXPECT_EQ(r->values.at("OD").dump(), R"({"KFlat":43.27,"KSteep":44.12,"AxisFlat":175.0,"AxisSteep":85.0})");
    EXPECT_EQ(r->values.at("OS").dump(), R"({"KFlat":42.19,"KSteep":null,"AxisFlat":12.5,"AxisSteep":null})");
    for (const char* eye : {"OD", "OS"}) {
        const QString path = r->image_paths.at(eye);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QString("topo_myah_%1_").arg(eye))) << path.toStdString();
        EXPECT_TRUE(path.endsWith(".png"));
        EXPECT_FALSE(QImage(path).isNull());
    }
    EXPECT_NE(out.find("Import XML (MYAH) réussi"), std::string::npos);
    EXPECT_NE(out.find("[Import MYAH] Images générées: "), std::string::npos);
    EXPECT_NE(out.find("[Import MYAH] Valeurs extraites pour remplissage: "), std::string::npos);
    remove_images(*r);
}

TEST(MeniconImport, ExamSelection)
{
    QTemporaryDir dir;
    // " Right " is the right eye; of two "Left" exams the later one counts;
    // "Both" and exams without Data are skipped.
    MeniconExamSpec padded = menicon_exam(" Right ");
    // The two left exams differ only in FlatK, so the 7.5 found below shows which one was kept.
    // The exam without Data comes last in the file, to show that a skipped exam does not displace
    // the one before it.
    MeniconExamSpec left1 = menicon_exam("Left"), left2 = menicon_exam("Left");
    left1.flat_k = QString("7.00");
    left2.flat_k = QString("7.50");
    MeniconExamSpec both = menicon_exam("Both");
    MeniconExamSpec no_data;
    no_data.eye = QString("Left");
    no_data.has_data = false;
    testing::internal::CaptureStdout();
    const auto exams = topographie::parse_both_eyes(write_menicon(dir, {padded, left1, both, left2, no_data}));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(exams.size(), 2u);
    EXPECT_TRUE(exams.count("Right"));
    EXPECT_DOUBLE_EQ(*exams.at("Left").flat_k, 7.5);
    EXPECT_EQ(exams.at("Right").grids.size(), 4u);

    // A Topcon export is not read here; nor is a file without exams.
    std::string out;
    // Both refusals come back as an empty optional, not as an exception; exceptions are kept for
    // exports that are recognised but cannot be used.
    EXPECT_FALSE(quiet_import(write_menicon(dir, {menicon_exam("Right")}, "TopconCAExportFile"), nullptr, &out));
    EXPECT_NE(out.find("Aucune donnée importée depuis "), std::string::npos);
    EXPECT_FALSE(quiet_import(write_menicon(dir, {})));
}

TEST(MeniconImport, GridShapes)
{
    struct Case {
        const char* name;
        std::optional<QString> rows, cols;
        QString data;
        size_t values;
        std::optional<std::pair<int, int>> shape;
    };
    // A shape is set only when rows times columns equals the number of values: 2 x 3 = 6 matches
    // six tokens, while five tokens stay a plain list with no error. Spaces, tabs and line breaks
    // all separate tokens, and nan and inf count as values at this stage.
    const Case cases[] = {
        {"2 x 3 table", QString("2"), QString("3"), "1 2 3\n4 5\t6", 6, std::make_pair(2, 3)},
        {"five values: a list", QString("2"), QString("3"), "1 2 3 4 5", 5, std::nullopt},
        {"no counts: a list", std::nullopt, std::nullopt, "1 2 3 4", 4, std::nullopt},
        {"zero counts: a list", QString("0"), QString("0"), "1 2", 2, std::nullopt},
        {"nan and inf read", QString("1"), QString("3"), "nan inf -Infinity", 3, std::make_pair(1, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        MeniconExamSpec e;
        e.grids = {{"AxialCurvatures", MeniconGridSpec{c.rows, c.cols, c.data}}};
        const auto exams = topographie::parse_both_eyes(write_menicon(dir, {e}));
        const auto& g = exams.at("Right").grids.at("AxialCurvatures");
        EXPECT_EQ(g.values.size(), c.values);
        EXPECT_EQ(g.shape, c.shape);
    }
}

TEST(MeniconImport, EyesWithoutGridsGiveEmptyMaps)
{
    QTemporaryDir dir;
    MeniconExamSpec no_angle = menicon_exam("Right");
    // The index relies on the order in which the fixture lists its grids; the error cases further
    // down pick their grids by position too.
    no_angle.grids.erase(no_angle.grids.begin() + 2);  // PolarAngle
    MeniconExamSpec empty_data = menicon_exam("Left");
    // The grid elements stay in the file and only their data goes. Like the missing grid of the
    // other eye, this drops the eye entirely: its keratometry is not reported either, although the
    // exam holds it.
    for (auto& [name, g] : empty_data.grids) g.data.clear();
    const auto r = quiet_import(write_menicon(dir, {no_angle, empty_data}));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->image_paths.empty());
    EXPECT_TRUE(r->values.empty());
}

TEST(MeniconImport, SharedColourRange)
{
    // Right eye steep (small radii), left eye flat: over the shared range
    // the right map sits at the blue end and the left one at the red end.
    QTemporaryDir dir;
    // The second argument sets the radius, so the two eyes lie 2 mm apart with no overlap intended
    // at the centre.
    const auto r = quiet_import(write_menicon(dir, {menicon_exam("Right", 7.0), menicon_exam("Left", 9.0)}));
    ASSERT_TRUE(r);
    const QImage od(r->image_paths.at("OD")), os(r->image_paths.at("OS"));
    ASSERT_FALSE(od.isNull());
    ASSERT_FALSE(os.isNull());
    EXPECT_EQ(od.size(), QSize(270, 270));
    // Pixel 135 is the middle of the 270 pixel picture. Only the balance of blue and red is
    // compared, so small changes to the palette do not break the test.
    const QColor c_od = od.pixelColor(135, 135), c_os = os.pixelColor(135, 135);
    EXPECT_GT(c_od.blue(), c_od.red());
    EXPECT_GT(c_os.red(), c_os.blue());
    EXPECT_EQ(od.pixelColor(1, 1), QColor(Qt::white));  // outside the sampled disc
    remove_images(*r);

    // Importing again draws new files rather than overwriting.
    const auto again = quiet_import(write_menicon(dir, {menicon_exam("Right", 7.0)}));
    ASSERT_TRUE(again);
    EXPECT_NE(again->image_paths.at("OD"), r->image_paths.at("OD"));
    remove_images(*again);
}

TEST(MeniconImport, WindowContext)
{
    QTemporaryDir dir;
    const QString path = write_menicon(dir, {menicon_exam("Right")});
    std::vector<std::string> calls;
    topographie::MeniconImportContext full;
    // Each operation records its name and part of what it was given, so that one comparison below
    // checks the order of the calls and their content.
    full.integrate_topography_images = [&](const std::map<QString, QString>& p) {
        calls.push_back("integrate:" + std::to_string(p.size()));
    };
    full.fill_fields_from_myah_auto = [&](const std::map<QString, Json>& v) {
        calls.push_back("fill:" + v.at("OD")["KFlat"].dump());
    };
    full.show_topography_images_in_inputs = [&](const std::map<QString, QString>&) { calls.push_back("show"); };
    auto r = quiet_import(path, &full);
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"integrate:1", "fill:43.27", "show"}));
    remove_images(*r);

    // Filling is offered only after integrating: a window with only the fill
    // operation (the main window) gets nothing.
    calls.clear();
    topographie::MeniconImportContext fill_only;
    // The copied function still refers to the same calls vector, so an unwanted fill would show up
    // there after the clear.
    fill_only.fill_fields_from_myah_auto = full.fill_fields_from_myah_auto;
    r = quiet_import(path, &fill_only);
    ASSERT_TRUE(r);
    EXPECT_TRUE(calls.empty());
    remove_images(*r);
}

TEST(MeniconImport, ErrorsReachTheCaller)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<MeniconExamSpec>&)> edit;
        const char* message;
    };
    // Each edit spoils one aspect of an otherwise valid right exam. A decimal comma is refused
    // rather than read as 7, and an empty Cols element is an error although a missing one only
    // makes the grid a list.
    const Case cases[] = {
        {"token not a number", [](auto& e) { e[0].grids[1].second.data += " abc"; }, "Valeur non numérique : 'abc'"},
        {"FlatK not a number", [](auto& e) { e[0].flat_k = QString("7,8"); }, "Valeur non numérique"},
        {"empty Cols", [](auto& e) { e[0].grids[0].second.cols = QString(""); }, "Nombre entier attendu"},
        {"Eye without text", [](auto& e) { e[0].eye = QString(""); }, "Élément <Eye> sans texte"},
        {"unequal sample counts", [](auto& e) { e[0].grids[3].second.data += " 1.0"; }, "Grilles de tailles inégales pour Right"},
        {"no valid sample", [](auto& e) {
             auto& t = e[0].grids[1].second.data;
             // The 192 values match the sample count of the other grids, so the import gets past
             // the size check and fails because no sample is usable.
             t = QString("-1 ").repeated(24 * 8);
         }, "Aucun échantillon valide pour Right"},
        {"collinear samples", [](auto& e) {
             // With every angle at 0 the four samples lie on a single ray at distances 1 to 4. No
             // triangle can be formed from them, so interpolation has nothing to work on.
             for (auto& [name, g] : e[0].grids) {
                 g.rows.reset();
                 g.cols.reset();
                 g.data = name == "PolarAngle" ? "0 0 0 0" : "1 2 3 4";
             }
         }, "Interpolation impossible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        std::vector<MeniconExamSpec> exams{menicon_exam("Right")};
        c.edit(exams);
        try {
            quiet_import(write_menicon(dir, exams));
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(topographie::import_from_file("/nonexistent/menicon.xml"), reader_io::FileNotFoundError);
    QTemporaryDir dir;
    write_file(dir.filePath("bad.xml"), "<MeniconExportation><MeniconPatient>");
    EXPECT_THROW(topographie::parse_both_eyes(dir.filePath("bad.xml")), xml_tree::ParseError);

    // The right eye's image stays when the left eye fails afterwards.
    std::vector<MeniconExamSpec> exams{menicon_exam("Right"), menicon_exam("Left")};
    // One extra sample makes the left eye's grids unequal, which is found only after the right
    // eye's picture has been written.
    exams[1].grids[2].second.data += " 0.5";
    const QString file = write_menicon(dir, exams);
    // Created after the export is written, so the folder lists only what the import itself leaves
    // behind.
    const PrivateTempFolder tmp;
    EXPECT_THROW(quiet_import(file), reader_io::ValueError);
    const QStringList left = QDir(tmp.path()).entryList(QDir::Files);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith("topo_myah_OD_"));
}
