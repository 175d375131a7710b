// The MYAH/Menicon one-eye reader: keratometry, grids, pivot file, power
// cloud, thumbnail and the importer's entry, on exports built in code.

#include "reader_fixtures_myah.h"
#include "test_support.h"
#include "topographes/myah_pivot.h"
#include "topographes/reader_io.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace reader_fixtures_myah;
using json_file::Json;

namespace {

// The import entry reports a failure by an empty result and a printed message, not by an
// exception, so both are kept together. Tests show out next to a failed assertion to give the
// reason.
struct ImportRun {
    std::optional<reader_result::ReaderUIResult> result;
    std::string out;
};

// Runs the importer's entry with its standard output captured. Googletest allows one stdout
// capture at a time, so a caller must have closed its own before calling this.
ImportRun import(const QString& path, const QString& eye = "OD", const QString& name = "Test Patient")
{
    testing::internal::CaptureStdout();
    ImportRun run;
    run.result = myah_pivot::process_myah_for_ui(path, name, "NoOrder", eye);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// Builds the XML from spec and writes it into dir, so the returned path is good only while dir
// lives. The file's stem also names the pivot: tests that keep the default "exam.xml" all write
// the same exam_OD.json.
QString write_export(const QTemporaryDir& dir, const MyahFileSpec& spec, const QString& name = "exam.xml")
{
    const QString path = dir.filePath(name);
    write_file(path, myah_xml(spec));
    return path;
}

// Pivots go under the current directory, not under the test's temporary folder, so they outlive
// the test that made them. Stem "exam" and eye "OD" give data/pivots/MYAH/exam_OD.json.
QString pivot_path_for(const QString& stem, const QString& eye)
{
    return QDir::current().absoluteFilePath(QString("data/pivots/MYAH/%1_%2.json").arg(stem, eye));
}

}  // namespace

// Follows the two angles of an exam to both places they end up: whole degrees for the UI, two
// decimals in the pivot file. The curvatures and eccentricities are the same in the three rows,
// since only the angles are edited.
TEST(MyahReader, WorkedKeratometryAndAxes)
{
    struct Case {
        const char* flat_angle;
        const char* steep_angle;
        const char* ui_flat;
        const char* ui_steep;
        const char* pivot_flat;
        const char* pivot_steep;
    };
    // The unit is decided for the two angles together. In the second row 1.5 taken alone would
    // convert to 85.94 degrees, but the 12 beside it makes both count as degrees, so 1.5 stays 1.5
    // and the UI shows 1.
    const Case cases[] = {
        {"1.5708", "0.0", "90", "0", "90.00", "0.00"},        // radians: 90.0002 degrees
        {"12", "1.5", "12", "1", "12.00", "1.50"},            // one above 10: both degrees
        {"179.6", "89.95", "179", "89", "179.60", "89.95"},   // whole degrees cut toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flat_angle);
        QTemporaryDir dir;
        MyahFileSpec spec;
        spec.exams[0].flat_angle = QString(c.flat_angle);
        spec.exams[0].steep_angle = QString(c.steep_angle);
        const ImportRun run = import(write_export(dir, spec));
        ASSERT_TRUE(run.result) << run.out;
        ASSERT_EQ(run.result->size(), 1u);
        const auto& entry = run.result->at("OD");
        const Json& infos = entry.infos;
        // 43.27 and 45.00 are 337.5 divided by radii of 7.8 and 7.5 mm. The eccentricity, sqrt(1 -
        // (7.5 / 7.8)^2) = 0.2747, is shared by both meridians and shown as 0.27.
        EXPECT_EQ(infos["K flat"], "43.27");
        EXPECT_EQ(infos["K steep"], "45.00");
        EXPECT_EQ(infos["Exc flat"], "0.27");
        EXPECT_EQ(infos["Exc steep"], "0.27");
        EXPECT_EQ(infos["Axis flat"], c.ui_flat);
        EXPECT_EQ(infos["Axis steep"], c.ui_steep);
        EXPECT_EQ(infos["Topographe"], "MYAH");
        EXPECT_EQ(infos["Pivot"], pivot_path_for("exam", "OD").toStdString());
        // The order of the keys is part of the expectation, so they are compared as a list. Sorted
        // keys would put "Axis flat" first.
        std::vector<std::string> keys;
        for (const auto& item : infos.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"K flat", "K steep", "Axis flat", "Axis steep", "Exc flat",
                                                  "Exc steep", "Topographe", "Pivot"}));

        const auto pivot = json_file::read_json(pivot_path_for("exam", "OD"));
        ASSERT_TRUE(pivot);
        // The pivot stores these values as text too, but its axes keep the decimals that the UI
        // drops: 179.6 is "179.60" here and "179" there.
        const Json& k = (*pivot)["keratometry"];
        EXPECT_EQ(k["k_flat"], "43.27");
        EXPECT_EQ(k["k_steep"], "45.00");
        EXPECT_EQ(k["axe_flat"], c.pivot_flat);
        EXPECT_EQ(k["axe_steep"], c.pivot_steep);
        EXPECT_EQ(k["exc_f"], "0.27");
        EXPECT_EQ(k["exc_s"], "0.27");
        EXPECT_NE(run.out.find("[MYAH Pivot] Import depuis : "), std::string::npos);
        EXPECT_NE(run.out.find("[MYAH] Import terminé pour OD"), std::string::npos);
        // The thumbnail is written to the system's temporary folder, outside dir, so dir does not
        // take it away when it is destroyed.
        QFile::remove(entry.image_path);
    }
}

// Reads the exam directly, without the UI entry, to see the unrounded numbers that absent,
// negative or swapped radii lead to.
TEST(MyahReader, KeratometryEdgeValues)
{
    struct Case {
        std::optional<QString> flat_k, steep_k;
        // One expected eccentricity serves both meridians, because the reader derives a single
        // value from the pair of radii.
        double k_flat, k_steep, exc;
    };
    // In the first row the flat radius is the smaller one. The reader does not swap the pair:
    // k_flat is 337.5 / 7.5 = 45 and k_steep 43.27, while the eccentricity is still sqrt(1 - (7.5
    // / 7.8)^2).
    const Case cases[] = {
        {QString("7.50"), QString("7.80"), 45.0, 337.5 / 7.8, std::sqrt(1 - (7.5 / 7.8) * (7.5 / 7.8))},
        {std::nullopt, QString("7.50"), 0.0, 45.0, 1.0},       // absent radius: 0, ratio 0
        {QString("7.80"), std::nullopt, 337.5 / 7.8, 0.0, 0.0},  // no steep radius: ratio 1
        {QString("-7.5"), QString("7.5"), 0.0, 45.0, 0.0},     // not above 0: K is 0, ratio |-1|
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        MyahFileSpec spec;
        spec.exams[0].flat_k = c.flat_k;
        spec.exams[0].steep_k = c.steep_k;
        // The reader logs what it finds on standard output; the capture keeps that out of the
        // test's own output and its text is dropped.
        testing::internal::CaptureStdout();
        const auto exam = myah_pivot::read_myah_xml(write_export(dir, spec), "OD");
        testing::internal::GetCapturedStdout();
        // DOUBLE_EQ allows only a few units in the last place, so no rounding to two decimals may
        // happen in the exam itself. That belongs to the later text for the UI and the pivot.
        EXPECT_DOUBLE_EQ(exam.keratometry.k_flat, c.k_flat);
        EXPECT_DOUBLE_EQ(exam.keratometry.k_steep, c.k_steep);
        EXPECT_DOUBLE_EQ(exam.keratometry.exc_flat, c.exc);
        EXPECT_DOUBLE_EQ(exam.keratometry.exc_steep, c.exc);
    }
}

// Covers which exam of a file is taken: by eye first, then by the kind of export. Each file gets
// its own name because the imports that succeed name their pivot after it.
TEST(MyahReader, EyeSelectionAndVariants)
{
    QTemporaryDir dir;
    MyahFileSpec left_only;
    left_only.exams[0].eye = "Left";
    const QString path = write_export(dir, left_only, "left.xml");
    ImportRun run = import(path, "OD");
    EXPECT_FALSE(run.result);
    EXPECT_NE(run.out.find("❌ Erreur lors de l'import MYAH : Aucun test trouvé pour l'œil OD (Right) dans le "
                           "fichier. Yeux disponibles: Left"),
              std::string::npos)
        << run.out;
    // The eye is looked up before anything is exported, so a refused eye leaves no pivot behind.
    EXPECT_FALSE(QFile::exists(pivot_path_for("left", "OD")));

    run = import(path, "OS");
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->count("OS"));
    QFile::remove(run.result->at("OS").image_path);

    // The eye text is compared as it stands: " Right" is not the right eye.
    MyahFileSpec padded;
    padded.exams[0].eye = " Right";
    // A second exam for the other eye is added, so the file holds two exams and still has none
    // whose text is exactly "Right".
    padded.exams.push_back(MyahExamSpec{});
    padded.exams.back().eye = "Left";
    EXPECT_FALSE(import(write_export(dir, padded, "padded.xml"), "OD").result);

    // Topcon exams win over Menicon ones in the same file.
    MyahFileSpec both;
    // Different radii tell which exam was read: 8.00 gives 42.19 D and 7.00 would give 48.21 D.
    both.exams[0].flat_k = QString("8.00");
    MyahExamSpec menicon;
    menicon.flat_k = QString("7.00");
    both.extra = exam_xml(menicon, "MeniconPatient");
    testing::internal::CaptureStdout();
    auto exam = myah_pivot::read_myah_xml(write_export(dir, both, "both.xml"), "OD");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(exam.keratometry.k_flat, 337.5 / 8.0);
    EXPECT_NE(out.find("[MYAH] Format détecté: Topcon MYAH"), std::string::npos);

    MyahFileSpec menicon_file;
    menicon_file.root = "MeniconExportation";
    menicon_file.exam_tag = "MeniconPatient";
    // Without a patient block the reader does not fail; it falls back to the name "Inconnu"
    // checked below.
    menicon_file.has_patient = false;
    testing::internal::CaptureStdout();
    exam = myah_pivot::read_myah_xml(write_export(dir, menicon_file, "menicon.xml"), "OS-or-anything");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[MYAH] Format détecté: Menicon"), std::string::npos);
    EXPECT_EQ(exam.patient_name, "Inconnu");
    // The exam carries the code it was asked for, unchanged, and not the eye text found in the
    // file.
    EXPECT_EQ(exam.eye, "OS-or-anything");  // any other code reads "Right"

    // The missing-eye message names an exam without Eye as "?".
    MyahFileSpec unnamed;
    // This exam has a Data element but no Eye. It must neither match nor stop the search, only
    // appear in the list of eyes that were found.
    unnamed.extra = "  <TopconCAPatientTest><Data/></TopconCAPatientTest>\n";
    unnamed.exams[0].eye = "Left";
    // A try block is used instead of EXPECT_THROW because the message matters. The capture is
    // closed on both ways out, before FAIL and in the handler: one left open would abort the
    // program at the next CaptureStdout.
    try {
        testing::internal::CaptureStdout();
        myah_pivot::read_myah_xml(write_export(dir, unnamed, "unnamed.xml"), "OD");
        testing::internal::GetCapturedStdout();
        FAIL() << "no exception";
    } catch (const myah_pivot::MyahError& e) {
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(e.what()).find("Yeux disponibles: Left, ?"), std::string::npos) << e.what();
    }
}

// A date that cannot be read does not fail the import; the pivot then holds null as capture date.
TEST(MyahReader, CaptureDates)
{
    struct Case {
        std::optional<QString> date;
        Json expected;
    };
    // Dates are read day first, so 5/1/2024 is the 5th of January, and a date without a time gets
    // midnight. The ISO form is not accepted, and neither is a day that does not exist, such as
    // the 31st of February.
    const Case cases[] = {
        {QString("25/12/2024"), "2024-12-25T00:00:00"},
        {QString("25/12/2024 14:30:05"), "2024-12-25T14:30:05"},
        {QString("5/1/2024 9:03:00"), "2024-01-05T09:03:00"},
        {QString("2024-12-25"), nullptr},
        {QString("31/02/2024"), nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.value_or("none").toStdString());
        QTemporaryDir dir;
        MyahFileSpec spec;
        spec.exams[0].date = c.date;
        const ImportRun run = import(write_export(dir, spec));
        // Each row overwrites the same exam_OD.json. Stopping here on a failed import keeps the
        // next lines from reading the pivot of the row before.
        ASSERT_TRUE(run.result) << run.out;
        const auto pivot = json_file::read_json(pivot_path_for("exam", "OD"));
        ASSERT_TRUE(pivot);
        EXPECT_EQ((*pivot)["patient"]["capture_date"], c.expected);
        QFile::remove(run.result->at("OD").image_path);
    }
}

// Checks the pivot document as a whole: key order, fixed blocks, the order of the points and the
// bytes on disk. The export is called directly first, then the import entry shows which names it
// chooses itself.
TEST(MyahReader, PivotFileLayout)
{
    QTemporaryDir dir;
    MyahFileSpec spec;
    // Rows are meridians and columns are rings: 4 meridians stand 90 degrees apart and 3 rings lie
    // at 0, 1.5 and 3 mm.
    spec.exams[0].rows = QString("4");
    spec.exams[0].cols = QString("3");
    spec.exams[0].missing = QString("-999");
    spec.exams[0].elevation = "0.1\t0.2\t-999\n0.4\t0.5\t0.6\n0.7\t0.8\t0.9\n1.0\t1.1\t1.2";
    const QString path = write_export(dir, spec, "Jane Exam.xml");

    testing::internal::CaptureStdout();
    const auto exam = myah_pivot::read_myah_xml(path, "OS-code");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exam.patient_name, "DOE Jane");
    // 4 x 3 = 12 cells, less the one holding the -999 marker.
    EXPECT_EQ(exam.valid_count, 11);
    const QString out_path = dir.filePath("sub/dir/p.json");
    // The name and eye given here win over those in the exam, which says "DOE Jane" and "OS-code".
    // The folders sub/dir do not exist yet, so the export has to create them.
    EXPECT_EQ(myah_pivot::export_myah_to_pivot(exam, out_path, "Zoë Ünal", "OS"), out_path);
    const auto pivot = json_file::read_json(out_path);
    ASSERT_TRUE(pivot);
    std::vector<std::string> keys;
    for (const auto& item : pivot->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "patient", "keratometry", "topograph", "units", "points",
                                              "metadata"}));
    EXPECT_EQ((*pivot)["version"], "1");
    // Comparing dumped text fixes the key order inside the block as well as its values.
    EXPECT_EQ((*pivot)["patient"].dump(), R"({"name":"Zoë Ünal","capture_date":"2024-03-14T09:26:53","eye":"OS"})");
    EXPECT_EQ((*pivot)["topograph"].dump(),
              R"({"ring_number":3,"meridian_number":4,"row_number":null,"col_number":null,"type":"polar","name":"MYAH"})");
    EXPECT_EQ((*pivot)["units"].dump(), R"({"distance":"mm","elevation":"mm","curvature":"D"})");
    const Json& points = (*pivot)["points"];
    ASSERT_EQ(points.size(), 11u);
    // Meridian by meridian, ring by ring; the missing cell (meridian 0, ring 2) left out.
    EXPECT_DOUBLE_EQ(points[0]["x"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(points[1]["x"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(points[1]["z"].get<double>(), 0.2);
    EXPECT_DOUBLE_EQ(points[2]["z"].get<double>(), 0.4);  // meridian 1 (90 degrees), ring 0
    // Meridian 0 gives points 0 and 1, meridian 1 gives points 2 to 4, so point 4 is ring 2 at 90
    // degrees: x = 0, y = 3. The tolerance is needed because the cosine of pi / 2 is not exactly 0
    // in doubles.
    EXPECT_NEAR(points[4]["y"].get<double>(), 3.0, 1e-12);
    EXPECT_NEAR(points[4]["x"].get<double>(), 0.0, 1e-12);
    const Json& meta = (*pivot)["metadata"];
    EXPECT_EQ(meta["created_by"], "MYAH_Pivot");
    EXPECT_EQ(meta["eye"], "OS");
    EXPECT_EQ(meta["point_count"], 11);
    EXPECT_EQ(meta["topograph_type"], "MYAH");
    // The creation time differs at each run, so only its form is checked: it must parse as an ISO
    // date.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(meta["creation_date"].get<std::string>()), Qt::ISODateWithMs)
                    .isValid());
    // UTF-8 kept, not escaped; laid out as the program writes any JSON
    // document (indent 2).
    QFile f(out_path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Zoë Ünal"));
    // The file must equal, byte for byte, a dump of the document parsed from it, so key order and
    // number formatting have to survive the round trip.
    EXPECT_EQ(text.toStdString(), json_file::dump(*pivot, 2, false));

    // The importer's entry uses the file's name when given none, the stem in
    // the pivot's name, and the patient's name only inside.
    const ImportRun run = import(path, "OD", "");
    ASSERT_TRUE(run.result) << run.out;
    const auto imported = json_file::read_json(pivot_path_for("Jane Exam", "OD"));
    ASSERT_TRUE(imported);
    EXPECT_EQ((*imported)["patient"]["name"], "DOE Jane");
    QFile::remove(run.result->at("OD").image_path);
}

// First checks where the cells of a 256 x 32 grid lie, then replaces the grid by a small hand-made
// one to see which cells enter the power and elevation clouds.
TEST(MyahReader, GridGeometryAndPowerCloud)
{
    QTemporaryDir dir;
    MyahFileSpec spec;
    spec.exams[0].rows = QString("256");
    spec.exams[0].cols = QString("32");
    testing::internal::CaptureStdout();
    auto exam = myah_pivot::read_myah_xml(write_export(dir, spec), "OD");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(exam.rows, 256);
    ASSERT_EQ(exam.cols, 32);
    EXPECT_TRUE(exam.polar);
    // Radii run from 0 to 3 mm with both ends included, so 32 rings make 31 steps and ring 1 lies
    // at 3 / 31 = 0.097 mm.
    for (int c : {0, 1, 31}) EXPECT_NEAR(exam.x[static_cast<size_t>(c)], 3.0 * c / 31, 1e-12);
    EXPECT_DOUBLE_EQ(exam.x[31], 3.0);
    // Meridian 64 of 256 is the +y axis; meridian 255 stops short of a full turn.
    EXPECT_NEAR(exam.y[64 * 32 + 31], 3.0, 1e-12);
    // Cells are stored meridian by meridian, hence 255 * 32 + 31 for the last ring of the last
    // meridian. It lies at 255 * 360 / 256 = 358.59 degrees, which atan2 returns as -1.41 degrees,
    // or -2 pi / 256.
    EXPECT_NEAR(std::atan2(exam.y[255 * 32 + 31], exam.x[255 * 32 + 31]), -2 * M_PI / 256, 1e-12);

    // Radii of exactly 5 and 12 mm are no power points.
    exam.rows = 1;
    // The arrays set below each hold rows x cols = 5 values, matching the new size. Every x
    // differs, so the x list of a cloud tells which cells were kept.
    exam.cols = 5;
    exam.x = {0, 1, 2, 3, 4};
    exam.y = {0, 0, 0, 0, 0};
    // Both limits are exclusive: 5.0 and 12.0 drop out while 5.000001 and 11.99 stay, leaving x =
    // 1, 2, 3.
    exam.tangential = {5.0, 5.000001, 7.5, 11.99, 12.0};
    exam.elevation = {0.1, numeric::nan_value(), 0.3, 0.4, 0.5};
    auto cloud = myah_pivot::myah_to_cartesian(exam);
    EXPECT_EQ(cloud[0], (std::vector<double>{1, 2, 3}));
    // The cloud is three parallel lists, x, y and value. Entry 1 is the cell of radius 7.5 mm, and
    // 337.5 / 7.5 = 45 D.
    EXPECT_DOUBLE_EQ(cloud[2][1], 45.0);
    // With false the values are the elevations, unconverted. The radius limits no longer apply, so
    // the cells at x = 0 and 4 return, and only the NaN at x = 1 is left out.
    cloud = myah_pivot::myah_to_cartesian(exam, false);
    EXPECT_EQ(cloud[0], (std::vector<double>{0, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(cloud[2][0], 0.1);
}

// Parsing cuts a grid that is too large and only warns about one that is too small. Refusing the
// small one is left to the import, as the failure cases further down show.
TEST(MyahReader, GridText)
{
    struct Case {
        const char* name;
        QString text;
        int rows, cols;
        int out_rows, out_cols;
        bool warns;
    };
    // Empty cells are skipped, not read as missing values: "1\t\t2" has two columns, not three.
    // Blank lines likewise add no row.
    const Case cases[] = {
        {"exact", "1\t2\n3\t4", 2, 2, 2, 2, false},
        {"blank lines, empty cells, CRLF", "\n1\t\t2\r\n\n3\t4\n\n", 2, 2, 2, 2, false},
        {"larger is cut", "1\t2\t3\n4\t5\t6\n7\t8\t9", 2, 2, 2, 2, true},
        {"smaller is reported", "1\t2", 2, 2, 1, 2, true},
        {"empty", "", 3, 3, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const numeric::Grid g = myah_pivot::parse_data_grid(c.text, c.rows, c.cols);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g.rows, c.out_rows);
        EXPECT_EQ(g.cols, c.out_cols);
        // The warning must appear exactly when the size read differs from the size asked for, so
        // its absence is tested too.
        EXPECT_EQ(out.find("[MYAH WARNING] Dimensions attendues: ") != std::string::npos, c.warns) << out;
    }
    testing::internal::CaptureStdout();
    const auto g = myah_pivot::parse_data_grid("1\t2\t3\n4\t5\t6", 2, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    // The size reported is the one before cutting, 2 x 3. The grid returned keeps the first two
    // columns of each line, hence 1, 2, 4, 5 below.
    EXPECT_EQ(out, "[MYAH WARNING] Dimensions attendues: 2x2, obtenues: (2, 3)\n");
    EXPECT_EQ(g.values, (std::vector<double>{1, 2, 4, 5}));
    // Text that is not a number and "nan" both become 1e6, the same value as a cell that really
    // says 1e6.
    EXPECT_EQ(myah_pivot::parse_data_grid("abc\t1e6\tnan\t-2.5", 1, 4).values,
              (std::vector<double>{1e6, 1e6, 1e6, -2.5}));
    // Lines of unequal length throw instead of warning, because no rectangular grid can be made of
    // them.
    EXPECT_THROW(myah_pivot::parse_data_grid("1\t2\n3", 2, 2), myah_pivot::MyahError);
}

// Shows that validity depends on the marker the file declares. An unreadable cell is turned into
// 1e6 by the parser, so it counts as missing only while 1e6 is the marker: 128 - 2 = 126 valid
// cells.
TEST(MyahReader, MissingCells)
{
    struct Case {
        const char* name;
        std::optional<QString> missing;
        int valid;
    };
    // One "abc" cell and one 1000000 cell among 16 x 8.
    const Case cases[] = {
        {"default marker", std::nullopt, 126},
        {"unreadable marker", QString("none"), 126},
        {"other marker", QString("0.05"), 128},  // no cell holds 0.05; "abc" (1e6) and 1e6 are values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        MyahFileSpec spec;
        spec.exams[0].missing = c.missing;
        // Every cell but the two special ones holds 0.01, which matches none of the markers in the
        // table, so only those two can change the count.
        spec.exams[0].elevation = grid_text(16, 8, [](int m, int col) {
            if (m == 3 && col == 2) return QString("abc");
            if (m == 7 && col == 7) return QString("1000000");
            return QString("0.01");
        });
        testing::internal::CaptureStdout();
        const auto exam = myah_pivot::read_myah_xml(write_export(dir, spec), "OD");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(exam.valid_count, c.valid);
    }
}

// Each row is read twice: once by read_myah alone, which must stay silent and write nothing, and
// once by the full import, which prints the reason and may already have written the pivot.
TEST(MyahReader, FailuresGiveNothing)
{
    struct Case {
        const char* name;
        // Whether this is set decides where the file comes from. The "empty file" row has an empty
        // raw as well, so testing raw could not tell it from a row that edits the spec.
        std::function<void(MyahFileSpec&)> edit;
        QByteArray raw;  // used instead of the built file when set
        const char* message;
        // True for the rows whose elevations are good but which have no usable power point. The
        // pivot needs only the former, so it is already on disk when drawing the thumbnail fails.
        bool pivot_written;
    };
    // The message is searched as a part of the text, so a row may give only its start or middle. A
    // DTD is refused as such, however small: the entity b here would expand to just 60 characters.
    const Case cases[] = {
        {"no Data", [](MyahFileSpec& s) { s.exams[0].has_data = false; }, {}, "Balise <Data> manquante dans le test", false},
        {"no CornealHeight", [](MyahFileSpec& s) { s.exams[0].has_height = false; }, {}, "Balise <CornealHeight> manquante", false},
        {"empty FlatK", [](MyahFileSpec& s) { s.exams[0].flat_k = QString(""); }, {}, "Valeur non numérique", false},
        {"empty SteepAngle", [](MyahFileSpec& s) { s.exams[0].steep_angle = QString(""); }, {}, "Valeur non numérique", false},
        {"empty Rows", [](MyahFileSpec& s) { s.exams[0].rows = QString(""); }, {}, "Nombre entier attendu", false},
        {"negative Cols", [](MyahFileSpec& s) { s.exams[0].cols = QString("-3"); }, {}, "hors limites", false},
        {"huge Rows", [](MyahFileSpec& s) {
             // Both grids are given as 16 x 8 text, so only the declared count is out of range and
             // the refusal has to come from it.
             s.exams[0].elevation = default_elevation(16, 8);
             s.exams[0].tangential = default_tangential(16, 8);
             s.exams[0].rows = QString("99999999");
         }, {}, "hors limites", false},
        {"grid too large", [](MyahFileSpec& s) {
             s.exams[0].elevation = default_elevation(16, 8);
             s.exams[0].tangential = default_tangential(16, 8);
             // 1024 is accepted for either count alone; it is the product, 1048576 cells, that is
             // refused, with a message of its own.
             s.exams[0].rows = QString("1024");
             s.exams[0].cols = QString("1024");
         }, {}, "Grille trop grande : 1024x1024", false},
        {"grid smaller than declared", [](MyahFileSpec& s) { s.exams[0].elevation = default_elevation(15, 8); }, {},
         "Grille d'élévation incomplète", false},
        {"tangential of another size", [](MyahFileSpec& s) { s.exams[0].tangential = default_tangential(16, 7); }, {},
         "Grille tangentielle de taille (16, 7)", false},
        {"rows of unequal length", [](MyahFileSpec& s) { s.exams[0].elevation = default_elevation(16, 8) + "\n1\t2"; },
         {}, "Lignes de longueurs inégales", false},
        {"no tangential grid", [](MyahFileSpec& s) { s.exams[0].tangential_tag.clear(); }, {},
         "Aucun point de puissance", true},
        {"radii outside 5..12", [](MyahFileSpec& s) { s.exams[0].tangential = grid_text(16, 8, [](int, int) { return QString("12"); }); },
         {}, "Aucun point de puissance", true},
        {"not XML", {}, "<TopconCAExportFile><Patient></TopconCAExportFile>", "Erreur de parsing XML : ", false},
        {"empty file", {}, "", "Erreur de parsing XML : ", false},
        {"DTD with entities", {},
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
         "<TopconCAExportFile><Patient><LastName>&b;</LastName></Patient></TopconCAExportFile>",
         "Erreur de parsing XML : DTD non autorisée", false},
        {"external entity", {},
         "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><TopconCAExportFile/>",
         "Erreur de parsing XML : DTD non autorisée", false},
        {"nested too deeply", {}, QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100),
         "Erreur de parsing XML : Éléments XML imbriqués trop profondément", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.xml");
        if (c.edit) {
            MyahFileSpec spec;
            c.edit(spec);
            write_file(path, myah_xml(spec));
        } else {
            write_file(path, c.raw);
        }
        // All rows share the name bad_OD.json. A pivot left by an earlier row that does write one
        // would make the checks below fail.
        QFile::remove(pivot_path_for("bad", "OD"));
        {
            // The read alone prints nothing and keeps the reason; the cases
            // that still write a pivot fail only when the thumbnail is drawn.
            testing::internal::CaptureStdout();
            const auto reading = myah_pivot::read_myah(path, "Test Patient", "OD");
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            // For the reading alone, success means the same as being able to write a pivot; a lack
            // of power points is not yet noticed here.
            EXPECT_EQ(reading.ok(), c.pivot_written);
            if (!c.pivot_written) {
                const QString said = reading.diagnostics.lines.join('\n');
                EXPECT_TRUE(said.contains(QString::fromUtf8(c.message))) << said.toStdString();
                // The refusal is optional, so the test stops here when it is empty instead of
                // reading through it.
                ASSERT_TRUE(reading.refusal);
                EXPECT_TRUE(reading.refusal->text().contains(QString::fromUtf8(c.message)))
                    << reading.refusal->text().toStdString();
            }
            // Holds for every row, also for those whose pivot the import below will write, since
            // reading and exporting are separate steps.
            EXPECT_FALSE(QFile::exists(pivot_path_for("bad", "OD")));
        }
        const ImportRun run = import(path);
        EXPECT_FALSE(run.result);
        EXPECT_NE(run.out.find("❌ Erreur lors de l'import MYAH : "), std::string::npos) << run.out;
        // For the rows that still write a pivot this is the only check of the message, because
        // their reading gave no refusal.
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(QFile::exists(pivot_path_for("bad", "OD")), c.pivot_written);
    }
    const ImportRun missing = import("/nonexistent/folder/exam.xml");
    EXPECT_FALSE(missing.result);
    EXPECT_NE(missing.out.find("Fichier non trouvé : /nonexistent/folder/exam.xml"), std::string::npos);
}

// Draws maps from point clouds built by formula and samples single pixels, since exact colours
// would tie the test to the palette.
TEST(MyahReader, ThumbnailColoursAndFiles)
{
    QTemporaryDir dir;
    // Power rising from 40 D on the left to 50 D on the right.
    std::vector<double> x, y, z;
    for (int m = 0; m < 72; ++m)
        for (int c = 1; c <= 10; ++c) {
            // 72 meridians of 5 degrees carry rings from 0.3 to 3.0 mm. The centre has no point of
            // its own, so its colour must come from interpolation.
            const double a = 2 * M_PI * m / 72, r = 0.3 * c;
            x.push_back(r * std::cos(a));
            y.push_back(r * std::sin(a));
            // The power depends on x alone: 45 - 5 = 40 D at x = -3 mm and 45 + 5 = 50 D at x = 3
            // mm.
            z.push_back(45 + 5 * x.back() / 3.0);
        }
    testing::internal::CaptureStdout();
    const QString path = myah_pivot::generate_topography_thumbnail(x, y, z, "OD", dir.filePath("t.png"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(path, dir.filePath("t.png"));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(368, 368));
    // The centre of the 368-pixel image is at 184. The two samples lie 144 pixels to either side
    // of it on the horizontal diameter.
    const QColor left = image.pixelColor(40, 184), right = image.pixelColor(328, 184), corner = image.pixelColor(3, 3);
    EXPECT_GT(left.blue(), left.red());
    EXPECT_GT(right.red(), right.blue());
    EXPECT_EQ(corner, QColor(Qt::white));  // outside the disc

    // Every power above the 35-55 D window: the whole map at the steep end.
    std::vector<double> steep(z.size(), 60.0);
    // Spreads the powers from 60.00 to 60.06 D, so they are not all equal but stay well above 55
    // D.
    for (size_t i = 0; i < steep.size(); ++i) steep[i] += 0.01 * static_cast<double>(i % 7);
    testing::internal::CaptureStdout();
    image = QImage(myah_pivot::generate_topography_thumbnail(x, y, steep, "OD", dir.filePath("s.png")));
    testing::internal::GetCapturedStdout();
    const QColor centre = image.pixelColor(184, 184);
    // Powers beyond the window take the end colour, a red with little green or blue, and are not
    // left blank.
    EXPECT_GT(centre.red(), 100);
    EXPECT_LT(centre.green(), 50);
    EXPECT_LT(centre.blue(), 50);

    // Too few or collinear points draw nothing and say why.
    EXPECT_THROW(myah_pivot::generate_topography_thumbnail({}, {}, {}, "OD", dir.filePath("e.png")),
                 myah_pivot::MyahError);
    // Three points on the line y = x enclose no area, so there is no triangle to interpolate in.
    EXPECT_THROW(myah_pivot::generate_topography_thumbnail({0, 1, 2}, {0, 1, 2}, {44, 44, 44}, "OD",
                                                           dir.filePath("c.png")),
                 myah_pivot::MyahError);
    EXPECT_FALSE(QFile::exists(dir.filePath("c.png")));
}

// The pivot has a fixed name per file and eye and is replaced; the thumbnail gets a new name each
// time, so an image still in use from the first import is not overwritten.
TEST(MyahReader, RepeatedImportReplacesPivotAndMakesNewThumbnails)
{
    QTemporaryDir dir;
    const QString path = write_export(dir, MyahFileSpec{});
    const ImportRun first = import(path);
    const ImportRun second = import(path);
    ASSERT_TRUE(first.result && second.result);
    const QString a = first.result->at("OD").image_path, b = second.result->at("OD").image_path;
    EXPECT_NE(a, b);
    for (const QString& p : {a, b}) {
        EXPECT_TRUE(QFileInfo(p).isFile());
        EXPECT_TRUE(p.startsWith(QDir(QDir::tempPath()).filePath("myah_exam_OD_"))) << p.toStdString();
        EXPECT_TRUE(p.endsWith(".png"));
        EXPECT_FALSE(QImage(p).isNull());
    }
    const QDir pivots(QDir::current().filePath("data/pivots/MYAH"));
    // Hidden files are listed too, so a temporary file left over from writing the pivot would show
    // up. The filter is case sensitive and does not pick up "Jane Exam_OD.json" from another test.
    EXPECT_EQ(pivots.entryList(QDir::Files | QDir::Hidden).filter("exam_OD"), QStringList{"exam_OD.json"});
    // The power cloud handed back is the one drawn: tangential cells as dioptres.
    const auto& data = second.result->at("OD").data;
    // 16 x 8 = 128 values: every tangential cell of the default exam lies inside the 5 to 12 mm
    // limits, so none is dropped.
    ASSERT_EQ(data[2].size(), 16u * 8u);
    EXPECT_NEAR(data[2][0], 337.5 / tangential_radius(0, 16, 0, 8), 1e-9);
    QFile::remove(a);
    QFile::remove(b);
}

// Writes the same exam in three encodings. The accented letter in the first name would come out
// wrong if the bytes were decoded with another encoding than the one stated.
TEST(MyahReader, EncodingFromDeclarationOrByteOrderMark)
{
    MyahFileSpec spec;
    spec.first = QString::fromUtf8("Zoé");
    const QString utf8 = QString::fromUtf8(myah_xml(spec));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QString latin1_text = utf8;
    // The declaration has to change along with the bytes: in ISO-8859-1 the é is the single byte
    // E9, which is not valid UTF-8 at that place.
    latin1_text.replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"");
    // The length is given because these are raw bytes and not text; FF FE announces little-endian
    // UTF-16.
    QByteArray utf16 = QByteArray("\xFF\xFE", 2);
    QString utf16_text = utf8;
    utf16_text.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    // QString holds 16-bit units in the machine's own byte order, and size() counts units, so
    // twice as many bytes are copied.
    utf16.append(reinterpret_cast<const char*>(utf16_text.utf16()), utf16_text.size() * 2);
    const Case cases[] = {
        {"UTF-8", utf8.toUtf8()},
        {"ISO-8859-1 declared", latin1_text.toLatin1()},
        {"UTF-16 with byte-order mark", utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        write_file(dir.filePath("enc.xml"), c.bytes);
        testing::internal::CaptureStdout();
        const auto exam = myah_pivot::read_myah_xml(dir.filePath("enc.xml"), "OD");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(exam.patient_name, QString::fromUtf8("DOE Zoé"));
        EXPECT_EQ(exam.rows, 16);
    }
}
