/*
 * Checks how a path is recognised as the export of a topograph, and what a complete import of it
 * returns. Detection is driven by a table: each row lays out files in a fresh temporary folder,
 * probes one path and compares the optional type string. The import tests write synthetic exports
 * through the fixture helpers, call import_topography_simple with a path and mostly an eye and a
 * patient name, then inspect the optional result. They need the application database ready first,
 * because an import is expected to leave the patient name findable as a wearer.
 */
#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "reader_fixtures_pp.h"
#include "services/topography/simple_topography_importer.h"
#include "utils/database.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace simple_topography_importer;
using json_file::Json;

namespace {

// Parent folders are made first so that a table row can name a nested file such as sub/exam.mxf.
// The default content is one byte, so a file made without explicit content is not empty.
void touch(const QString& path, const QByteArray& bytes = QByteArray("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    reader_fixtures::write_bytes(path, bytes);
}

const QByteArray kPhoenixClassic = "Patient;Doe\nRadii;1;2\nGaussian curvature;43\n";
const QByteArray kPhoenixSirius = "patient_first_name;Ann\nexam_eye;OS\nradii;1;2\n";
// The smallest documents that pass the XML check: a known root with the expected patient element
// as its direct child. The rows with another root, or with the patient one level deeper, vary
// exactly these two conditions.
const QByteArray kTopconXml =
    "<?xml version=\"1.0\"?><TopconCAExportFile><TopconCAPatientTest/></TopconCAExportFile>";
const QByteArray kMeniconXml = "<MeniconExportation><MeniconPatient><x/></MeniconPatient></MeniconExportation>";

// One row of the detection table. An empty file list leaves the folder empty, and an expected
// value of nullopt means that no type may be reported.
struct DetectionCase {
    const char* name;
    std::vector<std::pair<const char*, QByteArray>> files;  // relative path, content
    const char* probe;                                      // relative path tried ("" = the root)
    std::optional<QString> expected;
};

}  // namespace

TEST(ImporterDetection, TableOverFixtureTree)
{
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, and the newline after it cannot continue
    // one, so this content does not decode.
    const QByteArray latin1_csv = QByteArray("radii gaussian caf\xe9\n");
    const std::vector<DetectionCase> cases = {
        {"tms4 folder", {{"XREF.dat", ""}, {"HIT_1_A.dat", ""}, {"RAD_1_A.dat", ""}, {"ROC_1_A.dat", ""}}, "", "TMS4"},
        {"tms4 beats pentacam in one folder",
         {{"XREF.dat", ""}, {"HIT_1_A.dat", ""}, {"RAD_1_A.dat", ""}, {"ROC_1_A.dat", ""}, {"E.CUR", ""}, {"E.ELE", ""}},
         "",
         "TMS4"},
        {"single RAD file of a tms4 folder",
         {{"XREF.dat", ""}, {"HIT_1_A.dat", ""}, {"RAD_1_A.dat", ""}, {"ROC_1_A.dat", ""}},
         "RAD_1_A.dat",
         "TMS4"},
        {"lower-case xref is not tms4, pentacam next",
         {{"xref.dat", ""}, {"HIT_1_A.dat", ""}, {"RAD_1_A.dat", ""}, {"ROC_1_A.dat", ""}, {"E.cur", ""}, {"E.ele", ""}},
         "",
         "Pentacam"},
        {"tms4 folder without HIT", {{"XREF.dat", ""}, {"RAD_1_A.dat", ""}, {"ROC_1_A.dat", ""}}, "", std::nullopt},
        {"medmont dst", {{"exam_OD.dst", ""}}, "exam_OD.dst", "Medmont"},
        {"medmont tgl", {{"exam.tgl", ""}}, "exam.tgl", "Medmont"},
        {"upper-case DST is nothing", {{"exam.DST", ""}}, "exam.DST", std::nullopt},
        {"pentacam lower-case cur file", {{"a.cur", ""}}, "a.cur", "Pentacam"},
        {"pentacam folder", {{"A.CUR", ""}, {"B.ele", ""}}, "", "Pentacam"},
        {"pentacam folder needs both", {{"A.CUR", ""}}, "", std::nullopt},
        {"phoenix classic", {{"p.csv", kPhoenixClassic}}, "p.csv", "Phoenix"},
        {"phoenix sirius", {{"p.CSV", kPhoenixSirius}}, "p.CSV", "Phoenix"},
        {"csv without markers", {{"p.csv", "a;b\n1;2\n"}}, "p.csv", std::nullopt},
        {"csv not utf-8", {{"p.csv", latin1_csv}}, "p.csv", std::nullopt},
        {"csv markers after line 100", {{"p.csv", QByteArray("a\n").repeated(100) + kPhoenixClassic}}, "p.csv",
         std::nullopt},
        // The look stops at an over-long line; the reader then says why it refuses the file.
        {"phoenix markers, then one huge line",
         {{"p.csv", "Radii [mm];Gaussian [mm];" + QByteArray("7,8;").repeated(1 << 18)}},
         "p.csv",
         "Phoenix"},
        {"markers only past the start of a huge line",
         {{"p.csv", QByteArray("7,8;").repeated(1 << 18) + "Radii;Gaussian\n"}},
         "p.csv",
         std::nullopt},
        {"xml with a text past the readers' bound",
         {{"m.xml", "<MeniconExportation><MeniconPatient>" + QByteArray(5 << 20, 'x') +
                        "</MeniconPatient></MeniconExportation>"}},
         "m.xml",
         std::nullopt},
        {"keratron folder, stems differ", {{"a.xlb", ""}, {"b.ZLB", ""}, {"c.TLB", ""}, {"d.Pup", ""}}, "", "Keratron"},
        {"keratron file with siblings", {{"k.XLB", ""}, {"k.ZLB", ""}, {"k.TLB", ""}, {"k.PUP", ""}}, "k.PUP",
         "Keratron"},
        {"keratron file with lower-case siblings",
         {{"k.xlb", ""}, {"k.zlb", ""}, {"k.tlb", ""}, {"k.PUP", ""}},
         "k.PUP",
         std::nullopt},
        {"tms binary file", {{"exam.TMS", ""}}, "exam.TMS", "TMS_Binary"},
        {"tms binary folder", {{"exam.tms", ""}}, "", "TMS_Binary"},
        {"mxf file", {{"exam.MXF", ""}}, "exam.MXF", "Medmont_MXF"},
        {"mxf folder", {{"exam.mxf", ""}}, "", "Medmont_MXF"},
        {"sub-folders are not looked into", {{"sub/exam.mxf", ""}}, "", std::nullopt},
        {"topcon xml", {{"m.xml", kTopconXml}}, "m.xml", "MYAH"},
        {"menicon xml", {{"m.XML", kMeniconXml}}, "m.XML", "MYAH"},
        {"menicon root without patient", {{"m.xml", "<MeniconExportation><Other/></MeniconExportation>"}}, "m.xml",
         std::nullopt},
        {"patient below a direct child", {{"m.xml", "<MeniconExportation><a><MeniconPatient/></a></MeniconExportation>"}},
         "m.xml",
         std::nullopt},
        {"other xml root", {{"m.xml", "<Other><MeniconPatient/></Other>"}}, "m.xml", std::nullopt},
        {"broken xml", {{"m.xml", QByteArray(kTopconXml).chopped(5)}}, "m.xml", std::nullopt},
        {"missing file", {}, "gone.txt", std::nullopt},
    };
    // One importer serves the whole table, so the answer for a row must not depend on the rows
    // before it.
    const SimpleTopographyImporter importer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps leftovers from completing another row's set, for
        // instance an XREF.dat turning a later folder into TMS4.
        QTemporaryDir dir;
        for (const auto& [rel, bytes] : c.files) touch(dir.filePath(rel), bytes);
        const QString probe = QString(c.probe).isEmpty() ? dir.path() : dir.filePath(c.probe);
        EXPECT_EQ(importer._detect_topograph_type(probe), c.expected);
    }
}

// There is no TearDown: init_db runs again before the next test, so it has to cope with repeated
// calls in one process.
class ImporterRun : public ::testing::Test {
protected:
    void SetUp() override { database::init_db(); }
};

TEST_F(ImporterRun, Tms4ExportForTheListedEyeOnly)
{
    QTemporaryDir dir;
    reader_fixtures::write_tms4_export(dir.path());
    // Keep only the left eye in XREF: a right-eye import then uses the left data.
    const QByteArray xref = reader_fixtures::read_bytes(dir.filePath("XREF.dat"));
    QList<QByteArray> lines = xref.split('\n');
    QByteArray left_only;
    for (const QByteArray& line : lines)
        if (!line.contains("EXAM0001")) left_only += line + '\n';
    // Splitting text that ends in a newline yields an empty last piece, so "a\nb\n" is rebuilt as
    // "a\nb\n\n". Trimming and adding one newline restores a single line end.
    reader_fixtures::write_bytes(dir.filePath("XREF.dat"), left_only.trimmed() + '\n');

    // A single file of the export is enough to import the whole folder. The right eye is requested
    // although only EXAM0002 is still listed, and the result keeps the requested eye.
    const auto r = import_topography_simple(dir.filePath("RAD_1_EXAM0002.dat"), "OD", "Ann Lee");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->topograph_type, "TMS4");
    EXPECT_EQ(r->eye, "OD");
    EXPECT_EQ(r->patient_name, "Ann Lee");
    EXPECT_GT(r->point_count, 0u);
    ASSERT_TRUE(r->pivot_path.has_value());
    EXPECT_TRUE(QFileInfo(*r->pivot_path).isFile());
    EXPECT_TRUE(QFileInfo(*r->pivot_path).absolutePath().endsWith("data/pivots"));
    EXPECT_GT(database::get_wearer_id("Ann Lee"), 0);

    const Json j = r->to_json();
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    // Comparing vectors fixes the order of the keys as well as their names, so Json must keep
    // insertion order; a sorted map would put "eye" before "success".
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "eye", "patient_name", "topograph_type", "keratometry",
                                              "image_path", "pivot_path", "point_count"}));
}

// The import shows the thumbnail the reader drew for the eye: one picture
// per eye of the export, none drawn twice.
TEST_F(ImporterRun, Tms4ThumbnailsAreDrawnOncePerEye)
{
    QTemporaryDir dir, temp;
    reader_fixtures::write_tms4_export(dir.path());
    const QByteArray previous = qgetenv("TMPDIR");
    // On Unix, Qt takes its temporary folder from TMPDIR. Pointing it at an empty folder before
    // the import lets the test count every picture that is drawn.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const auto r = import_topography_simple(dir.path(), "OS", "Ann Lee");
    // Put back before the first ASSERT, because a fatal failure leaves the test at once and later
    // tests would inherit a folder that has been deleted.
    qputenv("TMPDIR", previous);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->image_path.has_value());
    EXPECT_EQ(QFileInfo(*r->image_path).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
    // Two pictures are expected although only OS was requested, since the reader draws both eyes.
    // Drawing the requested eye again under another name would give three.
    EXPECT_EQ(QDir(temp.path()).entryList({"*.png"}, QDir::Files).size(), 2);
    EXPECT_FALSE(QImage(*r->image_path).isNull());
    EXPECT_EQ(r->point_count, 256u * 33u);
}

// The caller asks for OD but the exam says Left, and the file prevails. This is the reverse of the
// TMS4 case, where the requested eye stands.
TEST_F(ImporterRun, PentacamEyeFromTheFileWins)
{
    QTemporaryDir dir;
    pp_fixtures::PentacamExam exam;
    exam.eye = "Left";
    pp_fixtures::write_pentacam_exam(dir.path(), exam);
    const auto r = import_topography_simple(dir.filePath("EXAM.CUR"), "OD", "Unknown");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->topograph_type, "Pentacam");
    EXPECT_EQ(r->eye, "OS");
    // This key has a space, while the TMS binary reader writes KFlat, so code that reads the
    // keratometry has to expect both spellings.
    EXPECT_TRUE(r->keratometry.contains("K flat"));
    ASSERT_TRUE(r->image_path.has_value());
    EXPECT_TRUE(QFileInfo(*r->image_path).isFile());
    EXPECT_GT(database::get_wearer_id("Unknown"), 0);
}

// Here a conflict between the requested eye and the one in the file name ends the import with no
// result, instead of correcting the eye. The same file then imports normally for OD.
TEST_F(ImporterRun, MedmontOnlyForTheEyeItsNameGives)
{
    QTemporaryDir dir;
    const QString base = fixtures_mk::write_medmont(dir.path(), "exam_OD", fixtures_mk::MedmontExam{});
    Q_UNUSED(base);
    EXPECT_FALSE(import_topography_simple(dir.filePath("exam_OD.dst"), "OS", "X").has_value());
    const auto r = import_topography_simple(dir.filePath("exam_OD.dst"), "OD", "X");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->topograph_type, "Medmont");
    EXPECT_EQ(r->eye, "OD");
}

// The folder is probed rather than the file, and OS is requested while the result says OD, so the
// eye stored in the file decides.
TEST_F(ImporterRun, TmsBinaryUsesTheFileEyeAndCamelKeratometry)
{
    QTemporaryDir dir;
    reader_fixtures::write_bytes(dir.filePath("exam.tms"),
                                 reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    const auto r = import_topography_simple(dir.path(), "OS", "Bo Ek");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->topograph_type, "TMS_Binary");
    EXPECT_EQ(r->eye, "OD");
    EXPECT_TRUE(r->keratometry.contains("KFlat"));
    EXPECT_EQ(r->point_count, 256u * 34u);
    EXPECT_TRUE(r->image_path.has_value());
    EXPECT_TRUE(r->pivot_path.has_value());
}

// Three kinds of failure end in the same empty optional and not in an exception: a name that
// matches no type, a recognised suffix with unreadable content, and a recognised suffix on an
// empty file.
TEST_F(ImporterRun, UndetectedOrUnreadableGivesNothing)
{
    QTemporaryDir dir;
    touch(dir.filePath("notes.txt"));
    EXPECT_FALSE(import_topography_simple(dir.filePath("notes.txt")).has_value());
    touch(dir.filePath("bad.mxf"), "not an mxf");
    EXPECT_FALSE(import_topography_simple(dir.filePath("bad.mxf")).has_value());
    touch(dir.filePath("empty.CUR"), "");
    EXPECT_FALSE(import_topography_simple(dir.filePath("empty.CUR")).has_value());
}
