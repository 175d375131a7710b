// The lens parameters report: the written file (one A4 page, its text in
// the interface language), the lens type rule of both entry points, and the
// boxes and dialogs around writing.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "test_support.h"
#include "ui/actions/pdf_action.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

using test_support::write_language;

// Output of a poppler tool, or a null text when the tool is not installed.
QString run_poppler(const QString& tool, const QStringList& args)
{
    // The tools are optional: callers test the result with isNull() and drop their checks on the
    // text when one is missing.
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty()) return QString();
    QProcess p;
    p.start(exe, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The report's text as a reader extracts or copies it, compared as it is.
QString pdf_text(const QString& path) { return run_poppler("pdftotext", {"-layout", path, "-"}); }

// Builds a record with the upper-case keys used by the main window. It has no "type", so the lens
// name in the report must be worked out from T.
QVariantMap eye(const char* p, const char* m, const char* s, const char* t, const char* diameter, const char* zo)
{
    return {{"P", p}, {"M", m}, {"S", s}, {"T", t}, {"Diameter", diameter}, {"Zo", zo}};
}

// Gives a path only and makes no folders, which the tests of failed writing rely on.
QString out_path(const QString& name) { return QDir(test_support::test_workdir()).filePath(name); }

// Puts a recorder in place of the program that would show the PDF and restores the previous opener
// when it goes out of scope. The installed function holds a pointer to this object, so the object
// must stay where it was built for as long as it is installed.
class ViewerRecorder {
public:
    ViewerRecorder()
    {
        previous_ = pdf_action::set_viewer_opener([this](const QString& path) {
            opened.push_back(path);
            return result;
        });
    }
    ~ViewerRecorder() { pdf_action::set_viewer_opener(previous_); }
    std::vector<QString> opened;
    // What the opener reports back; a test sets it to false to act as a viewer that fails to
    // start.
    bool result = true;

private:
    pdf_action::ViewerOpener previous_;
};

TEST(PdfReport, WritesOneA4PageWithBothEyes)
{
    write_language("en");
    const QString path = out_path("both.pdf");
    // The right eye has a T of 0.75 and must be titled "VYR Night T"; the left eye has none and
    // must be plain "VYR Night".
    pdf_action::write_lens_report(path, "Jean Dupont", eye("42.25", "1.50", "43.00", "0.75", "10.60", "5mm"),
                                  eye("41.00", "1.25", "-0.25", "", "10.80", "6mm"), "2026-03-01 10:15:00");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");

    const QString info = run_poppler("pdfinfo", {path});
    // Without pdfinfo only the page count and size go unchecked, and the test continues.
    if (!info.isNull()) {
        EXPECT_TRUE(info.contains(QRegExp("Pages:\\s+1\\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains("(A4)")) << info.toStdString();
    }
    const QString text = pdf_text(path);
    // The skip leaves the test here, so everything below depends on pdftotext.
    if (text.isNull()) GTEST_SKIP() << "pdftotext not installed";
    for (const char* expected :
         {"Lens Parameters", "Patient:", "Jean Dupont", "Date:", "2026-03-01 10:15:00", "OD - VYR Night T XOV",
          "OS - VYR Night XOB", "Parameter", "Value", "42.25", "10.80", "6mm",
          "Report generated automatically by Cadrelle Zozorivov", "© Cadrelle Laboratory"}) {
        EXPECT_TRUE(text.contains(u8(expected))) << expected << "\n" << text.toStdString();
    }
    // The right eye's table stands left of the left eye's.
    const QString titles_line = text.section('\n', text.left(text.indexOf("OD - ")).count('\n'),
                                             text.left(text.indexOf("OD - ")).count('\n'));
    // The line was found by counting the line breaks before "OD - ": with four of them, section 4
    // is the line wanted. If the left eye's title were on another line, indexOf would give -1 and
    // the comparison would fail as well.
    EXPECT_LT(titles_line.indexOf("OD - "), titles_line.indexOf("OS - ")) << titles_line.toStdString();
}

TEST(PdfReport, LensTypeRule)
{
    struct Case {
        QVariantMap record;
        const char* type;
    };
    // A missing type counts as "VYR Night", and " T" is added when T is a number other than zero
    // and the type does not end in it already. A decimal comma is accepted, so "0,75" adds the
    // suffix, while "abc" counts as no torus and leaves "Custom" alone.
    const Case cases[] = {
        // Main window records carry no type.
        {{{"T", "0.00"}}, "VYR Night"},
        {{{"T", "0,75"}}, "VYR Night T"},
        {{{"T", ""}}, "VYR Night"},
        {{}, "VYR Night"},
        // History records keep theirs and add " T" once.
        {{{"type", "VYR Night T"}, {"T", "8.70"}}, "VYR Night T"},
        {{{"type", "VYR Night"}, {"T", "0.50"}}, "VYR Night T"},
        {{{"type", "VYR Night"}, {"T", "0"}}, "VYR Night"},
        {{{"type", "Custom"}, {"T", "abc"}}, "Custom"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf_action::report_lens_type(c.record), u8(c.type));
}

TEST(PdfReport, ZeroTorusHasNoRowAndNoSuffix)
{
    write_language("fr");
    const QString path = out_path("zero_t.pdf");
    // The empty map for the left eye must give no table at all. The patient's name is empty too.
    pdf_action::write_lens_report(path, "", eye("42.25", "1.50", "43.00", "0.00", "10.60", "5mm"), {});
    const QString text = pdf_text(path);
    if (text.isNull()) GTEST_SKIP() << "pdftotext not installed";
    EXPECT_TRUE(text.contains("OD - VYR Night XOV")) << text.toStdString();
    EXPECT_FALSE(text.contains("VYR Night T"));
    // Looks for a row labelled T with the zero value, since the title check alone would not notice
    // one.
    EXPECT_FALSE(text.contains(QRegExp("\\bT\\s+0\\.00")));
    EXPECT_FALSE(text.contains("OS - "));
    // French shows the source texts, so the wording for a missing value appears in English.
    EXPECT_TRUE(text.contains("Not specified"));
}

TEST(PdfReport, RecordsFromHistoryMaps)
{
    // Stored maps may hold both spellings of a key. The lower-case one goes first and an empty
    // value falls through: p is "" so P gives "42.00", while sphere is filled, so "-1.00" wins
    // over the "9" in S.
    const QVariantMap record = pdf_action::record_from_history(
        {{"p", ""}, {"P", "42.00"}, {"m", "1.00"}, {"sphere", "-1.00"}, {"S", "9"}, {"t", ""}, {"zo", "6mm"}});
    EXPECT_EQ(record.value("P").toString(), "42.00");
    EXPECT_EQ(record.value("M").toString(), "1.00");
    EXPECT_EQ(record.value("S").toString(), "-1.00");
    EXPECT_EQ(record.value("T").toString(), "");
    EXPECT_EQ(record.value("Zo").toString(), "6mm");
    // No type was stored, so the default is filled in.
    EXPECT_EQ(record.value("type").toString(), "VYR Night");
    // An empty map stays empty and does not gain the default type, so an absent eye can still be
    // recognised.
    EXPECT_TRUE(pdf_action::record_from_history({}).isEmpty());
}

TEST(PdfReport, ChineseReportUsesTheChineseTableAndACjkFont)
{
    write_language("zh");
    const QString path = out_path("zh.pdf");
    pdf_action::write_lens_report(path, u8("张伟"), eye("42.25", "1.50", "43.00", "", "10.60", "5mm"), {}, "2026-03-01");
    // Asked only after the report is written, so the test itself has prepared no fonts for
    // write_lens_report.
    ASSERT_TRUE(pdf_action::register_chinese_fonts());
    const QString text = pdf_text(path);
    if (text.isNull()) GTEST_SKIP() << "pdftotext not installed";
    // The ideographs themselves: 片 is U+7247 and 日 U+65E5, never the
    // radicals U+2F5A and U+2F47 that share their glyphs in some faces.
    for (const char* expected : {"镜片参数", "患者：", "张伟", "日期：", "参数", "数值", "直径", "光学区", "42.25",
                                 "报告由 Cadrelle Zozorivov 自动生成"})
        EXPECT_TRUE(text.contains(u8(expected))) << expected << "\n" << text.toStdString();
    // An English label left in the text would mean an entry was not translated.
    EXPECT_FALSE(text.contains("Diameter"));
    // Covers the whole range of radical characters, so a wrong mapping is caught for any ideograph
    // on the page and not just for the two named above.
    for (const QChar c : text) EXPECT_FALSE(c.unicode() >= 0x2E80 && c.unicode() <= 0x2FDF) << std::hex << c.unicode();
}

TEST(PdfReport, UnwritablePathLeavesNoFile)
{
    write_language("en");
    const QString path = out_path("missing/folder/report.pdf");
    // The folders do not exist and must not be created: the writer reports the failure by
    // throwing, and its callers turn that into a message box.
    EXPECT_THROW(pdf_action::write_lens_report(path, "A", eye("1", "1", "1", "", "1", "5mm"), {}), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PdfFromHistory, AsksSavesOpensAndReports)
{
    write_language("en");
    // The recorders have to be in place before the call, since they answer the dialogs that would
    // otherwise wait for a user.
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    ViewerRecorder viewer;
    viewer.result = false;  // a viewer that cannot start does not hide the success box
    const QString path = out_path("history.pdf");
    // The answer is queued ahead because the save dialog is asked for in the middle of the call.
    files.answer_next({path});

    pdf_action::generate_pdf_from_history("Marie Claire Durand",
                                          {{"type", "VYR Night T"}, {"p", "42.00"}, {"m", "1.00"}, {"sphere", "-1.00"},
                                           {"t", "8.70"}, {"diameter", "10.80"}, {"zo", "6mm"}},
                                          {}, "2026-02-03 09:00:00");

    ASSERT_EQ(files.requests().size(), 1u);
    const auto& request = files.requests().front();
    EXPECT_EQ(request.kind, dialog_seam::FileDialogKind::SaveFile);
    EXPECT_EQ(request.caption, "Save PDF Report");
    EXPECT_EQ(request.filter, "PDF Files (*.pdf)");
    // Blanks in the name become underscores in the proposed file name. Only its beginning and end
    // are checked, as the part between them is not fixed here.
    EXPECT_TRUE(request.directory.startsWith("Cadrelle_Marie_Claire_Durand_")) << request.directory.toStdString();
    EXPECT_TRUE(request.directory.endsWith(".pdf"));
    ASSERT_EQ(viewer.opened.size(), 1u);
    // The viewer receives the path chosen in the dialog, not the proposed one.
    EXPECT_EQ(viewer.opened.front(), path);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().title, "PDF Export");
    // The box shows just the file name, without its folder.
    EXPECT_EQ(messages.last().text, u8("✅ PDF exported successfully!\n\nFile: history.pdf"));

    const QString text = pdf_text(path);
    // A plain return and not a skip: the checks on the dialogs have already run and count even
    // without pdftotext.
    if (text.isNull()) return;
    EXPECT_TRUE(text.contains("OD - VYR Night T XOV")) << text.toStdString();
    // The stored type already ends in " T" and t is 8.70, so a second suffix would appear if the
    // type were not examined first.
    EXPECT_FALSE(text.contains("VYR Night T T"));
    EXPECT_TRUE(text.contains("2026-02-03 09:00:00"));
}

TEST(PdfFromHistory, NoDataCancelAndWriteError)
{
    write_language("en");
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    ViewerRecorder viewer;

    // An eye with M but no P does not qualify.
    pdf_action::generate_pdf_from_history("A", {{"m", "1.00"}, {"sphere", "1.00"}}, {});
    // The data is examined before the user is asked for a file name, so no dialog may have opened.
    EXPECT_TRUE(files.requests().empty());
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_EQ(messages.last().title, "No Data");
    EXPECT_EQ(messages.last().text, "No lens parameters to export to PDF.");

    const QVariantMap od{{"p", "42.00"}, {"m", "1.00"}, {"sphere", "-1.00"}};
    files.answer_next({});  // cancelled
    pdf_action::generate_pdf_from_history("A", od, {});
    // Still the one box from the first call: cancelling is silent.
    EXPECT_EQ(messages.messages().size(), 1u);
    EXPECT_TRUE(viewer.opened.empty());

    // The folder is absent, so the failure happens while writing, after the dialog has been
    // answered.
    files.answer_next({out_path("nowhere/x.pdf")});
    pdf_action::generate_pdf_from_history("A", od, {});
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(messages.last().title, "PDF Export Error");
    EXPECT_TRUE(messages.last().text.startsWith("Error exporting PDF:\n")) << messages.last().text.toStdString();
    // A report that could not be written must not be handed to the viewer.
    EXPECT_TRUE(viewer.opened.empty());
}

// The history card hands over the stored lenses as they are: NULL values
// read as empty, a type-less lens is "VYR Night", an eye without P gets no table.
TEST(PdfFromHistory, StoredLensesReachTheReport)
{
    // The diameter and type are left unset, to stand for NULL columns.
    record_store::LensValues od;
    od.p = QString("42.00");
    od.m = QString("1.00");
    od.s = QString("-1.00");
    od.t = QString("0.50");
    od.zo = QString("6mm");
    const QVariantMap record = pdf_action::record_from_lens(od);
    EXPECT_EQ(record.value("type").toString(), "VYR Night");
    EXPECT_EQ(record.value("Diameter").toString(), "");
    EXPECT_EQ(pdf_action::report_lens_type(record), "VYR Night T");

    write_language("en");
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    ViewerRecorder viewer;
    const QString path = out_path("stored.pdf");
    files.answer_next({path});
    // A copy of the right eye that loses only its P, so a missing left table can have no other
    // cause.
    record_store::LensValues os = od;
    os.p = std::nullopt;
    // The stored lenses are passed directly here, without first being turned into maps by the
    // test.
    pdf_action::generate_pdf_from_history("Li Wei", od, os, "2026-02-03 09:00:00");
    ASSERT_EQ(viewer.opened.size(), 1u);
    EXPECT_EQ(messages.last().title, "PDF Export");
    const QString text = pdf_text(path);
    if (text.isNull()) return;
    EXPECT_TRUE(text.contains("OD - VYR Night T XOV")) << text.toStdString();
    EXPECT_FALSE(text.contains("OS - "));
}

// The save dialog's title and file type read in the interface language
// (French shows the source texts).
TEST(PdfFromHistory, TheSaveDialogSpeaksTheInterfaceLanguage)
{
    // Each row holds the language, the dialog title and the file filter. French and English give
    // the same texts, so the Chinese row is the one that proves the translation is used.
    const char* const cases[][3] = {
        {"fr", "Save PDF Report", "PDF Files (*.pdf)"},
        {"en", "Save PDF Report", "PDF Files (*.pdf)"},
        {"zh", "保存 PDF 报告", "PDF 文件 (*.pdf)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        write_language(c[0]);
        // New recorders for each language keep the counts below at one request per round.
        test_support::MessageRecorder messages;
        test_support::FileDialogAnswerer files;
        ViewerRecorder viewer;
        files.answer_next({});  // cancelled: nothing written, nothing said
        pdf_action::generate_pdf_from_history("Marie", {{"type", "VYR Night"}, {"p", "42.00"}, {"sphere", "-1.00"}}, {},
                                              "2026-02-03 09:00:00");
        ASSERT_EQ(files.requests().size(), 1u);
        EXPECT_EQ(files.requests().front().caption, QString::fromUtf8(c[1]));
        EXPECT_EQ(files.requests().front().filter, QString::fromUtf8(c[2]));
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_TRUE(viewer.opened.empty());
    }
    // The language setting outlasts the test, so the last one used, Chinese, must not stay behind.
    write_language("en");
}

TEST(PdfFromMainWindow, ChecksResultsAndKeepsBlanksInTheFileName)
{
    write_language("en");
    core::translation_manager().set_current_language("en");
    // The window is built after both language settings, so its texts are English from the start.
    auto window = std::make_unique<VYRNCalculator>();
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    ViewerRecorder viewer;

    // Eyes left out of the calculation hold no lens: nothing to report.
    window->session().os.result.reset();
    window->session().od.result.reset();
    pdf_action::execute_pdf_action(*window);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().text, "No lens parameters to export to PDF.");
    EXPECT_TRUE(files.requests().empty());

    // A record without P gets no table, yet the report is written.
    window->session().od.result = calculation_engine::LensResult::from_map({{"S", "43.00"}, {"M", "1.00"}});
    window->session().os.result.reset();
    // The outer blanks must be trimmed and the inner one kept: the file name starts with
    // "Cadrelle_Jean Paul_", where the history export would write underscores.
    window->ui().name_input->setText("  Jean Paul  ");
    const QString path = out_path("main.pdf");
    files.answer_next({path});
    pdf_action::execute_pdf_action(*window);
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_TRUE(files.requests().front().directory.startsWith("Cadrelle_Jean Paul_"));
    EXPECT_TRUE(QFileInfo::exists(path));
    // The recorder still holds the warning from the first call, so only the latest box is
    // examined.
    EXPECT_EQ(messages.last().title, "PDF Export");
    const QString text = pdf_text(path);
    if (text.isNull()) return;
    EXPECT_TRUE(text.contains("Jean Paul"));
    EXPECT_FALSE(text.contains("OD - "));
}

}  // namespace
