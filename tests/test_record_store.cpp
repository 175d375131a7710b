// The record store on a fresh calculs.sqlite: typed entries in and out,
// wearer lookups, deletions that remove files only once committed, and the
// image rows of an entry.
#include "test_support.h"
#include "utils/database.h"
#include "utils/db_manager.h"
#include "utils/record_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using record_store::FileFate;
using record_store::HistoryEntry;
using record_store::RecordStore;

// Gives each test an empty database and empty image and pivot folders, so tests can count rows and
// files exactly.
class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old file must go before init_db runs; otherwise rows of the previous test would
        // remain and the exact counts below would fail.
        QFile::remove(database::DB_PATH());
        database::init_db();
        QDir(images()).removeRecursively();
        QDir(pivots()).removeRecursively();
        // The folders are made again after being removed, because file() opens its path for
        // writing and does not create folders.
        QDir().mkpath(images());
        QDir().mkpath(pivots());
    }

    static QString images() { return QDir(database::get_data_dir()).filePath("images"); }
    // Pivots are looked up from the current directory, while images() starts from the data folder.
    static QString pivots() { return QDir::current().absoluteFilePath("data/pivots"); }

    // Makes a one-byte file and returns its path. The QFile is closed by its destructor on return,
    // so the file is complete on disk before the caller uses it.
    static QString file(const QString& folder, const QString& name)
    {
        const QString path = QDir(folder).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }

    // Runs SQL on a connection of its own, past the store. Tests use it to plant triggers and to
    // change the tables under the store.
    static void exec(const QString& sql, const QVariantList& params = {})
    {
        database::connect_plain(database::DB_PATH()).run(sql, params);
    }

    // The table name is joined into the text because SQL cannot bind a table name as a parameter;
    // callers pass fixed names.
    static qint64 count(const QString& table)
    {
        return database::connect_plain(database::DB_PATH())
            .query("SELECT COUNT(*) FROM " + table)
            .front()
            .value(0)
            .toLongLong();
    }

    // Builds an entry with only the right eye filled in. The left eye stays unset on purpose, so
    // tests can check that absent values come back absent.
    static HistoryEntry entry_for(std::optional<qint64> wearer, const QString& date = "2025-01-01 10:00:00")
    {
        HistoryEntry e;
        e.nom = QString("");
        e.date = date;
        e.status = QString("saved");
        e.wearer_id = wearer;
        // These values are assigned by position, so their order must follow the field order of the
        // lens struct. The fifth one, 0.75, is what the round-trip test reads back as t.
        e.od.lens = {QString("VYR Night T"), QString("-0.25"), QString("0.50"), QString("1.25"), QString("0.75"),
                     QString("11.00"), QString("6mm")};
        e.od.inputs.k_flat = QString("42.50");
        e.od.pivot_path = QString("/p/od.json");
        return e;
    }

    // Google Test builds the fixture before calling SetUp, so this store exists before the
    // database file is deleted and created again.
    RecordStore store;
};

TEST_F(RecordStoreTest, AnEntryComesBackAsItWasSaved)
{
    // Asking for the id of an unknown reference creates the wearer, so the entry has a wearer row
    // to point to.
    const qint64 wearer = store.wearer_id("Ann Lee");
    HistoryEntry saved = entry_for(wearer);
    saved.comment = QString("first fit");
    const qint64 id = store.save_entry(saved);

    const auto read = store.entry(id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->wearer_id, wearer);
    EXPECT_EQ(read->wearer_reference, QString("Ann Lee"));
    EXPECT_EQ(read->comment, QString("first fit"));
    EXPECT_EQ(read->od.lens.t, QString("0.75"));
    EXPECT_EQ(read->od.inputs.k_flat, QString("42.50"));
    EXPECT_EQ(read->od.pivot_path, QString("/p/od.json"));
    // What was never given stays NULL, not empty text.
    EXPECT_FALSE(read->os.lens.s.has_value());
    EXPECT_FALSE(read->dvo.has_value());
    // The table was empty before, so the number after the only entry belongs to nobody.
    EXPECT_FALSE(store.entry(id + 1).has_value());

    store.set_status(id, "sent");
    store.update_comment(id, "second fit");
    EXPECT_EQ(store.status(id), QString("sent"));
    EXPECT_EQ(store.entry(id)->comment, QString("second fit"));
    EXPECT_FALSE(store.status(id + 1).has_value());
    // Setting the status of an entry that does not exist passes quietly. A caller that must know
    // has to ask status() or entry() first.
    EXPECT_NO_THROW(store.set_status(id + 1, "sent"));
}

TEST_F(RecordStoreTest, WearersAreFoundByReferenceIdOrPart)
{
    const qint64 ann = store.wearer_id("Ann Lee");
    const qint64 bob = store.wearer_id("Bob");
    EXPECT_EQ(store.wearer_id("Ann Lee"), ann);
    // This call also adds a third wearer, "ann lee", which the lists below count on.
    EXPECT_NE(store.wearer_id("ann lee"), ann);  // case counts

    const auto references = [&](const QString& filter) {
        QStringList out;
        for (const auto& w : store.find_wearers(filter)) out << w.reference;
        return out;
    };
    // An empty filter returns everyone. The expected order is both the order of creation and plain
    // character order, where capitals come before small letters.
    EXPECT_EQ(references(""), QStringList({"Ann Lee", "Bob", "ann lee"}));
    // The filter ignores case, unlike wearer_id above: "Lee" also finds "ann lee".
    EXPECT_EQ(references("Lee"), QStringList({"Ann Lee", "ann lee"}));
    // A filter made of digits is matched against the wearer id as well, so Bob is found by his
    // number although his reference has no digit.
    EXPECT_EQ(references(QString::number(bob)), QStringList({"Bob"}));
    EXPECT_EQ(store.find_wearer("Bob")->id, bob);
    // find_wearer needs the whole reference; parts are only for find_wearers.
    EXPECT_FALSE(store.find_wearer("Bo").has_value());
}

TEST_F(RecordStoreTest, LookupsNeverMakeTheFile)
{
    // SQLite would normally create a file on opening it, so the store has to notice that the
    // database is absent and answer with nothing.
    const RecordStore nowhere(QDir(test_support::test_workdir()).filePath("absent/calculs.sqlite"));
    EXPECT_FALSE(nowhere.lookup_wearer_id("Ann").has_value());
    EXPECT_TRUE(nowhere.stored_pivot_paths(std::nullopt, "Ann").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(nowhere.db_path()));

    const qint64 ann = store.wearer_id("Ann");
    // lookup_wearer_id reads what wearer_id created. Only the latter may add a row.
    EXPECT_EQ(store.lookup_wearer_id("Ann"), ann);
    HistoryEntry by_id = entry_for(ann);
    by_id.os.pivot_path = QString("/p/os.json");
    store.save_entry(by_id);
    // An entry with no wearer id, tied to Ann only by the name written in it.
    HistoryEntry by_name = entry_for(std::nullopt);
    by_name.nom = QString("Ann");
    by_name.od.pivot_path = QString("/p/named.json");
    store.save_entry(by_name);
    // With an id, only entries carrying that id count. The entry that merely bears the name Ann is
    // left out, so /p/named.json is missing here.
    EXPECT_EQ(store.stored_pivot_paths(ann, "Ann"), QStringList({"/p/od.json", "/p/os.json"}));
    // Without an id the name decides. The first entry has an empty name, so its two paths are not
    // returned.
    EXPECT_EQ(store.stored_pivot_paths(std::nullopt, "Ann"), QStringList({"/p/named.json"}));
}

TEST_F(RecordStoreTest, DeletingAnEntryRemovesItsFilesOnlyAfterTheCommit)
{
    const qint64 ann = store.wearer_id("Ann");
    const qint64 gone = store.save_entry(entry_for(ann));
    const qint64 kept = store.save_entry(entry_for(ann));
    const QString own = file(images(), "own.png");
    const QString shared = file(images(), "shared.png");
    const QString outside = file(test_support::test_workdir(), "outside.png");
    // Pivot files are tied to an entry by the Order number in their name, not by a row in the
    // database.
    const QString pivot = file(pivots(), QString("Ann_Order%1_20250101_100000.json").arg(gone));
    // If gone is 1, this name holds Order11, which begins with Order1. A loose prefix match would
    // wrongly delete this file.
    const QString other_pivot = file(pivots(), QString("Ann_Order%1_20250101_100000.json").arg(gone * 10 + 1));
    // One file with two types makes two rows. With the three calls below that gives five rows in
    // all, four of them belonging to the entry to be deleted.
    store.add_images(gone, own, {"OD", "OS"});
    store.add_image(gone, shared, "OD");
    store.add_image(kept, shared, "OD");
    store.add_image(gone, outside, "OD");

    // A refused deletion keeps rows and files.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON historique BEGIN SELECT RAISE(ABORT, 'refused'); END");
    try {
        store.delete_entry(gone);
        ADD_FAILURE() << "the deletion went through";
    } catch (const db_manager::DatabaseError& e) {
        // failure_text returns the bare message raised by the trigger, without any wrapping from
        // the database layer.
        EXPECT_EQ(record_store::failure_text(e), "refused");
    }
    // All five rows are back after the rollback, and the files are still there because none may be
    // removed before the commit succeeds.
    EXPECT_EQ(count("images"), 5);
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(pivot));

    exec("DROP TRIGGER refuse");
    store.delete_entry(gone);
    EXPECT_FALSE(store.entry(gone).has_value());
    EXPECT_EQ(store.images_of_entry(kept).size(), 1u);
    // The one row left is the kept entry's link to shared.png.
    EXPECT_EQ(count("images"), 1);
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_FALSE(QFileInfo::exists(pivot));
    EXPECT_TRUE(QFileInfo::exists(shared));       // the other entry still shows it
    EXPECT_TRUE(QFileInfo::exists(outside));      // not a file of the data folder
    EXPECT_TRUE(QFileInfo::exists(other_pivot));  // another entry's number
}

TEST_F(RecordStoreTest, DeletingAWearerTakesItsEntriesAndTheirFiles)
{
    const qint64 ann = store.wearer_id("Ann");
    const qint64 bob = store.wearer_id("Bob");
    const qint64 first = store.save_entry(entry_for(ann));
    const qint64 second = store.save_entry(entry_for(ann));
    const qint64 bobs = store.save_entry(entry_for(bob));
    const QString photo = file(images(), "ann.png");
    store.add_image(first, photo, "OD");
    // Both rows that use this photo go in the same deletion. Whether a file is still used must be
    // judged once all of them are gone, or the photo would be left behind.
    store.add_image(second, photo, "OS");  // one file, two entries of the same wearer
    store.add_image(bobs, file(images(), "bob.png"), "OD");

    // The return value is the number of entries deleted with the wearer, not the number of images
    // or files.
    EXPECT_EQ(store.delete_wearer(ann), 2);
    EXPECT_FALSE(store.find_wearer("Ann").has_value());
    EXPECT_TRUE(store.entries_of_wearer(ann).empty());
    EXPECT_EQ(store.entries_of_wearer(bob).size(), 1u);
    EXPECT_EQ(count("images"), 1);
    EXPECT_FALSE(QFileInfo::exists(photo));
}

TEST_F(RecordStoreTest, RemovingImagesTellsWhatBecameOfTheFile)
{
    const qint64 a = store.save_entry(entry_for(std::nullopt));
    const qint64 b = store.save_entry(entry_for(std::nullopt));
    const QString shared = file(images(), "shared.png");
    const QString own = file(images(), "own.png");
    store.add_images(a, shared, {"OD", "OS"});
    store.add_image(b, shared, "OD");
    store.add_image(a, own, "OD");
    store.add_image(a, QDir(images()).filePath("gone.png"), "OD");

    // This takes away both rows of entry a, OD and OS. If one had stayed, the next call for entry
    // b would answer StillUsed instead of Removed.
    EXPECT_EQ(store.remove_image(a, shared), FileFate::StillUsed);
    EXPECT_EQ(store.remove_image(b, shared), FileFate::Removed);
    EXPECT_FALSE(QFileInfo::exists(shared));
    // The row existed but its file was never written, which is reported as Missing and not as an
    // error.
    EXPECT_EQ(store.remove_image(a, QDir(images()).filePath("gone.png")), FileFate::Missing);

    const QString outside = file(test_support::test_workdir(), "mine.png");
    store.add_image(a, outside, "OD");
    EXPECT_EQ(store.remove_image(a, outside), FileFate::Outside);
    EXPECT_TRUE(QFileInfo::exists(outside));

    // Now a and b both show own.png, so clearing a must spare the file and clearing b, the last
    // user, must delete it.
    store.add_image(b, own, "OS");
    store.remove_all_images(a);
    EXPECT_TRUE(store.images_of_entry(a).empty());
    EXPECT_TRUE(QFileInfo::exists(own));  // still b's
    store.remove_all_images(b);
    EXPECT_FALSE(QFileInfo::exists(own));
}

// The table is swapped after the store has already saved an entry, so the store has to cope with
// the columns present at the time of each image call.
TEST_F(RecordStoreTest, ImagesOfAFileWithoutTheTypeColumn)
{
    const qint64 id = store.save_entry(entry_for(std::nullopt));
    exec("DROP TABLE images");
    exec("CREATE TABLE images (entry_id INTEGER, path TEXT)");
    store.add_image(id, "/a.png", "OD");  // stored untyped
    const auto rows = store.images_of_entry(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, "/a.png");
    // The missing type reads back as empty text, so callers need no special case for such a table.
    EXPECT_EQ(rows[0].image_type, "");
}

TEST_F(RecordStoreTest, AnEntrySavedWithImagesIsOneTransaction)
{
    exec("CREATE TRIGGER refuse BEFORE INSERT ON images WHEN NEW.path = '/refused.png' "
         "BEGIN SELECT RAISE(ABORT, 'no'); END");
    // The callback runs inside the save, once the entry has its id. It can therefore build file
    // names from that id and add image rows in the same transaction.
    const qint64 id = store.save_entry(entry_for(std::nullopt), [](qint64 entry_id, const record_store::AddImage& add) {
        add(QString("/%1_OD_topo.png").arg(entry_id), "OD topo");
        // A refused image row may be caught without losing the entry.
        try {
            add("/refused.png", "OS topo");
        } catch (const db_manager::DatabaseError&) {
        }
        add("/x.png", "OS fluo");
    });
    // The first and third images remain. The refused row between them undid neither those nor the
    // entry.
    EXPECT_EQ(store.images_of_entry(id).size(), 2u);

    // A failure that escapes the attachment leaves nothing behind.
    const qint64 before = count("historique");
    // The exception passes through save_entry unchanged in type, and the entry row already
    // inserted is rolled back with it.
    EXPECT_THROW(store.save_entry(entry_for(std::nullopt),
                                  [](qint64, const record_store::AddImage&) { throw std::runtime_error("copy failed"); }),
                 std::runtime_error);
    EXPECT_EQ(count("historique"), before);
}

TEST_F(RecordStoreTest, ListsNewestFirstAndEditsLensValues)
{
    const qint64 ann = store.wearer_id("Ann");
    const qint64 older = store.save_entry(entry_for(ann, "2025-01-01 10:00:00"));
    const qint64 newer = store.save_entry(entry_for(std::nullopt, "2025-02-01 10:00:00"));
    const qint64 same_date = store.save_entry(entry_for(ann, "2025-02-01 10:00:00"));
    std::vector<qint64> ids;
    for (const auto& e : store.list_entries()) ids.push_back(e.id);
    // Equal dates are settled by the later entry coming first, so same_date stands before newer
    // although both carry 2025-02-01 10:00:00.
    EXPECT_EQ(ids, (std::vector<qint64>{same_date, newer, older}));
    // Index 1 is the entry saved without a wearer. It must still be listed, with no reference, and
    // not be dropped for lack of a match.
    EXPECT_FALSE(store.list_entries()[1].wearer_reference.has_value());

    // Only p is set. The update replaces the whole set of lens values, so s, which the entry had
    // before, must read as absent afterwards.
    record_store::LensValues od;
    od.p = QString("0.75");
    store.update_lens_values(older, "Renamed", "dvo", od, {});
    const auto edited = store.entry(older);
    EXPECT_EQ(edited->nom, QString("Renamed"));
    EXPECT_EQ(edited->od.lens.p, QString("0.75"));
    EXPECT_FALSE(edited->od.lens.s.has_value());
    EXPECT_EQ(edited->wearer_reference, QString("Ann"));  // the wearer record stays
    store.update_comment_and_name(older, "notes", "Other");
    EXPECT_EQ(store.entry(older)->comment, QString("notes"));
    EXPECT_EQ(store.entry(older)->nom, QString("Other"));
}

}  // namespace
