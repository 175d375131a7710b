/*
 * Exercises the SQLite storage layer against real files on disk, from schema creation and
 * migration to the helpers that save results, wearers, account settings and topographies. The
 * fixture deletes the main and chat databases before each of its tests, so a test starts from
 * nothing and calls init_db or init_chat_db itself before using helpers that need tables. Checks
 * mostly bypass those helpers: they open a separate Connection on the same path and read back what
 * was stored. The lens type test stands outside the fixture because it works on plain maps.
 */
#include "utils/database.h"
#include "utils/history_columns.h"
#include "utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using sqlite_db::Connection;

// Gives the columns in table order, and callers compare whole lists, so a column added in the
// wrong position fails a test just as a missing one does.
QStringList columns_of(const QString& path, const QString& table)
{
    Connection db(path);
    return sqlite_db::table_columns(db, table);
}

QStringList tables_of(const QString& path)
{
    Connection db(path);
    QStringList names;
    // SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT, so it is filtered
    // out. Sorting by name means the expected lists must be written alphabetically.
    for (const auto& row :
         db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' ORDER BY name"))
        names << row.value(0).toString();
    return names;
}

// The columns of the creation statement that earlier versions stored and
// new files keep; the declared columns that came later are added after it.
const QStringList kCreatedColumns = {
    "id",           "nom",           "dvo",           "date",          "type_od",          "sphere_od",
    "p_od",         "m_od",          "t_od",          "diametre_od",   "zo_od",            "type_os",
    "sphere_os",    "p_os",          "m_os",          "t_os",          "diametre_os",      "zo_os",
    "statut",       "sphere_input_od", "cylinder_input_od", "axis_input_od", "diam_corneen_od", "kflat_od",
    "ksteep_od",    "axis_flat_od",  "exc_flat_od",   "exc_steep_od",  "sphere_input_os",  "cylinder_input_os",
    "axis_input_os", "diam_corneen_os", "kflat_os",   "ksteep_os",     "axis_flat_os",     "exc_flat_os",
    "exc_steep_os", "user_comment",  "wearer_id"};

// The declared columns missing from `have`, in the order a file gains them.
QStringList gained(const QStringList& have)
{
    // Filters the migration order instead of using a fixed list, so a newly declared column is
    // expected by the schema tests without editing them. Passing columns already counted elsewhere
    // keeps them from being listed twice.
    QStringList out;
    for (const history_columns::Column* c : history_columns::migration_order())
        if (!have.contains(c->name)) out << c->name;
    return out;
}

class DatabaseTest : public ::testing::Test {
protected:
    // Also called directly by the migration test to reset the files between its cases.
    void SetUp() override
    {
        // A rollback journal belongs to the file it was written for, so both go together. The
        // result of remove is ignored because on a first run there is nothing to delete.
        for (const QString& path : {database::DB_PATH(), database::CHAT_DB_PATH()}) {
            QFile::remove(path);
            QFile::remove(path + "-journal");
        }
    }

    // An unknown id gives an empty Row rather than a failure, so a test that depends on the row
    // should check empty() first. SELECT * keeps the file's column order, which lets names() be
    // compared with the declared one.
    static sqlite_db::Row entry(qint64 id)
    {
        Connection db(database::DB_PATH());
        const auto rows = db.query("SELECT * FROM historique WHERE id = ?", {id});
        return rows.empty() ? sqlite_db::Row() : rows.front();
    }

    // Reads the first column of the first row, so the statement must return at least one row. A
    // plain SELECT of an integer column works as well as COUNT(*).
    static qint64 count(const QString& sql)
    {
        Connection db(database::DB_PATH());
        return db.query(sql).front().value(0).toLongLong();
    }
};

TEST_F(DatabaseTest, PathsLiveInTheDataFolderOfTheDatabases)
{
    const QString dir = paths::table().db_data_dir;
    // No init_db has run here, so the folder has to exist before any schema is created.
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(database::get_data_dir(), dir);
    EXPECT_EQ(database::DB_PATH(), dir + "/calculs.sqlite");
    EXPECT_EQ(database::CHAT_DB_PATH(), dir + "/chat.sqlite");
    EXPECT_EQ(database::TOPOGRAPHIES_DB_PATH(), dir + "/topographies.db");
    EXPECT_EQ(database::get_db_path(), database::DB_PATH());
    EXPECT_EQ(database::get_topographies_db_path(), database::TOPOGRAPHIES_DB_PATH());
}

TEST_F(DatabaseTest, NewFileGetsTheFullSchema)
{
    database::init_db();
    const QString path = database::DB_PATH();
    EXPECT_EQ(tables_of(path),
              QStringList({"historique", "images", "network_row_map", "topographies", "user_account", "wearers"}));
    // The table starts with the creation columns in their stored order, followed by the later
    // declared ones in migration order.
    EXPECT_EQ(columns_of(path, "historique"), kCreatedColumns + gained(kCreatedColumns));
    EXPECT_EQ(database::historique_columns(), history_columns::names());
    EXPECT_EQ(columns_of(path, "wearers"), QStringList({"id", "reference"}));
    EXPECT_EQ(columns_of(path, "user_account"), QStringList({"id", "account_number", "import_path"}));
    EXPECT_EQ(columns_of(path, "images"), QStringList({"entry_id", "path", "image_type"}));
    EXPECT_EQ(columns_of(path, "network_row_map"),
              QStringList({"table_name", "server_id", "server_created_at", "local_id", "adopted", "server_last_modified",
                           "pulled_values"}));
    EXPECT_EQ(columns_of(path, "topographies"),
              QStringList({"id", "wearer_id", "exam_date", "exam_type", "source_file", "pivot_json_od",
                           "pivot_json_os", "raw_data", "notes", "created_at"}));

    Connection db(path);
    // statut defaults to 'saved'; wearer_id is an integer link to wearers.
    for (const QVariantMap& col : sqlite_db::table_info(db, "historique")) {
        const QString name = col.value("name").toString();
        if (name == "statut") { EXPECT_EQ(col.value("dflt_value").toString(), "'saved'"); }
        if (name == "wearer_id") { EXPECT_EQ(col.value("type").toString(), "INTEGER"); }
        // SQLite reports pk as the column's 1-based position within the primary key, and 0 for
        // columns outside it.
        if (name == "id") { EXPECT_EQ(col.value("pk").toInt(), 1); }
        // Dates and measurements are TEXT too, which is why numbers bound by save_results come
        // back as strings.
        if (name != "id" && name != "wearer_id") { EXPECT_EQ(col.value("type").toString(), "TEXT") << name.toStdString(); }
    }
    const auto fk = db.query("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('images')");
    ASSERT_EQ(fk.size(), 1u);
    EXPECT_EQ(fk[0].value("table").toString(), "historique");
    EXPECT_EQ(fk[0].value("from").toString(), "entry_id");
    EXPECT_EQ(fk[0].value("on_delete").toString(), "CASCADE");
    // reference is UNIQUE NOT NULL.
    db.run("INSERT INTO wearers (reference) VALUES ('A')");
    // The insert above must succeed first, so that this one can fail only on the repeated value.
    EXPECT_THROW(db.run("INSERT INTO wearers (reference) VALUES ('A')"), sqlite_db::SqliteError);
    EXPECT_THROW(db.run("INSERT INTO wearers (reference) VALUES (NULL)"), sqlite_db::SqliteError);
    EXPECT_EQ(db.query("SELECT created_at FROM topographies").size(), 0u);
}

TEST_F(DatabaseTest, SecondInitChangesNothing)
{
    database::init_db();
    // Stores a row so that the snapshot also shows lost or altered data, not just schema changes.
    database::save_results("Alice", "", {{"S", "1.00"}}, {}, "", "", "saved");
    auto snapshot = [] {
        Connection db(database::DB_PATH());
        QStringList out;
        // SQLite raises schema_version on every schema change, so dropping and recreating a table
        // with identical text would still show up here.
        out << db.query("PRAGMA schema_version").front().value(0).toString();
        for (const auto& row : db.query("SELECT sql FROM sqlite_master ORDER BY name")) out << row.value(0).toString();
        for (const auto& row : db.query("SELECT * FROM historique"))
            for (const QVariant& v : row.values()) out << v.toString();
        return out;
    };
    const QStringList before = snapshot();
    database::init_db();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DatabaseTest, OldTablesGetMissingColumnsAppendedAndKeepTheirRows)
{
    struct Case {
        const char* label;
        QStringList dropped;    // columns the old file lacks among the created ones
        QStringList appended;   // what init_db must append before the columns declared since
    };
    // All cases reach the same 43 columns before gained() adds the rest: 39 created less 2 plus 6,
    // 39 less 1 plus 5, and 39 plus 4. Only the order differs, since appended columns go to the
    // end: wearer_id comes before the pivot columns and user_comment after them, whatever their
    // place in the creation statement.
    const std::vector<Case> cases = {
        {"before wearers and comments", {"user_comment", "wearer_id"},
         {"wearer_id", "pivot_path_od", "pivot_path_os", "topograph_type_od", "topograph_type_os", "user_comment"}},
        {"before comments", {"user_comment"},
         {"pivot_path_od", "pivot_path_os", "topograph_type_od", "topograph_type_os", "user_comment"}},
        {"before pivots only", {},
         {"pivot_path_od", "pivot_path_os", "topograph_type_od", "topograph_type_os"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The framework runs SetUp once per test, not once per case. Without this call the second
        // case would find historique already there and its CREATE TABLE would fail.
        SetUp();
        QStringList old_columns = kCreatedColumns;
        for (const QString& d : c.dropped) old_columns.removeAll(d);
        {
            // The block ends this connection before init_db opens the same file.
            Connection db(database::DB_PATH());
            QStringList defs;
            // Builds the old table in the order of old_columns, with everything but the key as
            // TEXT.
            for (const QString& col : old_columns)
                defs << (col == "id" ? "id INTEGER PRIMARY KEY AUTOINCREMENT" : col + " TEXT");
            db.exec("CREATE TABLE historique (" + defs.join(", ") + ")");
            db.run("INSERT INTO historique (nom, sphere_od, statut) VALUES (?, ?, ?)", {"old", "2.00", "sent"});
            db.run("INSERT INTO historique (nom) VALUES (?)", {"older"});
            // This table lacks import_path and the images table below lacks image_type, while
            // network_row_map is not created at all, so init_db has to both extend tables and add
            // new ones.
            db.exec("CREATE TABLE user_account (id INTEGER PRIMARY KEY AUTOINCREMENT, account_number TEXT)");
            db.run("INSERT INTO user_account (account_number) VALUES ('ACC-1')");
            db.exec("CREATE TABLE images (entry_id INTEGER, path TEXT)");
            db.run("INSERT INTO images (entry_id, path) VALUES (1, '/x.png')");
        }
        database::init_db();
        const QString path = database::DB_PATH();
        EXPECT_EQ(columns_of(path, "historique"), old_columns + c.appended + gained(old_columns + c.appended));
        EXPECT_EQ(columns_of(path, "user_account"), QStringList({"id", "account_number", "import_path"}));
        EXPECT_EQ(columns_of(path, "images"), QStringList({"entry_id", "path", "image_type"}));
    EXPECT_EQ(columns_of(path, "network_row_map"),
              QStringList({"table_name", "server_id", "server_created_at", "local_id", "adopted", "server_last_modified",
                           "pulled_values"}));

        // The first insert into a new table gets id 1, which is the row named old.
        const auto first = entry(1);
        EXPECT_EQ(first.value("nom").toString(), "old");
        EXPECT_EQ(first.value("sphere_od").toString(), "2.00");
        EXPECT_EQ(first.value("statut").toString(), "sent");
        // Rows from before the migration hold NULL in the added columns, whereas save_results
        // writes empty text for a missing comment.
        for (const QString& added : c.appended) EXPECT_TRUE(first.value(added).isNull()) << added.toStdString();
        EXPECT_EQ(count("SELECT COUNT(*) FROM historique"), 2);
        EXPECT_EQ(database::get_account_settings().value("account_number").toString(), "ACC-1");
        EXPECT_TRUE(database::get_account_settings().value("import_path").isNull());
        EXPECT_EQ(count("SELECT COUNT(*) FROM images WHERE image_type IS NULL"), 1);

        // The migrated file takes new entries through the helpers.
        const qint64 id = database::save_results("Bob", "", {{"S", "1.00"}}, {}, "", "", "saved", "c");
        EXPECT_EQ(entry(id).value("user_comment").toString(), "c");
        // Running init_db again on a migrated file must find nothing left to append.
        const QStringList migrated = columns_of(path, "historique");
        database::init_db();
        EXPECT_EQ(columns_of(path, "historique"), migrated);
    }
}

TEST_F(DatabaseTest, ChatTables)
{
    database::init_chat_db();
    // The second call runs against tables that already exist and must neither fail nor add any.
    database::init_chat_db();
    const QString path = database::CHAT_DB_PATH();
    EXPECT_EQ(tables_of(path), QStringList({"conversations", "messages"}));
    EXPECT_EQ(columns_of(path, "messages"),
              QStringList({"id", "sender_id", "receiver_id", "message", "timestamp", "read"}));
    EXPECT_EQ(columns_of(path, "conversations"), QStringList({"id", "user1_id", "user2_id", "last_message_at"}));
    Connection db(path);
    // Leaves out read and timestamp, so the values checked below can only come from the column
    // defaults.
    db.run("INSERT INTO messages (sender_id, receiver_id, message) VALUES ('a', 'b', 'hi')");
    const auto msg = db.query("SELECT read, timestamp FROM messages").front();
    EXPECT_EQ(msg.value("read").toInt(), 0);
    EXPECT_FALSE(msg.value("timestamp").isNull());
    db.run("INSERT INTO conversations (user1_id, user2_id) VALUES ('a', 'b')");
    // The pair of users is unique, so repeating it in the same order is refused.
    EXPECT_THROW(db.run("INSERT INTO conversations (user1_id, user2_id) VALUES ('a', 'b')"), sqlite_db::SqliteError);
}

TEST(LensType, FollowsTOrTheExplicitType)
{
    struct Case {
        const char* label;
        QVariantMap result;
        const char* expected;
    };
    // T makes the lens toric only when it reads as a number clearly different from zero, of either
    // sign. A comma counts as the decimal point and inner spaces are ignored, so "0,00" and " 0 .
    // 0 " are zero, and 0.0000001 is close enough to count as zero while -0.25 is not. Unreadable
    // text, nan and null fall back to the plain type. A type key wins by being present, even when
    // its value is empty.
    const std::vector<Case> cases = {
        {"no result", {}, "VYR Night"},
        {"no T", {{"S", "1.00"}}, "VYR Night"},
        {"empty T", {{"T", ""}}, "VYR Night"},
        {"comma zero", {{"T", "0,00"}}, "VYR Night"},
        {"spaced zero", {{"T", " 0 . 0 "}}, "VYR Night"},
        {"tiny", {{"T", "0.0000001"}}, "VYR Night"},
        {"positive", {{"T", "1.25"}}, "VYR Night T"},
        {"comma positive", {{"T", "1,25"}}, "VYR Night T"},
        {"negative", {{"T", "-0.25"}}, "VYR Night T"},
        {"number value", {{"T", 0.75}}, "VYR Night T"},
        {"not a number", {{"T", "abc"}}, "VYR Night"},
        {"nan", {{"T", "nan"}}, "VYR Night"},
        {"null T", {{"T", QVariant()}}, "VYR Night"},
        {"explicit type wins", {{"T", "1.25"}, {"type", "Custom lens"}}, "Custom lens"},
        {"explicit empty type", {{"T", "1.25"}, {"type", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // QString treats null and empty as equal, so the empty type case does not tell the two
        // apart.
        EXPECT_EQ(database::lens_type(c.result).toString(), QString(c.expected));
    }
}

TEST_F(DatabaseTest, SaveResultsWritesOneEyeAndLeavesTheOtherEmpty)
{
    database::init_db();
    // Mixes strings, a double, an int, a null and a list to cover the conversions. The _warnings
    // entry has no column of its own and must not disturb the save.
    const QVariantMap od = {{"S", "-2.00"},
                            {"P", "7.80"},
                            {"M", "8.10"},
                            {"T", "1.25"},
                            {"Diameter", 10.6},
                            {"Zo", "6mm"},
                            {"_warnings", QStringList({"S: 48.00 → 47.00"})},
                            {"sphere_input", "-3.00"},
                            {"cylinder_input", "-1.25"},
                            {"axis_input", 180},
                            {"diam_corneen", "11.8"},
                            {"kflat", "42.50"},
                            {"ksteep", "43.75"},
                            {"axis_flat", "5"},
                            {"exc_flat", "0.5"},
                            {"exc_steep", QVariant()},
                            {"pivot_path", "/p/od.json"},
                            {"topograph_type", "TMS_Binary"}};
    const qint64 id =
        database::save_results("Zoé Martin", "dvo text", od, {}, "combo", "ignored", "pending", "a comment");
    const auto row = entry(id);
    ASSERT_FALSE(row.empty());
    // Checks that the physical column order of a new file is also the declared order.
    EXPECT_EQ(row.names(), history_columns::names());
    // The name passed in is not written to nom, which stays empty text; the person is recorded
    // through wearer_id instead. The separate null check is needed because toString() gives an
    // equal result for NULL and for empty text.
    EXPECT_EQ(row.value("nom").toString(), "");
    EXPECT_FALSE(row.value("nom").isNull());
    EXPECT_EQ(row.value("dvo").toString(), "dvo text");
    // The value depends on the clock, so only its shape is checked, for instance 2024-01-01
    // 10:00:00.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$")
                    .match(row.value("date").toString())
                    .hasMatch());
    EXPECT_EQ(row.value("statut").toString(), "pending");
    EXPECT_EQ(row.value("user_comment").toString(), "a comment");

    // Short result keys map to longer column names, such as S to sphere_od and Diameter to
    // diametre_od. type_od is not in the input: it follows from T being 1.25.
    const std::vector<std::pair<const char*, QString>> right = {
        {"type_od", "VYR Night T"}, {"sphere_od", "-2.00"},       {"p_od", "7.80"},
        {"m_od", "8.10"},          {"t_od", "1.25"},             {"diametre_od", "10.6"},
        {"zo_od", "6mm"},          {"sphere_input_od", "-3.00"}, {"cylinder_input_od", "-1.25"},
        {"axis_input_od", "180"},  {"diam_corneen_od", "11.8"},  {"kflat_od", "42.50"},
        {"ksteep_od", "43.75"},    {"axis_flat_od", "5"},        {"exc_flat_od", "0.5"},
        {"pivot_path_od", "/p/od.json"}, {"topograph_type_od", "TMS_Binary"}};
    for (const auto& [column, value] : right) EXPECT_EQ(row.value(column).toString(), value) << column;
    // Numbers land as text in the TEXT columns; a null value stays NULL.
    Connection db(database::DB_PATH());
    // typeof reports how SQLite stored the value, which reading through toString() would hide.
    EXPECT_EQ(db.query("SELECT typeof(diametre_od), typeof(axis_input_od) FROM historique").front().values(),
              QVariantList({"text", "text"}));
    // A key that is present with a null value stays NULL, unlike a key that is missing, which
    // gives empty text.
    EXPECT_TRUE(row.value("exc_steep_od").isNull());

    // An empty result still gets a lens type, the same default that lens_type returns for an empty
    // map.
    EXPECT_EQ(row.value("type_os").toString(), "VYR Night");
    // Walks the declared names, so a new column ending in _os is checked too and must hold empty
    // text unless it starts with one of the two prefixes below.
    for (const QString& column : history_columns::names()) {
        if (!column.endsWith("_os") || column == "type_os") continue;
        if (column.startsWith("pivot_path") || column.startsWith("topograph_type")) {
            EXPECT_TRUE(row.value(column).isNull()) << column.toStdString();
        } else {
            EXPECT_FALSE(row.value(column).isNull()) << column.toStdString();
            EXPECT_EQ(row.value(column).toString(), "") << column.toStdString();
        }
    }
}

TEST_F(DatabaseTest, SaveResultsMissingKeysGiveEmptyTextAndNullPivot)
{
    database::init_db();
    // Gives each eye a different single key, so a value written to the wrong side would show. The
    // null QString for dvo must be stored as empty text, and the comment argument is left to its
    // default.
    const qint64 id = database::save_results("", QString(), {{"S", "1.00"}}, {{"P", "7.9"}}, "", "", "saved");
    const auto row = entry(id);
    EXPECT_EQ(row.value("p_od").toString(), "");
    EXPECT_FALSE(row.value("p_od").isNull());
    EXPECT_FALSE(row.value("dvo").isNull());
    EXPECT_EQ(row.value("p_os").toString(), "7.9");
    EXPECT_TRUE(row.value("pivot_path_od").isNull());
    EXPECT_TRUE(row.value("topograph_type_os").isNull());
    EXPECT_EQ(row.value("user_comment").toString(), "");
}

TEST_F(DatabaseTest, WearersAreFoundOrCreatedByExactName)
{
    database::init_db();
    // An empty name creates no wearer and leaves the link NULL, so anonymous entries are not
    // grouped under a shared blank wearer.
    const qint64 anonymous = database::save_results("", "", {}, {}, "", "", "saved");
    EXPECT_TRUE(entry(anonymous).value("wearer_id").isNull());
    EXPECT_EQ(count("SELECT COUNT(*) FROM wearers"), 0);

    const qint64 first = database::save_results("Jean Dupont", "", {}, {}, "", "", "saved");
    const qint64 again = database::save_results("Jean Dupont", "", {}, {}, "", "", "saved");
    EXPECT_EQ(count("SELECT COUNT(*) FROM wearers"), 1);
    const qint64 wearer = entry(first).value("wearer_id").toLongLong();
    EXPECT_EQ(entry(again).value("wearer_id").toLongLong(), wearer);
    EXPECT_EQ(database::get_wearer_id("Jean Dupont"), wearer);

    // get_wearer_id inserts a row when the exact name is unknown. Case and trailing blanks both
    // count as differences, so these two calls take the table from 1 wearer to 3.
    const qint64 other_case = database::get_wearer_id("jean dupont");
    const qint64 blanks = database::get_wearer_id("Jean Dupont ");
    EXPECT_NE(other_case, wearer);
    EXPECT_NE(blanks, wearer);
    EXPECT_EQ(count("SELECT COUNT(*) FROM wearers"), 3);
    // A quote in a name is data, not SQL.
    const qint64 quoted = database::get_wearer_id("O'Brien\"; DROP TABLE wearers; --");
    EXPECT_EQ(database::get_wearer_id("O'Brien\"; DROP TABLE wearers; --"), quoted);
    // The first quoted call added one row and the second found it. The count also shows that the
    // table still exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM wearers"), 4);
}

TEST_F(DatabaseTest, OrderStatusUpdates)
{
    database::init_db();
    const qint64 id = database::save_results("A", "", {}, {}, "", "", "pending");
    database::update_order_status(id, "sent");
    EXPECT_EQ(entry(id).value("statut").toString(), "sent");
    // An id with no row is silently accepted; the count below shows that the update does not
    // insert one.
    EXPECT_NO_THROW(database::update_order_status(id + 100, "sent"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM historique"), 1);
}

TEST_F(DatabaseTest, AccountSettingsKeepOneRow)
{
    database::init_db();
    // Before anything is saved the result is an empty map, not a map with null values.
    EXPECT_TRUE(database::get_account_settings().isEmpty());
    database::save_account_settings("ACC-1", "/first");
    database::save_account_settings("ACC-2", QVariant());
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_account"), 1);
    // Here count() returns the id itself. Saving deletes the old row and inserts a new one, and
    // the key is not reused, so the single remaining row has id 2.
    EXPECT_EQ(count("SELECT id FROM user_account"), 2);
    const QVariantMap settings = database::get_account_settings();
    // QVariantMap keeps its keys sorted, so this order is alphabetical. The row id is not passed
    // on to callers.
    EXPECT_EQ(settings.keys(), QStringList({"account_number", "import_path"}));
    EXPECT_EQ(settings.value("account_number").toString(), "ACC-2");
    // A null path replaces the earlier "/first" instead of leaving it in place.
    EXPECT_TRUE(settings.value("import_path").isNull());
}

TEST_F(DatabaseTest, FailingHelperLeavesNoneOfItsWrites)
{
    database::init_db();
    database::save_account_settings("ACC-1", "/kept");
    {
        Connection db(database::DB_PATH());
        // RAISE(ABORT) undoes only the statement that fired the trigger, not earlier ones in the
        // same transaction. The delete therefore comes back only if the helper rolls back as a
        // whole.
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON user_account BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // The delete ran before the failing insert; it must be undone too.
    EXPECT_THROW(database::save_account_settings("ACC-2", "/lost"), sqlite_db::SqliteError);
    EXPECT_EQ(database::get_account_settings().value("import_path").toString(), "/kept");
}

TEST_F(DatabaseTest, HelpersOnAFileWithoutSchemaRaise)
{
    // With no init_db call there are no tables, and the helpers do not create them on demand: the
    // error reaches the caller.
    EXPECT_THROW(database::save_results("", "", {}, {}, "", "", "saved"), sqlite_db::SqliteError);
    EXPECT_THROW(database::get_account_settings(), sqlite_db::SqliteError);
}

TEST_F(DatabaseTest, BrokenFileGivesAClearError)
{
    QFile file(database::DB_PATH());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content must not be empty, because SQLite accepts a zero-length file as a new database.
    // These bytes lack the SQLite header, so the file is rejected when it is read.
    file.write(QByteArray(4096, 'x'));
    file.close();
    // EXPECT_THROW would check only the type; catching by hand gives access to the message.
    try {
        database::init_db();
        ADD_FAILURE() << "no error";
    } catch (const sqlite_db::SqliteError& e) {
        EXPECT_EQ(e.message(), "file is not a database");
    }
    // The unchanged size shows that init_db did not truncate or replace the file it could not
    // read.
    EXPECT_EQ(QFileInfo(database::DB_PATH()).size(), 4096);
}

TEST_F(DatabaseTest, TopographyStore)
{
    database::init_db();
    const json_file::Json pivot = {{"header", {{"version", "1"}, {"patient", "Zoé"}}}, {"points", {1, 2}}};
    // Has an explicit exam date and a null Json for the left eye, while the next save omits the
    // date and passes an empty object for the right eye. Both kinds of empty pivot must end up as
    // NULL.
    const qint64 older =
        database::save_topography_LEGACY("Zoé", "TMS4", "/f.dat", pivot, json_file::Json(), QVariant(), "n1",
                                         "2024-01-01 10:00:00");
    const qint64 newer = database::save_topography_LEGACY("Zoé", "MXF", "/g.mxf", json_file::Json::object(), pivot);
    // A row for someone else, so the list size below also proves the filter by wearer.
    database::save_topography_LEGACY("Other", "MXF", "/h.mxf", pivot, pivot);

    const auto list = database::get_topographies_by_wearer("Zoé");
    ASSERT_EQ(list.size(), 2);
    // The most recent topography comes first. It was also inserted last, so date order and id
    // order agree here.
    EXPECT_EQ(list[0].fields.value("id").toLongLong(), newer);
    EXPECT_EQ(list[1].fields.value("id").toLongLong(), older);
    EXPECT_EQ(list[1].fields.value("wearer_name").toString(), "Zoé");
    EXPECT_EQ(list[1].fields.value("exam_date").toString(), "2024-01-01 10:00:00");
    EXPECT_EQ(list[1].fields.value("notes").toString(), "n1");
    EXPECT_TRUE(list[1].fields.value("raw_data").isNull());
    EXPECT_FALSE(list[1].fields.value("created_at").isNull());
    ASSERT_TRUE(list[1].pivot_od.has_value());
    // The pivot is stored as text and parsed again on reading, so this covers the round trip,
    // including the accented name.
    EXPECT_EQ(*list[1].pivot_od, pivot);
    EXPECT_FALSE(list[1].pivot_os.has_value());
    EXPECT_TRUE(list[1].fields.value("pivot_json_os").isNull());
    EXPECT_TRUE(list[0].fields.value("pivot_json_od").isNull());   // empty pivot stored as NULL

    {
        Connection db(database::DB_PATH());
        // Damages only the left eye's text and leaves the right eye's valid.
        db.run("UPDATE topographies SET pivot_json_os = '{broken' WHERE id = ?", {older});
    }
    // Capture must start before the call that logs, and the framework allows one stderr capture at
    // a time, so each is read before the next begins.
    testing::internal::CaptureStderr();
    const auto broken = database::get_topography_by_id(older);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(broken.has_value());
    // One unreadable side drops both pivots, although the right eye's text is intact. The record
    // itself is still returned and the problem goes to stderr.
    EXPECT_FALSE(broken->pivot_od.has_value());
    EXPECT_FALSE(broken->pivot_os.has_value());
    EXPECT_NE(err.find("Erreur décodage JSON pour topographie " + std::to_string(older) + ": "), std::string::npos);

    EXPECT_FALSE(database::get_topography_by_id(9999).has_value());
    EXPECT_TRUE(database::delete_topography(older));
    testing::internal::CaptureStderr();
    // The row is already gone, so the second delete returns false and logs a message instead of
    // throwing.
    EXPECT_FALSE(database::delete_topography(older));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Topographie " + std::to_string(older) + " non trouvée"),
              std::string::npos);
    EXPECT_EQ(database::get_topographies_by_wearer("Zoé").size(), 1);
}

TEST_F(DatabaseTest, PlainConnectionsDoNotEnforceForeignKeys)
{
    database::init_db();
    const qint64 id = database::save_results("A", "", {}, {}, "", "", "saved");
    // SQLite enforces foreign keys per connection and only when asked to, so the CASCADE declared
    // on images has no effect through this one.
    Connection db = database::connect_plain(database::DB_PATH());
    db.run("INSERT INTO images (entry_id, path) VALUES (?, ?)", {id, "/a.png"});
    db.run("DELETE FROM historique WHERE id = ?", {id});
    // The image row outlives its history entry: deleting entries over such a connection leaves
    // their images rows behind.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM images").front().value(0).toInt(), 1);
    // No wearer 12345 exists, and the insert is still accepted.
    EXPECT_NO_THROW(db.run("INSERT INTO historique (wearer_id) VALUES (12345)"));
}

}  // namespace
