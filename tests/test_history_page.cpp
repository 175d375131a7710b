// The history page on real widgets over a database built in each test: the
// list (order, search, filters, badges, eye lines), deleting, editing,
// photos, sending an entry's order to a loopback server, and the rebuild.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "language_check.h"
#include "test_http_server.h"
#include "test_support.h"
#include "ui/actions/pdf_action.h"
#include "ui/widgets/modern_menu_button.h"
#include "utils/database.h"
#include "utils/db_manager.h"
#include "utils/embedded_config.h"
#include "ui/history/history.h"
#include "utils/json_file.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Needed for expected texts with emoji, accents or Chinese characters, which are written as UTF-8
// in this source.
QString u8(const char* text) { return QString::fromUtf8(text); }

using test_support::ScriptedReply;
using test_support::write_language;

// Runs a query on a connection of its own and returns one element per row. Each row's values are
// wrapped in a QVariant first: streaming a bare list into a QVariantList would append its items
// one by one and lose the row borders. A single id 7 therefore comes back as a list holding the
// list {7}.
QVariantList rows(const QString& sql, const QVariantList& params = {})
{
    db_manager::DatabaseManager db(database::DB_PATH());
    QVariantList out;
    for (const auto& row : db.with([&](db_manager::DatabaseManager& d) { return d.execute(sql, params); }))
        out << QVariant(row.values());
    return out;
}

// Runs a statement whose result is not wanted; "none" tells execute to fetch no rows.
void exec(const QString& sql, const QVariantList& params = {})
{
    db_manager::DatabaseManager db(database::DB_PATH());
    db.with([&](db_manager::DatabaseManager& d) { d.execute(sql, params, "none"); });
}

// Column values for one eye. The defaults hold both P and S, so an entry made from them has an eye
// that can be shown and ordered. The members are variants so that a test can also store NULL.
struct Eye {
    QVariant type = "VYR Night";
    QVariant s = "-0.25";
    QVariant p = "0.50";
    QVariant m = "1.25";
    QVariant t = "";
    QVariant diameter = "11.00";
    QVariant zo = "6mm";
};

// One history entry; a null reference leaves it without wearer.
qint64 add_entry(const QVariant& reference, const QString& date, const QString& status, const Eye& od = Eye(),
                 const Eye& os = Eye())
{
    // Stays a null variant for an entry without wearer, which writes NULL into wearer_id. The
    // reference is stored twice, as nom in the entry and through the linked wearer, and the edit
    // test relies on the two being separate.
    QVariant wearer;
    if (!reference.isNull()) wearer = database::get_wearer_id(reference.toString());
    db_manager::DatabaseManager db(database::DB_PATH());
    return db.with([&](db_manager::DatabaseManager& d) {
        d.execute("INSERT INTO historique (nom, dvo, date, type_od, sphere_od, p_od, m_od, t_od, diametre_od, zo_od, "
                  "type_os, sphere_os, p_os, m_os, t_os, diametre_os, zo_os, statut, wearer_id) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {reference, "dvo", date, od.type, od.s, od.p, od.m, od.t, od.diameter, od.zo, os.type, os.s, os.p,
                   os.m, os.t, os.diameter, os.zo, status, wearer},
                  "none");
        // Read inside the same callback as the INSERT, because the last insert id belongs to the
        // connection that wrote the row.
        return *d.last_insert_id();
    });
}

class HistoryTest : public ::testing::Test {
protected:
    // The tests share one database file, so rows left by an earlier test must go first. The
    // trigger is dropped before the deletes, since it would abort the one on historique. With "fr"
    // set, the tests expect the page's texts in English and most send messages in French.
    void SetUp() override
    {
        write_language("fr");
        database::init_db();
        exec("DROP TRIGGER IF EXISTS refuse_delete");
        exec("DELETE FROM images");
        exec("DELETE FROM historique");
        exec("DELETE FROM user_account");
    }
};

// Walks the layout instead of using findChildren, because the tests index the cards in the order
// shown. Spacers and text labels fail the cast and are skipped.
std::vector<history::AnimatedCard*> cards(history::HistoryPage* page)
{
    std::vector<history::AnimatedCard*> out;
    QLayout* layout = page->list_content()->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* card = qobject_cast<history::AnimatedCard*>(layout->itemAt(i)->widget())) out.push_back(card);
    return out;
}

// The person emoji takes two UTF-16 units and the blank one, so the reference starts at index 3.
// An entry without wearer gives an empty string.
QString card_reference(history::AnimatedCard* card)
{
    return card->findChild<QLabel*>("card_reference_label")->text().mid(3);  // after "👤 "
}

// The shown references from top to bottom; comparing this list checks both which entries are
// visible and their order.
QStringList references(history::HistoryPage* page)
{
    QStringList out;
    for (auto* card : cards(page)) out << card_reference(card);
    return out;
}

// The page is built without a parent, so the caller owns it and it is destroyed at the end of the
// test. The builder hands it out as a plain frame, hence the cast.
std::unique_ptr<history::HistoryPage> new_page()
{
    return std::unique_ptr<history::HistoryPage>(static_cast<history::HistoryPage*>(history::build_history_page()));
}

// Runs fn on the next modal dialog once it shows (fails the test after 5 s).
void when_modal(std::function<void(QWidget*)> fn)
{
    // Must be armed before the click that opens the dialog: a modal exec() does not return to the
    // test until the dialog closes, so the callback has to run from the dialog's own event loop.
    // The timer has no parent and deletes itself in either branch.
    auto* timer = new QTimer();
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [timer, fn, elapsed] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before fn runs, so that fn is called once even if it spins the event loop.
            // deleteLater is used because this code runs inside the timer's own signal, where a
            // direct delete would destroy the object still emitting.
            timer->stop();
            timer->deleteLater();
            fn(modal);
        } else if (elapsed->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
    timer->start(10);
}

TEST_F(HistoryTest, ListsNewestFirstWithBadgesAndButtonsByStatus)
{
    // Inserted neither in ascending nor in descending date order, so the expected list cannot come
    // from the ids and has to come from the dates.
    add_entry("Old Saved", "2025-01-01 08:00:00", "saved");
    add_entry("Newest Sent", "2026-05-01 08:00:00", "sent");
    add_entry("Middle Pending", "2025-06-01 08:00:00", "pending");
    auto page = new_page();
    EXPECT_EQ(history::current_page(), page.get());
    EXPECT_EQ(references(page.get()), QStringList({"Newest Sent", "Middle Pending", "Old Saved"}));

    struct Expect {
        const char* badge;
        bool send_and_edit;
    };
    // In display order: sent, pending, saved. A pending entry carries the same badge as a saved
    // one but gets neither Send nor Edit, so the badge alone does not tell which actions exist.
    const Expect expected[] = {{"✅ Sent", false}, {"💾 Saved", false}, {"💾 Saved", true}};
    const auto list = cards(page.get());
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->findChild<QLabel*>("status_badge")->text(), u8(expected[i].badge));
        // Buttons that do not apply are absent from the card, not merely disabled, so the test
        // looks for a null pointer.
        EXPECT_EQ(list[i]->findChild<QPushButton*>("send_order_button") != nullptr, expected[i].send_and_edit);
        EXPECT_EQ(list[i]->findChild<QPushButton*>("edit_button") != nullptr, expected[i].send_and_edit);
        EXPECT_NE(list[i]->findChild<QPushButton*>("pdf_button"), nullptr);
        EXPECT_NE(list[i]->findChild<QPushButton*>("delete_button"), nullptr);
        EXPECT_EQ(list[i]->findChild<QPushButton*>("import_button")->text(),
                  u8("\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F Photo"));
    }
    for (const char* name : {"history_header_container", "icon_container", "history_title_label", "search_container",
                             "filters_container", "reset_button", "history_scroll_area"})
        EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(page->findChild<QLabel*>("history_title_label")->text(), "Order and Calculation History");
    // The installed order icon, not an emoji standing in for it.
    auto* icon = page->findChild<QLabel*>("icon_container");
    // The label must hold a pixmap and no text; a text here would mean that the icon could not be
    // loaded and something else took its place.
    EXPECT_TRUE(icon->text().isEmpty());
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
}

// A misspelt colour name would reach Qt as "@name" and its rule be dropped.
TEST_F(HistoryTest, EveryStylesheetColourNameIsKnown)
{
    add_entry("Saved One", "2025-01-01 08:00:00", "saved");
    add_entry("Sent One", "2026-05-01 08:00:00", "sent");
    auto page = new_page();
    // One saved and one sent card are needed, since each status brings its own badge and buttons,
    // and the check can see just the stylesheets of widgets that exist.
    ASSERT_EQ(cards(page.get()).size(), 2u);
    const QStringList unresolved = test_support::unresolved_colour_names(page.get());
    EXPECT_TRUE(unresolved.isEmpty()) << unresolved.join("\n").toStdString();
}

TEST_F(HistoryTest, SearchAndFilters)
{
    add_entry("Jean DUPONT", "2026-01-03 08:00:00", "saved");
    add_entry("Anne Martin", "2026-01-02 08:00:00", "sent");
    // An entry without wearer and with a status that no filter covers. It appears as the empty
    // string in the expected lists and drops out as soon as a search text is set.
    add_entry(QVariant(), "2026-01-01 08:00:00", "pending");
    auto page = new_page();

    struct Case {
        const char* search;
        bool saved;
        bool sent;
        QStringList shown;
    };
    const Case cases[] = {
        {"", true, true, {"Jean DUPONT", "Anne Martin", ""}},
        {"dupont", true, true, {"Jean DUPONT"}},
        {"  an ", true, true, {"Jean DUPONT", "Anne Martin"}},  // "Jean", "Anne"
        {"   ", true, true, {"Jean DUPONT", "Anne Martin", ""}},
        {"", false, true, {"Anne Martin", ""}},
        {"", true, false, {"Jean DUPONT", ""}},
        {"", false, false, {""}},  // a pending entry ignores the filters
        {"zzz", true, true, {}},
    };
    // Each case sets both filters and the search, because the same page is reused and would
    // otherwise keep the state of the case before. The search is trimmed and ignores case: "  an "
    // becomes "an" and finds two of the three entries, while blanks alone count as no search.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        page->saved_filter()->setChecked(c.saved);
        page->sent_filter()->setChecked(c.sent);
        page->search_field()->setText(u8(c.search));
        EXPECT_EQ(references(page.get()), c.shown);
        // Hidden entries leave the list empty, without the empty-history label.
        EXPECT_EQ(page->list_content()->findChildren<QLabel*>("history_empty_label").size(), 0);
    }

    // Reset clears the search and ticks both filters.
    page->findChild<QPushButton*>("reset_button")->click();
    EXPECT_EQ(references(page.get()).size(), 3);
}

TEST_F(HistoryTest, TickedFiltersShowAWhiteTickOnBlue)
{
    auto page = new_page();
    page->resize(1200, 800);
    // The page is shown and its events processed before the first grab, so that the layout and the
    // stylesheet are in effect when the pixels are read.
    page->show();
    QApplication::processEvents();
    for (QCheckBox* filter : {page->saved_filter(), page->sent_filter()}) {
        for (bool ticked : {true, false}) {
            filter->setChecked(ticked);
            const QImage image = filter->grab().toImage();
            // The indicator: the 18 px box at the left edge, centred vertically.
            const int top = (image.height() - 18) / 2;
            // Counts exact colour matches in the first 22 columns and the 18 middle rows. With an
            // image 30 px high, top is 6 and rows 6 to 23 are read. Blended edge pixels match
            // neither colour, so the limits of 100 and 10 are set far below the 324 pixels of the
            // full box.
            int blue = 0, white = 0;
            for (int x = 0; x < 22 && x < image.width(); ++x)
                for (int y = top; y < top + 18; ++y) {
                    const QColor c(image.pixel(x, y));
                    if (c == QColor("#3b82f6")) ++blue;
                    if (c == Qt::white) ++white;
                }
            if (ticked) {
                EXPECT_GT(blue, 100) << filter->text().toStdString();
                EXPECT_GT(white, 10) << filter->text().toStdString();  // the tick
            } else {
                // Unticked, the box may hold no pixel of the fill colour at all, so a filter that
                // merely looks paler would fail here.
                EXPECT_EQ(blue, 0) << filter->text().toStdString();
            }
        }
    }
}

TEST_F(HistoryTest, EmptyAndBrokenHistory)
{
    {
        // In a block of its own, so that this page is gone before the table is renamed below.
        auto page = new_page();
        auto labels = page->list_content()->findChildren<QLabel*>("history_empty_label");
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front()->text(), "No data available");
    }
    // With the table renamed, the query made while the page is built fails. The table gets its
    // name back right after the build, because the rest of this test and the tests after it need
    // it.
    exec("ALTER TABLE historique RENAME TO historique_moved");
    auto page = new_page();
    exec("ALTER TABLE historique_moved RENAME TO historique");
    const auto labels = page->list_content()->findChildren<QLabel*>();
    // Exactly one label: the error text takes the place of the empty-history label and does not
    // come in addition to it.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels.front()->text().startsWith("Error loading data: ")) << labels.front()->text().toStdString();
    // Search and filters stay unconnected.
    add_entry("Jean", "2026-01-03 08:00:00", "saved");
    // The table works again and holds a matching entry, so a connected search field would now
    // bring up a card. An empty list shows that the failed page does not react.
    page->search_field()->setText("j");
    EXPECT_TRUE(cards(page.get()).empty());
}

TEST_F(HistoryTest, EnglishTexts)
{
    // Replaces the language written by SetUp. It has to happen before the page is built, as the
    // page takes its texts while building.
    write_language("en");
    add_entry("Jean", "2026-01-03 08:00:00", "saved");
    auto page = new_page();
    const auto& en = translations::get_translations("en");
    // The translation is looked up under the key with the emoji, but the title label shows it
    // without, since the icon has a label of its own.
    EXPECT_EQ(page->findChild<QLabel*>("history_title_label")->text(),
              QString(en.value(u8("📦 Order and Calculation History"))).remove(u8("📦 ")));
    const auto list = cards(page.get());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->findChild<QPushButton*>("import_button")->text(),
              en.value(u8("\U0001F441\uFE0F\U0001F5E8\uFE0F Photo documentation")));

    // The dialog gets the page's translation table, so its buttons can be compared with the same
    // dictionary.
    history::PhotoDialog dialog(1, page->table());
    EXPECT_EQ(dialog.add_button()->text(), en.value(u8("➕ Add photo")));
    // The second argument is the fallback: without an entry in the dictionary the key itself is
    // expected as the button text.
    EXPECT_EQ(dialog.delete_all_button()->text(), en.value(u8("🗑 Delete"), u8("🗑 Delete")));
}

TEST_F(HistoryTest, DeleteAsksAndRemovesTheEntryWithItsOwnFiles)
{
    // Two entries, so that the test can tell what belongs to the deleted one: photo.png is listed
    // by both, own.png by the second entry alone.
    const qint64 keep = add_entry("Keep", "2026-01-01 08:00:00", "saved");
    const qint64 gone = add_entry("Gone", "2026-01-02 08:00:00", "saved");
    QDir().mkpath(history::images_dir());
    const QString file = QDir(history::images_dir()).filePath("photo.png");
    const QString own = QDir(history::images_dir()).filePath("own.png");
    // Opening for writing creates an empty file, and the temporary closes it at once. The deletion
    // looks at paths, so no real picture is needed.
    QFile(file).open(QIODevice::WriteOnly);
    QFile(own).open(QIODevice::WriteOnly);
    QDir().mkpath("data/pivots");
    // The order pivot is found by its name, which is built from reference, id and date. For an
    // entry with id 2 this is Gone_Order2_20260102_080000.json. The path is relative to the
    // working directory, not to the images folder.
    const QString order_pivot = QDir::current().absoluteFilePath(
        QString("data/pivots/Gone_Order%1_20260102_080000.json").arg(gone));
    QFile(order_pivot).open(QIODevice::WriteOnly);
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OD')", {gone, file});
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OD')", {keep, file});
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OS')", {gone, own});

    // Takes over the message boxes from here on. An answer has to be queued before the call that
    // asks, because delete_entry does not return before it has one.
    test_support::MessageRecorder messages;
    int refreshed = 0;
    messages.answer_next(QMessageBox::No);
    history::delete_entry(gone, [&] { ++refreshed; });
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().title, "Confirm Deletion");
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_EQ(messages.last().text,
              "Are you sure you want to delete this order?\n\nThis action cannot be undone.");
    // No is the preselected button, so a stray Enter key deletes nothing.
    EXPECT_EQ(messages.last().default_button, QMessageBox::No);
    EXPECT_EQ(rows("SELECT id FROM historique").size(), 2);
    // The callback rebuilds the list in real use; it must not run when the user declines.
    EXPECT_EQ(refreshed, 0);

    messages.answer_next(QMessageBox::Yes);
    history::delete_entry(gone, [&] { ++refreshed; });
    EXPECT_EQ(messages.last().title, "Success");
    EXPECT_EQ(messages.last().text, u8("Order deleted successfully ✅"));
    EXPECT_EQ(refreshed, 1);
    // The nested list is the shape rows() returns: one row with one value.
    EXPECT_EQ(rows("SELECT id FROM historique"), QVariantList({QVariant(QVariantList{keep})}));
    EXPECT_EQ(rows("SELECT entry_id FROM images"), QVariantList({QVariant(QVariantList{keep})}));
    // The deleted entry's own photo and order pivot go; a photo that
    // another entry still shows stays.
    EXPECT_TRUE(QFileInfo::exists(file));
    // No remaining entry lists this photo, so its file goes together with the row.
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_FALSE(QFileInfo::exists(order_pivot));

    // A refused deletion is reported and refreshes nothing.
    exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON historique BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // The trigger makes SQLite abort the DELETE, which stands in for a database failure after the
    // user has agreed. It stays in the database when the test ends, and the next SetUp removes it.
    messages.answer_next(QMessageBox::Yes);
    history::delete_entry(keep, [&] { ++refreshed; });
    EXPECT_EQ(messages.last().title, "Error");
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_TRUE(messages.last().text.startsWith("Failed to delete order: "));
    // Still 1 from the successful deletion: the failed one must not trigger a refresh.
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(rows("SELECT id FROM historique").size(), 1);
}

TEST_F(HistoryTest, EditWritesSixteenTrimmedColumnsAndKeepsTheWearer)
{
    const qint64 id = add_entry("Jean", "2026-01-03 08:00:00", "saved");
    auto page = new_page();
    const record_store::HistoryEntry listed = history::list_entries().front();

    history::EditDialog dialog(listed, page->table());
    // A field is addressed by eye and label; the empty eye means the general fields. The labels
    // differ between the eyes: "P" on the right is "P OS" on the left.
    EXPECT_EQ(dialog.field("", "Name")->text(), "Jean");
    EXPECT_TRUE(dialog.field("OD", "OD XOV")->isReadOnly());
    EXPECT_EQ(dialog.field("OS", "P OS")->text(), "0.50");
    // Blanks are put before, after or around the new values on purpose, to show that saving trims
    // them.
    dialog.field("", "Name")->setText("  Jean Renamed  ");
    dialog.field("OD", "P")->setText(" 0.75 ");
    dialog.field("OS", "Zo")->setText("5mm ");
    dialog.findChild<QPushButton*>("save_button")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const QVariantList stored =
        rows("SELECT nom, dvo, p_od, zo_os, sphere_od, wearer_id FROM historique WHERE id = ?", {id})
            .front()
            .toList();
    EXPECT_EQ(stored[0].toString(), "Jean Renamed");
    // Fields nobody touched must be written back unchanged; dvo and sphere_od stand for them here.
    EXPECT_EQ(stored[1].toString(), "dvo");
    EXPECT_EQ(stored[2].toString(), "0.75");
    EXPECT_EQ(stored[3].toString(), "5mm");
    EXPECT_EQ(stored[4].toString(), "-0.25");
    // The card keeps the wearer's reference.
    page->refresh_results();
    // The card takes its name from the linked wearer and not from nom. After the rename nom holds
    // the new text, yet the card still shows the old reference.
    EXPECT_EQ(references(page.get()), QStringList({"Jean"}));
}

TEST_F(HistoryTest, EditButtonOpensTheModalEditor)
{
    add_entry("Jean", "2026-01-03 08:00:00", "saved");
    auto page = new_page();
    bool seen = false;
    // Armed before the click, because the click blocks until the dialog is closed. The callback
    // presses Cancel, which lets the click return; the captured flag is still in scope at that
    // point.
    when_modal([&](QWidget* modal) {
        seen = qobject_cast<history::EditDialog*>(modal) != nullptr;
        modal->findChild<QPushButton*>("cancel_button")->click();
    });
    cards(page.get()).front()->findChild<QPushButton*>("edit_button")->click();
    EXPECT_TRUE(seen);
}

// Adds one saved entry to attach photos to. The eye chooser is a replaceable function shared by
// all dialogs, so TearDown puts the former one back and no stub reaches a later test.
class PhotoTest : public HistoryTest {
protected:
    void SetUp() override
    {
        HistoryTest::SetUp();
        entry_ = add_entry("Jean", "2026-01-03 08:00:00", "saved");
        previous_chooser_ = history::PhotoDialog::eye_chooser();
    }
    void TearDown() override { history::PhotoDialog::eye_chooser() = previous_chooser_; }

    QString make_picture(const QString& name)
    {
        // A small real PNG, so that loading and copying work on a valid image. The format is given
        // explicitly and does not depend on the file name's extension.
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = QDir(test_support::test_workdir()).filePath(name);
        image.save(path, "PNG");
        return path;
    }

    qint64 entry_ = 0;
    std::function<QString()> previous_chooser_;
};

TEST_F(PhotoTest, AddCopiesUnderARandomNameKeepingTheExtension)
{
    test_support::FileDialogAnswerer files;
    test_support::MessageRecorder messages;
    // The name holds a parent folder, a blank and an upper-case extension. Of all this, the
    // extension alone may appear in the name of the copy.
    const QString picture = make_picture("../evil name.PNG");
    // Answers the eye question without opening a dialog; an empty string would mean that the user
    // cancelled.
    history::PhotoDialog::eye_chooser() = [] { return QStringLiteral("OD"); };

    history::PhotoDialog dialog(entry_, {});
    EXPECT_TRUE(dialog.photos().empty());
    files.answer_next({picture});
    dialog.add_photo();
    // The dialog ends with kReopen instead of a plain accept, which tells the caller that the
    // photos changed and the dialog should be opened again.
    EXPECT_EQ(dialog.result(), history::PhotoDialog::kReopen);
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests().front().caption, "Select Image");
    EXPECT_EQ(files.requests().front().filter, "Images (*.png *.jpg *.jpeg *.bmp)");

    const auto photos = history::entry_photos(entry_);
    ASSERT_EQ(photos.size(), 1u);
    const QFileInfo copy(photos.front().first);
    EXPECT_EQ(photos.front().second, "OD");
    // The copy lies directly in the images folder, so the parent folder in the picked name had no
    // effect on the target.
    EXPECT_EQ(copy.absolutePath(), QDir(history::images_dir()).absolutePath());
    // The name is a random UUID of version 4, recognised by the 4 that opens the third group,
    // followed by the extension in its original case.
    EXPECT_TRUE(copy.fileName().contains(QRegExp("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.PNG$")))
        << copy.fileName().toStdString();
    EXPECT_TRUE(copy.exists());
    // The file is copied and not moved, so the user's own picture stays where it was.
    EXPECT_TRUE(QFileInfo::exists(picture));
    EXPECT_TRUE(messages.empty());

    // Cancelling the file or the eye step adds nothing.
    history::PhotoDialog again(entry_, {});
    ASSERT_EQ(again.photos().size(), 1u);
    // No answer is queued for this call, which counts as cancelling the file dialog. The second
    // attempt picks a file but gets no eye.
    again.add_photo();
    history::PhotoDialog::eye_chooser() = [] { return QString(); };
    files.answer_next({picture});
    again.add_photo();
    EXPECT_EQ(history::entry_photos(entry_).size(), 1u);
}

TEST_F(PhotoTest, EyeChoiceNeedsATickAndPrefersTheRightEye)
{
    history::EyeChoiceDialog dialog;
    dialog.show();
    // With no eye ticked, OK must leave the dialog open and its result at 0, so no photo can be
    // stored without an eye.
    dialog.ok_button()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    dialog.left_eye()->setChecked(true);
    EXPECT_EQ(dialog.image_type(), "OS");
    // The left eye was ticked before and is not unticked here; once the right eye is ticked, the
    // answer is OD.
    dialog.right_eye()->setChecked(true);
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.image_type(), "OD");
}

TEST_F(PhotoTest, DeletingOnePhotoTakesAllItsRowsAndItsFile)
{
    QDir().mkpath(history::images_dir());
    const QString shared = QDir(history::images_dir()).filePath("shared.png");
    QFile::copy(make_picture("a.png"), shared);
    // This path gets a row but never a file, while outside.png has a file that lies in the test
    // folder and not in the images folder.
    const QString missing = QDir(history::images_dir()).filePath("gone.png");
    const QString outside = make_picture("outside.png");
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OD')", {entry_, shared});
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OS')", {entry_, shared});
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OD topo')", {entry_, missing});
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, NULL)", {entry_, outside});

    history::PhotoDialog dialog(entry_, {});
    // Four rows for three paths: the dialog lists rows, and the shared picture appears once for
    // each eye.
    ASSERT_EQ(dialog.photos().size(), 4u);
    const auto missing_labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(missing_labels.begin(), missing_labels.end(),
                            [](QLabel* l) { return l->text() == "Missing file"; }));
    // An image type other than plain OD or OS is shown as stored.
    EXPECT_TRUE(std::any_of(missing_labels.begin(), missing_labels.end(),
                            [](QLabel* l) { return l->text() == "Eye: OD topo"; }));

    // The first row is the shared picture. Deletion goes by path, so its OS row goes as well, and
    // four rows become two.
    dialog.delete_button(0)->click();
    EXPECT_EQ(dialog.result(), history::PhotoDialog::kReopen);
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_EQ(history::entry_photos(entry_).size(), 2u);

    // A missing file's row can still go; a file outside the images folder stays on disk.
    history::PhotoDialog second(entry_, {});
    // delete_photo takes the path and not an index. Both calls go through a dialog built after the
    // first deletion, so its list matches the table.
    second.delete_photo(missing);
    second.delete_photo(outside);
    EXPECT_TRUE(history::entry_photos(entry_).empty());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(PhotoTest, DeleteAllAsksAndDoesNothingWhenNoneWasListed)
{
    test_support::MessageRecorder messages;
    // Built while the entry has no photos, and it keeps that list. The row added below is unknown
    // to it, so delete-all asks nothing and removes nothing.
    history::PhotoDialog empty(entry_, {});
    QDir().mkpath(history::images_dir());
    const QString file = QDir(history::images_dir()).filePath("p.png");
    QFile::copy(make_picture("b.png"), file);
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, 'OD')", {entry_, file});
    empty.delete_all_photos();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(history::entry_photos(entry_).size(), 1u);

    history::PhotoDialog dialog(entry_, {});
    messages.answer_next(QMessageBox::No);
    dialog.delete_all_button()->click();
    EXPECT_EQ(messages.last().title, "Confirm Deletion");
    EXPECT_EQ(messages.last().text, "Are you sure you want to delete all photos?");
    EXPECT_EQ(history::entry_photos(entry_).size(), 1u);
    messages.answer_next(QMessageBox::Yes);
    // The same dialog can be used again because answering No left it open. This time the rows and
    // the file in the images folder go.
    dialog.delete_all_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(history::entry_photos(entry_).empty());
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(PhotoTest, PhotoButtonOpensTheDialog)
{
    auto page = new_page();
    bool seen = false;
    when_modal([&](QWidget* modal) {
        auto* dialog = qobject_cast<history::PhotoDialog*>(modal);
        seen = dialog != nullptr;
        // Either branch closes whatever modal came up. Without the second one, a wrong dialog
        // would keep the click from ever returning.
        if (dialog) dialog->close_button()->click();
        else modal->close();
    });
    cards(page.get()).front()->findChild<QPushButton*>("import_button")->click();
    EXPECT_TRUE(seen);
}

// The order client pointed at a loopback server through its own settings file.
class SendTest : public HistoryTest {
protected:
    void SetUp() override
    {
        HistoryTest::SetUp();
        // Order files outlive a test, and the tests here count them, so the folder has to be empty
        // at the start.
        clear_order_folder();
        // The settings go to a file in the test folder, and NoCredentialStore keeps the test key
        // out of the system's credential store.
        store_ = std::make_unique<secure_config::SecureConfig>(
            QDir(test_support::test_workdir()).filePath("secure_config.json"),
            std::make_shared<secure_config::NoCredentialStore>());
        store_->save_api_config("test-api-key", server_.url("/api/orders"));
        client_ = std::make_unique<secure_api_client::SecureAPIClient>();
        // The wait between attempts does nothing here, so a send that is retried does not slow the
        // test down.
        set_client_options(5000, [](int) {});
        // Installs a sender that uses this fixture's client and keeps the one it replaces. The
        // lambda captures the fixture, so TearDown must put the old sender back before the fixture
        // is destroyed.
        previous_ = history::set_order_sender([this](const json_file::Json& order) {
            const auto result = client_->send_order(order);
            return std::make_pair(result.success, result.text());
        });
    }
    void TearDown() override { history::set_order_sender(previous_); }
    // The client on the fixture's settings, with this time-out and waits.
    void set_client_options(int timeout_ms, std::function<void(int)> wait)
    {
        secure_api_client::SecureAPIClient::Options options;
        // The options hold plain pointers to fixture members, so these must outlive the client.
        // They are declared before client_, and members are destroyed in reverse order, so the
        // client goes first.
        options.embedded = &embedded_;
        options.store = store_.get();
        options.timeout_ms = timeout_ms;
        options.wait = std::move(wait);
        client_->set_options(options);
    }
    void clear_order_folder() { QDir(QDir(database::get_data_dir()).filePath("order")).removeRecursively(); }

    // File names in the order folder, sorted by name; the list is empty if no order has been
    // written or the folder does not exist.
    QStringList order_files() const
    {
        return QDir(QDir(database::get_data_dir()).filePath("order")).entryList({"order_*.json"}, QDir::Files,
                                                                                 QDir::Name);
    }

    test_support::TestHttpServer server_;
    embedded_config::EmbeddedAPIConfig embedded_;
    std::unique_ptr<secure_config::SecureConfig> store_;
    std::unique_ptr<secure_api_client::SecureAPIClient> client_;
    history::OrderSender previous_;
};

// The entry must exist, since the first row is taken without a check.
QString status_of(qint64 id) { return rows("SELECT statut FROM historique WHERE id = ?", {id}).front().toList()[0].toString(); }

TEST_F(SendTest, SuccessMarksTheEntrySentAndKeepsTheOrderFile)
{
    // The account number becomes part of the order reference: account, underscore, wearer id. For
    // wearer 5 that is ACC7_5.
    database::save_account_settings("ACC7", QVariant());
    Eye od;
    // The two ways Zo can be written: "Zo 6mm" has to reach the server as "6" and "5mm" as "5".
    // The empty T of the right eye becomes null, the T set for the left eye is sent as text.
    od.zo = "Zo 6mm";
    Eye os;
    os.zo = "5mm";
    os.t = "0.75";
    const qint64 id = add_entry(u8("Zoé"), "2026-01-03 08:00:00", "saved", od, os);
    // A second entry that must keep its status, to show that just the sent one is updated.
    const qint64 other = add_entry("Other", "2026-01-04 08:00:00", "saved");
    const qint64 wearer = rows("SELECT wearer_id FROM historique WHERE id = ?", {id}).front().toList()[0].toLongLong();
    server_.queue({200, R"({"order_id": 12})"});

    const int entries = rows("SELECT id FROM historique").size();
    const auto [ok, message] = history::send_order_from_db(id);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows("SELECT id FROM historique").size(), entries);  // no second entry for one send
    EXPECT_EQ(message, "Order sent to Ordrix!");
    EXPECT_EQ(status_of(id), "sent");
    EXPECT_EQ(status_of(other), "saved");

    const json_file::Json expected = json_file::Json::parse(
        R"({"order_reference": "ACC7_)" + std::to_string(wearer) + R"(", "account_number": "ACC7",
            "OD": {"P": "0.50", "M": "1.25", "T": null, "S": "-0.25", "Diameter": "11.00", "Zo": "6"},
            "OS": {"P": "0.50", "M": "1.25", "T": "0.75", "S": "-0.25", "Diameter": "11.00", "Zo": "5"}})");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is parsed before it is compared, so spacing in the request does not matter.
    EXPECT_EQ(json_file::Json::parse(requests[0].body.toStdString()), expected);
    EXPECT_EQ(requests[0].header("X-API-KEY"), "test-api-key");

    const QStringList files = order_files();
    ASSERT_EQ(files.size(), 1);
    // The file name carries the wearer's id and not the entry's.
    EXPECT_TRUE(files[0].startsWith("order_" + QString::number(wearer) + "_"));
    const auto written =
        json_file::read_json(QDir(QDir(database::get_data_dir()).filePath("order")).filePath(files[0]));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->dump(), expected.dump());  // key order kept
}

TEST_F(SendTest, FailuresLeaveTheEntrySaved)
{
    database::save_account_settings("ACC7", QVariant());
    Eye no_p;
    // With P empty on both eyes, the order has no eye to send, and it has to fail before any
    // request is made.
    no_p.p = "";
    const qint64 no_eye = add_entry("No Eye", "2026-01-03 08:00:00", "saved", no_p, no_p);
    const qint64 orphan = add_entry(QVariant(), "2026-01-03 08:00:00", "saved");
    const qint64 rejected = add_entry("Rejected", "2026-01-03 08:00:00", "saved");

    struct Case {
        qint64 id;
        const char* prefix;
    };
    // One reply is enough, because of the four cases the last alone reaches the server. The markup
    // in it comes back unchanged: escaping is left to the message box.
    server_.queue({400, R"({"error": "<b>bad</b> value"})"});
    const Case cases[] = {
        {no_eye, "Erreur envoi sécurisé: "},
        {orphan, "Impossible d'envoyer: pas de patient associé à cette entrée"},
        {99999, "Order not found in database"},
        {rejected, "Erreur envoi sécurisé: Erreur de validation: <b>bad</b> value"},
    };
    for (const auto& c : cases) {
        const auto [ok, message] = history::send_order_from_db(c.id);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(message.startsWith(u8(c.prefix))) << message.toStdString();
        // The unknown id has no row, so there is no status to read.
        if (c.id != 99999) { EXPECT_EQ(status_of(c.id), "saved"); }
    }
    EXPECT_EQ(server_.requests().size(), 1u);  // the record without eyes never left
}

TEST_F(SendTest, WithoutAccountTheReferenceStartsWithUnderscoreAndIsRejected)
{
    const qint64 id = add_entry("Jean", "2026-01-03 08:00:00", "saved");
    json_file::Json seen;
    // A sender that records the order and refuses it, so the test can look at the data without a
    // server. TearDown restores the original.
    history::set_order_sender([&](const json_file::Json& order) {
        seen = order;
        return std::make_pair(false, QStringLiteral("rejected"));
    });
    const auto [ok, message] = history::send_order_from_db(id);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, u8("Erreur envoi sécurisé: rejected"));
    // SetUp emptied the account table, so the number is an empty string, and the reference starts
    // with the underscore that would otherwise follow it.
    EXPECT_EQ(seen["account_number"], "");
    EXPECT_EQ(seen["order_reference"].get<std::string>().front(), '_');

    // Two sends: the same reference, two order files.
    json_file::Json first = seen;
    history::send_order_from_db(id);
    EXPECT_EQ(seen["order_reference"], first["order_reference"]);
    // The order file is written even when the sender refuses, and a second send does not overwrite
    // the first file.
    EXPECT_EQ(order_files().size(), 2);

    // A sender that fails outright is reported as a system exception.
    history::set_order_sender([](const json_file::Json&) -> std::pair<bool, QString> {
        // The exception must not leave send_order_from_db; its text is appended to the message and
        // the entry stays saved.
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(history::send_order_from_db(id).second, u8("Exception système: boom"));
    EXPECT_EQ(status_of(id), "saved");
}

TEST_F(SendTest, CardButtonShowsTheResultEscapedAndRebuilds)
{
    database::save_account_settings("ACC7", QVariant());
    const qint64 id = add_entry("Jean", "2026-01-03 08:00:00", "saved");
    auto stack = std::make_unique<QStackedWidget>();
    // A placeholder at index 0, so that the history page sits at index 1. A rebuild replaces the
    // page inside the stack it is found in.
    stack->addWidget(new QWidget());
    QFrame* first = history::build_history_page();
    stack->addWidget(first);
    stack->setCurrentIndex(1);
    test_support::MessageRecorder messages;

    server_.queue({400, R"({"error": "<b>bad</b>"})"});
    cards(static_cast<history::HistoryPage*>(first)).front()->findChild<QPushButton*>("send_order_button")->click();
    // The send runs on another thread, so the event loop has to keep turning until the result box
    // is requested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.messages().size() == 1u; }, 5000));
    EXPECT_EQ(messages.last().title, "Order Send Result");
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    // The server's text is escaped before it goes into the box, so its tags appear as characters
    // and are not rendered.
    EXPECT_TRUE(messages.last().text.contains("&lt;b&gt;bad&lt;/b&gt;")) << messages.last().text.toStdString();
    EXPECT_FALSE(messages.last().text.contains("<b>bad"));

    // QPointer turns null when the page is destroyed. Waiting for that shows that the replaced
    // page is really deleted and not just taken out of the stack.
    QPointer<QFrame> old(first);
    QTRY_VERIFY_WITH_TIMEOUT(stack->widget(1) != first, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 2000);
    EXPECT_EQ(stack->currentIndex(), 1);
    // The buttons of the old page are gone with it, so the second send has to start from the new
    // page's card.
    auto* fresh = static_cast<history::HistoryPage*>(stack->widget(1));
    EXPECT_EQ(history::current_page(), fresh);

    server_.queue({200, R"({"ok": true})"});
    cards(fresh).front()->findChild<QPushButton*>("send_order_button")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.messages().size() == 2u; }, 5000));
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(messages.last().text, "Order sent to Ordrix!");
    EXPECT_EQ(status_of(id), "sent");
    QTRY_VERIFY_WITH_TIMEOUT(stack->widget(1) != fresh, 2000);
    auto* after = static_cast<history::HistoryPage*>(stack->widget(1));
    const auto list = cards(after);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->findChild<QLabel*>("status_badge")->text(), u8("✅ Sent"));
    // Once the entry is sent, its card on the rebuilt page no longer offers Send.
    EXPECT_EQ(list.front()->findChild<QPushButton*>("send_order_button"), nullptr);
}

// A refusing service (three 503s with the waits between them) and a silent
// one (three read time-outs): the send runs off the GUI thread behind a busy
// bar, a second Send meanwhile is refused and says why, the page may be
// replaced under it, and the outcome comes at the end with the entry's status.
TEST_F(SendTest, CardSendKeepsThePageAliveAndRefusesASecondSend)
{
    database::save_account_settings("ACC7", QVariant());
    // A read time-out of 300 ms, and waits cut to 50 ms per second asked for, so a wait of 2 s
    // takes 100 ms. The send stays short but spans many ticks of the timer below.
    set_client_options(300, [](int seconds) { QThread::msleep(50 * seconds); });

    ScriptedReply refusing{503, "{}"};
    // Three answers held back for 150 ms take at least 450 ms, long enough for the 20 ms ticker to
    // act several times during the send.
    refusing.delay_ms = 150;
    ScriptedReply silent;
    silent.stall = true;
    struct Case {
        const char* what;
        ScriptedReply reply;
        QString message;
    };
    const Case cases[] = {
        {"refusing", refusing, u8("Erreur envoi sécurisé: Erreur serveur API après 3 tentatives")},
        {"silent", silent, u8("Erreur envoi sécurisé: Timeout après 3 tentatives: Impossible de joindre l'API")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with two fresh entries. The one to be sent has the later date and is
        // therefore the first card; the other is the last.
        exec("DELETE FROM historique");
        const qint64 sent = add_entry("Jean", "2026-01-03 08:00:00", "saved");
        add_entry("Anne", "2026-01-02 08:00:00", "saved");
        server_.set_default_reply(c.reply);
        // The server counts over the whole test, so each case compares with the count at its
        // start.
        const int connections_before = server_.connection_count();

        auto stack = std::make_unique<QStackedWidget>();
        stack->addWidget(new QWidget());
        auto* page = static_cast<history::HistoryPage*>(history::build_history_page());
        stack->addWidget(page);
        stack->setCurrentIndex(1);
        stack->show();
        test_support::MessageRecorder messages;

        int ticks_while_sending = 0;
        bool progress_shown = false;
        bool second_click_done = false;
        bool page_replaced = false;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Ticks count just while a send is running, so the time before and after it does not
            // blur the result.
            if (!history::order_send_running()) return;
            ++ticks_while_sending;
            if (auto* busy = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
                progress_shown = progress_shown || (busy->isVisible() && busy->windowTitle() == "Order Submission");
            // The second click happens once, at the first tick during the send. The page is
            // replaced on a later tick, after more than five, so the two steps do not overlap.
            if (!second_click_done) {
                second_click_done = true;
                // Anne's card: another entry, while Jean's order is on its way.
                cards(history::current_page()).back()->findChild<QPushButton*>("send_order_button")->click();
            } else if (!page_replaced && ticks_while_sending > 5) {
                page_replaced = true;
                history::rebuild_history();
            }
        });
        ticker.start(20);
        cards(page).front()->findChild<QPushButton*>("send_order_button")->click();
        // Two boxes are expected: the refusal of the second click and the outcome of the first
        // send.
        ASSERT_TRUE(QTest::qWaitFor([&] { return messages.messages().size() >= 2u; }, 10000));
        ticker.stop();

        EXPECT_GE(ticks_while_sending, 5);  // a blocked event loop would show at most one
        EXPECT_TRUE(progress_shown);
        EXPECT_TRUE(page_replaced);
        ASSERT_EQ(messages.messages().size(), 2u);
        // The refusal comes first, because it is shown while the first order is still on its way.
        EXPECT_EQ(messages.messages()[0].title, "Order Submission");
        EXPECT_EQ(messages.messages()[0].text,
                  u8("⏳ An order is already being sent. Please wait for its result before sending another one."));
        EXPECT_EQ(messages.messages()[1].title, "Order Send Result");
        EXPECT_EQ(messages.messages()[1].kind, dialog_seam::MessageKind::Warning);
        EXPECT_EQ(messages.messages()[1].text, c.message);
        // Three connections are the three attempts of the first order; a fourth would mean that
        // the second click had sent something.
        EXPECT_EQ(server_.connection_count() - connections_before, 3);  // Anne's order never left
        EXPECT_EQ(status_of(sent), "saved");
        EXPECT_FALSE(history::order_send_running());
    }

    // The same on success: the entry is marked sent though its page is gone.
    exec("DELETE FROM historique");
    const qint64 id = add_entry("Jean", "2026-01-03 08:00:00", "saved");
    server_.set_default_reply({201, "{}"});
    auto stack = std::make_unique<QStackedWidget>();
    stack->addWidget(new QWidget());
    QPointer<QFrame> page(history::build_history_page());
    stack->addWidget(page);
    stack->setCurrentIndex(1);
    test_support::MessageRecorder messages;
    cards(static_cast<history::HistoryPage*>(page.data())).front()->findChild<QPushButton*>("send_order_button")->click();
    // Called right after the click, while the send is still under way, so the page that started it
    // is removed before the outcome arrives.
    history::rebuild_history();
    // The page is confirmed gone first. The message and the status checked below therefore cannot
    // depend on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages.last().text, "Order sent to Ordrix!");
    EXPECT_EQ(status_of(id), "sent");
}

// Every outcome of a card's send, in English and in Chinese: the result box
// says what happened and why, and its title and text hold nothing of another
// language. Only a text that came from outside (an exception's) is shown as
// it came.
TEST_F(SendTest, ResultBoxSpeaksTheInterfaceLanguage)
{
    database::save_account_settings("ACC7", QVariant());
    set_client_options(300, [](int) {});
    // The fixture's sender, put back after the case that replaces it.
    const history::OrderSender to_server = history::set_order_sender({});
    // set_order_sender returns the sender it replaces, so the line above reads the current one by
    // installing an empty one. This puts it back at once, before any send can meet the empty one.
    history::set_order_sender(to_server);

    const QString db_path = database::DB_PATH();
    const QString order_folder = QDir(database::get_data_dir()).filePath("order");
    // Holds the database file's bytes between the step that damages it and the step that restores
    // it.
    QByteArray saved_db;
    ScriptedReply silent;
    silent.stall = true;

    struct Case {
        const char* what;
        std::function<void(qint64 id)> stage;  // after the page is built, before the click
        // Undoes what stage changed, so the next case starts from a working setup.
        std::function<void()> unstage;
        QString en;  // how the text starts
        QString zh;
        // True creates the entry without a wearer.
        bool orphan = false;
        // The part of the text that comes from an exception. It is taken out before the language
        // check, as it is not translated.
        QString outside = {};
    };
    const auto nothing = [] {};
    // Builds a stage step that queues the same reply several times. The reply is captured by value
    // because the step runs long after this call. The number has to match the attempts: three for
    // a server error or silence, which are retried, and one for 400, 401 and success. A reply left
    // over would answer the next case.
    const auto queue = [this](ScriptedReply reply, int times) {
        return [this, reply, times](qint64) {
            for (int i = 0; i < times; ++i) server_.queue(reply);
        };
    };
    const Case cases[] = {
        {"no such entry", [](qint64 id) { exec("DELETE FROM historique WHERE id = ?", {id}); }, nothing,
         "Order not found in database", "数据库中找不到该订单"},
        {"no wearer", [](qint64) {}, nothing, "Cannot send: no patient is linked to this entry",
         "无法发送：此条目未关联患者", true},
        {"refused with a reason", queue({400, R"({"error": "P 99.00 > 60.00"})"}, 1), nothing,
         "Secure send error: Validation error: P 99.00 > 60.00", "安全发送错误：验证错误：P 99.00 > 60.00"},
        {"key refused", queue({401, "{}"}, 1), nothing, "Secure send error: API authentication error. Check your API key.",
         "安全发送错误：API 认证错误。请检查您的 API 密钥。"},
        {"no service", [this](qint64) { store_->save_api_config("test-api-key", "http://127.0.0.1:1/api/orders"); },
         [this] { store_->save_api_config("test-api-key", server_.url("/api/orders")); },
         "Secure send error: Cannot connect to the API after 3 attempts", "安全发送错误：尝试 3 次后仍无法连接到 API"},
        {"no answer", queue(silent, 3), nothing, "Secure send error: Timeout after 3 attempts: cannot reach the API",
         "安全发送错误：尝试 3 次后超时：无法访问 API"},
        {"server error", queue({500, "{}"}, 3), nothing, "Secure send error: API server error after 3 attempts",
         "安全发送错误：尝试 3 次后 API 服务器仍出错"},
        {"sent", queue({201, "{}"}, 1), nothing, "Order sent to Ordrix!", "订单已发送到 Ordrix！"},
        {"exception while sending",
         [](qint64) {
             // Replaces the sender with one that throws; the matching unstage step puts the
             // fixture's sender back.
             history::set_order_sender([](const json_file::Json&) -> std::pair<bool, QString> {
                 throw std::runtime_error("E42 boom");
             });
         },
         [&to_server] { history::set_order_sender(to_server); }, "System exception: E42 boom", "系统异常：E42 boom",
         false, "E42 boom"},
        {"database damaged",
         [&](qint64) {
             // Keeps a copy, then overwrites the first 4096 bytes. The SQLite header lies at the
             // start of the file, so the database can no longer be recognised.
             QFile file(db_path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             saved_db = file.readAll();
             file.seek(0);
             file.write(QByteArray(4096, 'x'));
         },
         [&] {
             // Truncates and writes the saved bytes back, which the cleanup at the start of the
             // next case depends on.
             QFile file(db_path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(saved_db);
         },
         "Database error: the database file is damaged", "数据库错误：数据库文件已损坏"},
        {"order folder blocked",
         [&](qint64) {
             // A plain file takes the folder's name, so the folder cannot be created and the order
             // file cannot be written. Removing that file in the unstage step clears the way
             // again.
             QDir(order_folder).removeRecursively();
             QFile blocker(order_folder);
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         [&] { QFile::remove(order_folder); }, "Cannot save the order file in " + order_folder,
         u8("无法在 ") + order_folder + u8(" 中保存订单文件")},
    };
    for (const char* lang : {"en", "zh"}) {
        // Written before any page of this round is built, so that cards and messages use this
        // language.
        write_language(lang);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lang) + ": " + c.what);
            exec("DELETE FROM historique");
            const qint64 id = add_entry(c.orphan ? QVariant() : QVariant("Jean"), "2026-01-03 08:00:00", "saved");
            const auto page = new_page();
            // Runs after the page is built, since a card must be there to click even when the case
            // deletes the entry or damages the database.
            c.stage(id);
            test_support::MessageRecorder messages;
            cards(page.get()).front()->findChild<QPushButton*>("send_order_button")->click();
            const bool shown = QTest::qWaitFor([&] { return !messages.empty(); }, 10000);
            // Undone before the assertion, because a failed ASSERT leaves the test at once and
            // would otherwise keep the damage for the tests that follow.
            c.unstage();
            ASSERT_TRUE(shown);

            const dialog_seam::MessageRequest& box = messages.last();
            EXPECT_EQ(box.title, QString(lang) == "en" ? "Order Send Result" : u8("订单发送结果"));
            EXPECT_EQ(box.kind, c.en == "Order sent to Ordrix!" ? dialog_seam::MessageKind::Information
                                                                : dialog_seam::MessageKind::Warning);
            EXPECT_TRUE(box.text.startsWith(QString(lang) == "en" ? c.en : c.zh)) << box.text.toStdString();
            // For the exception case, "System exception: E42 boom" leaves "System exception: " to
            // be checked.
            const QString ours = QString(box.text).remove(c.outside);
            for (const QString& text : {box.title, ours}) {
                // The title and the remaining text are checked apart, so a failure names the one
                // that holds a foreign word.
                const QStringList foreign = language_check::foreign_words(text, lang);
                EXPECT_TRUE(foreign.isEmpty()) << text.toStdString() << " -> " << foreign.join(", ").toStdString();
            }
        }
    }
}

TEST_F(HistoryTest, RebuildKeepsAnotherPageShowing)
{
    // A page outside any page stack is left as it is.
    std::unique_ptr<QFrame> alone(history::build_history_page());
    // This page has no parent stack to be replaced in, so the rebuild must leave it as the current
    // page.
    history::rebuild_history();
    EXPECT_EQ(history::current_page(), alone.get());

    auto stack = std::make_unique<QStackedWidget>();
    stack->addWidget(new QWidget());
    QFrame* first = history::build_history_page();
    stack->addWidget(first);
    stack->addWidget(new QWidget());
    // Another page than the history is showing. The rebuild has to put the new page at index 1
    // again and must not switch to it.
    stack->setCurrentIndex(2);
    history::rebuild_history();
    EXPECT_NE(stack->widget(1), first);
    EXPECT_EQ(stack->currentIndex(), 2);
    // The count stays at three: the old page is replaced and not joined by a second one.
    EXPECT_EQ(stack->count(), 3);
}

}  // namespace

namespace {

TEST_F(HistoryTest, WindowHistoryButtonShowsAFreshPageAndRebuildKeepsItShowing)
{
    auto window = std::make_unique<VYRNCalculator>();
    window->show();
    // Added after the window was created, so the entry can appear just if the button builds the
    // page anew.
    add_entry("Jean", "2026-01-03 08:00:00", "saved");
    window->ui().history_btn->click();
    ASSERT_EQ(window->ui().stack->currentIndex(), 1);
    auto* page = qobject_cast<history::HistoryPage*>(window->ui().stack->widget(1));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(references(page), QStringList({"Jean"}));

    add_entry("Anne", "2026-01-04 08:00:00", "saved");
    history::rebuild_history();
    // Allows up to 2 s for the event loop to settle; the history must still be the visible page
    // after the rebuild.
    QTRY_COMPARE_WITH_TIMEOUT(window->ui().stack->currentIndex(), 1, 2000);
    auto* fresh = qobject_cast<history::HistoryPage*>(window->ui().stack->widget(1));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, page);
    // The entry added last has the later date and comes first, which shows that the rebuilt page
    // read the database again.
    EXPECT_EQ(references(fresh), QStringList({"Anne", "Jean"}));
}

}  // namespace

namespace {

TEST_F(HistoryTest, ProcessWideClientWithoutSettingsRefusesTheSend)
{
    // The account is set, so the send cannot fail for want of one. This test uses the plain
    // fixture, which installs no sender, and thus goes through the default one.
    database::save_account_settings("ACC7", QVariant());
    const qint64 id = add_entry("Jean", "2026-01-03 08:00:00", "saved");
    const auto [ok, message] = history::send_order_from_db(id);
    EXPECT_FALSE(ok);
    // Just the prefix is compared; the reason after it is left open. The entry has to stay saved
    // so that it can be sent later.
    EXPECT_TRUE(message.startsWith(u8("Erreur envoi sécurisé: "))) << message.toStdString();
    EXPECT_EQ(status_of(id), "saved");
}

}  // namespace
