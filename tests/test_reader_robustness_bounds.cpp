// Files inside the readers' byte limits but not inside their shape bounds:
// grids at each size bound read, one step past it they are refused with the
// reason; lines of far too many values are refused where they are read.
// Time and memory of such files are measured in bench/bench_reader_limits.

#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "reader_fixtures_myah.h"
#include "reader_fixtures_pp.h"
#include "test_support.h"
#include "topographes/medmont_mxf.h"
#include "topographes/keratron_pivot.h"
#include "topographes/medmont_pivot.h"
#include "topographes/myah_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"
#include "topographes/tms4.h"
#include "topographes/tms4_pivot.h"
#include "topographes/topographie.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>

namespace {

// Fixtures of these tests sit in a "bounds" folder of the test work directory. The folder is made
// on each call, so a caller can write to the path at once. Only that parent is created: a caller
// that wants the name itself to be a directory has to make it, as pentacam() does.
QString path_of(const QString& name)
{
    const QString dir = QDir(test_support::test_workdir()).filePath("bounds");
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// Gives the path back so that a case can write its file and read it in one expression.
QString written(const QString& name, const QByteArray& bytes)
{
    const QString path = path_of(name);
    reader_fixtures::write_bytes(path, bytes);
    return path;
}

// One line of at least `bytes` bytes: `unit` repeated after `head`.
QByteArray one_line(const QByteArray& head, const QByteArray& unit, int bytes)
{
    // The division rounds down and the extra unit makes up for it: 2097152 bytes of "44.5 " give
    // 419430 + 1 repeats, so 2097155 bytes. The unit must not be empty, or the division is by
    // zero. No line end is added, so the text is one line unless the head brings its own.
    return head + unit.repeated(bytes / unit.size() + 1);
}

// The helper fills both matrices, but only the second one is turned into text.
QByteArray tms4_matrix(int meridians, int rings)
{
    std::vector<std::vector<double>> rad, roc;
    reader_fixtures::tms4_matrices(meridians, rings, rad, roc);
    return reader_fixtures::matrix_text(roc);
}

QByteArray phoenix(int meridians, int rings)
{
    pp_fixtures::PhoenixExam exam;
    exam.meridians = meridians;
    exam.radii.clear();
    // Spreads the rings evenly from 0.2 to 6.0: with 128 rings the last one is 0.2 + 5.8 * 127 /
    // 127. The max() keeps a single ring from dividing by zero.
    for (int j = 0; j < rings; ++j) exam.radii.push_back(0.2 + 5.8 * j / std::max(1, rings - 1));
    return pp_fixtures::phoenix_csv(exam);
}

// The name becomes a folder here, not a file, and read_pentacam() picks the two exam files out of
// it.
QString pentacam(const QString& name, const pp_fixtures::PentacamExam& exam)
{
    const QString dir = path_of(name);
    QDir().mkpath(dir);
    pp_fixtures::write_pentacam_exam(dir, exam);
    return dir;
}

pentacam_pivot::PentacamFiles read_pentacam(const QString& dir)
{
    return pentacam_pivot::read_pentacam_files(dir + "/EXAM.CUR", dir + "/EXAM.ELE");
}

// Five bytes a value with no line end, so 50000 values are a single line of 250000 bytes.
QByteArray medmont_values(int count)
{
    return QByteArray("1.25\t").repeated(count);
}

// The declared size and the grid text are set apart from each other. The cases that bring their
// own text declare a small 16 x 8 grid, so that the text alone breaks a bound.
QByteArray myah(int rows, int cols, const QString& elevation = QString())
{
    reader_fixtures_myah::MyahFileSpec spec;
    spec.exams[0].rows = QString::number(rows);
    spec.exams[0].cols = QString::number(cols);
    spec.exams[0].elevation = elevation;
    return reader_fixtures_myah::myah_xml(spec);
}

// Takes columns before rows, the reverse of mxf_grid(). The sizes are text and are not checked
// against the data, which lets a case declare 512 x 2 and supply only two values.
QByteArray mxf(const QString& cols, const QString& rows, const QString& data)
{
    reader_fixtures::MxfSpec spec;
    spec.grids = {reader_fixtures::MxfGridSpec{"TangentialCurvature", cols, rows, "-1"}};
    spec.grids[0].data = data;
    return reader_fixtures::mxf_text(spec);
}

QString mxf_grid(int rows, int cols)
{
    QString data;
    for (int r = 0; r < rows; ++r) data += QStringLiteral("7.8 ").repeated(cols) + '\n';
    return data;
}

// The reason a reading gave up with, or "" when it did not.
QString refusal(const std::function<void()>& read)
{
    // The capture is ended after the try block so that both outcomes close it. GoogleTest allows
    // one stdout capture at a time, so a reading passed in here must not start its own.
    testing::internal::CaptureStdout();
    QString reason;
    try {
        read();
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
        // An exception without a text still has to count as a refusal, since an empty reason means
        // success.
        if (reason.isEmpty()) reason = QStringLiteral("(no message)");
    }
    testing::internal::GetCapturedStdout();
    return reason;
}

// One row of a test table. The reading runs later, inside check(), so whatever its lambda captures
// by reference must outlive that call. An ASSERT in such a lambda leaves only the lambda, and the
// remaining cases still run.
struct BoundCase {
    const char* what;
    std::function<void()> read;
    const char* reason;  // nullptr: the reading succeeds
};

// The expected reason is a fragment searched for in the message, not the full text. Only EXPECT is
// used, so one wrong case does not hide the ones after it, and the trace tells which case failed.
void check(const std::vector<BoundCase>& cases)
{
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reason = refusal(c.read);
        if (!c.reason)
            EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
        else
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << "reason: " << reason.toStdString();
    }
}

// The readers, each on a file written under the given name.
tms4_pivot::Matrix tms4_matrix_of(const char* name, const QByteArray& text)
{
    return tms4_pivot::read_tms4_matrix(written(name, text));
}
phoenix_pivot::PhoenixRecord phoenix_of(const char* name, const QByteArray& text)
{
    return phoenix_pivot::read_phoenix_csv(written(name, text));
}
// Drops what the reader returns: the Medmont cases only look at whether it threw.
void medmont_of(const char* name, const QByteArray& text) { medmont_pivot::read_medmont_file(written(name, text)); }
myah_pivot::MyahExam myah_of(const char* name, const QByteArray& text)
{
    return myah_pivot::read_myah_xml(written(name, text), "OD");
}
medmont_mxf::MxfParseResult mxf_of(const char* name, const QByteArray& text)
{
    return medmont_mxf::parse_mxf_file(written(name, text));
}

}  // namespace

// Each bound is written as the number it is: a bound set lower refuses its
// file at the bound, one set higher lets the file past it through.
TEST(ReaderBounds, GridsAtEachBoundReadAndOnePastAreRefused)
{
    pp_fixtures::PentacamExam pentacam_at, pentacam_past, pentacam_wide;
    pentacam_at.size = 300;
    pentacam_past.size = 301;
    // A declared side of 41 is well within the bound, so only the lengthened row below can cause
    // the refusal.
    pentacam_wide.size = 41;
    const QString at = pentacam("pentacam_at", pentacam_at);
    const QString past = pentacam("pentacam_past", pentacam_past);
    const QString wide = pentacam("pentacam_wide", pentacam_wide);
    {
        QByteArray cur = pp_fixtures::pentacam_cur(pentacam_wide);
        // Puts 301 values, one more than the side bound, in front of the row's own values, which
        // stay behind the "#".
        cur.replace("Matrix_3 = ", "Matrix_3 = " + QByteArray("7.8 ").repeated(301) + "#");
        reader_fixtures::write_bytes(wide + "/EXAM.CUR", cur);
    }
    const QString wide_myah_row = QStringLiteral("0.1\t").repeated(1025);
    const QString keratron_at = path_of("keratron_at");
    QDir().mkpath(keratron_at);
    fixtures_mk::KeratronExam keratron;
    keratron.rings = 128;
    // The three header counts follow the ring count, so the exam agrees with itself and the bound
    // is the only thing tested.
    keratron.xlb_header = keratron.zlb_header = keratron.tlb_header = 128;
    // Grows with each ring and ignores the second argument: ring 0 gives 0.1 and ring 127 gives
    // 5.815.
    keratron.ray = [](int ring, int) { return 0.1f + 0.045f * ring; };
    fixtures_mk::write_keratron(keratron_at, "EXAM", keratron);

    // Sizes are picked so that a refused file breaks one bound at a time. 256 x 128 and 1024 x 32
    // both hold 32768 values, the most allowed; 257 x 128 holds 32896 with its sides still in
    // range; 1025 lines of 8 hold only 8200, so the line count alone refuses them. For MXF, 256 x
    // 256 is 65536 values and one more row makes 65792.
    check({
        {"TMS-4 matrix at the cell bound (256 x 128)",
         [&] { ASSERT_EQ(tms4_matrix_of("ROC_1_at.dat", tms4_matrix(256, 128)).size(), size_t(256)); }, nullptr},
        {"TMS-4 matrix at the line bound (1024 x 32)",
         [&] { ASSERT_EQ(tms4_matrix_of("ROC_1_tall.dat", tms4_matrix(1024, 32)).size(), size_t(1024)); }, nullptr},
        {"TMS-4 matrix one row past the cell bound",
         [&] { tms4_matrix_of("ROC_1_rows.dat", tms4_matrix(257, 128)); }, "(plus de 32768 valeurs)"},
        {"TMS-4 matrix one line past the line bound",
         [&] { tms4_matrix_of("ROC_1_lines.dat", tms4_matrix(1025, 8)); }, "(plus de 1024 lignes)"},
        {"TMS-4 row one value past the bound", [&] { tms4_matrix_of("RAD_1_wide.dat", QByteArray("1 ").repeated(129)); },
         "ligne de plus de 128 valeurs"},
        {"Phoenix table at the cell bound (256 x 128)",
         [&] { ASSERT_EQ(phoenix_of("at.csv", phoenix(256, 128)).num_meridians, 256); }, nullptr},
        {"Phoenix table at the meridian bound (1024 x 32)",
         [&] { ASSERT_EQ(phoenix_of("tall.csv", phoenix(1024, 32)).num_meridians, 1024); }, nullptr},
        {"Phoenix table one meridian past the cell bound", [&] { phoenix_of("cells.csv", phoenix(257, 128)); },
         "Table de courbure trop grande dans le fichier Phoenix (plus de 32768 valeurs)"},
        {"Phoenix one ring past the bound", [&] { phoenix_of("rings.csv", phoenix(16, 129)); },
         "Trop d'anneaux dans le fichier Phoenix (plus de 128)"},
        {"Pentacam matrices at the side bound (300)", [&] { ASSERT_EQ(read_pentacam(at).curvature.size(), size_t(300)); },
         nullptr},
        {"Pentacam matrices one past the side bound", [&] { read_pentacam(past); }, ": 301, au plus 300"},
        {"Pentacam row longer than the side bound", [&] { read_pentacam(wide); }, "plus de 300 valeurs"},
        {"Medmont grid at the value bound (50000)", [&] { medmont_of("at.dst", medmont_values(50000)); }, nullptr},
        {"Medmont grid one value past the bound", [&] { medmont_of("past.dst", medmont_values(50001)); },
         "Trop de valeurs dans la grille (plus de 50000)"},
        {"MYAH grid at the cell bound (256 x 128)", [&] { ASSERT_EQ(myah_of("at.xml", myah(256, 128)).rows, 256); },
         nullptr},
        {"MYAH grid at the side bound (1024 x 32)", [&] { ASSERT_EQ(myah_of("tall.xml", myah(1024, 32)).rows, 1024); },
         nullptr},
        {"MYAH grid one row past the cell bound", [&] { myah_of("cells.xml", myah(257, 128)); },
         "Grille trop grande : 257x128 (au plus 32768 valeurs)"},
        {"MYAH row one cell past the side bound", [&] { myah_of("wide.xml", myah(16, 8, wide_myah_row)); },
         "Ligne de grille trop longue (plus de 1024 valeurs)"},
        {"MXF grid at the cell bound (256 x 256)",
         [&] {
             // at() throws when the grid is absent, which refusal() reports as a reason, so a
             // missing grid fails this case too.
             const auto r = mxf_of("at.mxf", mxf("256", "256", mxf_grid(256, 256)));
             ASSERT_EQ(r.grids.at("TangentialCurvature").data.size(), 256u);
         },
         nullptr},
        {"MXF grid declared at the size bound (512)", [&] { mxf_of("wide.mxf", mxf("512", "2", "7.8 7.8")); }, nullptr},
        {"MXF grid one row past the cell bound", [&] { mxf_of("past.mxf", mxf("256", "257", mxf_grid(257, 256))); },
         "Grille MXF trop grande (plus de 65536 valeurs)"},
        {"MXF declared size past the bound", [&] { mxf_of("cols.mxf", mxf("513", "2", "7.8 7.8")); },
         "hors limites (513, au plus 512)"},
        {"Keratron exam at the ring bound (128)",
         [&] { ASSERT_EQ(keratron_pivot::read_keratron_files(keratron_at).nb_rings, 128); }, nullptr},
    });
}

TEST(ReaderBounds, OverLongLinesAreRefusedWhereTheyAreRead)
{
    // Long enough for the line checks yet under the XML text bound, so the MYAH and MXF lines get
    // through the XML layer and are refused by the grid reading itself.
    const int big = 2 * 1024 * 1024;
    const int huge = 5 * 1024 * 1024;  // past the longest text an XML reader takes
    const QByteArray xref_line = one_line("Es,Em,", "OD,", big);
    const QByteArray phoenix_line = one_line("Radii [mm];Gaussian [mm];", "7,8;", big);
    const QString myah_line = QString::fromLatin1(one_line("", "0.1\t", big));
    const QString myah_text = QString::fromLatin1(one_line("", "0.1\t", huge));
    const QString mxf_line = QString::fromLatin1(one_line("", "7.8 ", big));
    const QString mxf_text = QString::fromLatin1(one_line("", "7.8 ", huge));
    // The tags are all closed, which leaves the length of the text as the only ground for refusal.
    const QByteArray menicon = "<MeniconExportation><MeniconPatient><Eye>Right</Eye><Data>" + one_line("", "1 ", huge) +
                               "</Data></MeniconPatient></MeniconExportation>";
    // Shared by the MYAH, MXF and Menicon cases, which must all stop with the same message.
    const char* const xml_text = "Texte XML d'un seul tenant trop long";
    check({
        {"XREF index", [&] { tms4_pivot::parse_xref(written("XREF_long.dat", xref_line)); }, "Ligne 1 trop longue"},
        {"XREF index, older reader", [&] { tms4::parse_xref(written("XREF_long2.dat", xref_line)); },
         "Ligne 1 trop longue"},
        {"TMS-4 matrix", [&] { tms4_matrix_of("ROC_1_long.dat", one_line("", "44.5 ", big)); }, "ligne de plus de"},
        {"Phoenix", [&] { phoenix_of("long.csv", phoenix_line); }, "Ligne 1 trop longue"},
        {"Medmont", [&] { medmont_of("long.dst", one_line("", "1.5 ", big)); }, "Trop de valeurs"},
        {"MYAH grid line", [&] { myah_of("long.xml", myah(16, 8, myah_line)); }, "Ligne de grille trop longue"},
        {"MYAH text past the XML bound", [&] { myah_of("huge.xml", myah(16, 8, myah_text)); }, xml_text},
        {"MXF grid line", [&] { mxf_of("long.mxf", mxf("50", "50", mxf_line)); }, "Grille MXF trop grande"},
        {"MXF text past the XML bound", [&] { mxf_of("huge.mxf", mxf("50", "50", mxf_text)); }, xml_text},
        {"Menicon text past the XML bound", [&] { topographie::parse_both_eyes(written("menicon.xml", menicon)); },
         xml_text},
    });

    // The Pentacam section reader gives nothing and says why.
    const QString cur =
        written("long.CUR", one_line("[Curvature Matrix Sagittal FRONT]\nMatrix_0 = ", "7.8 ", big) + QByteArray(23, '\0'));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pentacam_pivot::load_TOMLlike_file(cur));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Ligne 2 trop longue"), std::string::npos);
}

// The entries turn a refusal into nothing, a message and no pivot file.
TEST(ReaderBounds, EntriesRefuseWithAMessageAndWriteNoPivot)
{
    pp_fixtures::use_private_temp(path_of("tmp"));
    const QString pivots = QDir(test_support::test_workdir()).filePath("data/pivots");
    // Files left by an earlier test would fail the check at the end of each case. A folder that
    // does not exist lists as empty, so it need not be made again.
    QDir(pivots).removeRecursively();
    struct Case {
        const char* what;
        std::function<bool()> gives_something;
        const char* message;
    };
    const QString tms4_dir = path_of("tms4_export");
    QDir().mkpath(tms4_dir);
    // Starts from a complete small export, then overwrites two of its matrices so that each breaks
    // a different bound: the first has one line of over 1048576 bytes, the second 1025 lines of
    // one value.
    reader_fixtures::write_tms4_export(tms4_dir, 16, 8);
    reader_fixtures::write_bytes(tms4_dir + "/ROC_1_EXAM0001.dat", one_line("", "44.5 ", 1 << 20));
    reader_fixtures::write_bytes(tms4_dir + "/ROC_1_EXAM0002.dat", tms4_matrix(1025, 1));
    const Case cases[] = {
        {"TMS-4 export with over-long and over-tall matrices",
         [&] { return tms4_pivot::process_tms4_for_ui(tms4_dir + "/XREF.dat", "Bound", "").has_value(); },
         "Matrice TMS4 trop grande"},
        {"Phoenix of one line",
         [&] {
             return phoenix_pivot::process_phoenix_for_ui(
                        written("one_Phoenix_OD.csv", one_line("Radii [mm];Gaussian [mm];", "7,8;", 1 << 20)), "Bound", "")
                 .has_value();
         },
         "trop longue"},
        {"Medmont past its value bound",
         [&] {
             const QString dst = written("Past_OD.dst", medmont_values(50001));
             // A short companion file under the same base name, so that the oversized .dst is what
             // the entry stumbles on.
             written("Past_OD.hgt", "1 2 3\n");
             return medmont_pivot::process_medmont_for_ui(dst, "Bound", "").has_value();
         },
         "Trop de valeurs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const bool something = c.gives_something();
        // The capture ends before the expectations, because GoogleTest prints failures to stdout
        // and they would be swallowed.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(something);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The folder is not emptied between cases, so a pivot written by one case also fails those
        // after it.
        EXPECT_TRUE(QDir(pivots).entryList(QDir::Files).isEmpty());
    }
}
