// One language per screen, over the wearer records and topography screens:
// the wearer browser and every dialog it opens, the history page's dialogs,
// topography details, auto-import and the differential dialogs, in English
// and in Chinese.
#include "core/translation_manager.h"
#include "language_check.h"
#include "reader_fixtures.h"
#include "test_http_server.h"
#include "test_support.h"
#include "topographes/differential_topography_core.h"
#include "ui/topography/auto_import_dialog.h"
#include "ui/topography/differential_topography_core_flows.h"
#include "ui/modal_porteur.h"
#include "ui/new_lenses.h"
#include "ui/topography/topography_details_dialog.h"
#include "utils/database.h"
#include "ui/history/history.h"
#include "utils/embedded_config.h"
#include "utils/json_file.h"
#include "utils/record_store.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"
#include "utils/translations.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using json_file::Json;
using language_check::Findings;
using test_support::MessageRecorder;

// The fixtures' wearers, allowed in every language.
const QSet<QString> kNames = {"wang", "fang", "doe", "jane"};

// Creates the missing folders and writes a small red image, its format taken from the file suffix,
// so the path needs one. EXPECT is used because ASSERT cannot stand in a function that returns a
// value.
QString make_picture(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(path));
    return path;
}

// A pivot of 17 x 17 points around the centre, enough for a thumbnail.
QString write_pivot(const QString& path, const QString& eye)
{
    Json pivot;
    pivot["header"]["topograph"]["name"] = "TMS-4";
    pivot["header"]["patient"] = {{"name", "Wang Fang"}, {"eye", eye.toStdString()}};
    pivot["header"]["keratometry"] = {{"K flat", 42.5}, {"K steep", 43.5}, {"Axis flat", 10},
                                      {"Exc flat", 0.5}, {"Exc steep", 0.45}};
    pivot["points"] = Json::array();
    // i and j run from -8 to 8 in steps of 0.5, so x and y span -4 to 4 and give 17 x 17 = 289
    // points. z rises from 43.0 at the centre to 43.0 + 0.02 * 128 = 45.56 at the corners, so the
    // map is not flat.
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j)
            pivot["points"].push_back({{"x", i * 0.5}, {"y", j * 0.5}, {"z", 43.0 + 0.02 * (i * i + j * j)}});
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(json_file::write_json(path, pivot));
    return path;
}

// Inserts one history row with fixed lens values and returns its id. An invalid QVariant is stored
// as NULL, which is how a pair without topography is made. The right lens has a t_od value and the
// left one an empty t_os, so both cases are displayed.
qint64 add_entry(qint64 wearer, const QString& date, const QVariant& pivot_od, const QVariant& pivot_os,
                 const QString& status)
{
    auto db = database::connect_plain(database::DB_PATH());
    db.run("INSERT INTO historique (nom, dvo, date, type_od, sphere_od, p_od, m_od, t_od, diametre_od, zo_od, "
           "type_os, sphere_os, p_os, m_os, t_os, diametre_os, zo_os, statut, "
           "sphere_input_od, cylinder_input_od, axis_input_od, kflat_od, ksteep_od, axis_flat_od, "
           "sphere_input_os, cylinder_input_os, axis_input_os, kflat_os, ksteep_os, axis_flat_os, "
           "exc_flat_od, exc_flat_os, diam_corneen_od, user_comment, wearer_id, pivot_path_od, pivot_path_os) "
           "VALUES ('Wang Fang', 'dvo', ?, 'VYR Night T', '42.50', '42.75', '1.00', '1.25', '10.80', '6mm', "
           "'VYR Night', '43.00', '43.25', '1.00', '', '10.80', '5mm', ?, "
           "'-2.00', '-0.50', '90', '42.75', '43.50', '180', '-1.75', '-0.25', '85', '42.50', '43.00', '175', "
           "'0.55', '0.50', '11.80', '', ?, ?, ?)",
           {date, status, wearer, pivot_od, pivot_os});
    return db.last_insert_rowid();
}

// A wearer with a documented pair (thumbnails, photos, a differential
// figure) and an older sent pair without anything; the pairs' ids.
std::pair<qint64, qint64> wearer_with_two_pairs()
{
    // Starts from an empty database, so rows left by an earlier test cannot appear in the lists or
    // be matched by date.
    QFile::remove(database::DB_PATH());
    database::init_db();
    auto db = database::connect_plain(database::DB_PATH());
    db.run("INSERT INTO wearers (reference) VALUES ('Wang Fang')");
    const qint64 wearer = db.last_insert_rowid();
    const QString pivots = QDir::current().absoluteFilePath("stored");
    // The dates are what the tests use to find a row in the lens list, so the two pairs must keep
    // different ones.
    const qint64 documented = add_entry(wearer, "2024-03-01 12:00:00", write_pivot(pivots + "/od.json", "OD"),
                                        write_pivot(pivots + "/os.json", "OS"), "saved");
    const qint64 bare = add_entry(wearer, "2024-01-01 09:00:00", QVariant(), QVariant(), "sent");
    const QString images = QDir(database::get_data_dir()).filePath("images");
    // The first two rows are plain photos, one per eye; the third type adds a figure name after
    // the eye, which marks a differential figure. All three belong to the documented pair, leaving
    // the other without pictures.
    for (const auto& [name, type] : {std::pair<const char*, const char*>{"od.png", "OD"}, {"os.png", "OS"},
                                     {"diff.png", "OD differential_statistics"}})
        db.run("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)",
               {documented, make_picture(images + "/" + name), type});
    return {documented, bare};
}

// While alive, checks every modal dialog that comes up and closes it.
class ModalWalk {
public:
    ModalWalk(Findings& findings, QString name) : findings_(findings), name_(std::move(name))
    {
        // A modal dialog run with exec() holds up the click that opened it, so the test cannot
        // reach it from its next line. The timer fires inside the dialog's own event loop and does
        // the work there. The connection ends with timer_, a member, so the captured this cannot
        // outlive the object.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal || modal == last_) return;
            // Set before processEvents(), which may let the timer fire again: the nested tick then
            // sees the same dialog and returns, so it is checked and counted once.
            last_ = modal;
            ++seen;
            QApplication::processEvents();
            findings_.check(modal, name_ + " (" + modal->windowTitle() + ")");
            // Ends the dialog's event loop, which lets the blocked click return to the test.
            modal->reject();
        });
        timer_.start(10);
    }
    // Number of dialogs met. Tests compare it with 1, because a dialog that never opened would
    // otherwise pass unchecked.
    int seen = 0;

private:
    Findings& findings_;
    QString name_;
    QTimer timer_;
    QDialog* last_ = nullptr;
};

// Sends a real mouse click, so handlers tied to clicking run as well as those tied to the current
// row. The row is scrolled into view first, since its rectangle is in viewport coordinates and a
// hidden row would be missed. A null item fails the test before it is used.
void click_item(QListWidget* list, QListWidgetItem* item)
{
    ASSERT_NE(item, nullptr);
    list->setCurrentItem(item);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QApplication::processEvents();
}

// Returns the first row that contains the text anywhere, not just at its start, or null when there
// is none, which click_item reports as a failure.
QListWidgetItem* item_starting(QListWidget* list, const QString& prefix)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(prefix)) return list->item(i);
    return nullptr;
}

class RecordsWalk : public ::testing::TestWithParam<const char*> {
protected:
    QString lang() const { return QString::fromLatin1(GetParam()); }
    // Runs before the test body, so each dialog built there starts in the language under test;
    // TearDown then returns the process to French.
    void SetUp() override
    {
        translations::save_language(lang());
        core::translation_manager().set_current_language(lang());
    }
    void TearDown() override
    {
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
    }
};

TEST_P(RecordsWalk, WearerBrowserAndTheDialogsItOpens)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    wearer_with_two_pairs();
    modal_porteur::PorteursBrowser browser(nullptr, lang());
    browser.show();
    QApplication::processEvents();
    findings.check(&browser, "wearer browser");

    // The wearer is clicked first, and the lens row is looked up only afterwards, once that click
    // has been handled and the wearer's pairs are listed.
    click_item(browser.wearer_list(), item_starting(browser.wearer_list(), "Wang Fang"));
    click_item(browser.lens_list(), item_starting(browser.lens_list(), "2024-03-01"));
    findings.check(&browser, "wearer browser, documented pair");
    {
        // The walker lives only for this block, so it handles what this click opens and nothing
        // later.
        ModalWalk walk(findings, "full-size topography");
        auto* thumbnail = browser.topography_box()->findChild<QLabel*>("topo_thumbnail_OD");
        ASSERT_NE(thumbnail, nullptr);
        QTest::mouseClick(thumbnail, Qt::LeftButton);
        EXPECT_EQ(walk.seen, 1);
    }
    for (QPushButton* button : {browser.show_lenses_button(), browser.wearer_details_button()}) {
        ModalWalk walk(findings, "from the browser");
        button->click();
        EXPECT_EQ(walk.seen, 1) << button->text().toStdString();
    }
    click_item(browser.lens_list(), item_starting(browser.lens_list(), "2024-01-01"));
    findings.check(&browser, "wearer browser, bare pair");
    {
        // No count is asserted here: a dialog is checked by the walker, and a message box, if one
        // is asked for, by the loop over the recorded messages at the end.
        ModalWalk walk(findings, "documentation without photos");
        browser.show_lenses_button()->click();
    }
    for (int i = 0; i < browser.lens_list()->count(); ++i)
        browser.lens_list()->item(i)->setCheckState(Qt::Checked);
    // Brings the compare button up to date with the ticked rows; a disabled button would ignore
    // click() and no dialog would open.
    browser.update_compare_multi_btn();
    {
        ModalWalk walk(findings, "comparison");
        browser.compare_button()->click();
        EXPECT_EQ(walk.seen, 1);
    }
    for (const auto& request : messages.messages()) findings.check(request, "browser box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

TEST_P(RecordsWalk, AddLensAndDifferentialDialogs)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    wearer_with_two_pairs();
    AddLensDialog dialog(nullptr, "Wang Fang");
    dialog.show();
    QApplication::processEvents();
    findings.check(&dialog, "add-lens");

    differential_topography_core::DifferentialFlows flows(dialog);
    // One slot of each eye, and one of each position, so the choice dialog is built for differing
    // cases.
    for (ImageSlotLabel* slot : {dialog.od_image_label1, dialog.os_image_label2}) {
        std::unique_ptr<QDialog> choice = flows.make_import_dialog(slot);
        choice->show();
        findings.check(choice.get(), "differential import choice");
    }
    const QString figures = QDir::current().absoluteFilePath("figures");
    DifferentialImages images;
    // The order matters: the statistics popup below takes images[3], which is "statistics".
    for (const char* key : {"differential_map", "comparison", "elevation_diff", "statistics", "followup_topography",
                            "keratometry_changes"})
        images.emplace_back(key, make_picture(figures + "/" + key + ".png"));
    std::unique_ptr<QDialog> gallery = flows.make_images_gallery(images);
    gallery->show();
    findings.check(gallery.get(), "differential gallery");
    std::unique_ptr<QDialog> preview = flows.make_image_fullscreen(images.front().second);
    findings.check(preview.get(), "differential full view");

    // The same numbers feed both the summary text and the statistics popup.
    const Json statistics = {{"curvature_change_mean", -1.2}, {"curvature_change_std", 0.4},
                             {"elevation_change_mean", 0.01}, {"elevation_change_std", 0.002},
                             {"total_points", 812}};
    dialog_seam::MessageRequest summary;
    summary.title = differential_topography_core::get_translated_text("Differential analysis completed successfully!");
    summary.text = differential_topography_core::followup_summary_text(statistics, "/x/P_OD_differential_1.json", 6,
                                                                       "/x/P_OD_report_1.pdf");
    findings.check(summary, "differential summary");
    {
        ModalWalk walk(findings, "statistics popup");
        // This call blocks until the popup closes, so it needs the walker to check and dismiss it.
        dialog._show_statistics_popup(images[3].second, statistics, "Wang Fang", "OD");
        EXPECT_EQ(walk.seen, 1);
    }
    for (const auto& request : messages.messages()) findings.check(request, "add-lens box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

TEST_P(RecordsWalk, HistoryDialogsTopographyDetailsAndAutoImport)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    const auto [documented, bare] = wearer_with_two_pairs();
    const translations::Table& table = translations::get_translations(lang());
    // The edit dialog gets the row as the store reads it back, not values made up here.
    const auto entry = record_store::RecordStore().entry(documented);
    ASSERT_TRUE(entry.has_value());
    {
        history::EditDialog edit(*entry, table);
        edit.show();
        findings.check(&edit, "history edit");
        history::EyeChoiceDialog eye;
        eye.show();
        findings.check(&eye, "history eye choice");
        // The same dialog is built twice, for the pair with photos and for the bare one, because
        // the empty state has texts of its own.
        history::PhotoDialog photos(documented, table);
        photos.show();
        findings.check(&photos, "history photos");
        history::PhotoDialog none(bare, table);
        none.show();
        findings.check(&none, "history photos, none");
    }
    {
        // This is the file that wearer_with_two_pairs wrote for the right eye; the relative path
        // must stay the same in both places.
        const Json pivot = json_file::read_json(QDir::current().absoluteFilePath("stored/od.json")).value();
        TopographyDetailsDialog details(pivot, "OD");
        details.show();
        findings.check(&details, "topography details");
    }
    {
        // Declared before the dialog, the folder still exists while a scan may be reading it.
        QTemporaryDir folder;
        reader_fixtures::write_tms4_export(folder.filePath("Wang_Fang_OD"), 64, 34);
        auto_import_dialog::AutoImportTopographyDialog scan(nullptr, folder.path());
        scan.show();
        QElapsedTimer timer;
        timer.start();
        // Gives the scan time to start. Without this pause the loop below could see no running
        // scan and a hidden bar, and end before anything had happened.
        QTest::qWait(150);
        // Waits until no scan is running and the progress bar is hidden, so the check sees the
        // final texts. The ten-second limit keeps a stuck scan from hanging the run; the dialog is
        // then checked as it stands.
        while ((scan.running_scans() > 0 || scan.progress_bar->isVisible()) && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        findings.check(&scan, "auto-import");
    }
    for (const auto& request : messages.messages()) findings.check(request, "records box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// The history page's send through the process-wide order client: a service
// that fails, none at all, one that refuses with a reason and one that
// accepts; each result box in the page's language.
TEST_P(RecordsWalk, HistorySendResults)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    const qint64 documented = wearer_with_two_pairs().first;
    database::save_account_settings("ACC7", QVariant());
    test_support::TestHttpServer server;
    secure_config::SecureConfig store(QDir::current().absoluteFilePath("walk_secure_config.json"),
                                      std::make_shared<secure_config::NoCredentialStore>());
    const embedded_config::EmbeddedAPIConfig embedded;
    secure_api_client::SecureAPIClient::Options options;
    // The options keep plain pointers, so embedded and store must outlive their use by the
    // process-wide client.
    options.embedded = &embedded;
    options.store = &store;
    options.timeout_ms = 2000;
    // Replaces the client's waiting with nothing, so that repeated attempts do not slow the test.
    options.wait = [](int) {};
    secure_api_client::instance().set_options(options);
    // Declared after store and embedded, the guard runs before they are destroyed, so the client
    // drops its pointers while they are still valid, even if an ASSERT leaves early.
    const auto restore = qScopeGuard([] { secure_api_client::instance().set_options({}); });

    std::unique_ptr<QFrame> page(history::build_history_page());
    page->show();
    QPushButton* send = page->findChild<QPushButton*>("send_order_button");
    ASSERT_NE(send, nullptr);
    struct Step {
        const char* what;
        QString url;
        std::vector<test_support::ScriptedReply> replies;
    };
    // Replies are served in the order queued. The server error has three, so that repeated
    // attempts keep failing; the refusal and the success have one each. The second step queues
    // none, since its address does not lead to the test server.
    const Step steps[] = {
        {"server error", server.url("/api/orders"), {{500, "{}"}, {500, "{}"}, {500, "{}"}}},
        {"no service", "http://127.0.0.1:1/api/orders", {}},
        {"refused", server.url("/api/orders"), {{400, R"({"error": "P 99.00 > 60.00"})"}}},
        {"sent", server.url("/api/orders"), {{201, "{}"}}},
    };
    for (const Step& step : steps) {
        // Each step stores its own address, and the same client and page are used throughout.
        store.save_api_config("walk-key", step.url);
        for (const auto& reply : step.replies) server.queue(reply);
        // Counted before the click, so the wait below ends on a box from this step and not on one
        // left by the step before.
        const size_t before = messages.messages().size();
        send->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return messages.messages().size() > before; }, 20000)) << step.what;
        const dialog_seam::MessageRequest request = messages.last();
        findings.check(request, QStringLiteral("history send, ") + step.what);
        // The request holds only the program's texts; building the real box lets the button labels
        // be checked as well.
        std::unique_ptr<QMessageBox> box = dialog_seam::make_message_box(request);
        box->show();
        findings.check(box.get(), QStringLiteral("history send box, ") + step.what);
    }
    // The last step is the accepted order, so the final box must be an information one, and the
    // pair, inserted as "saved", must now be "sent".
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(record_store::RecordStore().status(documented), "sent");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// The four RecordsWalk tests run once in each language.
INSTANTIATE_TEST_SUITE_P(Languages, RecordsWalk, ::testing::Values("en", "zh"));

}  // namespace
