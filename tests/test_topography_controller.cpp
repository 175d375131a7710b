/*
 * Exercises topography import from the controller's own methods up to a user's right-click in the
 * main window, with device exports built by fixtures. An import goes to the eye named in the exam,
 * signals the window with picture, keratometry and patient name, and leaves the pivot file to a
 * queue, so tests wait for queued writes before they read it. Menus block while open and are
 * therefore driven by timers queued beforehand, while file dialogs are answered in advance and
 * message boxes recorded. The database, the pivot folder and the interface language are shared
 * state, so several tests set the language first or put it back.
 */
#include "ui/main_window/calculator.h"
#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "reader_fixtures_myah.h"
#include "reader_fixtures_pp.h"
#include "core/translation_manager.h"
#include "ui/topography/topography_controller.h"
#include "core/translation_manager.h"
#include "test_support.h"
#include "ui/actions/save_action.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/temporary_files.h"
#include "utils/translations.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using json_file::Json;

namespace {

// The exam says Left whatever eye a test asks for, which is how the tests tell the file's eye from
// the requested one. The directory must outlive the import, since only a path into it is returned.
QString left_pentacam(const QTemporaryDir& dir)
{
    pp_fixtures::PentacamExam exam;
    exam.eye = "Left";
    pp_fixtures::write_pentacam_exam(dir.path(), exam);
    return dir.filePath("EXAM.CUR");
}

// Texts of the menu entries (submenus expanded, separators as "|").
QStringList menu_texts(QMenu* menu)
{
    // Entries of a submenu follow their parent with two leading spaces, so a flat list still shows
    // which level each text belongs to.
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out << "|";
        } else {
            out << a->text();
            if (a->menu())
                for (QAction* sub : a->menu()->actions()) out << "  " + sub->text();
        }
    }
    return out;
}

QStringList open_menu(TopographyController& c, const QString& eye, QLabel* label)
{
    QStringList texts;
    // Opening the menu blocks until it closes, so the timer is queued first and fires inside the
    // menu's own event loop. It reads the texts and closes the menu, which lets the call below
    // return. Without a popup the list stays empty.
    QTimer::singleShot(0, [&] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            texts = menu_texts(m);
            m->close();
        }
    });
    c._show_context_menu(QPoint(2, 2), eye, label);
    return texts;
}

// Right-clicks the preview like a user and picks an entry of the import submenu;
// false when the entry is not offered.
bool right_click_import(QLabel* preview, const QString& entry)
{
    bool found = false;
    // As in open_menu, this must be queued before the event is sent, because sending it blocks
    // while the menu is open.
    QTimer::singleShot(0, [&] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!m) return;
        QAction* hit = nullptr;
        for (QAction* a : m->actions())
            if (a->menu())
                for (QAction* sub : a->menu()->actions())
                    if (sub->text() == entry) hit = sub;
        // The menu closes before the entry is triggered, so no popup is open while the import and
        // its file dialog run. The action is used in this same callback, before control returns to
        // the code that opened the menu.
        m->close();
        if (hit) {
            found = true;
            hit->trigger();
        }
    });
    // The event goes to the label itself, so the test also covers the link from the label's
    // context menu request to the controller, which open_menu bypasses.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2));
    QApplication::sendEvent(preview, &event);
    return found;
}

class ControllerTest : public ::testing::Test {
protected:
    // Imports register the patient as a wearer, so the tables must exist before each test.
    void SetUp() override { database::init_db(); }
};

}  // namespace

TEST_F(ControllerTest, ImportUpdatesTheFileEyeOnlyAndSignals)
{
    TopographyController c;
    QSignalSpy imported(&c, &TopographyController::topography_imported);
    QTemporaryDir dir;
    // The right eye is asked for but the exam says Left: the signal, the device type and the pivot
    // all go to OS, and OD stays empty.
    ASSERT_TRUE(c.import_topography(left_pentacam(dir), "OD", "Ann Lee"));
    ASSERT_EQ(imported.count(), 1);
    EXPECT_EQ(imported[0][0].toString(), "OS");
    EXPECT_FALSE(imported[0][1].toString().isEmpty());
    // The record travels inside a QVariant; an unset flat reading here would mean that the window
    // has nothing to fill.
    EXPECT_TRUE(qvariant_cast<models::KeratometryRecord>(imported[0][2]).k_flat.has_value());
    EXPECT_EQ(imported[0][3].toString(), "Ann Lee");
    EXPECT_EQ(c.get_topograph_types()["OS"], "Pentacam");
    json_file::wait_for_queued_writes();  // the pivot is written after the fields are filled
    EXPECT_TRUE(QFileInfo(c.get_pivot_paths()["OS"]).isFile());
    ASSERT_TRUE(c.pivot_data.contains("OS"));
    // The pivot kept for the details is the file's, read when first asked for.
    EXPECT_EQ(c.pivot_data.value("OS").json(), json_file::read_json(c.get_pivot_paths()["OS"]).value_or(nullptr));
    EXPECT_TRUE(c.get_pivot_paths()["OD"].isEmpty());
    EXPECT_FALSE(c.pivot_data.contains("OD"));

    // A second import of that eye replaces its state.
    const QString first = c.get_pivot_paths()["OS"];
    QTemporaryDir tms;
    reader_fixtures::write_bytes(tms.filePath("x.tms"), reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    // OS is requested, yet this exam belongs to OD. The new type lands on OD and the pivot path of
    // OS remains the one from the first import.
    ASSERT_TRUE(c.import_topography(tms.filePath("x.tms"), "OS", "Ann Lee"));
    EXPECT_EQ(imported.last()[0].toString(), "OD");  // the exam's own eye
    EXPECT_EQ(c.get_topograph_types()["OD"], "TMS_Binary");
    EXPECT_EQ(c.get_pivot_paths()["OS"], first);
}

// The pivot file is written after the fields are filled: when that write
// fails the practitioner is told, and the eye keeps no pivot path that a
// later save would store.
TEST_F(ControllerTest, APivotThatCannotBeWrittenAfterwardsIsTold)
{
    // The real pivot folder is moved aside and a link to a kernel directory takes its name. The
    // path still looks like a folder, but no process can create files in it, whatever its rights,
    // so the write fails reliably on Linux.
    const QString pivots = QDir::current().absoluteFilePath("data/pivots");
    const QString kept = pivots + ".kept";
    QDir(kept).removeRecursively();
    QDir().rename(pivots, kept);
    // Makes sure that the parent folder exists, since the link cannot be created without it.
    QDir().mkpath(QFileInfo(pivots).absolutePath());
    ASSERT_TRUE(QFile::link("/proc/self/fdinfo", pivots));  // no file can be made there
    TopographyController c;
    QSignalSpy imported(&c, &TopographyController::topography_imported);
    QSignalSpy errors(&c, &TopographyController::error_occurred);
    QTemporaryDir tms;
    reader_fixtures::write_bytes(tms.filePath("x.tms"), reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    // The import succeeds although the pivot cannot be stored: the write is queued and its outcome
    // is known only later.
    EXPECT_TRUE(c.import_topography(tms.filePath("x.tms"), "OD", "Ann Lee"));
    EXPECT_EQ(imported.count(), 1);  // the fields are filled all the same
    // The path is copied now because the controller drops it once the failure is reported, and the
    // message is then checked against it.
    const QString pivot = c.get_pivot_paths()["OD"];
    EXPECT_TRUE(pivot.startsWith(pivots + "/"));
    // Waiting is needed only while no error has arrived. If one is already recorded, wait would
    // look for another signal and use up the full ten seconds.
    if (errors.isEmpty()) errors.wait(10000);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][0].toString().contains(pivot)) << errors[0][0].toString().toStdString();
    EXPECT_TRUE(c.get_pivot_paths()["OD"].isEmpty());
    EXPECT_FALSE(c.pivot_data.contains("OD"));
    // Removing the link leaves its target alone. It has to go first, because the kept folder
    // cannot take back its name while the link holds it.
    QFile::remove(pivots);
    QDir().rename(kept, pivots);
}

TEST_F(ControllerTest, FailedImportSignalsAnErrorAndKeepsState)
{
    core::translation_manager().set_current_language("fr");
    TopographyController c;
    // Seeds an earlier import without any file behind it; the path only has to survive the failure
    // unchanged.
    c.set_import("OD", "/old/pivot.json", "Medmont");
    QSignalSpy errors(&c, &TopographyController::error_occurred);
    QTemporaryDir dir;
    reader_fixtures::write_bytes(dir.filePath("n.txt"), "x");
    EXPECT_FALSE(c.import_topography(dir.filePath("n.txt"), "OD"));
    ASSERT_EQ(errors.count(), 1);
    // The practitioner reads why.
    EXPECT_EQ(errors[0][0].toString(), "Échec de l'import pour " + dir.filePath("n.txt") +
                                           "\n\nAucun type de topographe détecté pour : " + dir.filePath("n.txt"));
    EXPECT_EQ(c.get_pivot_paths()["OD"], "/old/pivot.json");
}

TEST_F(ControllerTest, FailedImportTellsTheReadersReasonInTheInterfaceLanguage)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* lang;
        const char* text;  // the box text after the file's path
    };
    // Three ways to be unreadable: a file shorter than the four-letter mark it should start with,
    // a long file with the wrong mark, and XML that breaks off. The bytes found are quoted in an
    // escaped form, so four zero bytes appear as visible text in the message.
    const Case cases[] = {
        {"short.tms", QByteArray("TMS"), "fr",
         "\n\nFormat TMS invalide : magic attendu 'EXAM', trouvé 'b'TMS''"},
        {"zeros.tms", QByteArray(4096, '\0'), "en",
         "\n\nInvalid TMS format: expected 'EXAM', found 'b'\\x00\\x00\\x00\\x00''"},
        {"broken.mxf", QByteArray("<mxf>not an export"), "zh", "\n\nMXF XML 无效：XML 格式错误（第 1 行，第 18 列）：文档过早的结束。"},  // Qt's own text, from its translations
    };
    const char* const leads[][2] = {{"fr", "Échec de l'import pour "}, {"en", "Import failed for "}, {"zh", "导入失败："}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        core::translation_manager().set_current_language(test.lang);
        TopographyController c;
        QSignalSpy errors(&c, &TopographyController::error_occurred);
        QTemporaryDir dir;
        const QString path = dir.filePath(test.name);
        reader_fixtures::write_bytes(path, test.bytes);
        // The reader's console line is captured because it is checked as well: it must stay French
        // even when the box is English or Chinese.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.import_topography(path, "OD"));
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        ASSERT_EQ(errors.count(), 1);
        const QString message = errors[0][0].toString();
        QString lead;
        // The language codes are compared as QLatin1String because == on two char pointers would
        // compare addresses, not text.
        for (const auto& [lang, text] : leads)
            if (QLatin1String(lang) == QLatin1String(test.lang)) lead = QString::fromUtf8(text);
        // Only the start is compared, so the message may carry further text after the reason.
        EXPECT_TRUE(message.startsWith(lead + path + QString::fromUtf8(test.text))) << message.toStdString();
        // Still printed as ever, in the source language.
        EXPECT_TRUE(printed.contains(QString::fromUtf8("❌ Erreur TMS Binary: ")) ||
                    printed.contains(QString::fromUtf8("❌ Erreur Medmont MXF: XML MXF invalide")))
            << printed.toStdString();
    }
    // The language belongs to the whole process and would otherwise carry over into the tests that
    // follow.
    core::translation_manager().set_current_language("fr");
}

TEST_F(ControllerTest, AnImportLeavesOnlyTheShownPictureWhichGoesWithItsLabel)
{
    // Declared first, so that it is in place before the import creates a file and is destroyed
    // after everything that uses it.
    const reader_fixtures_myah::PrivateTempFolder tmp;
    const QDir temp(tmp.path());
    TopographyController c;
    QSignalSpy imported(&c, &TopographyController::topography_imported);
    QTemporaryDir dir;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(c.import_topography(left_pentacam(dir), "OS", "Ann Lee"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(imported.count(), 1);
    const QString picture = imported[0][1].toString();
    // Hidden files are listed too, so any intermediate file the import left behind would make the
    // comparison fail, not just a second picture.
    EXPECT_EQ(temp.entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(picture).fileName()});

    // Allocated by hand so that the test decides when the label dies: the picture exists until the
    // delete and is gone right after it.
    auto* label = new QLabel;
    temporary_files::remove_with(label, picture, "picture");
    EXPECT_TRUE(QFileInfo::exists(picture));
    delete label;
    EXPECT_FALSE(QFileInfo::exists(picture));
}

TEST_F(ControllerTest, ClearForgetsTheEyeAndDetailsThenWarn)
{
    TopographyController c;
    QTemporaryDir dir;
    ASSERT_TRUE(c.import_topography(left_pentacam(dir), "OS"));
    QSignalSpy cleared(&c, &TopographyController::topography_cleared);
    // Clearing signals once and forgets the path, the device type and the pivot data together, so
    // nothing is left for the details to show.
    c.clear_topography("OS");
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(c.get_pivot_paths()["OS"].isEmpty());
    EXPECT_TRUE(c.get_topograph_types()["OS"].isEmpty());
    EXPECT_FALSE(c.pivot_data.contains("OS"));

    test_support::MessageRecorder messages;
    core::translation_manager().set_current_language("en");
    // Called in both languages: the text is chosen when the message is shown, not when the
    // controller is built.
    c._show_topography_details("OS");
    core::translation_manager().set_current_language("fr");
    c._show_topography_details("OS");
    ASSERT_EQ(messages.messages().size(), 2u);
    // In the interface language; the source texts under the French setting.
    EXPECT_EQ(messages.messages()[0].title, "Details not available");
    EXPECT_EQ(messages.messages()[0].text, "No topography data available for OS.\nPlease import a topography first.");
    EXPECT_EQ(messages.last().title, "Détails non disponibles");
    EXPECT_EQ(messages.last().text,
              "Aucune donnée de topographie disponible pour OS.\nVeuillez d'abord importer une topographie.");
}

TEST_F(ControllerTest, MenuShowsDetailsOnlyWithPivotData)
{
    TopographyController c;
    QLabel label;
    const QStringList before = open_menu(c, "OD", &label);
    ASSERT_FALSE(before.isEmpty());
    // Index 0 is the import submenu itself, so its six entries sit at 1 to 6.
    EXPECT_EQ(before.mid(1, 6), (QStringList{"  🔬 TMS-4", "  🔬 Medmont", "  🔬 Pentacam", "  🔬 Phoenix/Sirius",
                                             "  🔬 Keratron", "  🔬 MYAH (Topcon)"}));
    EXPECT_EQ(before.count("|"), 2);
    EXPECT_EQ(before.size(), 10);  // submenu, six entries, two separators, clear

    QTemporaryDir dir;
    ASSERT_TRUE(c.import_topography(left_pentacam(dir), "OS"));
    // One entry more than before, for the details. OD stays at ten because pivot data is kept for
    // each eye separately.
    EXPECT_EQ(open_menu(c, "OS", &label).size(), 11);
    EXPECT_EQ(open_menu(c, "OD", &label).size(), 10);
}

TEST_F(ControllerTest, FileDialogUsesTheNameFieldOrUnknown)
{
    VYRNCalculator window;
    core::translation_manager().set_current_language("fr");  // the source texts, whatever ran before
    ASSERT_TRUE(window.topography_controller());
    TopographyController& c = *window.topography_controller();
    EXPECT_EQ(window.ui().topo_image_od->contextMenuPolicy(), Qt::CustomContextMenu);
    QSignalSpy imported(&c, &TopographyController::topography_imported);
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    QTemporaryDir dir;
    const QString cur = left_pentacam(dir);

    // With the name field empty the import falls back to Unknown, and that name is also registered
    // as a wearer.
    window.ui().name_input->clear();
    // The answer is queued before the call, as the dialog opens inside it.
    files.answer_next({cur});
    c._import_topography_dialog("OS", "Pentacam", {"*.CUR", "*.ELE", "*.cur", "*.ele"});
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_TRUE(files.requests()[0].caption.endsWith(" Pentacam - OS"));
    // The patterns appear in the order they were passed in, upper and lower case side by side,
    // followed by the entry for all files.
    EXPECT_EQ(files.requests()[0].filter, "Pentacam Files (*.CUR *.ELE *.cur *.ele);;All Files (*.*)");
    ASSERT_EQ(imported.count(), 1);
    EXPECT_EQ(imported[0][3].toString(), "Unknown");
    EXPECT_GT(database::get_wearer_id("Unknown"), 0);

    files.answer_next({});  // cancelled: nothing happens
    c._import_topography_dialog("OS", "Pentacam", {"*.CUR"});
    EXPECT_EQ(imported.count(), 1);
}

// The file types offered by the import dialog read in the interface
// language; French shows the source words.
TEST_F(ControllerTest, FileDialogFiltersFollowTheInterfaceLanguage)
{
    // Only the words around the patterns change with the language. French equals English here
    // because the source words are used as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"fr", "Pentacam Files (*.CUR *.ELE);;All Files (*.*)"},
        {"en", "Pentacam Files (*.CUR *.ELE);;All Files (*.*)"},
        {"zh", "Pentacam 文件 (*.CUR *.ELE);;所有文件 (*.*)"},
    };
    for (const auto& [lang, filter] : cases) {
        SCOPED_TRACE(lang);
        core::translation_manager().set_current_language(lang);
        TopographyController c;
        QSignalSpy imported(&c, &TopographyController::topography_imported);
        test_support::FileDialogAnswerer files;
        // A cancelled dialog is enough: the request is recorded with its filter and no import
        // follows, so no file is needed.
        files.answer_next({});  // cancelled
        c._import_topography_dialog("OD", "Pentacam", {"*.CUR", "*.ELE"});
        ASSERT_EQ(files.requests().size(), 1u);
        EXPECT_EQ(files.requests()[0].filter, QString::fromUtf8(filter));
        EXPECT_EQ(imported.count(), 0);
    }
    core::translation_manager().set_current_language("fr");
}

TEST_F(ControllerTest, OrderPivotOfAStoredEntry)
{
    TopographyController c;
    // An id with no row returns no path, and the next check makes sure that no half-made file
    // stays in the pivot folder.
    EXPECT_FALSE(c.generate_pivot_for_order(4242, "Nobody").has_value());
    EXPECT_TRUE(QDir("data/pivots").entryList({"*_Order4242_*"}).isEmpty());

    qint64 id = 0;
    {
        // The block ends the test's own connection object before the controller reads the row.
        auto db = database::connect_plain(database::DB_PATH());
        // The left eye gets an empty sphere and no other value, to tell the two kinds of missing
        // apart: an empty text stays an empty text in the pivot, a NULL column becomes JSON null.
        db.run("INSERT INTO historique (nom, date, sphere_od, m_od, diametre_od, p_od, zo_od, sphere_os) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {"x", "2026-01-02 03:04:05", "-2.00", "8.10", "10.8", "1.5", "Zo 6mm", ""});
        id = db.last_insert_rowid();
    }
    // The name tests what may enter a file name: spaces turn into underscores, the slash and the
    // quotes are dropped, and accented and Chinese letters stay. This gives Zoé_Wang李_x followed
    // by the order id.
    const auto path = c.generate_pivot_for_order(id, QString::fromUtf8("Zoé Wang/李 'x'"));
    ASSERT_TRUE(path.has_value());
    const QString name = QFileInfo(*path).fileName();
    EXPECT_TRUE(name.startsWith(QString::fromUtf8("Zoé_Wang李_x_Order%1_").arg(id))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(*path).absolutePath().endsWith("data/pivots"));
    const Json j = *json_file::read_json(*path);
    EXPECT_EQ(j["header"]["patient"]["order_id"], id);
    EXPECT_EQ(j["header"]["topograph"]["name"], "VYR Night Dozevudive");
    // The timestamp is the stored date of the entry, not the moment the pivot is generated.
    EXPECT_EQ(j["header"]["timestamp"], "2026-01-02 03:04:05");
    // The values are copied as stored text, so -2.00 keeps its trailing zeros instead of becoming
    // a number.
    EXPECT_EQ(j["calculations"]["OD"].dump(),
              Json({{"S", "-2.00"}, {"M", "8.10"}, {"Diameter", "10.8"}, {"P", "1.5"}, {"Zo", "Zo 6mm"}}).dump());
    EXPECT_EQ(j["calculations"]["OS"]["S"], "");
    EXPECT_TRUE(j["calculations"]["OS"]["M"].is_null());
    EXPECT_EQ(j["metadata"]["generated_by"], "TopographyController");
}

TEST_F(ControllerTest, RightClickImportsFillTheWindowAndSaveWritesTheOrderPivot)
{
    // Must come before the window is built: the field names used below, such as Right Eye (OD),
    // are the English ones.
    translations::save_language("en");
    VYRNCalculator w;
    TopographyController& c = *w.topography_controller();
    test_support::MessageRecorder boxes;
    test_support::FileDialogAnswerer files;

    QTemporaryDir dir;
    // Exports made of several files get a folder each, so that no reader picks up a neighbour's
    // files.
    const QString tms4 = dir.filePath("tms4");
    QDir().mkpath(tms4);
    reader_fixtures::write_tms4_export(tms4);
    const QString penta = dir.filePath("penta");
    QDir().mkpath(penta);
    pp_fixtures::PentacamExam exam;
    exam.eye = "Right";
    pp_fixtures::write_pentacam_exam(penta, exam);
    const QString medmont = dir.filePath("medmont");
    QDir().mkpath(medmont);
    fixtures_mk::write_medmont(medmont, "exam_OS", fixtures_mk::MedmontExam{});
    const QString keratron = dir.filePath("keratron");
    QDir().mkpath(keratron);
    fixtures_mk::write_keratron(keratron, "K1", fixtures_mk::KeratronExam{});
    reader_fixtures::write_bytes(dir.filePath("exam.tms"), reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
    pp_fixtures::PhoenixExam phoenix;
    phoenix.exam_eye = "Left";
    phoenix.first_name = "Eva";
    phoenix.last_name = "Moss";
    reader_fixtures::write_bytes(dir.filePath("phoenix.csv"), pp_fixtures::phoenix_csv(phoenix));
    reader_fixtures_myah::MyahFileSpec myah;
    myah.exams[0].eye = "Left";
    reader_fixtures::write_bytes(dir.filePath("myah.xml"), reader_fixtures_myah::myah_xml(myah));
    // E300 curvature grids hold radii in mm; the file's patient name replaces the typed one.
    reader_fixtures::MxfSpec mxf;
    QStringList rows;
    for (int r = 0; r < 5; ++r) {
        QStringList row;
        // The radii run from 7.60 mm in the first cell to 7.60 + 0.20 + 0.08 = 7.88 mm in the
        // last.
        for (int col = 0; col < 5; ++col) row << QString::number(7.6 + 0.05 * r + 0.02 * col);
        rows << row.join(' ');
    }
    mxf.grids = {reader_fixtures::MxfGridSpec{"AxialCurvature", "5", "5", "-1", rows.join('\n')}};
    reader_fixtures::write_bytes(dir.filePath("exam.mxf"), reader_fixtures::mxf_text(mxf));

    // entry: the preview menu's import entry (TMS binary and MXF files come through
    // "All Files"); typed: the name field before the import; name: the wearer the
    // import registers, which a name read from the export fills into an empty field.
    struct Case {
        QString eye, entry, file, type, typed, name;
    };
    // The eye in each row is the one the file belongs to, because the import follows the file. The
    // last row must leave Ann Lee in the name field, as the save after the loop uses that name.
    const Case cases[] = {
        {"OD", "🔬 TMS-4", tms4 + "/XREF.dat", "TMS4", "Ann Lee", "Ann Lee"},
        {"OD", "🔬 Pentacam", penta + "/EXAM.CUR", "Pentacam", "Ann Lee", "Ann Lee"},
        {"OS", "🔬 Medmont", medmont + "/exam_OS.dst", "Medmont", "Ann Lee", "Ann Lee"},
        {"OS", "🔬 Keratron", keratron + "/K1.PUP", "Keratron", "Ann Lee", "Ann Lee"},
        {"OD", "🔬 TMS-4", dir.filePath("exam.tms"), "TMS_Binary", "Ann Lee", "Ann Lee"},
        {"OS", "🔬 Phoenix/Sirius", dir.filePath("phoenix.csv"), "Phoenix", "", "Eva Moss"},
        {"OD", "🔬 Medmont", dir.filePath("exam.mxf"), "Medmont_MXF", "", QString::fromUtf8("Anne Dupré")},
        {"OS", "🔬 MYAH (Topcon)", dir.filePath("myah.xml"), "MYAH", "Ann Lee", "Ann Lee"},
    };
    const QString OD = "Right Eye (OD)", OS = "Left Eye (OS)";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type.toStdString());
        w.ui().name_input->setText(k.typed);
        QLabel* preview = k.eye == "OD" ? w.ui().topo_image_od.data() : w.ui().topo_image_os.data();
        // The same two labels serve all rows, so the label is emptied first; a picture found
        // afterwards can only come from this import.
        preview->clear();
        files.answer_next({k.file});
        ASSERT_TRUE(right_click_import(preview, k.entry));
        ASSERT_FALSE(files.requests().empty());
        EXPECT_TRUE(files.requests().back().caption.endsWith(" - " + k.eye));
        EXPECT_EQ(c.get_topograph_types()[k.eye], k.type);
        json_file::wait_for_queued_writes();
        EXPECT_TRUE(QFileInfo(c.get_pivot_paths()[k.eye]).isFile());
        EXPECT_FALSE(preview->pixmap(Qt::ReturnByValue).isNull());
        const QString prefix = k.eye == "OD" ? OD : OS;
        // The eight formats give slightly different eccentricities, so a band from 0.4 to 0.6 is
        // accepted rather than one figure.
        for (const char* field : {"_Exc Flat", "_Exc steep"}) {
            const double exc = w.field_as<QDoubleSpinBox>(prefix + field)->value();
            EXPECT_GE(exc, 0.4) << field;
            EXPECT_LE(exc, 0.6) << field;
        }
        // A value above 30 shows that the field holds dioptres: a radius in millimetres left
        // unconverted would be near 8.
        EXPECT_GT(w.field_as<QDoubleSpinBox>(prefix + "_KFlat")->value(), 30.0);
        EXPECT_EQ(w.ui().name_input->text(), k.name);
        const QFileInfo pivot(c.get_pivot_paths()[k.eye]);
        EXPECT_TRUE(pivot.absolutePath().endsWith("data/pivots"));
        const qint64 wearer = database::get_wearer_id(k.name);
        EXPECT_GT(wearer, 0);
        // Spaces and accented letters fall out, so Anne Dupré becomes AnneDupr. The file name then
        // starts with the wearer id, this name and the eye, for example 12_AnnLee_OD_ for a wearer
        // with id 12. Order pivots follow a different rule and keep accents.
        QString ascii_name;  // the pivot name keeps ASCII letters and digits only
        for (const QChar ch : k.name)
            if (ch.unicode() < 128 && ch.isLetterOrNumber()) ascii_name += ch;
        const QString stem = QString("%1_%2_%3_").arg(wearer).arg(ascii_name, k.eye);
        EXPECT_TRUE(pivot.fileName().startsWith(stem)) << pivot.fileName().toStdString();
    }
    EXPECT_GT(database::get_wearer_id("Ann Lee"), 0);

    // Earlier tests or runs may have left order pivots in this folder, so the check counts one
    // more file than before instead of exactly one.
    const QStringList before = QDir("data/pivots").entryList({"*_Order*"});
    save_action::execute_save_action(w);
    const QStringList after = QDir("data/pivots").entryList({"Ann_Lee_Order*"});
    EXPECT_EQ(after.size(), before.filter("Ann_Lee_Order").size() + 1);
}
