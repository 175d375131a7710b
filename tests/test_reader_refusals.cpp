// Every reader's refusals reach the practitioner with their reason: for each
// reader, a file one step past each of its bounds and a malformed one are
// imported through the right-click import, and the failure box's text holds
// the reader's own reason, with the bound it names, in the interface
// language. Each bound is written here as a number, so a bound set back to a
// larger value lets its file through and fails its case.

#include "core/translation_manager.h"
#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "reader_fixtures_myah.h"
#include "reader_fixtures_pp.h"
#include "services/topography/simple_topography_importer.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "topographes/reader_refusal.h"
#include "utils/database.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

namespace {

using reader_refusal::Code;
// A 64-bit constant, so that sizes such as 32 * MiB + 1 = 33554433 are computed in the type that
// QFile::resize takes.
constexpr qint64 MiB = 1024 * 1024;

// Each case works in a folder of its own, emptied first: files left by an earlier run could
// otherwise be picked up by a reader that looks for companion files.
QString fresh_dir(const QString& name)
{
    const QString dir = QDir(test_support::test_workdir()).filePath("refusals/" + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

void write(const QString& path, const QByteArray& bytes) { reader_fixtures::write_bytes(path, bytes); }

// The file grown to `size` bytes without writing them (a sparse file): a
// reader must refuse it from its size alone.
void grow(const QString& path, qint64 size)
{
    // The file must exist already, so the callers write it first. ASSERT_TRUE leaves this helper
    // alone and not the test, which is why the test asks HasFatalFailure once the case is made.
    QFile file(path);
    ASSERT_TRUE(file.resize(size)) << path.toStdString();
}

// The cast to int holds for the counts used here, the largest being 200001.
QByteArray repeated(const QByteArray& unit, qint64 count) { return unit.repeated(static_cast<int>(count)); }

// ---- TMS-4: the right eye's files of a small two-eye export

QString tms4_export(const QString& name, const std::function<void(const QString& dir)>& spoil)
{
    // The export is written whole and sound, then the callback spoils one file, so a refusal can
    // be traced to that file.
    const QString dir = fresh_dir(name);
    reader_fixtures::write_tms4_export(dir, 16, 8);
    spoil(dir);
    return dir;
}
// It starts with a slash because it is appended directly to the folder's path.
const char* const kRightRoc = "/ROC_1_EXAM0001.dat";

// ---- Medmont text grids of the right eye

QString medmont(const QString& name, const QByteArray& dst)
{
    const QString dir = fresh_dir(name);
    // The fixture writes a complete exam, and then the file at the returned path gets the given
    // bytes. What else the fixture wrote stays sound, so the replaced grid is what the reader must
    // object to.
    const QString path = fixtures_mk::write_medmont(dir, "exam_OD", fixtures_mk::MedmontExam{});
    write(path, dst);
    return path;
}

// ---- MXF

QString mxf(const QString& name, const std::function<void(reader_fixtures::MxfSpec&)>& edit)
{
    // The default specification makes the base file and the callback changes just the fields a
    // case is about. The same pattern serves the Pentacam, Keratron and Myah helpers below.
    reader_fixtures::MxfSpec spec;
    edit(spec);
    const QString path = fresh_dir(name) + "/exam.mxf";
    write(path, reader_fixtures::mxf_text(spec));
    return path;
}

// Builds grid text of the asked shape: rows = 2 and cols = 3 give the line "7.8 7.8 7.8 " twice,
// each ended by a newline. The newline is appended before the second repeat, so it closes each row
// and not just the last one.
QString mxf_grid_rows(int rows, int cols)
{
    return QStringLiteral("7.8 ").repeated(cols).append('\n').repeated(rows);
}

// ---- Pentacam: a small exam whose curvature or elevation file is replaced

QString pentacam(const QString& name, const std::function<void(pp_fixtures::PentacamExam&)>& edit,
                 const QByteArray& cur = QByteArray())
{
    pp_fixtures::PentacamExam exam;
    // A small matrix keeps each case quick to write; a case that needs another shape changes it
    // through the callback, which runs after these two lines.
    exam.size = 41;
    exam.max_radius = 2.0;
    edit(exam);
    const QString dir = pp_fixtures::write_pentacam_exam(fresh_dir(name), exam);
    // A null array means that the curvature file stays as generated, and isNull tells that apart
    // from an array given on purpose. The fixture's trailer is added after the replaced content,
    // so the file still ends as the generated ones do.
    if (!cur.isNull()) write(dir + "/EXAM.CUR", cur + pp_fixtures::trailer());
    return dir + "/EXAM.CUR";
}

// ---- Phoenix: the standard layout, radii and meridians given

QString phoenix(const QString& name, int meridians, int rings, const QByteArray& tail = QByteArray())
{
    // The meridian and ring counts are free so that one bound can be passed at a time. With 257
    // meridians and 128 rings neither count passes its own bound of 1024 or 128, but the table has
    // 32896 values, past 32768.
    pp_fixtures::PhoenixExam exam;
    exam.meridians = meridians;
    exam.radii.clear();
    // Spreads the radii evenly from 0.2 to 6.0: with 3 rings they are 0.2, 3.1 and 6.0. The max
    // keeps the divisor at 1 for a single ring, which then gets 0.2 and no division by zero.
    for (int j = 0; j < rings; ++j) exam.radii.push_back(0.2 + 5.8 * j / std::max(1, rings - 1));
    // Text placed after the table, with which the cases on line length and line count pass their
    // bound while the table stays small.
    exam.trailing = tail;
    const QString path = fresh_dir(name) + "/exam_Phoenix_OD.csv";
    write(path, pp_fixtures::phoenix_csv(exam));
    return path;
}

// ---- Keratron

QString keratron(const QString& name, const std::function<void(fixtures_mk::KeratronExam&)>& edit)
{
    fixtures_mk::KeratronExam exam;
    edit(exam);
    const QString dir = fresh_dir(name);
    fixtures_mk::write_keratron(dir, "EXAM", exam);
    // The import is given the folder, as this examination is spread over several files.
    return dir;
}

// ---- Myah / Menicon

QString myah(const QString& name, const std::function<void(reader_fixtures_myah::MyahFileSpec&)>& edit)
{
    reader_fixtures_myah::MyahFileSpec spec;
    edit(spec);
    const QString path = fresh_dir(name) + "/exam.xml";
    write(path, reader_fixtures_myah::myah_xml(spec));
    return path;
}

// One refusal to provoke. The file is made when the test calls make, not when the table is built,
// so building the table touches no disk.
struct Case {
    const char* what;
    std::function<QString()> make;  // the path the import is given
    // Compared with the root of the reason: a reader may wrap the first cause in a more general
    // one, and the cause is what identifies the bound.
    Code code;                      // the innermost reason
    // Looked for in the reason's text, so it is written as the reader prints it: a plain number
    // without separators, or the offending text itself.
    const char* value;              // a value the reason states ("" for none)
};

const std::vector<Case>& cases()
{
    // Built once, at the first call, and handed out by reference. Most size cases go one unit past
    // their bound, for example 16777217 bytes for a bound of 16777216, so a reader whose bound was
    // raised even slightly lets the file through.
    static const std::vector<Case> all = {
        // TMS-4
        {"TMS-4 XREF past 16 MiB",
         [] { return tms4_export("xref_bytes", [](const QString& d) { grow(d + "/XREF.dat", 16 * MiB + 1); }); },
         Code::FileTooLarge, "16777216"},
        {"TMS-4 XREF line past 64 KiB",
         [] { return tms4_export("xref_line", [](const QString& d) { write(d + "/XREF.dat", repeated("x", 65537)); }); },
         Code::LineTooLong, "65536"},
        {"TMS-4 XREF past 200000 lines",
         [] { return tms4_export("xref_lines", [](const QString& d) { write(d + "/XREF.dat", repeated("\n", 200001)); }); },
         Code::TooManyLines, "200000"},
        {"TMS-4 matrix past 4 MiB",
         [] { return tms4_export("roc_bytes", [](const QString& d) { grow(d + kRightRoc, 4 * MiB + 1); }); },
         Code::FileTooLarge, "4194304"},
        {"TMS-4 matrix line past 128 values",
         [] { return tms4_export("roc_line", [](const QString& d) { write(d + kRightRoc, repeated("44 ", 129)); }); },
         Code::Tms4RowTooLong, "128"},
        {"TMS-4 matrix past 1024 lines",
         [] { return tms4_export("roc_rows", [](const QString& d) { write(d + kRightRoc, repeated("44\n", 1025)); }); },
         Code::Tms4TooManyRows, "1024"},
        {"TMS-4 matrix past 32768 values",
         [] {
             return tms4_export("roc_cells", [](const QString& d) {
                 // Each line holds exactly 128 values and there are 257 of them, so the line and
                 // row bounds are respected while the total, 128 x 257 = 32896, passes 32768. With
                 // 256 lines the total would be exactly 32768 and within the bound.
                 write(d + kRightRoc, repeated(repeated("44 ", 128) + "\n", 257));
             });
         },
         Code::Tms4TooManyValues, "32768"},
        {"TMS-4 matrix of uneven lines",
         [] { return tms4_export("roc_uneven", [](const QString& d) { write(d + kRightRoc, "44 44 44\n44 44\n"); }); },
         Code::Tms4Irregular, "3"},
        {"TMS-4 XREF without an eye",
         [] {
             return tms4_export("xref_empty", [](const QString& d) {
                 // The header is complete but no row follows, so the file parses as an XREF and
                 // fails for want of an eye, not for its layout.
                 write(d + "/XREF.dat", reader_fixtures::xref_text(reader_fixtures::xref_header_fields(), {}));
             });
         },
         Code::XrefNoEye, ""},

        // TMS binary
        {"TMS binary past 4 MiB",
         [] {
             const QString path = fresh_dir("tms_bytes") + "/exam.tms";
             // A valid exam is written before it is grown, so that its size is what is wrong and
             // not its first bytes.
             write(path, reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
             grow(path, 4 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "4194304"},
        {"TMS binary without its magic",
         [] {
             const QString path = fresh_dir("tms_magic") + "/exam.tms";
             // The first four bytes are what the reason must quote back. The zeros make the file
             // 4100 bytes long, so it is not refused for being nearly empty.
             write(path, "EXAX" + QByteArray(4096, '\0'));
             return path;
         },
         Code::TmsBadMagic, "EXAX"},

        // Medmont text grids
        {"Medmont grid past 8 MiB",
         [] {
             const QString path = medmont("medmont_bytes", "1.5\n");
             // Grows a one-number grid to 8388609 bytes, one past the bound: the refusal has to
             // come from the size, as the content written holds a single value.
             grow(path, 8 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "8388608"},
        {"Medmont grid past 50000 values", [] { return medmont("medmont_values", repeated("1.5 ", 50001)); },
         Code::MedmontTooManyValues, "50000"},
        {"Medmont grid without a number", [] { return medmont("medmont_empty", "no numbers here\n"); },
         Code::MedmontNoDstData, ""},

        // Medmont MXF
        {"MXF past 32 MiB",
         [] {
             const QString path = mxf("mxf_bytes", [](auto&) {});
             // The XML written is the unedited default, so the added length is the reason to
             // refuse.
             grow(path, 32 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "33554432"},
        {"MXF grid declared past 512 columns",
         [] { return mxf("mxf_cols", [](auto& s) { s.grids[0].cols = "513"; }); }, Code::MxfDimension, "512"},
        {"MXF grid past 65536 values",
         [] {
             return mxf("mxf_cells", [](auto& s) {
                 // 256 columns by 257 rows make 65792 values, past 65536, while both sides stay
                 // under the limit of 512. The data below has the same shape as declared, so no
                 // mismatch can be reported first.
                 s.grids[0].cols = "256";
                 s.grids[0].rows = "257";
                 s.grids[0].data = mxf_grid_rows(257, 256);
             });
         },
         Code::MxfGridTooLarge, "65536"},
        {"MXF nested past 64 levels",
         [] { return mxf("mxf_depth", [](auto& s) { s.attributes = repeated("<a>", 70) + repeated("</a>", 70); }); },
         Code::XmlTooDeep, "64"},
        {"MXF past 200000 elements",
         [] { return mxf("mxf_elements", [](auto& s) { s.attributes = repeated("<a/>", 200001); }); },
         Code::XmlTooManyElements, "200000"},
        {"MXF text past 4 MiB",
         [] { return mxf("mxf_run", [](auto& s) { s.grids[0].data = QString(4 * MiB + 1, QLatin1Char('7')); }); },
         Code::XmlRunTooLong, "4194304"},
        {"MXF of malformed XML",
         [] {
             const QString path = fresh_dir("mxf_xml") + "/exam.mxf";
             // Two elements are opened and neither is closed, so the parser meets the end of the
             // file inside them.
             write(path, "<MedmontStudioExport><E300PatientTest>");
             return path;
         },
         Code::XmlMalformed, ""},

        // Pentacam
        {"Pentacam curvature file past 32 MiB",
         [] {
             const QString path = pentacam("pentacam_bytes", [](auto&) {});
             // The grown file is the curvature one, whose path is also the one imported.
             grow(path, 32 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "33554432"},
        {"Pentacam line past 64 KiB",
         [] { return pentacam("pentacam_line", [](auto&) {}, "[Curvature Matrix Sagittal FRONT]\n" + repeated("7", 65537)); },
         Code::LineTooLong, "65536"},
        {"Pentacam past 65536 entries",
         [] { return pentacam("pentacam_entries", [](auto&) {}, "[S]\n" + repeated("k = 1\n", 65537)); },
         Code::PentacamTooManyEntries, "65536"},
        {"Pentacam matrix declared past 300",
         [] { return pentacam("pentacam_side", [](auto& e) { e.matrixsize_y = "301"; }); },
         Code::PentacamSizeOutOfRange, "300"},
        {"Pentacam matrix line past 300 values",
         [] {
             // The section name and the Matrix_0 key are those of a real row, so the 301 values
             // are read as matrix values and meet the row bound.
             return pentacam("pentacam_row", [](auto&) {},
                             "[Curvature Matrix Sagittal FRONT]\nMatrix_0 = " + repeated("7.8 ", 301) + "\n");
         },
         Code::PentacamRowTooLong, "300"},
        {"Pentacam matrix value not a number",
         [] {
             // The first value is valid and the second is not, so the reason has to name the very
             // text that failed, x7.
             return pentacam("pentacam_value", [](auto&) {}, "[Curvature Matrix Sagittal FRONT]\nMatrix_0 = 7.8 x7\n");
         },
         Code::PentacamValueNotNumber, "x7"},

        // Phoenix
        {"Phoenix past 32 MiB",
         [] {
             const QString path = phoenix("phoenix_bytes", 16, 8);
             // The table itself is small, 16 meridians by 8 rings, so neither of those bounds can
             // answer before the size does.
             grow(path, 32 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "33554432"},
        {"Phoenix line past 64 KiB", [] { return phoenix("phoenix_line", 16, 8, repeated("7", 65537)); },
         Code::LineTooLong, "65536"},
        {"Phoenix past 100000 lines", [] { return phoenix("phoenix_lines", 16, 8, repeated("\n", 100000)); },
         Code::TooManyLines, "100000"},
        {"Phoenix past 1024 meridians", [] { return phoenix("phoenix_meridians", 1025, 2); },
         Code::PhoenixTooManyMeridians, "1024"},
        {"Phoenix past 128 rings", [] { return phoenix("phoenix_rings", 4, 129); }, Code::PhoenixTooManyRings, "128"},
        {"Phoenix past 32768 values", [] { return phoenix("phoenix_cells", 257, 128); }, Code::PhoenixTableTooLarge,
         "32768"},
        {"Phoenix without a radius",
         [] {
             const QString path = fresh_dir("phoenix_radius") + "/exam_Phoenix_OD.csv";
             // The radii line is present but holds words instead of numbers, and a section with
             // numbers follows. The reader must report the missing radius and not take its radii
             // from the later lines.
             write(path, "CSO Export;1\nRadii [mm]\nnone;here\nGaussian [mm]\n7,8;7,9\n");
             return path;
         },
         Code::PhoenixNoRadius, ""},

        // Keratron
        {"Keratron past 128 rings",
         [] {
             return keratron("keratron_rings", [](auto& e) {
                 // The ring count and the three file headers are raised together. If they
                 // disagreed, the reader could refuse the exam for the mismatch before it came to
                 // the bound of 128.
                 e.rings = 129;
                 e.xlb_header = e.zlb_header = e.tlb_header = 129;
             });
         },
         Code::KeratronRingCount, "128"},
        {"Keratron ring file shorter than its rings",
         [] {
             const QString dir = keratron("keratron_short", [](auto&) {});
             // The exam is written whole and then its TLB file alone is replaced by a shorter one,
             // so the reason must name TLB and not one of the other ring files.
             write(dir + "/EXAM.TLB", fixtures_mk::keratron_ring_file(8, 3, [](int, int) { return 43.0f; }));
             return dir;
         },
         Code::KeratronRingFileShort, "TLB"},

        // Myah / Menicon
        {"MYAH past 32 MiB",
         [] {
             const QString path = myah("myah_bytes", [](auto&) {});
             // The grown file was a valid exam before, so its length is the one thing against it.
             grow(path, 32 * MiB + 1);
             return path;
         },
         Code::FileTooLarge, "33554432"},
        {"MYAH text past 4 MiB",
         [] { return myah("myah_run", [](auto& s) { s.exams[0].elevation = QString(4 * MiB + 1, QLatin1Char('1')); }); },
         Code::XmlRunTooLong, "4194304"},
        {"MYAH grid declared past 1024 rows",
         [] { return myah("myah_side", [](auto& s) { s.exams[0].rows = QString("1025"); }); }, Code::MyahDimension,
         "1024"},
        {"MYAH grid past 32768 cells",
         [] {
             return myah("myah_cells", [](auto& s) {
                 // 257 rows by 128 columns make 32896 cells, past 32768, though neither side comes
                 // near the limit of 1024.
                 s.exams[0].rows = QString("257");
                 s.exams[0].cols = QString("128");
             });
         },
         Code::MyahGridTooLarge, "32768"},
        {"MYAH grid line past 1024 values",
         [] { return myah("myah_row", [](auto& s) { s.exams[0].elevation = QStringLiteral("0.1\t").repeated(1025); }); },
         Code::MyahRowTooLong, "1024"},
        {"MYAH nested past 64 levels",
         [] { return myah("myah_depth", [](auto& s) { s.extra = QString("<a>").repeated(70) + QString("</a>").repeated(70); }); },
         Code::XmlTooDeep, "64"},
        {"MYAH past 200000 elements",
         [] { return myah("myah_elements", [](auto& s) { s.extra = QString("<a/>").repeated(200001); }); },
         Code::XmlTooManyElements, "200000"},
        {"Menicon exam without its data",
         [] {
             return myah("menicon_data", [](auto& s) {
                 // The root and exam tags are switched to the Menicon names, so the case takes the
                 // Menicon form of the file through the same reader before it finds the data
                 // missing.
                 s.root = "MeniconExportation";
                 s.exam_tag = "MeniconPatient";
                 s.exams[0].has_data = false;
             });
         },
         Code::MyahNoData, ""},
    };
    return all;
}

class ReaderRefusals : public ::testing::Test {
protected:
    void SetUp() override { database::init_db(); }
    // The language is shared by the whole process. Resetting it here and not at the end of the
    // test also covers a test that stops early.
    void TearDown() override { core::translation_manager().set_current_language("fr"); }
};

}  // namespace

// Each case is imported twice from the same path: once through the importer, which hands back the
// structured reason, and once through the controller, whose signal carries the text for the
// failure box. The two are then compared, so the box cannot drift from the reader's reason.
TEST_F(ReaderRefusals, EachReaderPastEachBoundAndMalformedShowsItsReasonInTheFailureBox)
{
    const char* const languages[] = {"fr", "en", "zh"};
    // Runs parallel to the languages above; the same index picks both.
    const char* const leads[] = {"Échec de l'import pour ", "Import failed for ", "导入失败："};
    int i = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // The languages take turns: cases 0, 1 and 2 run in French, English and Chinese, and case
        // 3 is French again. The index advances here, before any continue, so a failed case does
        // not shift the ones after it.
        const int l = i++ % 3;
        const QString lang = QLatin1String(languages[l]);
        core::translation_manager().set_current_language(lang);
        const QString path = c.make();
        // An ASSERT inside grow returns from that helper alone. Without this check the test would
        // go on with a file that never got its size.
        if (testing::Test::HasFatalFailure()) return;

        // The output is captured to be thrown away. The capture has to end before the checks
        // below, since a continue with it still open would make the next case start a second one,
        // which GoogleTest treats as a fatal error.
        testing::internal::CaptureStdout();
        std::optional<reader_refusal::Reason> why;
        EXPECT_FALSE(simple_topography_importer::import_topography_simple(path, "OD", "Refused", &why));
        TopographyController controller;
        // Connected before the import, because a signal sent earlier would not be recorded.
        QSignalSpy box(&controller, &TopographyController::error_occurred);
        EXPECT_FALSE(controller.import_topography(path, "OD", "Refused"));
        testing::internal::GetCapturedStdout();

        // The reader's own reason, with the bound it names.
        if (!why) {
            ADD_FAILURE() << "imported, or refused without a reason";
            // The rest of this case needs a reason, but the other cases do not depend on it, so
            // the failure is noted and the loop goes on.
            continue;
        }
        // root() goes down through any wrapping reasons to the first cause, so the table need not
        // know which readers wrap theirs.
        EXPECT_EQ(why->root().code, c.code) << why->text().toStdString();
        const QString reason = why->text(lang);
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.value))) << reason.toStdString();
        // ... is what the failure box says, after its lead, in the chosen language.
        if (box.count() != 1) {
            ADD_FAILURE() << "the window was told " << box.count() << " failures";
            continue;
        }
        // The first index is the signal's emission and the second its argument: the message
        // itself.
        const QString text = box[0][0].toString();
        // Compared whole, not searched: lead, path, a blank line and the reason, with nothing
        // before, between or after them.
        EXPECT_EQ(text, QString::fromUtf8(leads[l]) + path + "\n\n" + reason);
        // Nothing of the French reason is left in another language.
        const QString french = QString::fromUtf8(reader_refusal::texts(why->root().code).fr).section('%', 0, 0).trimmed();
        // The fragment sought is the French template up to its first placeholder, such as "Fichier
        // trop volumineux (" for a file that is too large. Fragments of three characters or fewer
        // are skipped, as they could turn up by chance in another language or in the path.
        if (lang != QLatin1String("fr") && french.size() > 3) {
            EXPECT_FALSE(text.contains(french)) << text.toStdString();
        }
    }
}
