/*
 * Runs the topography import dialog on temporary folders filled by each test. A scan works in the
 * background and its finds become table rows; a row's button imports that exam and emits a signal,
 * which a test passes on to a controller. Results arrive through the event loop, so checks on them
 * come after wait_for_scans. The saved import folder lives in a database the tests share, so it is
 * cleared before each one.
 */
#include "ui/main_window/calculator.h"
#include "reader_fixtures.h"
#include "reader_fixtures_pp.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "ui/topography/auto_import_dialog.h"
#include "ui/widgets/modern_menu_button.h"
#include "utils/database.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QtTest/QTest>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using auto_import_dialog::AutoImportTopographyDialog;

namespace {

// One byte is enough for a suitably named file to be listed by a scan; contents matter once a row
// is imported.
void put(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    reader_fixtures::write_bytes(path, bytes);
}

bool wait_for_scans(const AutoImportTopographyDialog& d, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled before the first check, so the call does some work even with a limit of
    // 0. False means the time ran out with a scan still active.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (d.running_scans() == 0 && !d.progress_bar->isVisible()) return true;
    } while (timer.elapsed() < ms);
    return false;
}

class AutoImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        translations::save_language("en");
        database::init_db();
        // Null values clear both settings. A folder saved by an earlier test would otherwise win
        // over the one passed to the dialog.
        database::save_account_settings(QVariant(), QVariant());
    }
};

}  // namespace

TEST_F(AutoImportTest, ScansTheStartFolderListsFiltersAndCounts)
{
    QTemporaryDir dir;
    put(dir.filePath("ph/Martin_Paul_OS.csv"));
    put(dir.filePath("mx/a.mxf"), "junk");
    put(dir.filePath("md/Brown_Tom_OD.dst"));
    put(dir.filePath("md/Brown_Tom_OD.hgt"));
    // A saved folder normally comes first, so this one, which does not exist, shows the fall back
    // to the folder passed in.
    database::save_account_settings(QVariant(), dir.filePath("gone"));  // saved folder no longer exists

    AutoImportTopographyDialog d(nullptr, dir.path());
    EXPECT_EQ(d.folder_input->text(), dir.path());
    EXPECT_EQ(d.stats_label->text(), "📊 0 topographies found");
    // The scan does not start in the constructor, as the count of 0 above shows. Without this
    // pause wait_for_scans could find nothing running and return true too early.
    QTest::qWait(150);
    ASSERT_TRUE(wait_for_scans(d));
    // Four files give three rows, because the .dst and .hgt of one name form a single exam.
    ASSERT_EQ(d.table->rowCount(), 3);
    EXPECT_TRUE(d.stats_label->text().startsWith("📊 3 topographies found ("));
    EXPECT_TRUE(d.stats_label->text().contains("Phoenix: 1"));

    d.type_filter->setCurrentText("Medmont");  // also shows the MXF row
    int shown = 0;
    for (int r = 0; r < d.table->rowCount(); ++r) shown += d.table->isRowHidden(r) ? 0 : 1;
    EXPECT_EQ(shown, 2);
    d.type_filter->setCurrentIndex(0);
    for (int r = 0; r < d.table->rowCount(); ++r) EXPECT_FALSE(d.table->isRowHidden(r));

    // Changing a row's eye rewrites its Eye cell.
    auto* box = qobject_cast<QComboBox*>(d.table->cellWidget(0, 6));
    ASSERT_TRUE(box);
    // The eye of row 0 depends on the order of the rows, so the test picks whichever value is not
    // set: choosing the current one again would signal no change.
    const QString other = box->currentText() == "OD" ? "OS" : "OD";
    box->setCurrentText(other);
    EXPECT_EQ(d.table->item(0, 1)->text(), "👁️ " + other);
}

TEST_F(AutoImportTest, InvalidFolderWarnsAndEmptyScanSaysNothingFound)
{
    test_support::MessageRecorder boxes;
    QTemporaryDir dir;
    AutoImportTopographyDialog d(nullptr, dir.filePath("missing"));
    d.start_scan();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "Please select a valid folder");

    // The same dialog is used after the warning, so a refused folder must not block a later scan.
    d.folder_input->setText(dir.path());
    d.start_scan();
    ASSERT_TRUE(wait_for_scans(d));
    EXPECT_EQ(d.stats_label->text(), "No topographies found");
}

TEST_F(AutoImportTest, ClosingDuringAScanWaitsForTheThread)
{
    QTemporaryDir dir;
    // Many files make it likely that a scan is still busy when its dialog is destroyed.
    for (int i = 0; i < 400; ++i) put(dir.filePath(QString("t/x%1_OD.csv").arg(i)));
    // Qt ends the program when a running QThread is destroyed, so reaching the end is the real
    // check here. Three rounds give a timing fault more chances to show.
    for (int round = 0; round < 3; ++round) {
        auto d = std::make_unique<AutoImportTopographyDialog>(nullptr, dir.filePath("none"));
        d->folder_input->setText(dir.path());
        d->start_scan();
        d->start_scan();  // a second scan before the first ends
        EXPECT_GE(d->running_scans(), 1);
        d.reset();  // must not destroy a running thread
    }
}

TEST_F(AutoImportTest, BrowseSavesTheImportFolderWithoutScanning)
{
    // An account number is saved first, because storing the folder must not wipe the other
    // setting.
    database::save_account_settings("A-17", QVariant());
    QTemporaryDir dir;
    test_support::FileDialogAnswerer files;
    files.answer_next({dir.path()});
    AutoImportTopographyDialog d(nullptr, dir.filePath("none"));
    d.browse_folder();
    EXPECT_EQ(d.folder_input->text(), dir.path());
    const QVariantMap saved = database::get_account_settings();
    EXPECT_EQ(saved.value("import_path").toString(), dir.path());
    EXPECT_EQ(saved.value("account_number").toString(), "A-17");
    EXPECT_EQ(d.running_scans(), 0);
    // The argument is only a fallback: the saved folder exists, so it is returned instead.
    EXPECT_EQ(AutoImportTopographyDialog::_get_monitoring_folder("elsewhere"), dir.path());
}

TEST_F(AutoImportTest, RowImportReachesTheControllerOrWarns)
{
    QTemporaryDir dir;
    pp_fixtures::PentacamExam exam;
    exam.eye = "Right";
    pp_fixtures::write_pentacam_exam(dir.filePath(""), exam, "Lee_Ann");
    put(dir.filePath("Fake_Name_OD.csv"), "not a phoenix export\n");

    AutoImportTopographyDialog d(nullptr, dir.filePath("none"));
    TopographyController controller;
    // The dialog only announces an import; this handler carries it to the controller. It runs
    // within the button's click, so the results can be checked right after.
    QObject::connect(&d, &AutoImportTopographyDialog::topography_imported, &d,
                     [&](const QString&, const QString& eye, const QVariantMap& result) {
                         auto_import_dialog::apply_import_to_controller(&controller, eye, result);
                     });
    QSignalSpy imported(&controller, &TopographyController::topography_imported);
    d.folder_input->setText(dir.path());
    d.start_scan();
    ASSERT_TRUE(wait_for_scans(d));
    // The .CUR and .ELE files count as one exam, the .csv as the other.
    ASSERT_EQ(d.topographies.size(), 2);

    test_support::MessageRecorder boxes;
    for (int row = 0; row < d.table->rowCount(); ++row) {
        // Table rows and this list share the same order, so one index serves both.
        const ScannedTopography g = d.topographies[row];
        if (g.type == "Pentacam") {
            // Set against the exam on purpose: the file says Right, which is OD, and that must
            // overrule the choice made in the row.
            qobject_cast<QComboBox*>(d.table->cellWidget(row, 6))->setCurrentText("OS");
            qobject_cast<QPushButton*>(d.table->cellWidget(row, 5))->click();
            ASSERT_EQ(imported.count(), 1);
            EXPECT_EQ(imported[0][0].toString(), "OD");  // the exam's own eye wins
            // The name comes from the file name Lee_Ann; the exam's own fields say Ann Smith.
            EXPECT_EQ(imported[0][3].toString(), "Lee Ann");
            EXPECT_EQ(controller.topograph_types["OD"], "Pentacam");
            EXPECT_TRUE(controller.pivot_data.contains("OD"));
            EXPECT_EQ(boxes.last().title, "Import successful");
            EXPECT_EQ(boxes.last().text, "Topography Pentacam imported successfully for Lee Ann (OD)");
        } else {
            // A failure says why under the main text, in the dialog's language.
            qobject_cast<QPushButton*>(d.table->cellWidget(row, 5))->click();
            EXPECT_EQ(boxes.last().title, "Error");
            EXPECT_EQ(boxes.last().text, "Unable to import this topography\n\nNo topographer type recognised for " +
                                             dir.filePath("Fake_Name_OD.csv"));
        }
    }
    // Still one after both rows, whichever came first, so the failed import sent the controller
    // nothing.
    EXPECT_EQ(imported.count(), 1);
    EXPECT_GT(database::get_wearer_id("Lee Ann"), 0);
}

TEST_F(AutoImportTest, SidebarButtonOpensTheDialog)
{
    VYRNCalculator w;
    w.show();
    bool seen = false;
    // Has to be scheduled before the click, which does not return while the modal dialog is open.
    // The timer fires inside the dialog's own event loop, finds it as the active modal window and
    // closes it, which lets the click return.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<AutoImportTopographyDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            dialog->close_button->click();
        }
    });
    w.ui().auto_import_btn->click();
    EXPECT_TRUE(seen);
}
