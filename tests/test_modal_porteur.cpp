// The wearer browser on real widgets over a database built in each test:
// wearer list and search, lens pairs newest first, the details pane with its
// notes, topography thumbnails drawn from pivot fixtures, the photo strip,
// deleting a wearer or a pair with their files, and the wearer details dialog.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "test_support.h"
#include "ui/comparison_modal.h"
#include "ui/lens_documentation.h"
#include "ui/modal_porteur.h"
#include "ui/new_lenses.h"
#include "ui/wearers_details.h"
#include "utils/database.h"
#include "utils/json_file.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using record_store::HistoryEntry;
using modal_porteur::PorteursBrowser;

namespace {

// Test sources hold emoji, accented and Chinese text as UTF-8 bytes; this makes a QString of them
// so that comparisons with widget texts work character by character.
QString u8(const char* text) { return QString::fromUtf8(text); }

using test_support::write_language;

// Runs one statement on a connection of its own, which ends with the call. Tests use it to change
// the tables behind an open browser, for instance to drop one between two loads or to install a
// refusing trigger.
void exec(const QString& sql, const QVariantList& params = {})
{
    auto db = database::connect_plain(database::DB_PATH());
    db.run(sql, params);
}

// Reads back what was stored over a fresh connection, so a test checks the database file and not
// what a widget holds in memory. The first column of the rows comes back in query order; no rows
// give an empty list, and a COUNT gives a list of one number.
QVariantList column(const QString& sql, const QVariantList& params = {})
{
    auto db = database::connect_plain(database::DB_PATH());
    QVariantList out;
    for (const auto& row : db.query(sql, params)) out << row.value(0);
    return out;
}

// Returns the id of the new row. Give an id when the test names it in an expected text or a file
// name; otherwise SQLite picks one, which is 1 for the first wearer of a freshly made database.
qint64 add_wearer(const QString& reference, std::optional<qint64> id = std::nullopt)
{
    auto db = database::connect_plain(database::DB_PATH());
    if (id) {
        db.run("INSERT INTO wearers (id, reference) VALUES (?, ?)", {*id, reference});
        return *id;
    }
    db.run("INSERT INTO wearers (reference) VALUES (?)", {reference});
    // This has to be asked of the same connection that did the insert, because SQLite keeps the
    // last row id per connection.
    return db.last_insert_rowid();
}

// One eye's column values for add_entry, with defaults that make an ordinary, listed lens. The
// fields are QVariant so that a test can store NULL (a default QVariant) as well as an empty text;
// the documentation test relies on both being stored as given.
struct Eye {
    QVariant type = "VYR Night";
    QVariant s = "-1.25";
    QVariant p = "43.50";
    QVariant m = "1.00";
    // Empty by default. The details pane then prints "T:" with nothing after it, while the
    // comparison prints "T:0.00" for the same stored value.
    QVariant t = "";
    QVariant diameter = "10.80";
    QVariant zo = "6mm";
};

// One row of the history table in the making. Tests fill it by position, as in {ann, date, od, os,
// "old note", "stored"}, so the order of the fields is part of its use: several neighbours are
// QVariant, and swapping them would still compile while storing values in the wrong columns.
struct Entry {
    qint64 wearer = 0;
    // Noon of this day is the reference time of the pivot search tests: their file stamps, such as
    // 20240301_120130, are offsets from it, here 90 seconds later.
    QString date = "2024-03-01 12:00:00";
    Eye od;
    Eye os;
    QVariant comment = "";
    QVariant nom = "";
    // Left unset, the two pivot paths are stored as NULL, and an entry with no stored pivot is the
    // one for which the thumbnails are searched by file name and time.
    QVariant pivot_od;
    QVariant pivot_os;
    // Unset is bound as NULL, which lets SQLite choose the key. DeletionTest sets it because its
    // pivot file names contain the entry ids.
    std::optional<qint64> id;
};

// Stores one pair and returns its id. The refraction, keratometry, eccentricity and corneal
// diameter values are the same literals for each entry, and the expected texts of the details and
// comparison tests repeat them, so changing one here means changing those texts too.
qint64 add_entry(const Entry& e)
{
    auto db = database::connect_plain(database::DB_PATH());
    // The bound list below must follow the column list: id, nom and date, then seven values per
    // eye with the right eye first, then comment, wearer and the two pivot paths. The literals sit
    // between these groups and take no placeholder.
    db.run("INSERT INTO historique (id, nom, dvo, date, type_od, sphere_od, p_od, m_od, t_od, diametre_od, zo_od, "
           "type_os, sphere_os, p_os, m_os, t_os, diametre_os, zo_os, statut, "
           "sphere_input_od, cylinder_input_od, axis_input_od, kflat_od, ksteep_od, axis_flat_od, "
           "sphere_input_os, cylinder_input_os, axis_input_os, kflat_os, ksteep_os, axis_flat_os, "
           "exc_flat_od, exc_flat_os, diam_corneen_od, user_comment, wearer_id, pivot_path_od, pivot_path_os) "
           "VALUES (?, ?, 'dvo', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'saved', "
           "'-2.00', '-0.50', '90', '42.75', '43.50', '180', '-1.75', '-0.25', '85', '42.50', '43.00', '175', "
           "'0.55', '0.50', '11.80', ?, ?, ?, ?)",
           {e.id ? QVariant(*e.id) : QVariant(), e.nom, e.date, e.od.type, e.od.s, e.od.p, e.od.m, e.od.t,
            e.od.diameter, e.od.zo, e.os.type, e.os.s, e.os.p, e.os.m, e.os.t, e.os.diameter, e.os.zo, e.comment,
            e.wearer, e.pivot_od, e.pivot_os});
    return db.last_insert_rowid();
}

// Adds the row and nothing else. The path is stored as given and need not exist, which is how
// tests set up missing files and empty paths; one file may also be named by several rows, one per
// eye.
void add_image(qint64 entry_id, const QString& path, const QString& type)
{
    exec("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)", {entry_id, path, type});
}

// Derived from the data directory, whereas pivots_folder() below starts from the working
// directory, so the two need not share a parent.
QString images_folder() { return QDir(database::get_data_dir()).filePath("images"); }

// Writes a single-coloured image and hands the path back, so the call can stand directly inside
// add_image. Qt picks the format from the file's suffix, and missing parent folders are made first
// because saving does not create them.
QString make_picture(const QString& path, QSize size = QSize(64, 48), QColor colour = Qt::red)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // A non-fatal check, since the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(image.save(path));
    return path;
}

// Taken from the current working directory at the moment of the call, so a test must not change
// that directory between writing a pivot and looking for it.
QString pivots_folder() { return QDir::current().absoluteFilePath("data/pivots"); }

// A pivot of 17 x 17 points on a 0.5 mm grid around the centre, values in
// dioptres; polar form uses radius/theta/curvature instead of x/y/z.
void write_pivot(const QString& path, bool polar = false, int points = 289)
{
    json_file::Json pivot;
    pivot["header"]["topograph"]["name"] = "Fixture";
    pivot["points"] = json_file::Json::array();
    // Counts the points across both loops, so a small limit cuts the grid short. With points = 5
    // only x = -4.0 is reached, with y from -4.0 to -2.0: five points on one line.
    int made = 0;
    for (int i = -8; i <= 8 && made < points; ++i) {
        for (int j = -8; j <= 8 && made < points; ++j, ++made) {
            const double x = i * 0.5, y = j * 0.5;
            // A bowl around the centre: 43.0 at the middle and, at the corner x = y = 4, 43.0 +
            // 0.1 * 32 = 46.2. The varying values give a drawn map something to show.
            const double k = 43.0 + 0.1 * (x * x + y * y);
            json_file::Json p;
            if (polar) {
                // The same points in polar form, with theta in radians as atan2 returns it, so
                // both forms describe one surface.
                p["radius"] = std::hypot(x, y);
                p["theta"] = std::atan2(y, x);
                p["curvature"] = k;
            } else {
                p["x"] = x;
                p["y"] = y;
                p["z"] = k;
            }
            pivot["points"].push_back(p);
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A failure here ends this helper but not the test that called it, because ASSERT returns from
    // the current function alone.
    ASSERT_TRUE(json_file::write_json(path, pivot));
}

// While alive, runs fn on the first modal widget of type T once it shows;
// a test that ends without one fails.
template <class T>
class ModalAnswer {
public:
    // Must be created before the call that opens the dialog. A modal dialog blocks the test in its
    // own event loop, so the answer has to come from inside that loop: the timer looks every 10 ms
    // for the active modal widget and hands it to fn. fn has to close the dialog, or the blocked
    // call does not return.
    explicit ModalAnswer(std::function<void(T*)> fn)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, fn] {
            // The cast gives null for a modal widget of another type, so the watch leaves that one
            // alone and keeps looking.
            if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
                // Stopped before fn runs, because fn may itself spin the event loop, and a further
                // tick would then call it again on the same dialog.
                timer_.stop();
                answered_ = true;
                fn(modal);
            }
        });
        timer_.start(10);
    }
    // Checked when the scope ends, which is why tests wrap the opening call in a block of its own:
    // a dialog that did not come up is then reported there and not later in the test.
    ~ModalAnswer() { EXPECT_TRUE(answered_) << "no modal dialog appeared"; }

private:
    // As a member it dies with this object, and its connection with it, so the lambda that
    // captured `this` cannot run afterwards.
    QTimer timer_;
    bool answered_ = false;
};

// While alive, picks the single action of the next popup menu (or leaves
// it, when `choose` is false) and records whether a menu showed up. The
// watch ends with the object, so it never reaches into a later test.
class MenuAnswer {
public:
    // Works like ModalAnswer, for a popup that blocks in its own loop. It sets no expectation in
    // its destructor, so it also serves tests in which no menu may appear: they read `shown`
    // afterwards.
    explicit MenuAnswer(bool choose)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, choose] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                timer_.stop();
                // Set before the action is triggered, so the sighting is on record whatever the
                // action goes on to do.
                shown = true;
                // Takes the first entry of the menu, so an entry put before the deletion one would
                // be chosen in its place.
                if (choose) menu->actions().first()->trigger();
                menu->close();
            }
        });
        timer_.start(10);
    }
    // Stays false until a menu has been seen. Where no menu is expected, the event loop must run
    // for a while before this is read, otherwise the timer has had no chance to tick.
    bool shown = false;

private:
    QTimer timer_;
};

// Gives the tests a new database, empty image and pivot folders and French as the language, then
// lets them drive the browser by mouse like a user: open() shows it, choose_wearer() clicks in the
// left list, and pair_item() finds the lens pair to click next.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two settings have to agree: the language saved on disk and the one the shared
        // translation manager holds at the moment. Some texts follow the window's own language
        // argument instead, which is why open() takes one as well.
        write_language("fr");
        core::translation_manager().set_current_language("fr");
        // The old file goes before init_db() builds the tables, so rows and ids start over and the
        // first wearer gets id 1, as the pivot file names in the tests expect.
        QFile::remove(database::DB_PATH());
        database::init_db();
        // Pictures and pivots are found on disk, not just through the database, so files left by
        // an earlier test could be drawn or counted in this one.
        QDir(images_folder()).removeRecursively();
        QDir(pivots_folder()).removeRecursively();
    }

    // The window is shown and its events are handled before it is returned, because clicks go to
    // positions that are known only once the lists are laid out. The language passed here may
    // differ from the saved one; several tests use that to tell the two apart.
    std::unique_ptr<PorteursBrowser> open(const QString& language = "fr")
    {
        auto browser = std::make_unique<PorteursBrowser>(nullptr, language);
        browser->show();
        QApplication::processEvents();
        return browser;
    }

    static QStringList texts(QListWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }

    // Returns the first item that begins with the prefix, or null. Callers either check for null
    // or pass the result to click(), which does.
    static QListWidgetItem* find_item(QListWidget* list, const QString& prefix)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().startsWith(prefix)) return list->item(i);
        return nullptr;
    }

    // Sends a real mouse click, so the browser's own click handling runs as it would for a user;
    // selecting the item in code might skip it.
    static void click(QListWidget* list, QListWidgetItem* item)
    {
        // Ends the click before a null item is used. The calling test goes on, with this failure
        // recorded.
        ASSERT_NE(item, nullptr);
        // An item scrolled out of view has its rectangle outside the viewport, where a click would
        // miss it.
        list->scrollToItem(item);
        // Item rectangles are given in the viewport's coordinates, so the viewport and not the
        // list receives the event.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QApplication::processEvents();
    }

    // The search text includes " [ID:", which closes the name: "Ann" finds "👤 Ann [ID:1]" but not
    // "👤 Anna [ID:2]". For the reference "Ann [ID:99]" it looks for "👤 Ann [ID:99] [ID:".
    static void choose_wearer(PorteursBrowser& b, const QString& reference)
    {
        click(b.wearer_list(), find_item(b.wearer_list(), u8("👤 ") + reference + " [ID:"));
    }

    // The date may be shortened to its day, since only the start of the item is compared; with
    // several pairs on one day the topmost is returned.
    static QListWidgetItem* pair_item(PorteursBrowser& b, const QString& date)
    {
        return find_item(b.lens_list(), u8("📅 ") + date);
    }
};

// ------------------------------------------------------------------ wearers

TEST_F(BrowserTest, WearerListAndSearch)
{
    // The wearers go in unsorted and with fixed ids, so neither the order of insertion nor the
    // order of ids could pass for the expected order by name.
    add_wearer("bob", 3);
    add_wearer("Alice", 12);
    add_wearer("Carl12", 4);
    add_wearer("x%y", 5);
    add_wearer(u8("Élise"), 6);
    add_wearer("A_b", 7);
    auto b = open();
    EXPECT_EQ(b->windowTitle(), u8("👁️ Patients and Lenses"));
    EXPECT_GE(b->minimumWidth(), 1200);
    // Names sort by their character codes, not by a dictionary: "A_b" comes before "Alice" because
    // "_" is below "l", capitals precede lower case, so "bob" follows "Carl12", and "É" comes
    // after the ASCII letters.
    EXPECT_EQ(texts(b->wearer_list()),
              (QStringList{u8("👤 A_b [ID:7]"), u8("👤 Alice [ID:12]"), u8("👤 Carl12 [ID:4]"), u8("👤 bob [ID:3]"),
                           u8("👤 x%y [ID:5]"), u8("👤 Élise [ID:6]")}));
    EXPECT_EQ(b->wearer_list()->item(0)->sizeHint().height(), 50);
    // With no wearer chosen yet, the buttons that act on a wearer or on pairs stay hidden.
    EXPECT_TRUE(b->add_lens_button()->isHidden());
    EXPECT_TRUE(b->wearer_details_button()->isHidden());
    EXPECT_TRUE(b->compare_button()->isHidden());

    // The expected ids stand in the order of the list, so a case checks the sorting of the
    // filtered result along with the filter itself.
    struct Case {
        QString search;
        QStringList ids;
    } cases[] = {
        {"12", {"12", "4"}},                 // id 12 and references containing 12
        {"%", {"7", "12", "4", "3", "5", "6"}},
        {"   ", {"7", "12", "4", "3", "5", "6"}},
        {"  ALI ", {"12"}},                  // ASCII letters ignore case
        {u8("élise"), {}},  // other letters only exactly
        {u8("Élise"), {"6"}},
        {"_", {"7", "12", "4", "3", "5", "6"}},  // "_" keeps its pattern meaning: any one letter
        {"zzz", {}},
    };
    // The same browser runs through the cases, so each search also has to undo the filter before
    // it. The list is read straight after setText, which means the filter must act at once and not
    // after a delay.
    for (const auto& c : cases) {
        b->search_field()->setText(c.search);
        QStringList ids;
        for (int i = 0; i < b->wearer_list()->count(); ++i)
            ids << b->wearer_list()->item(i)->data(modal_porteur::kWearerIdRole).toString();
        EXPECT_EQ(ids, c.ids) << c.search.toStdString();
    }
}

// Two kinds of failure: a table that vanishes while the browser is open, and a database file that
// cannot be read from the start. In both, the error stands as a text item in the list that was
// being filled.
TEST_F(BrowserTest, BrokenDatabaseShowsTheErrorInTheLists)
{
    const qint64 ann = add_wearer("Ann");
    add_entry({ann});
    {
        // The block destroys this browser before the database file is overwritten further down.
        auto b = open();
        choose_wearer(*b, "Ann");
        ASSERT_EQ(b->lens_list()->count(), 1);
        // The history table goes away between two loads.
        exec("DROP TABLE historique");
        // Clicking the wearer who is already chosen loads the pairs again, and this load meets the
        // dropped table.
        choose_wearer(*b, "Ann");
        // Again one item, but now it is the error text in place of the pair.
        ASSERT_EQ(b->lens_list()->count(), 1);
        EXPECT_TRUE(b->lens_list()->item(0)->text().startsWith("Erreur lors du chargement : "));
        EXPECT_TRUE(b->lens_list()->item(0)->text().contains("historique"));
        // A failed load of the pairs does not undo the choice of the wearer, so the wearer's
        // buttons stay on view.
        EXPECT_FALSE(b->add_lens_button()->isHidden());
        EXPECT_FALSE(b->wearer_details_button()->isHidden());
    }

    // A file that is no database at all.
    QFile file(database::DB_PATH());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These bytes do not start with the SQLite file header, so reading the wearers fails.
    file.write(QByteArray(4096, 'x'));
    file.close();
    auto b = open();
    ASSERT_EQ(b->wearer_list()->count(), 1);
    EXPECT_TRUE(b->wearer_list()->item(0)->text().startsWith("Erreur : "));
    // The error item stands for no wearer, so a click on it must neither load pairs nor bring up
    // the buttons.
    click(b->wearer_list(), b->wearer_list()->item(0));
    EXPECT_EQ(b->lens_list()->count(), 0);
    EXPECT_TRUE(b->add_lens_button()->isHidden());
    // A right-click on the error item deletes nothing and asks nothing.
    test_support::MessageRecorder messages;
    MenuAnswer menu(true);
    // The signal is emitted directly, with the position in viewport coordinates, so the test does
    // not depend on how the platform turns a right-click into a context menu request.
    emit b->wearer_list()->customContextMenuRequested(b->wearer_list()->visualItemRect(b->wearer_list()->item(0)).center());
    // The menu does open on the error item and its action is picked; what must not follow is a
    // question or a deletion.
    EXPECT_TRUE(menu.shown);
    EXPECT_TRUE(messages.empty());
}

// ------------------------------------------------------------------ lens pairs

TEST_F(BrowserTest, LensPairsNewestFirstSkippingEmptyRows)
{
    const qint64 ann = add_wearer("Ann");
    const qint64 other = add_wearer("Other");
    // An eye counts as empty here with S "0.00" and no P. A pair is left out of the list only if
    // both of its eyes are like this.
    Eye empty;
    empty.s = "0.00";
    empty.p = "";
    Eye toric;
    toric.type = "VYR Night T";
    // Sorted newest first, Ann's rows are 0: 2024-03-01 (empty), 1: 2024-02-01, 2: 2024-01-01 and
    // 3: 2023-12-31. The other wearer's newer pair must not show up among them.
    add_entry({ann, "2024-01-01 09:00:00"});
    add_entry({ann, "2024-03-01 09:00:00", empty, empty});          // both eyes empty: no item
    add_entry({ann, "2024-02-01 09:00:00", empty, toric});          // right empty only: listed
    add_entry({ann, "2023-12-31 23:59:59", toric, Eye()});
    add_entry({other, "2025-01-01 00:00:00"});

    auto b = open();
    choose_wearer(*b, "Ann");
    // The row store keeps the empty row, so it holds four rows against three list items. From
    // there on, an item's place in the list and its row index differ.
    EXPECT_EQ(b->porteur_lens_rows().size(), 4u);
    // The item texts name both eyes even where one is empty, as for the right eye of 2024-02-01.
    EXPECT_EQ(texts(b->lens_list()),
              (QStringList{u8("📅 2024-02-01 09:00:00 \n OD: VYR Night  \n OS: VYR Night T"),
                           u8("📅 2024-01-01 09:00:00 \n OD: VYR Night  \n OS: VYR Night"),
                           u8("📅 2023-12-31 23:59:59 \n OD: VYR Night T  \n OS: VYR Night")}));
    // Items carry their row index (row 0 was skipped), checkable and unchecked.
    QList<int> indexes;
    for (int i = 0; i < b->lens_list()->count(); ++i) {
        QListWidgetItem* item = b->lens_list()->item(i);
        indexes << item->data(modal_porteur::kRowIndexRole).toInt();
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        EXPECT_EQ(item->sizeHint().height(), 65);
    }
    // The first item carries 1 and not 0. Code that used the place in the list as an index would
    // show the pair next to the one clicked.
    EXPECT_EQ(indexes, (QList<int>{1, 2, 3}));
    EXPECT_EQ(b->lens_list()->currentItem(), nullptr);
    EXPECT_FALSE(b->add_lens_button()->isHidden());
    EXPECT_FALSE(b->wearer_details_button()->isHidden());

    // Two ticks show the comparison button, one hides it again.
    b->lens_list()->item(0)->setCheckState(Qt::Checked);
    // One ticked pair leaves nothing to compare it with, so the button waits for the second.
    EXPECT_TRUE(b->compare_button()->isHidden());
    b->lens_list()->item(2)->setCheckState(Qt::Checked);
    EXPECT_FALSE(b->compare_button()->isHidden());
    {
        // The comparison shows the rows the items carry (1 and 3), not the
        // first rows of the list.
        ModalAnswer<QDialog> answer([](QDialog* dialog) {
            EXPECT_EQ(dialog->objectName(), "lens_comparison");
            QStringList dates;
            for (auto* label : dialog->findChildren<QLabel*>("column_date")) dates << label->text();
            EXPECT_EQ(dates, (QStringList{u8("📅 2024-02-01 09:00:00"), u8("📅 2023-12-31 23:59:59")}));
            dialog->reject();
        });
        // Returns only after the dialog has been rejected by the answer above, since the
        // comparison runs modally.
        b->compare_button()->click();
    }
    b->lens_list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(b->compare_button()->isHidden());

    // The clicked pair after a skipped row shows its own row.
    click(b->lens_list(), pair_item(*b, "2024-01-01"));
    // The clicked pair is the second item of the list but row 2 of the store, because row 0 was
    // skipped.
    ASSERT_EQ(b->current_row_index(), 2);
    EXPECT_TRUE(b->details_text()->toPlainText().startsWith(u8("📅 2024-01-01 09:00:00")));
    EXPECT_TRUE(b->lens_list()->currentItem()->isSelected());

    // The add-lens dialog gets the wearer and the current pair as its
    // previous pair; afterwards the pairs are reloaded and none is current.
    {
        ModalAnswer<AddLensDialog> answer([](AddLensDialog* dialog) {
            EXPECT_EQ(dialog->porteur_name, "Ann");
            ASSERT_TRUE(dialog->previous_lens_data.has_value());
            // The previous pair is handed over grouped by eye, with "OD" and "OS" as keys and the
            // lens values below them.
            EXPECT_EQ((*dialog->previous_lens_data)["OD"]["type"], "VYR Night");
            EXPECT_TRUE(dialog->previous_lens_data->contains("OS"));
            EXPECT_EQ(dialog->starting_values_notice, nullptr);  // the chosen pair needs no word
            dialog->reject();
        });
        b->add_lens_button()->click();
    }
    // The reload happens even though the dialog was rejected, and it drops the selection. The
    // emptied details pane and the hidden button below follow from having no current pair.
    EXPECT_EQ(b->lens_list()->count(), 3);
    EXPECT_EQ(b->lens_list()->currentItem(), nullptr);
    EXPECT_TRUE(b->details_text()->toPlainText().isEmpty());
    EXPECT_TRUE(b->show_lenses_button()->isHidden());

    // No pair chosen: the dialog starts from the newest pair listed (not the
    // empty row dated after it) and says so with its date.
    QString current_type, notice;
    {
        ModalAnswer<AddLensDialog> answer([&](AddLensDialog* dialog) {
            // The left lens tells the candidates apart: the newest listed pair, 2024-02-01, has
            // "VYR Night T" there, while the empty row of 2024-03-01 and the pair of 2024-01-01
            // have "VYR Night".
            current_type = dialog->combo_os_used->currentText();
            if (dialog->starting_values_notice) notice = dialog->starting_values_notice->text();
            dialog->reject();
        });
        b->add_lens_button()->click();
    }
    EXPECT_EQ(current_type, "VYR Night T");
    EXPECT_TRUE(notice.contains("(2024-02-01 09:00:00)")) << notice.toStdString();
}

// A wearer with no history gets one explanatory item in the pair list. It looks like an entry but
// must not act like one: it has no check box, no details and no menu.
TEST_F(BrowserTest, WearerWithoutPairsShowsTheMessageItem)
{
    add_wearer("Lonely");
    {
        auto b = open();  // "fr": no table, the fallback with its full stop
        choose_wearer(*b, "Lonely");
        EXPECT_EQ(texts(b->lens_list()), QStringList{u8("Aucune lentille enregistrée pour ce porteur.")});
        // Without this a ticked message line would count towards the two ticks that bring up the
        // comparison button.
        EXPECT_FALSE(b->lens_list()->item(0)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(b->add_lens_button()->isHidden());
        // A click on the message item shows nothing and writes nothing; no menu on it.
        click(b->lens_list(), b->lens_list()->item(0));
        EXPECT_TRUE(b->details_text()->toPlainText().isEmpty());
        EXPECT_TRUE(b->show_lenses_button()->isHidden());
        MenuAnswer menu(true);
        emit b->lens_list()->customContextMenuRequested(b->lens_list()->visualItemRect(b->lens_list()->item(0)).center());
        // The timer of MenuAnswer ticks every 10 ms, so this wait gives it several chances to see
        // a menu before `shown` is read.
        QTest::qWait(50);
        EXPECT_FALSE(menu.shown);

        // Adding a pair without a current pair: the add-lens dialog for this
        // wearer with its own example pair, then a reload.
        {
            ModalAnswer<AddLensDialog> answer([](AddLensDialog* dialog) {
                EXPECT_EQ(dialog->porteur_name, "Lonely");
                // With no pair on record there is nothing to start from, so the dialog gets no
                // previous pair and says so in its notice.
                EXPECT_FALSE(dialog->previous_lens_data.has_value());
                EXPECT_TRUE(dialog->starting_values_notice &&
                            dialog->starting_values_notice->text().contains(u8("No lens pair on record for this wearer")));
                dialog->reject();
            });
            b->add_lens_button()->click();
        }
        EXPECT_EQ(b->lens_list()->count(), 1);
    }
    // The saved language is still French here; the message and the button turn English because
    // they follow the language given to the window.
    auto b = open("en");
    choose_wearer(*b, "Lonely");
    EXPECT_EQ(texts(b->lens_list()), QStringList{"No lens recorded for this wearer"});
    EXPECT_EQ(b->add_lens_button()->text(), u8("➕ Add a pair of lenses"));
}

// An empty list is no error: no message item is added, and closing the window by its button counts
// as accepting it.
TEST_F(BrowserTest, EmptyDatabaseShowsNothingAndClosesWithClose)
{
    auto b = open();
    EXPECT_EQ(b->wearer_list()->count(), 0);
    EXPECT_TRUE(b->add_lens_button()->isHidden());
    b->close_button()->click();
    EXPECT_EQ(b->result(), QDialog::Accepted);
}

// ------------------------------------------------------------------ details pane

TEST_F(BrowserTest, DetailsPaneShowsThePairAndStoresNotesAsTyped)
{
    const qint64 ann = add_wearer("Ann");
    Eye od;
    od.type = "VYR Night T";
    od.t = "1.50";
    od.zo = "5mm";
    Eye os;
    os.s = "-0.75";
    os.p = "42.25";
    os.m = "0.75";
    const qint64 first = add_entry({ann, "2024-05-02 14:30:00", od, os, "old note"});
    // A right eye with S "0.00" but with a P value. The pair stays listed because its left eye is
    // filled, yet the details pane leaves out the lens line of that right eye.
    Eye zero_s;
    zero_s.s = "0.00";
    add_entry({ann, "2024-05-01 10:00:00", zero_s, os});

    auto b = open();
    choose_wearer(*b, "Ann");
    click(b->lens_list(), pair_item(*b, "2024-05-02"));
    // Compared as one whole text, so spacing, blank lines and the order of the values count too.
    // The two eyes differ in that order: S comes last of the four lens values for the toric right
    // lens and first for the left one. The left eye's empty T leaves "T:" followed by a space.
    const QString expected =
        u8("📅 2024-05-02 14:30:00\n\n"
           "OD: VYR Night T P:43.50 M:1.00 T:1.50 S:-1.25 ∅:10.80 5mm\n"
           "OS: VYR Night S:-0.75 P:42.25 M:0.75 T: ∅:10.80 6mm\n"
           "\n") +
        QString(50, QChar(0x2500)) +
        u8("\n📏 Used parameters\n\n"
           "OD: -2.00 (-0.50) 90° / 42.75 x 43.50 @ 180\n"
           "OS: -1.75 (-0.25) 85° / 42.50 x 43.00 @ 175\n\n"
           "Excentricity OD: 0.55  |  Excentricity OS: 0.50\n"
           "Corneal diameter: 11.80");
    EXPECT_EQ(b->details_text()->toPlainText(), expected);
    EXPECT_EQ(b->notes_editor()->toPlainText(), "old note");
    EXPECT_FALSE(b->show_lenses_button()->isHidden());
    // Showing a pair writes nothing.
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {first}), QVariantList{"old note"});

    // Each keystroke is stored at once, untrimmed.
    b->notes_editor()->clear();
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {first}), QVariantList{""});
    // Key events go through the editor's own input handling, so the focus is set first and the
    // keystrokes arrive as typed text would.
    b->notes_editor()->setFocus();
    QTest::keyClick(b->notes_editor(), Qt::Key_A);
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {first}), QVariantList{"a"});
    // The trailing space is part of the test: it must reach the database, so stored notes are not
    // trimmed.
    QTest::keyClicks(b->notes_editor(), "b c ");
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {first}), QVariantList{"ab c "});

    // The other pair: no right-eye line for S 0.00, both refraction lines.
    click(b->lens_list(), pair_item(*b, "2024-05-01"));
    const QString other = b->details_text()->toPlainText();
    EXPECT_FALSE(other.contains(u8("OD: VYR Night P:")));
    EXPECT_TRUE(other.contains(u8("OS: VYR Night S:-0.75")));
    EXPECT_TRUE(other.contains(u8("OD: -2.00 (-0.50) 90°")));
    EXPECT_TRUE(other.contains(u8("OS: -1.75 (-0.25) 85°")));
    // Changing the pair puts other text into the editor. That must not be taken for typing, or the
    // empty notes of this pair would overwrite those of the first.
    EXPECT_EQ(b->notes_editor()->toPlainText(), "");
    // Back to the first pair: the typed notes.
    click(b->lens_list(), pair_item(*b, "2024-05-02"));
    EXPECT_EQ(b->notes_editor()->toPlainText(), "ab c ");

    // Another wearer clicked: pane emptied, notes left as stored.
    add_wearer("Bea");
    // Bea was inserted behind the browser's back, so the wearer list has to be filled again before
    // she can be clicked.
    b->refresh_list_widget();
    choose_wearer(*b, "Bea");
    EXPECT_TRUE(b->details_text()->toPlainText().isEmpty());
    EXPECT_TRUE(b->notes_editor()->toPlainText().isEmpty());
    // Clearing the editor for the new wearer must not be stored as an empty note on the pair that
    // was on view before.
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {first}), QVariantList{"ab c "});
    EXPECT_NE(b->topography_box()->findChild<QLabel*>("topo_placeholder"), nullptr);
    EXPECT_TRUE(b->show_lenses_button()->isHidden());
}

// The window is opened in Chinese while the saved language stays French, so it shows which texts
// follow which: the labels in the details pane take the window's language, the window title the
// saved one.
TEST_F(BrowserTest, DetailsLabelsFollowTheWindowLanguage)
{
    const qint64 ann = add_wearer("Ann");
    add_entry({ann});
    auto b = open("zh");
    choose_wearer(*b, "Ann");
    click(b->lens_list(), b->lens_list()->item(0));
    const QString text = b->details_text()->toPlainText();
    EXPECT_TRUE(text.contains(u8("📏 所用参数")));
    EXPECT_TRUE(text.contains(u8("离心率 OD: 0.55  |  离心率 OS: 0.50")));
    EXPECT_TRUE(text.endsWith(u8("角膜直径: 11.80")));
    // The title follows the saved language ("fr": the source text).
    EXPECT_EQ(b->windowTitle(), u8("👁️ Patients and Lenses"));
}

// A pair with no pivot and no image rows still fills both boxes, with a text in place of the
// pictures. Its documentation window can be opened as well and then has nothing to page through.
TEST_F(BrowserTest, PairWithoutPivotOrImagesShowsBothPlaceholders)
{
    const qint64 ann = add_wearer("Ann");
    add_entry({ann});
    auto b = open();
    choose_wearer(*b, "Ann");
    click(b->lens_list(), b->lens_list()->item(0));
    auto* topo = b->topography_box()->findChild<QLabel*>("topo_placeholder");
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(topo->text(), "Aucune topographie\ndisponible");
    // The photo strip lives inside a scroll area, so the search starts from the widget the area
    // currently holds.
    auto* photo = b->photo_area()->widget()->findChild<QLabel*>("photo_placeholder");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->text(), "Aucune image disponible");
    // "Show lenses" opens the pair's documentation: no photos, no paging.
    test_support::MessageRecorder messages;
    ModalAnswer<lens_documentation::LensDocumentationDialog> answer(
        [](lens_documentation::LensDocumentationDialog* dialog) {
            auto* none = dialog->photo_area()->findChild<QLabel*>("no_photos");
            ASSERT_NE(none, nullptr);
            EXPECT_EQ(none->text(), "No photos available");
            EXPECT_FALSE(dialog->prev_button()->isEnabled());
            EXPECT_FALSE(dialog->next_button()->isEnabled());
            dialog->close_button()->click();
        });
    b->show_lenses_button()->click();
    EXPECT_TRUE(messages.empty());
}

// ------------------------------------------------------------------ thumbnails

QStringList thumbnail_eyes(QWidget* container)
{
    // Lists which eyes got a thumbnail, right eye first. It also checks on the way that the drawn
    // picture is there and at most 80 pixels wide.
    QStringList eyes;
    // The function under test returns null when there is nothing to draw, and that reads here as
    // no eyes.
    if (!container) return eyes;
    for (const QString& eye : {QString("OD"), QString("OS")})
        if (auto* label = container->findChild<QLabel*>("topo_thumbnail_" + eye)) {
            EXPECT_FALSE(label->pixmap(Qt::ReturnByValue).isNull());
            EXPECT_LE(label->pixmap(Qt::ReturnByValue).width(), 80);
            eyes << eye;
        }
    return eyes;
}

// Thumbnails for entries that name their pivots. A stored path that can be used settles the matter
// for the entry: a matching file in the pivots folder is then not added for the other eye.
TEST_F(BrowserTest, ThumbnailsFromStoredPivots)
{
    const qint64 ann = add_wearer("Ann");
    // A relative stored path counts from the working folder.
    write_pivot("stored/right.json");
    write_pivot("stored/polar.json", true);
    // Five points in a row do not make a surface, so no map can be drawn from this file.
    write_pivot("stored/too_few.json", false, 5);
    // A left pivot of the same minute in the folder is not looked at.
    write_pivot(pivots_folder() + "/1_Ann_OS_20240301_120000_TMS.json");

    struct Case {
        const char* name;
        QVariant od, os;
        QStringList eyes;
    } cases[] = {
        {"right only", "stored/right.json", QVariant(), {"OD"}},
        {"polar left", QVariant(), QDir::current().absoluteFilePath("stored/polar.json"), {"OS"}},
        {"both", "stored/right.json", "stored/polar.json", {"OD", "OS"}},
        {"too few points", "stored/too_few.json", QVariant(), {}},
    };
    for (const auto& c : cases) {
        // The entry keeps the default date, which is exactly the stamp of the left pivot in the
        // folder. "right only" would therefore show OS too if the search ran whenever one eye
        // lacks a path.
        Entry e{ann};
        e.pivot_od = c.od;
        e.pivot_os = c.os;
        const qint64 id = add_entry(e);
        // The widget comes back without a parent, so the test owns and deletes it.
        std::unique_ptr<QWidget> widget(modal_porteur::create_simple_topography_widget(id));
        // A container is expected even for "too few points", where it holds no thumbnail. A null
        // result is kept for the case of having no pivot at all.
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(thumbnail_eyes(widget.get()), c.eyes) << c.name;
    }

    // No such entry: nothing.
    EXPECT_EQ(modal_porteur::create_simple_topography_widget(999), nullptr);

    // In the pane: the container is limited to 150 px and a press opens the full view.
    Entry e{ann, "2030-01-01 00:00:00"};
    // The year 2030 puts this pair ahead of the ones added by the cases and gives it a date to be
    // found by.
    e.pivot_od = "stored/right.json";
    add_entry(e);
    auto b = open();
    choose_wearer(*b, "Ann");
    click(b->lens_list(), pair_item(*b, "2030-01-01"));
    auto* container = b->topography_box()->findChild<QWidget*>("topo_container");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->maximumHeight(), 150);
    auto* thumb = container->findChild<QLabel*>("topo_thumbnail_OD");
    ASSERT_NE(thumb, nullptr);
    QString title;
    QSize shown;
    ModalAnswer<QDialog> answer1([&](QDialog* d) {
        title = d->windowTitle();
        shown = d->findChild<QLabel*>("full_image")->pixmap(Qt::ReturnByValue).size();
        d->accept();
    });
    // The press opens the large view modally, so title and size are filled in by the time the call
    // returns.
    QTest::mouseClick(thumb, Qt::LeftButton);
    EXPECT_EQ(title, "Topographie OD - Taille réelle");
    // The drawn map is 200 by 200 pixels, small enough to be shown at its own size; the thumbnail
    // is a reduced copy of it.
    EXPECT_EQ(shown, QSize(200, 200));

    // The drawn thumbnail file lives as long as its label.
    const QString drawn = thumb->property("image_path").toString();
    EXPECT_TRUE(QFileInfo::exists(drawn));
    // Choosing the wearer again rebuilds the pane and deletes the old label, so `thumb` must not
    // be used from here on. The path was copied before for this reason.
    choose_wearer(*b, "Ann");
    click(b->lens_list(), pair_item(*b, "2030-01-01"));
    // Showing the pair again draws a new file, while the one belonging to the deleted label is
    // gone; temporary maps therefore do not pile up as pairs are clicked.
    EXPECT_FALSE(QFileInfo::exists(drawn));
}

// Entries without a usable stored pivot are served from the folder: among the wearer's files, the
// one whose time stamp is nearest to the entry's date wins, for each eye by itself, and at most
// 120 seconds may lie between them in either direction.
TEST_F(BrowserTest, ThumbnailsFallBackToTheWearersPivotNearestInTime)
{
    const qint64 ann = add_wearer("Ann");
    // The file names below begin with 1, the id that the first wearer of the new database gets.
    const modal_porteur::PivotOwner owner{ann, "Ann", {}};
    // The entry's time is 12:00:00. A stamp of 120200 is 120 seconds away and counts, 120201 is
    // 121 seconds away and does not. In "nearest wins" the distances are 60, 10 and 60 seconds; in
    // the tie both files are 30 seconds away and the first name in sorted order is taken.
    struct Case {
        const char* name;
        QStringList files;  // file names in data/pivots
        QString expected_od, expected_os;
    } cases[] = {
        {"90 s later", {"1_Ann_OD_20240301_120130_TMS.json"}, "1_Ann_OD_20240301_120130_TMS.json", ""},
        {"120 s later", {"1_Ann_OD_20240301_120200_TMS.json"}, "1_Ann_OD_20240301_120200_TMS.json", ""},
        {"121 s later", {"1_Ann_OD_20240301_120201_TMS.json"}, "", ""},
        {"120 s before", {"1_Ann_OS_20240301_115800_TMS.json"}, "", "1_Ann_OS_20240301_115800_TMS.json"},
        {"121 s before", {"1_Ann_OS_20240301_115759_TMS.json"}, "", ""},
        {"nearest wins",
         {"1_Ann_OD_20240301_120100_X.json", "Ann_Medmont_OD_20240301_120010.json",
          "pivot_keratron_Ann_OD_20240301_115900.json"},
         "Ann_Medmont_OD_20240301_120010.json", ""},
        {"tie: first listed",
         {"1_Ann_OD_20240301_115930_X.json", "Ann_Phoenix_OD_20240301_120030.json"}, "1_Ann_OD_20240301_115930_X.json",
         ""},
        {"no stamp, bad stamp, other files",
         {"1_Ann_OD_nostamp.json", "1_Ann_OD_20241301_120000_X.json", "1_Ann_OD_20240301_120000_X.txt"}, "", ""},
        {"another wearer's, however near",
         {"2_Bob_OD_20240301_120000_TMS.json", "2_Ann_OS_20240301_120000_TMS.json",
          "1_Anna_OD_20240301_120000_TMS.json", "Anna_Medmont_OS_20240301_120000.json"},
         "", ""},
    };
    for (const auto& c : cases) {
        // The folder is emptied for each case, since a leftover file could be nearer than the ones
        // the case is about.
        QDir(pivots_folder()).removeRecursively();
        QDir().mkpath(pivots_folder());
        for (const QString& f : c.files) write_pivot(pivots_folder() + "/" + f);
        const auto found = modal_porteur::find_nearest_pivots(pivots_folder(), "2024-03-01 12:00:00", owner);
        // An eye without a match gives an empty path, whose file name is empty too, so it can be
        // compared with the "" in the table.
        EXPECT_EQ(QFileInfo(found.od).fileName(), c.expected_od) << c.name;
        EXPECT_EQ(QFileInfo(found.os).fileName(), c.expected_os) << c.name;
    }
    // A date that cannot be parsed has no distance to any stamp, so nothing is found.
    EXPECT_EQ(modal_porteur::find_nearest_pivots(pivots_folder(), "not a date", owner).od, "");

    // An entry whose stored paths name deleted files falls back to the search.
    QDir(pivots_folder()).removeRecursively();
    // Stamps 30 seconds after and 10 seconds before the entry, one file per eye, the left one in
    // polar form.
    write_pivot(pivots_folder() + "/1_Ann_OD_20240301_120030_TMS.json");
    write_pivot(pivots_folder() + "/1_Ann_OS_20240301_115950_TMS.json", true);
    Entry e{ann};
    // A stored path to a missing file counts as no stored path, so the search runs for both eyes.
    e.pivot_od = "stored/deleted.json";
    const qint64 id = add_entry(e);
    std::unique_ptr<QWidget> widget(modal_porteur::create_simple_topography_widget(id));
    EXPECT_EQ(thumbnail_eyes(widget.get()), (QStringList{"OD", "OS"}));

    // Nothing within the window: nothing at all.
    const qint64 late = add_entry({ann, "2024-03-02 12:00:00"});
    EXPECT_EQ(modal_porteur::create_simple_topography_widget(late), nullptr);
    // Without any pivots folder: nothing.
    QDir(pivots_folder()).removeRecursively();
    // The same entry had both thumbnails a moment ago; without the folder the search ends with
    // nothing and without an error.
    EXPECT_EQ(modal_porteur::create_simple_topography_widget(id), nullptr);
}

// Whose pivot a file is gets decided from its name, piece by piece, and failing that from the
// paths stored on the wearer's entries. Nearness in time does not make up for a name that belongs
// to someone else.
TEST_F(BrowserTest, APivotIsTheWearersByItsWholeCleanNameOrAStoredPath)
{
    // Three owners: an ordinary name, a name in Chinese characters that appears as "Unknown" in
    // some file names, and an owner with neither id nor name, whom no file may match.
    const modal_porteur::PivotOwner ann{1, "Ann", {}};
    const modal_porteur::PivotOwner chinese{3, u8("王芳"), {}};
    const modal_porteur::PivotOwner nobody{std::nullopt, "", {}};
    // A name that starts with an id has to carry the owner's id, or 0 together with the full name.
    // "Unknown" says nothing about the person, so it needs the id itself: 3_Unknown matches owner
    // 3, 0_Unknown does not. Part of a name is not enough, as Anna, An and Jo_Ann show.
    struct Case {
        const modal_porteur::PivotOwner* owner;
        QString file;
        bool matches;
    } cases[] = {
        {&ann, "1_Ann_OD_20240301_120000_TMS4.json", true},
        {&ann, "0_Ann_OS_20240301_120000_TMS_Binary.json", true},  // the import found no wearer id
        {&ann, "2_Ann_OD_20240301_120000_TMS4.json", false},       // another wearer with the same clean name
        {&ann, "1_Anna_OD_20240301_120000_TMS4.json", false},
        {&ann, "1_An_OD_20240301_120000_TMS4.json", false},
        {&ann, "Ann_Medmont_OD_20240301_120000.json", true},
        {&ann, "Anna_Medmont_OD_20240301_120000.json", false},
        {&ann, "Jo_Ann_Phoenix_OD_20240301_120000.json", false},
        {&ann, "pivot_keratron_Ann_OS_20240301_120000.json", true},
        {&ann, "Ann_Order7_OD_20240301_120000.json", true},
        {&ann, "Ann_OD_20240301_120000.json", false},
        {&ann, "1_Ann_OD_nostamp.json", false},
        {&chinese, "3_Unknown_OD_20240301_120000_TMS4.json", true},  // its own id
        {&chinese, "0_Unknown_OD_20240301_120000_TMS4.json", false},
        {&chinese, "4_Unknown_OD_20240301_120000_TMS4.json", false},
        {&chinese, u8("王芳_Medmont_OD_20240301_120000.json"), true},
        {&nobody, "0_Unknown_OD_20240301_120000_TMS4.json", false},
        {&nobody, "Unknown_Medmont_OD_20240301_120000.json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modal_porteur::pivot_name_matches(c.file, *c.owner), c.matches) << c.file.toStdString();

    // In the browser: another wearer's pivot of the same minute is not drawn,
    // a pivot stored on another of the wearer's entries is, whatever its name.
    const qint64 bea = add_wearer("Bea");
    const qint64 bob = add_wearer("Bob");
    // Built with Bob's real id and stamped at the very second of Bea's entry, so only the owner
    // check can keep it out.
    write_pivot(pivots_folder() + QStringLiteral("/%1_Bob_OD_20240301_120000_TMS.json").arg(bob));
    // This name holds no wearer at all. It is 10 seconds from the entry and still not used until
    // one of Bea's entries names it.
    write_pivot(pivots_folder() + "/scan_right_OD_20240301_120010.json");
    const qint64 alone = add_entry({bea});
    EXPECT_EQ(modal_porteur::create_simple_topography_widget(alone), nullptr);
    // A month older than the pair on view, so the path makes the file Bea's, while the time in its
    // name makes it fit the later entry.
    Entry earlier{bea, "2024-02-01 09:00:00"};
    earlier.pivot_od = pivots_folder() + "/scan_right_OD_20240301_120010.json";
    add_entry(earlier);
    // The same entry as before, with nothing about it changed; the path stored on the earlier
    // entry alone turns the result from null into a right-eye thumbnail.
    std::unique_ptr<QWidget> widget(modal_porteur::create_simple_topography_widget(alone));
    EXPECT_EQ(thumbnail_eyes(widget.get()), QStringList{"OD"});
}

// ------------------------------------------------------------------ photos

TEST_F(BrowserTest, PhotoStripGroupsByTypeWithBadges)
{
    const qint64 ann = add_wearer("Ann");
    const qint64 id = add_entry({ann});
    // The rows are mixed on purpose: one file under two types, one type spread over distant rows,
    // a file that does not exist and an empty path.
    const QString both = make_picture(images_folder() + "/both.png");
    const QString diff = make_picture(images_folder() + "/diff.png", QSize(300, 100));
    const QString other = make_picture(images_folder() + "/other.png");
    add_image(id, both, "OD");
    add_image(id, diff, "OD differential_statistics");
    add_image(id, images_folder() + "/missing.png", "OS");
    add_image(id, both, "OS");
    add_image(id, other, "a very long image type");
    add_image(id, other, "OD");
    add_image(id, "", "OD");

    // Grouping turns the seven rows into five photos: OD shows both.png and other.png, then come
    // the differential figure, OS with both.png, and the long type. The missing file and the empty
    // path are passed over without breaking their groups.
    std::unique_ptr<QWidget> strip(modal_porteur::create_fluo_images_widget(id));
    ASSERT_NE(strip, nullptr);
    QStringList badges;
    for (auto* badge : strip->findChildren<QLabel*>("photo_badge")) {
        // The tooltip holds the whole badge text, so the list compared below does not depend on
        // how far a badge had to be shortened for the font in use.
        badges << badge->toolTip();
        EXPECT_EQ(badge->maximumHeight(), 18);
        // Never cut: the shown text fits, a long one shortened in its middle.
        EXPECT_LE(badge->sizeHint().width(), badge->maximumWidth()) << badge->text().toStdString();
        EXPECT_LE(badge->maximumWidth(), 120);
        if (badge->text().contains(QChar(0x2026))) {
            // The text around the ellipsis must be the two ends of the full text, which shows that
            // the cut was made in the middle.
            const QStringList ends = badge->text().split(QChar(0x2026));
            EXPECT_TRUE(badge->toolTip().startsWith(ends[0]) && badge->toolTip().endsWith(ends[1]));
        }
    }
    // Types in order of first appearance, each type's files in row order; a
    // photo of both eyes shows under each. Each badge's whole text is its tooltip.
    EXPECT_EQ(badges, (QStringList{u8("👁️ OD"), u8("👁️ OD"), u8("🔄 OD differential_statistics"), u8("👁️ OS"),
                                   u8("👁️ a very long image type")}));
    // A figure's badge names its eye and figure; the red 🔄 says "differential".
    EXPECT_EQ(strip->findChildren<QLabel*>("photo_badge")[2]->text(), u8("🔄 OD statistics"));
    QStringList paths;
    for (auto* label : strip->findChildren<QLabel*>("photo_thumbnail")) {
        paths << label->property("image_path").toString();
        // The label has a fixed 120 pixel square, and the picture inside is limited to 110, which
        // leaves a margin around it.
        EXPECT_EQ(label->size(), QSize(120, 120));
        EXPECT_LE(label->pixmap(Qt::ReturnByValue).width(), 110);
        EXPECT_LE(label->pixmap(Qt::ReturnByValue).height(), 110);
    }
    EXPECT_EQ(paths, (QStringList{both, other, diff, both, other}));
    // The third thumbnail is the 300 x 100 figure: limited to 110 wide, its height becomes 110 *
    // 100 / 300, about 36.7, and the check allows one pixel for rounding.
    const QPixmap wide = strip->findChildren<QLabel*>("photo_thumbnail")[2]->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(wide.width(), 110);  // aspect kept
    EXPECT_NEAR(wide.height(), 37, 1);

    // No rows, or only missing files: nothing.
    EXPECT_EQ(modal_porteur::create_fluo_images_widget(id + 100), nullptr);
    const qint64 lost = add_entry({ann});
    add_image(lost, images_folder() + "/gone.png", "OD");
    // An entry whose image rows all point to missing files is treated like one without images, so
    // no empty strip appears.
    EXPECT_EQ(modal_porteur::create_fluo_images_widget(lost), nullptr);
}

// The large view shrinks a picture that exceeds 600 pixels on a side, keeps its proportions, and
// leaves smaller ones as they are. A file that cannot be loaded gives a message with its path in
// the picture's place.
TEST_F(BrowserTest, FullSizePopupScalesLargeImagesAndReportsUnreadableOnes)
{
    // Changed after SetUp saved French, and the expected titles below are English.
    write_language("en");
    // 900 x 600 is scaled by 600/900 to 600 x 400, and 300 x 700 by 600/700 to 257 x 600, where
    // the exact width is 257.14. The 300 x 200 picture is not enlarged.
    struct Case {
        QString path;
        QSize image;  // shown image, or empty when not loadable
    } cases[] = {
        {make_picture(images_folder() + "/big.png", QSize(900, 600)), QSize(600, 400)},
        {make_picture(images_folder() + "/tall.png", QSize(300, 700)), QSize(257, 600)},
        {make_picture(images_folder() + "/small.png", QSize(300, 200)), QSize(300, 200)},
        {images_folder() + "/absent.png", QSize()},
    };
    for (const auto& c : cases) {
        QString title, text;
        QSize shown;
        ModalAnswer<QDialog> answer2([&](QDialog* d) {
            title = d->windowTitle();
            auto* label = d->findChild<QLabel*>("full_image");
            text = label->text();
            // A label without a picture has a null pixmap, noted here as an empty size to match
            // the table.
            shown = label->pixmap(Qt::ReturnByValue).isNull() ? QSize() : label->pixmap(Qt::ReturnByValue).size();
            d->findChild<QPushButton*>()->click();
        });
        modal_porteur::show_full_topography_image(c.path, "Photo OD");
        EXPECT_EQ(title, "Topography Photo OD - Actual size");
        EXPECT_EQ(shown, c.image);
        if (c.image.isEmpty()) { EXPECT_EQ(text, u8("❌ Unable to load image\n") + c.path); }
    }
}

// ------------------------------------------------------------------ deletion

class DeletionTest : public BrowserTest {
protected:
    // Ann's entries get the ids 5 and 6 and Bea's gets 51, so that a deletion matching only the
    // beginning of an order number, "Order5" within "Order51", would be caught.
    qint64 ann = 0, bea = 0, e1 = 0, e2 = 0, kept = 0;
    QString photo1, photo2, photo3, outside;

    // Builds two wearers with rows, pictures and pivots that are close in name but differ in
    // owner, so a deletion that reaches too far or not far enough leaves a trace.
    void SetUp() override
    {
        // Has to come first: it recreates the database and removes both folders, which would undo
        // what is set up below.
        BrowserTest::SetUp();
        // The name itself ends in something that looks like an id. The browser must take the id
        // from the item's data, since reading it out of the text could yield 99.
        ann = add_wearer("Ann [ID:99]");
        bea = add_wearer("Bea");
        e1 = add_entry({ann, "2024-01-01 10:00:00", Eye(), Eye(), "", "", QVariant(), QVariant(), 5});
        e2 = add_entry({ann, "2024-02-01 10:00:00", Eye(), Eye(), "", "", QVariant(), QVariant(), 6});
        kept = add_entry({bea, "2024-02-01 10:00:00", Eye(), Eye(), "", "", QVariant(), QVariant(), 51});
        photo1 = make_picture(images_folder() + "/p1.png");
        photo2 = make_picture(images_folder() + "/p2.png");
        photo3 = make_picture(images_folder() + "/p3.png");
        // Lies outside the image folder. Its row belongs to Ann and is deleted with her, but the
        // file has to stay.
        outside = make_picture(QDir::current().absoluteFilePath("elsewhere/keep.png"));
        add_image(e1, photo1, "OD");
        add_image(e1, photo1, "OS");  // one file, two rows
        add_image(e1, photo2, "OD fluo");
        add_image(e2, photo3, "OS");
        add_image(e2, outside, "OD");   // not ours to remove
        add_image(e2, images_folder() + "/already_gone.png", "OD");
        // Bea's file name begins with the whole path of photo3, so removing by prefix instead of
        // by exact path would take it along.
        add_image(kept, photo3 + ".bea.png", "OD");
        make_picture(photo3 + ".bea.png");
        // One point is enough for these pivots, because the tests look at whether the files exist
        // and draw nothing from them. The last name has no order number: it is a topography and
        // not the record of an entry.
        for (const char* name : {"Ann_Order5_20240101_100000.json", "Ann_Order6_20240201_100000.json",
                                 "Bea_Order51_20240201_100000.json", "1_Ann_OD_20240101_100000_TMS.json"})
            write_pivot(pivots_folder() + "/" + name, false, 1);
    }

    static bool exists(const QString& path) { return QFileInfo::exists(path); }
    QString pivot(const char* name) const { return pivots_folder() + "/" + name; }
};

// Goes through the three ways out of the wearer menu: choosing the action and refusing, leaving
// the menu, and choosing it and confirming. The first two must leave no change.
TEST_F(DeletionTest, DeletingAWearerAsksThenRemovesRowsAndFiles)
{
    auto b = open();
    QListWidgetItem* item = find_item(b->wearer_list(), u8("👤 Ann [ID:99]"));
    ASSERT_NE(item, nullptr);
    // Taken once and used for the first two rounds; the third works out its own position because
    // the search has changed the list by then.
    const QPoint at = b->wearer_list()->visualItemRect(item).center();

    // Answering No changes nothing.
    {
        test_support::MessageRecorder messages;
        // The recorder stands in for the message boxes, and the reply has to be waiting before the
        // menu action asks its question.
        messages.answer_next(QMessageBox::No);
        MenuAnswer menu(true);
        emit b->wearer_list()->customContextMenuRequested(at);
        EXPECT_TRUE(menu.shown);
        ASSERT_EQ(messages.messages().size(), 1u);
        const auto& q = messages.last();
        EXPECT_EQ(q.kind, dialog_seam::MessageKind::Question);
        EXPECT_EQ(q.title, "Confirmer la suppression");
        EXPECT_EQ(q.text, u8("Voulez-vous vraiment supprimer le porteur « Ann [ID:99] » ?\n\n⚠️ Cette action "
                             "supprimera également toutes les lentilles associées et leurs données (topographies, "
                             "photos, etc.)."));
        // No is the preselected button, so pressing Return by mistake does not delete a wearer.
        EXPECT_EQ(q.default_button, QMessageBox::No);
        EXPECT_EQ(column("SELECT COUNT(*) FROM historique"), QVariantList{3});
        EXPECT_TRUE(exists(photo1));
    }
    // Leaving the menu without choosing asks nothing.
    {
        test_support::MessageRecorder messages;
        MenuAnswer menu(false);
        emit b->wearer_list()->customContextMenuRequested(at);
        EXPECT_TRUE(menu.shown);
        EXPECT_TRUE(messages.empty());
    }

    // Ann is made the current wearer first, so that the check at the end can tell whether her
    // pairs and details are cleared away with her.
    choose_wearer(*b, "Ann [ID:99]");
    b->search_field()->setText("Ann");
    test_support::MessageRecorder messages;
    messages.answer_next(QMessageBox::Yes);
    MenuAnswer menu(true);
    // The filter leaves Ann as the single item, hence item(0).
    emit b->wearer_list()->customContextMenuRequested(b->wearer_list()->visualItemRect(b->wearer_list()->item(0)).center());
    // First the question, which takes the Yes queued above, then the notice of success.
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(messages.last().title, u8("Suppression réussie"));
    EXPECT_EQ(messages.last().text, u8("Le porteur a été supprimé avec succès."));

    EXPECT_EQ(column("SELECT id FROM wearers"), QVariantList{bea});
    EXPECT_EQ(column("SELECT id FROM historique"), QVariantList{kept});
    // Comparing the full list shows both that Ann's image rows went and that Bea's stayed.
    EXPECT_EQ(column("SELECT entry_id FROM images"), QVariantList{kept});
    EXPECT_FALSE(exists(photo1));
    EXPECT_FALSE(exists(photo2));
    EXPECT_FALSE(exists(photo3));
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(photo3 + ".bea.png"));
    EXPECT_FALSE(exists(pivot("Ann_Order5_20240101_100000.json")));
    EXPECT_FALSE(exists(pivot("Ann_Order6_20240201_100000.json")));
    EXPECT_TRUE(exists(pivot("Bea_Order51_20240201_100000.json")));
    EXPECT_TRUE(exists(pivot("1_Ann_OD_20240101_100000_TMS.json")));  // topography pivots stay

    // Refilled without a filter while the search keeps its text; lists emptied.
    EXPECT_EQ(b->search_field()->text(), "Ann");
    // Bea does not match the text "Ann" still in the search field. She is listed because the
    // refill after a deletion ignores the filter.
    EXPECT_EQ(texts(b->wearer_list()), QStringList{u8("👤 Bea [ID:") + QString::number(bea) + "]"});
    EXPECT_EQ(b->lens_list()->count(), 0);
    EXPECT_TRUE(b->details_text()->toPlainText().isEmpty());
}

// Quotation marks, the space before a question mark and the kind of brackets differ between
// French, English and Chinese, so the sentences are compared in full and not by their words alone.
TEST_F(DeletionTest, QuestionsFollowEachLanguagesPunctuation)
{
    struct Case {
        const char* language;
        const char* wearer;  // the question's first line
        const char* pair;
    } cases[] = {
        {"fr", "Voulez-vous vraiment supprimer le porteur « Ann [ID:99] » ?",
         "Voulez-vous vraiment supprimer cette paire de lentilles (2024-01-01 10:00:00) ?"},
        {"en", "Do you really want to delete the wearer “Ann [ID:99]”?",
         "Do you really want to delete this lens pair (2024-01-01 10:00:00)?"},
        {"zh", "您确定要删除佩戴者“Ann [ID:99]”吗？", "您确定要删除这副镜片（2024-01-01 10:00:00）吗？"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        auto b = open(c.language);
        // Answers No and returns the first line of the question, or an empty string if none was
        // asked. Because nothing is deleted, the same rows serve all three languages.
        auto first_line = [&](QListWidget* list, QListWidgetItem* item) {
            test_support::MessageRecorder messages;
            messages.answer_next(QMessageBox::No);
            MenuAnswer menu(true);
            emit list->customContextMenuRequested(list->visualItemRect(item).center());
            return messages.empty() ? QString() : messages.last().text.section('\n', 0, 0);
        };
        EXPECT_EQ(first_line(b->wearer_list(), find_item(b->wearer_list(), u8("👤 Ann [ID:99]"))), u8(c.wearer));
        choose_wearer(*b, "Ann [ID:99]");
        EXPECT_EQ(first_line(b->lens_list(), pair_item(*b, "2024-01-01")), u8(c.pair));
    }
    // Confirms that the six refused questions left the history as it was.
    EXPECT_EQ(column("SELECT COUNT(*) FROM historique"), QVariantList{3});
}

// The deletion spans three tables and some files, and here the database refuses one step of it.
// Rows and files must then be as before, as if the deletion had not been started.
TEST_F(DeletionTest, AFailedWearerDeletionCommitsNothing)
{
    // The trigger aborts the removal of the wearer row. Rows already removed from other tables in
    // the same attempt have to come back, and the counts below check that.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON wearers BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
    auto b = open();
    test_support::MessageRecorder messages;
    // Called directly, past the menu and its question, so the one message recorded is the warning.
    // Its text carries the trigger's own words.
    b->delete_wearer_and_data(ann, "Ann [ID:99]");
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_EQ(messages.last().title, "Erreur");
    EXPECT_EQ(messages.last().text, "Erreur lors de la suppression: refused by trigger");
    EXPECT_EQ(column("SELECT COUNT(*) FROM historique"), QVariantList{3});
    // Three image rows for each of Ann's two entries and one for Bea.
    EXPECT_EQ(column("SELECT COUNT(*) FROM images"), QVariantList{7});
    EXPECT_EQ(column("SELECT COUNT(*) FROM wearers"), QVariantList{2});
    // Files go only with a committed deletion.
    for (const QString& file : {photo1, photo2, photo3, pivot("Ann_Order5_20240101_100000.json")})
        EXPECT_TRUE(exists(file)) << file.toStdString();
    // Both wearers are still offered after the failure, so the user can try again.
    EXPECT_EQ(b->wearer_list()->count(), 2);
}

// Removing one of Ann's two pairs must leave the other pair, its picture and its order file alone,
// and clear from view what belonged to the deleted one.
TEST_F(DeletionTest, DeletingAPairRemovesOnlyThatEntry)
{
    auto b = open();
    choose_wearer(*b, "Ann [ID:99]");
    ASSERT_EQ(b->lens_list()->count(), 2);
    QListWidgetItem* item = pair_item(*b, "2024-01-01");
    const QPoint at = b->lens_list()->visualItemRect(item).center();
    // The pair on view, with its pictures.
    click(b->lens_list(), item);
    // Asks the scroll area for its widget on each call, since the strip is rebuilt when the pair
    // changes and a kept pointer could be stale.
    auto shown_photos = [&] { return b->photo_area()->widget()->findChildren<QLabel*>("photo_thumbnail").size(); };
    // Three photos from two files: photo1 has a row for each eye, and photo2 one of its own.
    ASSERT_EQ(shown_photos(), 3);
    // A whole row of pictures with their badges shows, even at the browser's smallest size.
    b->resize(b->minimumSize());
    QApplication::processEvents();
    // The visible part must be at least as tall as the strip wants to be, otherwise the badges or
    // the lower edge of the pictures would be cut off.
    EXPECT_GE(b->photo_area()->viewport()->height(), b->photo_area()->widget()->sizeHint().height());

    {
        test_support::MessageRecorder messages;
        messages.answer_next(QMessageBox::No);
        MenuAnswer menu(true);
        emit b->lens_list()->customContextMenuRequested(at);
        EXPECT_TRUE(menu.shown);
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_EQ(messages.last().text,
                  u8("Voulez-vous vraiment supprimer cette paire de lentilles (2024-01-01 10:00:00) ?\n\n⚠️ Les "
                     "données associées (topographies, pivots, photos) seront également supprimées."));
        EXPECT_EQ(column("SELECT COUNT(*) FROM historique"), QVariantList{3});
        EXPECT_TRUE(exists(pivot("Ann_Order5_20240101_100000.json")));
    }

    test_support::MessageRecorder messages;
    messages.answer_next(QMessageBox::Yes);
    MenuAnswer menu(true);
    emit b->lens_list()->customContextMenuRequested(at);
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.last().text, u8("La paire de lentilles a été supprimée avec succès."));
    EXPECT_EQ(column("SELECT id FROM historique ORDER BY id"), (QVariantList{e2, kept}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM images WHERE entry_id = ?", {e1}), QVariantList{0});
    // The three rows of the other pair stay, among them the one for a file that was missing from
    // the start.
    EXPECT_EQ(column("SELECT COUNT(*) FROM images WHERE entry_id = ?", {e2}), QVariantList{3});
    EXPECT_FALSE(exists(photo1));
    EXPECT_FALSE(exists(photo2));
    EXPECT_TRUE(exists(photo3));
    EXPECT_FALSE(exists(pivot("Ann_Order5_20240101_100000.json")));
    // Entry 51 keeps its file although its number begins with 5.
    EXPECT_TRUE(exists(pivot("Bea_Order51_20240201_100000.json")));
    EXPECT_TRUE(exists(pivot("Ann_Order6_20240201_100000.json")));
    // The remaining pair is listed, none current; nothing of the deleted pair stays on view.
    EXPECT_EQ(texts(b->lens_list()), QStringList{u8("📅 2024-02-01 10:00:00 \n OD: VYR Night  \n OS: VYR Night")});
    EXPECT_EQ(b->lens_list()->currentItem(), nullptr);
    // The deleted pair was the one on view with three photos, so a pane that was not rebuilt would
    // still show them.
    EXPECT_EQ(shown_photos(), 0);
    auto* placeholder = b->photo_area()->widget()->findChild<QLabel*>("photo_placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "Aucune image fluo disponible");
    EXPECT_TRUE(b->details_text()->toPlainText().isEmpty());

    // A failing pair deletion leaves rows and files as they were.
    for (const char* refusal : {"CREATE TRIGGER refuse BEFORE DELETE ON historique BEGIN SELECT RAISE(ABORT, 'no'); END",
                                "DROP TABLE images"}) {
        SCOPED_TRACE(refusal);
        exec(refusal);
        test_support::MessageRecorder failing;
        b->delete_lens_entry(e2, "2024-02-01 10:00:00");
        ASSERT_EQ(failing.messages().size(), 1u);
        EXPECT_EQ(failing.last().kind, dialog_seam::MessageKind::Warning);
        EXPECT_TRUE(failing.last().text.startsWith("Erreur lors de la suppression: "));
        EXPECT_EQ(column("SELECT id FROM historique ORDER BY id"), (QVariantList{e2, kept}));
        // The pair that could not be deleted is still in the list.
        EXPECT_EQ(b->lens_list()->count(), 1);
        EXPECT_TRUE(exists(photo3));
        EXPECT_TRUE(exists(pivot("Ann_Order6_20240201_100000.json")));
    }
}

// ------------------------------------------------------------------ wearer details

TEST_F(BrowserTest, WearerDetailsDialog)
{
    // Built on its own with values given directly, so the dialog is tested apart from how the
    // browser finds them. The accented name checks that the text passes through unchanged.
    wearers_details::WearerDetailsDialog direct(1234567, u8("Zoë Ünal"));
    EXPECT_EQ(direct.windowTitle(), "Wearer Details");
    EXPECT_EQ(direct.reference_label()->text(), u8("Reference: Zoë Ünal"));
    EXPECT_EQ(direct.id_label()->text(), "Unique ID: 1234567");
    EXPECT_EQ(direct.size(), QSize(350, 180));
    direct.close_button()->click();
    EXPECT_EQ(direct.result(), QDialog::Accepted);

    // The dialogs below are made after this switch, and they take their words from the manager's
    // language as it is when they are built.
    core::translation_manager().set_current_language("zh");
    // A stored reference is text, never markup.
    wearers_details::WearerDetailsDialog markup(4, "<b>Ann</b> &amp;");
    // With plain text set, Qt shows the tags as characters; left to detect the format by itself, a
    // label would render "<b>Ann</b>" in bold.
    EXPECT_EQ(markup.reference_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(markup.id_label()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(markup.reference_label()->text().endsWith(": <b>Ann</b> &amp;"));

    wearers_details::WearerDetailsDialog chinese(3, "A");
    EXPECT_EQ(chinese.reference_label()->text(), u8("参考编号: A"));
    EXPECT_EQ(chinese.id_label()->text(), u8("唯一编号: 3"));
    // The manager is shared by the whole program, so the language goes back before the browser
    // part, which expects the source texts again.
    core::translation_manager().set_current_language("fr");

    // From the browser: the trimmed reference and its id.
    const qint64 id = add_wearer(u8("  Zoë  "));
    add_wearer(u8("Zoë"), 42);
    auto b = open();
    choose_wearer(*b, u8("  Zoë  "));
    QString reference, unique;
    ModalAnswer<wearers_details::WearerDetailsDialog> answer3([&](wearers_details::WearerDetailsDialog* d) {
        // The browser must be the parent, so the dialog stays in front of the window it belongs
        // to.
        EXPECT_EQ(d->parent(), b.get());
        reference = d->reference_label()->text();
        unique = d->id_label()->text();
        d->close_button()->click();
    });
    b->wearer_details_button()->click();
    EXPECT_EQ(reference, u8("Reference: Zoë"));
    EXPECT_EQ(unique, "Unique ID: 42");
    Q_UNUSED(id);
}

// ------------------------------------------------------------------ from the main window

TEST_F(BrowserTest, MainWindowOpensTheBrowserModally)
{
    add_wearer("Ann");
    VYRNCalculator window;
    QString title;
    // A count cannot be -1, so this value would show that the answer did not run.
    int wearers = -1;
    ModalAnswer<PorteursBrowser> answer4([&](PorteursBrowser* b) {
        title = b->windowTitle();
        wearers = b->wearer_list()->count();
        // Modal to the main window and owned by it, which is how the browser is meant to be opened
        // from there.
        EXPECT_EQ(b->parentWidget(), &window);
        b->close_button()->click();
    });
    // Comes back once the browser has been closed from inside the answer, so the captured values
    // can be checked after it.
    window.open_porteurs_modal();
    EXPECT_EQ(title, u8("👁️ Patients and Lenses"));
    EXPECT_EQ(wearers, 1);
}

}  // namespace

// ------------------------------------------------------------------ comparison

// Runs each function on the next distinct modal dialog, in order; a test
// that ends before all have run fails.
class ModalSequence {
public:
    // For dialogs that lead to further dialogs: each timer tick looks at the active modal widget
    // and runs the next step if it is one not yet handled. Unlike ModalAnswer the timer goes on
    // after a step. A step must close its dialog or cause it to be closed, or the sequence comes
    // to a halt.
    explicit ModalSequence(std::vector<std::function<void(QDialog*)>> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A dialog that stays open after its step is seen again at each tick and must not use
            // up the next step; once the steps are used up, later dialogs are left alone.
            if (!modal || modal == last_ || next_ >= steps_.size()) return;
            // Noted before the step runs, because a step may spin the event loop and be
            // interrupted by another tick while its dialog is still the active one.
            last_ = modal;
            // The counter moves on before the call, so a tick that arrives during the step finds
            // the following one and does not repeat this.
            steps_[next_++](modal);
        });
        timer_.start(10);
    }
    ~ModalSequence() { EXPECT_EQ(next_, steps_.size()) << "fewer modal dialogs than expected"; }

private:
    std::vector<std::function<void(QDialog*)>> steps_;
    size_t next_ = 0;
    // A QPointer turns null when the dialog is deleted. With a plain pointer, a new dialog placed
    // at the same address would be taken for the old one and skipped.
    QPointer<QDialog> last_;
    QTimer timer_;
};

// Tests the comparison without a browser around it: fill() builds a list with ticks and row
// indexes as the browser would, and the rows come from the database through the browser's own
// loader.
class ComparisonTest : public BrowserTest {
protected:
    // A list whose items carry the given row indexes (nothing: a message
    // line without index), ticked as asked.
    void fill(const std::vector<std::pair<std::optional<int>, bool>>& items)
    {
        list.clear();
        for (const auto& [index, ticked] : items) {
            auto* item = new QListWidgetItem("pair");
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // An item without an index has no data under this role, which is different from
            // carrying index 0.
            if (index) item->setData(modal_porteur::kRowIndexRole, *index);
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
            list.addItem(item);
        }
    }

    // Texts of the labels with this object name below the given widget, in the order Qt finds
    // them. Starting from one column keeps the other columns out of the result.
    static QStringList labels(QWidget* root, const QString& name)
    {
        QStringList out;
        for (auto* label : root->findChildren<QLabel*>(name)) out << label->text();
        return out;
    }

    QListWidget list;
    QDialog parent;
};

// A column for each ticked item that carries a usable row index, in the order of the list and not
// by date.
TEST_F(ComparisonTest, ColumnsForTheTickedPairs)
{
    const qint64 ann = add_wearer("Ann");
    // An eye without M counts as having no lens in the comparison, though its other values are
    // filled in.
    Eye no_m;
    no_m.m = "";
    Eye toric;
    toric.type = "VYR Night T";
    toric.t = "0.75";
    add_entry({ann, "2024-03-01 09:00:00"});                 // row 0
    add_entry({ann, "2024-02-01 09:00:00", no_m, toric});    // row 1
    add_entry({ann, "2024-01-01 09:00:00"});                 // row 2
    // Newest first, which here is the order of insertion, so the indexes in the cases match the
    // row numbers noted above.
    const std::vector<HistoryEntry> rows = modal_porteur::load_lens_rows(ann);
    ASSERT_EQ(rows.size(), 3u);

    // In "three" the items stand in reverse and so do the dates. In "stale" four items are ticked
    // and the title says 4, but index 7 lies beyond the three rows and one item has no index,
    // which leaves two columns.
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<int>, bool>> items;
        int shown;  // -1: no dialog
        QString title;
        QStringList dates;
    } cases[] = {
        {"two", {{0, true}, {1, false}, {2, true}}, 2, u8("🔁 Lens Comparison - 2 pairs"),
         {u8("📅 2024-03-01 09:00:00"), u8("📅 2024-01-01 09:00:00")}},
        {"three", {{2, true}, {1, true}, {0, true}}, 3, u8("🔁 Lens Comparison - 3 pairs"),
         {u8("📅 2024-01-01 09:00:00"), u8("📅 2024-02-01 09:00:00"), u8("📅 2024-03-01 09:00:00")}},
        // An index beyond the rows and an item without one count, but show nothing.
        {"stale", {{1, true}, {7, true}, {std::nullopt, true}, {0, true}}, 2, u8("🔁 Lens Comparison - 4 pairs"),
         {u8("📅 2024-02-01 09:00:00"), u8("📅 2024-03-01 09:00:00")}},
        {"one", {{0, true}, {1, false}}, -1, {}, {}},
        {"none", {}, -1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.items);
        if (c.shown < 0) {
            QTimer watch;
            bool opened = false;
            // If a dialog did open against expectation, the call would block. This watch closes it
            // and notes the fact, so the test fails instead of hanging.
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (auto* d = QApplication::activeModalWidget()) {
                    opened = true;
                    d->close();
                }
            });
            watch.start(10);
            comparison_modal::show_multi_comparison_modal(&parent, &list, rows);
            // Gives a dialog that opens with a delay the time to be seen as well.
            QTest::qWait(50);
            EXPECT_FALSE(opened);
            continue;
        }
        ModalAnswer<QDialog> answer([&](QDialog* dialog) {
            EXPECT_EQ(dialog->parentWidget(), &parent);
            EXPECT_EQ(dialog->windowTitle(), u8("🔁 Lens Comparison"));
            EXPECT_EQ(labels(dialog, "comparison_title"), QStringList{c.title});
            EXPECT_EQ(dialog->findChildren<QFrame*>("comparison_column").size(), c.shown);
            EXPECT_EQ(labels(dialog, "column_date"), c.dates);
            dialog->findChild<QPushButton*>("close_comparison")->click();
        });
        // The answer is in place by now; this call blocks until its click on the close button ends
        // the dialog.
        comparison_modal::show_multi_comparison_modal(&parent, &list, rows);
    }

    // Lens lines: an empty T reads 0.00; a right eye without M shows only the left box.
    fill({{0, true}, {1, true}});
    ModalAnswer<QDialog> answer([&](QDialog* dialog) {
        // The columns follow the order of the items, so columns[0] is row 0 and columns[1] is row
        // 1 with the toric left lens.
        const auto columns = dialog->findChildren<QFrame*>("comparison_column");
        ASSERT_EQ(columns.size(), 2);
        EXPECT_EQ(labels(columns[0], "lens_line_od"),
                  QStringList{u8("VYR Night • S:-1.25 P:43.50 M:1.00 • T:0.00 ∅:10.80 6mm")});
        EXPECT_EQ(labels(columns[0], "lens_line_os").size(), 1);
        EXPECT_TRUE(labels(columns[1], "lens_line_od").isEmpty());
        EXPECT_EQ(labels(columns[1], "lens_line_os"),
                  QStringList{u8("VYR Night T • S:-1.25 P:43.50 M:1.00 • T:0.75 ∅:10.80 6mm")});
        EXPECT_EQ(labels(columns[0], "refraction_od"), QStringList{u8("OD: -2.00 (-0.50) 90°")});
        EXPECT_EQ(labels(columns[0], "refraction_os"), QStringList{u8("OS: -1.75 (-0.25) 85°")});
        // No image rows: no photo block.
        EXPECT_EQ(columns[0]->findChild<QFrame*>("photo_block"), nullptr);
        dialog->reject();
    });
    comparison_modal::show_multi_comparison_modal(&parent, &list, rows);
}

// Pages through the photos of one column, then deletes those of the other, once refused and twice
// confirmed. A confirmed deletion closes the comparison and opens a new one, so the test is
// written as a sequence of three dialogs.
TEST_F(ComparisonTest, PhotoPagesAndDeletion)
{
    const qint64 ann = add_wearer("Ann");
    const qint64 first = add_entry({ann, "2024-03-01 09:00:00"});
    const qint64 second = add_entry({ann, "2024-02-01 09:00:00"});
    // Two pictures that touch different limits of the picture box: 800 x 600 is held by its width
    // of 140, 600 x 800 by its height of 120.
    const QString wide = make_picture(images_folder() + "/wide.png", QSize(800, 600));
    const QString tall = make_picture(images_folder() + "/tall.png", QSize(600, 800));
    add_image(first, wide, "OD");
    // A row whose file is missing. It keeps its place in the count and on its page, but no picture
    // is shown for it.
    add_image(first, images_folder() + "/missing.png", "OS");
    add_image(first, tall, "");
    const QString only = make_picture(images_folder() + "/only.png");
    add_image(second, only, "OS");
    // A stored path outside the data folder is never removed.
    const QString outside = make_picture(QDir::current().absoluteFilePath("outside.png"));
    add_image(second, outside, "OD");
    // Loaded once and used for the reopened comparisons too. The photos must therefore be read
    // from the database anew each time, or a deleted one would come back.
    const std::vector<HistoryEntry> rows = modal_porteur::load_lens_rows(ann);
    fill({{0, true}, {1, true}});

    // Looked up from the dialog given to the step, since the columns of a closed comparison are
    // not those of the next.
    auto column_of = [](QDialog* dialog, int i) { return dialog->findChildren<QFrame*>("comparison_column").at(i); };
    auto shown = [](QWidget* column) {
        QStringList paths;
        for (auto* photo : column->findChildren<QFrame*>("comparison_photo"))
            paths << photo->property("image_path").toString();
        return paths;
    };

    // Outlives the three dialogs, because the steps refer to it and the total is checked at the
    // end.
    test_support::MessageRecorder messages;
    ModalSequence steps({
        [&](QDialog* dialog) {
            QWidget* col = column_of(dialog, 0);
            // The count is of the image rows, the missing file included: three rows at two per
            // page make two pages.
            EXPECT_EQ(labels(col, "photo_count"), QStringList{u8("📷 Photos (3)")});
            EXPECT_EQ(labels(col, "carousel_page"), QStringList{"1/2"});
            auto* prev = col->findChild<QPushButton*>("carousel_prev");
            auto* next = col->findChild<QPushButton*>("carousel_next");
            ASSERT_TRUE(prev && next);
            EXPECT_FALSE(prev->isEnabled());
            EXPECT_TRUE(next->isEnabled());
            EXPECT_EQ(shown(col), QStringList{wide});  // the missing file shows nothing
            EXPECT_EQ(col->findChild<QLabel*>("comparison_picture")->pixmap(Qt::ReturnByValue).width(), 140);
            next->click();
            EXPECT_EQ(labels(col, "carousel_page"), QStringList{"2/2"});
            EXPECT_TRUE(prev->isEnabled());
            EXPECT_FALSE(next->isEnabled());
            EXPECT_EQ(shown(col), QStringList{tall});
            EXPECT_EQ(col->findChild<QLabel*>("comparison_picture")->pixmap(Qt::ReturnByValue).height(), 120);
            // The third image was stored with an empty type, and its badge falls back to "IMG".
            EXPECT_EQ(labels(col, "comparison_badge"), QStringList{"IMG"});
            next->click();  // at the end: nothing
            EXPECT_EQ(labels(col, "carousel_page"), QStringList{"2/2"});

            // Two images: no navigation.
            QWidget* other = column_of(dialog, 1);
            // Two images fit on one page, so the arrows are not created at all, whereas at the end
            // of a longer set they are just disabled.
            EXPECT_EQ(other->findChild<QPushButton*>("carousel_next"), nullptr);
            EXPECT_EQ(shown(other), (QStringList{only, outside}));

            // Refused: nothing changes, the dialog stays.
            messages.answer_next(QMessageBox::No);
            other->findChildren<QPushButton*>("comparison_delete").at(0)->click();
            // Lets a delayed reopening happen now if the refusal had set one off by mistake, so
            // the checks below would see it.
            QApplication::processEvents();
            ASSERT_EQ(messages.messages().size(), 1u);
            EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Question);
            EXPECT_EQ(messages.last().title, "Confirm Deletion");
            EXPECT_EQ(messages.last().text, "Delete this photo?");
            EXPECT_EQ(messages.last().default_button, QMessageBox::No);
            // The question belongs to the comparison dialog itself, so it appears above it and not
            // behind it.
            EXPECT_EQ(messages.last().parent, dialog);
            EXPECT_TRUE(QFileInfo::exists(only));
            EXPECT_TRUE(dialog->isVisible());

            // Confirmed: file and row go, the comparison reopens.
            messages.answer_next(QMessageBox::Yes);
            // This ends the first step: the comparison closes, and the new one is picked up by the
            // next step as a different dialog.
            other->findChildren<QPushButton*>("comparison_delete").at(0)->click();
        },
        [&](QDialog* dialog) {
            EXPECT_FALSE(QFileInfo::exists(only));
            // The row of the deleted photo is gone and the other row of the same entry is
            // untouched.
            EXPECT_EQ(column("SELECT path FROM images WHERE entry_id = ?", {second}), QVariantList{outside});
            EXPECT_EQ(shown(column_of(dialog, 1)), QStringList{outside});
            EXPECT_EQ(labels(column_of(dialog, 1), "photo_count"), QStringList{u8("📷 Photos (1)")});
            messages.answer_next(QMessageBox::Yes);
            column_of(dialog, 1)->findChild<QPushButton*>("comparison_delete")->click();
        },
        [&](QDialog* dialog) {
            // The row went, the outside file stayed; the column has no photo block left.
            EXPECT_TRUE(QFileInfo::exists(outside));
            EXPECT_TRUE(column("SELECT path FROM images WHERE entry_id = ?", {second}).isEmpty());
            // With its last row deleted, the second column loses the whole photo block, while the
            // first column keeps its own.
            EXPECT_EQ(column_of(dialog, 1)->findChild<QFrame*>("photo_block"), nullptr);
            EXPECT_NE(column_of(dialog, 0)->findChild<QFrame*>("photo_block"), nullptr);
            dialog->reject();
        },
    });
    comparison_modal::show_multi_comparison_modal(&parent, &list, rows);
    // One question per deletion, the refused one included, and no extra message when a deletion
    // succeeds.
    EXPECT_EQ(messages.messages().size(), 3u);
}

// ------------------------------------------------------------------ documentation

class DocumentationTest : public BrowserTest {
protected:
    using Dialog = lens_documentation::LensDocumentationDialog;

    // The documentation window works on the browser's current pair, so the pair is chosen by mouse
    // first and the browser is returned for the test to build the window on.
    std::unique_ptr<PorteursBrowser> browse(const QString& date)
    {
        auto b = open();
        choose_wearer(*b, "Ann");
        click(b->lens_list(), pair_item(*b, date));
        EXPECT_TRUE(b->current_row_index().has_value());
        return b;
    }

    // The paths of the photo cards on view now, from left to right; the full set is in photos().
    static QStringList shown(Dialog& d)
    {
        QStringList out;
        for (auto* card : d.photo_area()->findChildren<QWidget*>("photo_card"))
            out << card->property("image_path").toString();
        return out;
    }

    // The values in one eye's box, in their displayed order; the box name says which eye.
    static QStringList box_values(Dialog& d, const char* box)
    {
        QStringList out;
        for (auto* label : d.findChild<QFrame*>(box)->findChildren<QLabel*>("lens_value")) out << label->text();
        return out;
    }
};

// Follows one pair through the window: what it shows, what a save writes to the database, what the
// browser holds afterwards, and what happens if the save fails.
TEST_F(DocumentationTest, ContentsPerEyeAndSavingNameAndNotes)
{
    const qint64 ann = add_wearer("Ann");
    Eye od;
    od.type = "VYR Night T";
    od.t = "1.50";
    Eye os;
    // NULL for type and P and an empty text for ZO, so both kinds of missing value are covered in
    // one eye.
    os.type = QVariant();
    os.p = QVariant();
    os.zo = "";
    const qint64 id = add_entry({ann, "2024-05-02 14:30:00", od, os, "old note", "stored"});
    auto b = browse("2024-05-02");
    // The window refers back to the browser, which is declared first and so outlives it. The index
    // can be read without a check here because browse() has already tested it.
    Dialog d(*b, *b->current_row_index());

    EXPECT_EQ(d.windowTitle(), u8("🔍 Lenses details - Photos and Documentation"));
    EXPECT_EQ(d.findChild<QLabel*>("documentation_heading")->text(), u8("🔍 Details - 2024-05-02 14:30:00"));
    EXPECT_EQ(d.name_edit()->text(), "Ann");  // the current wearer, not the stored name
    EXPECT_EQ(d.notes_edit()->toPlainText(), "old note");
    EXPECT_EQ(d.findChild<QFrame*>("lens_box_od")->findChild<QLabel*>("lens_box_title")->text(),
              u8("👁️ OD (Right eye) (VYR Night T)"));
    EXPECT_EQ(box_values(d, "lens_box_od"),
              (QStringList{"S: -1.25", "P: 43.50", "M: 1.00", "T: 1.50", u8("Diamètre: 10.80"), "ZO: 6mm"}));
    // No type: no brackets; NULL and empty values show a dash.
    EXPECT_EQ(d.findChild<QFrame*>("lens_box_os")->findChild<QLabel*>("lens_box_title")->text(),
              u8("👁️ OS (Left Eye)"));
    EXPECT_EQ(box_values(d, "lens_box_os"),
              (QStringList{"S: -1.25", u8("P: —"), "M: 1.00", u8("T: —"), u8("Diamètre: 10.80"), u8("ZO: —")}));

    // Saving: trimmed name (blank stores ""), notes as typed; the pane follows.
    test_support::MessageRecorder messages;
    // A name of blanks is trimmed to an empty text and stored as such, not as NULL and not
    // refused. The notes below keep their trailing space.
    d.name_edit()->setText("   ");
    d.notes_edit()->setPlainText("new note\nline 2 ");
    d.save_button()->click();
    EXPECT_EQ(column("SELECT nom FROM historique WHERE id = ?", {id}), QVariantList{""});
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {id}), QVariantList{"new note\nline 2 "});
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(messages.last().title, u8("Succès"));
    EXPECT_EQ(messages.last().text, u8("Modifications sauvegardées!"));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The pane's editor is brought up to date, so further typing there does not write the old
    // notes back over the saved ones.
    EXPECT_EQ(b->notes_editor()->toPlainText(), "new note\nline 2 ");
    // The browser's copy of the row changes along with the table, without a reload of the list.
    EXPECT_EQ(b->porteur_lens_rows()[0].nom, QString(""));
    // Typing in the pane starts from the saved notes.
    b->notes_editor()->setFocus();
    // Setting the text leaves the cursor at the start, so it is moved to make the typed letter
    // land after the saved notes.
    b->notes_editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(b->notes_editor(), Qt::Key_X);
    EXPECT_EQ(column("SELECT user_comment FROM historique WHERE id = ?", {id}), QVariantList{"new note\nline 2 x"});

    // A failing save keeps the dialog open with a warning.
    Dialog again(*b, *b->current_row_index());
    // Shown for real, as the last check asks whether the window is still visible after the
    // failure.
    again.show();
    again.name_edit()->setText(" Bea ");
    // Dropped once the window is filled, so opening it works and the save is what fails.
    exec("DROP TABLE historique");
    again.save_button()->click();
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_TRUE(messages.last().text.startsWith("Impossible de sauvegarder: "));
    EXPECT_TRUE(again.isVisible());
}

// The part of a widget its ancestors let show, in `top`'s coordinates.
QRect shown_part(QWidget* widget, QWidget* top)
{
    QRect rect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    // Each ancestor clips what lies outside its own area, so the rectangle is cut by one after the
    // other up to `top`. A widget scrolled wholly out of view ends as an empty rectangle.
    for (QWidget* w = widget->parentWidget(); w && w != top; w = w->parentWidget())
        rect &= QRect(w->mapTo(top, QPoint(0, 0)), w->size());
    return rect;
}

// Checks the layout in pixels with a full page of three photos: the window stays within 700 pixels
// in height, and neither button is covered by the photo area or pushed off the window.
TEST_F(DocumentationTest, PhotoAreaNeverRunsUnderTheSaveAndCloseRow)
{
    const qint64 ann = add_wearer("Ann");
    const qint64 id = add_entry({ann, "2024-05-02 14:30:00"});
    for (int i = 1; i <= 3; ++i) add_image(id, make_picture(images_folder() + QString("/p%1.png").arg(i)), "OD");
    auto b = browse("2024-05-02");
    Dialog d(*b, *b->current_row_index());
    d.show();
    // The layout gets its final sizes once the show events have been handled; measured earlier,
    // the rectangles would be meaningless.
    QApplication::processEvents();
    EXPECT_LE(d.height(), 700);
    const QRect photos = shown_part(d.photo_area(), &d);
    // An empty rectangle intersects nothing, so without this check the loop below would pass even
    // if no photo area were visible.
    EXPECT_FALSE(photos.isEmpty());
    for (QPushButton* button : {d.save_button(), d.close_button()}) {
        const QRect row = shown_part(button, &d);
        EXPECT_FALSE(photos.intersects(row)) << button->text().toStdString();
        EXPECT_TRUE(d.rect().contains(row)) << button->text().toStdString();
    }
}

// Covers the photo part of the window from paging to adding and deleting, and at each stage
// compares three things: the list in the window, the rows in the table and the files in the
// folder.
TEST_F(DocumentationTest, PhotosThreeAtATimeAddAndDelete)
{
    const qint64 ann = add_wearer("Ann");
    const qint64 id = add_entry({ann, "2024-05-02 14:30:00"});
    QStringList pictures;
    for (int i = 1; i <= 4; ++i) {
        // The first picture is typed OD, the second OS, and the third and fourth topo, so the
        // three badges of the first page show one of each.
        pictures << make_picture(images_folder() + QString("/p%1.png").arg(i));
        add_image(id, pictures.last(), i == 1 ? "OD" : i == 2 ? "OS" : "topo");
    }
    add_image(id, images_folder() + "/gone.png", "OD");  // missing file: not listed
    auto b = browse("2024-05-02");
    Dialog d(*b, *b->current_row_index());

    EXPECT_EQ(d.photos().size(), 4u);
    EXPECT_EQ(shown(d), pictures.mid(0, 3));
    EXPECT_FALSE(d.prev_button()->isEnabled());
    EXPECT_TRUE(d.next_button()->isEnabled());
    QStringList badges;
    for (auto* badge : d.photo_area()->findChildren<QLabel*>("photo_badge")) badges << badge->text();
    EXPECT_EQ(badges, (QStringList{u8("👁️ OD"), u8("👁️ OS"), u8("👁️ topo")}));
    d.next_button()->click();
    // A step moves by a single photo and not by a page: with four photos, the second position
    // shows numbers 2 to 4.
    EXPECT_EQ(shown(d), pictures.mid(1, 3));
    EXPECT_TRUE(d.prev_button()->isEnabled());
    EXPECT_FALSE(d.next_button()->isEnabled());
    d.navigate_next();  // at the end: stays
    // The last position is 4 - 3 = 1, since going further would leave a gap in the row of three.
    EXPECT_EQ(d.position(), 1);
    d.prev_button()->click();
    EXPECT_EQ(shown(d), pictures.mid(0, 3));
    // Pressing a photo opens its view, scaled to fit 800 x 600.
    {
        ModalAnswer<QDialog> view([](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Photo");
            auto* picture = dialog->findChild<QLabel*>("photo_view_picture");
            ASSERT_NE(picture, nullptr);
            // The 64 x 48 picture is enlarged here, unlike in the topography view, and fills 800 x
            // 600 exactly because both have the proportions 4:3.
            EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), QSize(800, 600));
            dialog->reject();
        });
        auto* picture = d.photo_area()->findChildren<QLabel*>("photo_picture").at(0);
        EXPECT_LE(picture->pixmap(Qt::ReturnByValue).width(), 160);
        QTest::mouseClick(picture, Qt::LeftButton);
    }

    // Adding: cancelled file dialog, cancelled eye dialog, one eye, both eyes.
    const QString source = make_picture(QDir::current().absoluteFilePath("Shot.PNG"), QSize(30, 20));
    // A time well in the past, so a copy that took the current time as its own would be noticed.
    const QDateTime stamp = QDateTime::fromString("2023-06-01T10:00:00", Qt::ISODate);
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // Hidden files are listed too, so a temporary file left by a copy would change the result.
    auto folder_files = [] { return QDir(images_folder()).entryList(QDir::Files | QDir::Hidden); };
    const QStringList before = folder_files();
    test_support::MessageRecorder messages;
    test_support::FileDialogAnswerer files;
    // An empty answer stands for a cancelled file dialog. The eye dialog must then not follow, as
    // nothing here is waiting to answer it.
    files.answer_next({});
    d.add_photo_button()->click();
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].caption, u8("Sélectionner une photo"));
    EXPECT_EQ(files.requests()[0].filter, "Images (*.png *.jpg *.jpeg *.bmp *.gif)");
    EXPECT_EQ(files.requests()[0].parent, &d);

    // Adds the source picture through both dialogs. The file answer is queued and the watch for
    // the eye dialog started before the click, because that click does not return until both are
    // done.
    auto add = [&](bool od, bool os, bool ok) {
        files.answer_next({source});
        ModalAnswer<QDialog> answer([&](QDialog* eye) {
            EXPECT_EQ(eye->objectName(), "eye_dialog");
            EXPECT_EQ(eye->windowTitle(), "Select Eye");
            auto* box_od = eye->findChild<QCheckBox*>("eye_od");
            auto* box_os = eye->findChild<QCheckBox*>("eye_os");
            // No eye is preselected, so a photo cannot be filed under an eye that the user did not
            // choose.
            EXPECT_FALSE(box_od->isChecked() || box_os->isChecked());
            auto* buttons = eye->findChild<QDialogButtonBox*>();
            if (!ok) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            buttons->button(QDialogButtonBox::Ok)->click();  // nothing ticked: stays open
            EXPECT_TRUE(eye->isVisible());
            box_od->setChecked(od);
            box_os->setChecked(os);
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        d.add_photo_button()->click();
    };
    // Rows added from here on have a higher rowid, which lets the new ones be found without
    // knowing the names of their files.
    const QVariant last_rowid = column("SELECT MAX(rowid) FROM images").value(0);
    add(false, false, false);
    // Cancelling at the eye question must leave no copy behind, so the folder has to list exactly
    // what it did before.
    EXPECT_EQ(folder_files(), before);
    // The four pictures and the row with the missing file; the count is of rows, so it is one
    // above photos().
    EXPECT_EQ(column("SELECT COUNT(*) FROM images WHERE entry_id = ?", {id}), QVariantList{5});
    EXPECT_TRUE(messages.empty());

    add(false, true, true);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.last().text, u8("Photo ajoutée avec succès!"));
    QVariantList single = column("SELECT path FROM images WHERE rowid > ?", {last_rowid});
    ASSERT_EQ(single.size(), 1);
    const QString os_copy = single[0].toString();
    EXPECT_EQ(QFileInfo(os_copy).absolutePath(), QFileInfo(images_folder()).absoluteFilePath());
    // The copy gets a random UUID as its name and keeps the suffix as it was written, capitals
    // included. Two photos with the same original name therefore do not overwrite each other.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.PNG$")
                    .match(QFileInfo(os_copy).fileName())
                    .hasMatch())
        << os_copy.toStdString();
    // The copy keeps the time of the original file.
    EXPECT_EQ(QFileInfo(os_copy).lastModified(), stamp);
    EXPECT_EQ(column("SELECT image_type FROM images WHERE path = ?", {os_copy}), QVariantList{"OS"});
    EXPECT_EQ(d.photos().size(), 5u);
    EXPECT_EQ(d.position(), 0);

    add(true, true, true);
    const QStringList after = folder_files();
    // Two more than at the start: one file from the OS addition and one from the addition for both
    // eyes, which share a single copy.
    EXPECT_EQ(after.size(), before.size() + 2);  // one file per addition, no leftovers
    QString both_copy;
    // The file that was neither there before nor made by the OS addition must be the one for both
    // eyes.
    for (const QString& f : after)
        if (!before.contains(f) && QDir(images_folder()).filePath(f) != os_copy) both_copy = QDir(images_folder()).filePath(f);
    EXPECT_EQ(column("SELECT image_type FROM images WHERE entry_id = ? AND path = ? ORDER BY image_type", {id, both_copy}),
              (QVariantList{"OD", "OS"}));
    // One file but two rows, and the window lists rows, so the number goes from 5 to 7.
    EXPECT_EQ(d.photos().size(), 7u);

    // Deleting one listed entry of the both-eyes photo: asked first; refused keeps all.
    messages.answer_next(QMessageBox::No);
    d.delete_photo(both_copy);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_EQ(messages.last().title, "Delete Photo");
    EXPECT_EQ(messages.last().text, "Are you sure you want to delete this photo?");
    EXPECT_EQ(messages.last().default_button, QMessageBox::No);
    EXPECT_TRUE(QFileInfo::exists(both_copy));
    messages.answer_next(QMessageBox::Yes);
    // Deletion goes by path: the file and both of its rows go together, so neither eye keeps an
    // entry that points to nothing, and the list returns from 7 to 5.
    d.delete_photo(both_copy);
    EXPECT_FALSE(QFileInfo::exists(both_copy));
    EXPECT_TRUE(column("SELECT path FROM images WHERE path = ?", {both_copy}).isEmpty());
    EXPECT_EQ(d.photos().size(), 5u);
    // Through the card's own button.
    const QString first = shown(d).at(0);
    messages.answer_next(QMessageBox::Yes);
    // The first card on view is the photo whose path was noted above, and its button leads to the
    // same question and removal as delete_photo().
    d.photo_area()->findChildren<QPushButton*>("photo_delete").at(0)->click();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(d.photos().size(), 4u);

    // A database failure while adding leaves no copy behind.
    exec("DROP TABLE images");
    const QStringList kept = folder_files();
    // The file is picked and the eye chosen as usual; the failure comes at the insert into the
    // missing table, and the folder must then look as it did before the attempt.
    add(true, false, true);
    EXPECT_EQ(messages.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_TRUE(messages.last().text.startsWith("Impossible d'ajouter la photo: "));
    EXPECT_EQ(folder_files(), kept);
}
