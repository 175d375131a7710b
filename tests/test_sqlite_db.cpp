/*
 * Exercises the SQLite wrapper against real databases, checking what SQLite itself reports back
 * and not just the wrapper's own state. Values go in through bound parameters and come out as rows
 * read by position or by name, while failures are expected as SqliteError. Most tests use a fresh
 * in-memory database, so they share no state; the connection test uses files because it opens the
 * same database twice.
 */
#include "utils/sqlite_db.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using sqlite_db::Connection;
using sqlite_db::SqliteError;

TEST(SqliteDb, BindsEachKindOfValue)
{
    Connection db(":memory:");
    struct Case {
        const char* label;
        QVariant value;
        const char* sql_type;
        QVariant read_back;
    };
    // The QVariant's type decides the storage class, not isNull(): a null QString is still stored
    // as empty text, while a typed null Int becomes SQL NULL. The blob gives its length, 2,
    // because its first byte is zero and would otherwise end it.
    const std::vector<Case> cases = {
        {"invalid", QVariant(), "null", QVariant()},
        {"typed null", QVariant(QVariant::Int), "null", QVariant()},
        {"null QString is text", QVariant(QString()), "text", QString("")},
        {"text", QString("é'\"; --"), "text", QString("é'\"; --")},
        {"int", 42, "integer", qlonglong(42)},
        {"int64", qlonglong(1) << 40, "integer", qlonglong(1) << 40},
        {"bool", true, "integer", qlonglong(1)},
        {"double", 2.5, "real", 2.5},
        {"blob", QByteArray("\0a", 2), "blob", QByteArray("\0a", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Using ?1 twice lets one bound value supply both columns, so typeof() describes exactly
        // the value read back.
        const auto row = db.query("SELECT typeof(?1), ?1", {c.value}).front();
        EXPECT_EQ(row.value(0).toString(), c.sql_type);
        EXPECT_EQ(row.value(1), c.read_back);
        EXPECT_EQ(row.value(1).isNull(), !c.read_back.isValid());
    }
    // A list has no SQLite storage class, and the number of values must match the placeholders
    // exactly: too few or too many both throw.
    EXPECT_THROW(db.query("SELECT ?", {QVariantList{1, 2}}), SqliteError);
    EXPECT_THROW(db.query("SELECT ?", {}), SqliteError);
    EXPECT_THROW(db.query("SELECT ?", {1, 2}), SqliteError);
}

TEST(SqliteDb, StatementsAndRows)
{
    Connection db(":memory:");
    db.exec("CREATE TABLE t (a INTEGER, b TEXT)");
    sqlite_db::Statement insert = db.prepare("INSERT INTO t VALUES (?, ?)");
    for (int i = 1; i <= 3; ++i) {
        // SQLite refuses new bindings on a statement that has been stepped but not reset.
        // Parameters count from 1, unlike row columns, which count from 0.
        insert.reset();
        insert.bind(1, i);
        insert.bind(2, QString("v%1").arg(i));
        EXPECT_FALSE(insert.step());
    }
    EXPECT_EQ(db.last_insert_rowid(), 3);
    // Only a = 2 and a = 3 match, hence 2 changed rows; the first row keeps "v1", which is read
    // below.
    EXPECT_EQ(db.run("UPDATE t SET b = ? WHERE a > ?", {"z", 1}), 2);

    const auto rows = db.query("SELECT a, b AS label FROM t ORDER BY a");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].names(), QStringList({"a", "label"}));
    EXPECT_EQ(rows[0]["label"].toString(), "v1");
    EXPECT_EQ(rows[2][0].toLongLong(), 3);
    EXPECT_FALSE(rows[0].value("missing").isValid());
    EXPECT_FALSE(rows[0].value(5).isValid());

    // Trailing statements would be silently skipped: refused instead.
    EXPECT_THROW(db.prepare("SELECT 1; DROP TABLE t"), SqliteError);
    EXPECT_NO_THROW(db.prepare("SELECT 1;  "));
    try {
        db.query("SELECT nope FROM t");
        ADD_FAILURE();
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primary_code(), SQLITE_ERROR);
        EXPECT_EQ(e.message(), "no such column: nope");
    }
}

TEST(SqliteDb, TransactionRollsBackUnlessCommitted)
{
    Connection db(":memory:");
    db.exec("CREATE TABLE t (a)");
    {
        // Leaving the block without commit() undoes the insert. The table was created before the
        // transaction, so it survives to be counted.
        sqlite_db::Transaction tx(db);
        db.run("INSERT INTO t VALUES (1)");
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM t").front().value(0).toInt(), 0);
    {
        sqlite_db::Transaction tx(db);
        db.run("INSERT INTO t VALUES (1)");
        tx.commit();
    }
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM t").front().value(0).toInt(), 1);
}

TEST(SqliteDb, ConnectionFailuresAndOptions)
{
    QTemporaryDir dir;
    EXPECT_THROW(Connection(dir.filePath("missing/x.db")), SqliteError);
    sqlite_db::OpenOptions no_create;
    no_create.create = false;
    // The directory exists here, so only the disabled create option can make the open fail.
    EXPECT_THROW(Connection(dir.filePath("absent.db"), no_create), SqliteError);

    sqlite_db::OpenOptions fk;
    fk.foreign_keys = true;
    Connection with_fk(dir.filePath("a.db"), fk);
    EXPECT_EQ(with_fk.query("PRAGMA foreign_keys").front().value(0).toInt(), 1);
    Connection without(dir.filePath("a.db"));
    // Foreign key enforcement belongs to a connection and is not saved in the file, so the other
    // connection's setting does not carry over.
    EXPECT_EQ(without.query("PRAGMA foreign_keys").front().value(0).toInt(), 0);

    Connection moved = std::move(without);
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(without.is_open());
    moved.close();
    EXPECT_THROW(moved.query("SELECT 1"), SqliteError);
}

TEST(SqliteDb, IdentifierQuotingAndSchemaLookups)
{
    struct Case {
        const char* name;
        const char* quoted;
    };
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"with space", "\"with space\""},
        {"a\"b", "\"a\"\"b\""},
        {"x\"); DROP TABLE victim; --", "\"x\"\"); DROP TABLE victim; --\""},
    };
    Connection db(":memory:");
    // This table is bait: a name that escaped its quotes would drop it, and the check after the
    // loop would fail.
    db.exec("CREATE TABLE victim (id)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sqlite_db::quote_identifier(c.name), c.quoted);
        // The quoted form names exactly that table, whatever it contains.
        db.exec("CREATE TABLE " + sqlite_db::quote_identifier(c.name) + " (" + sqlite_db::quote_identifier(c.name) +
                " TEXT)");
        EXPECT_TRUE(sqlite_db::table_exists(db, c.name));
        EXPECT_EQ(sqlite_db::table_columns(db, c.name), QStringList({c.name}));
    }
    EXPECT_TRUE(sqlite_db::table_exists(db, "victim"));
    // An unknown table gives an empty list, not an exception.
    EXPECT_TRUE(sqlite_db::table_columns(db, "nothing").isEmpty());
    const auto info = sqlite_db::table_info(db, "victim");
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0].value("name").toString(), "id");
    EXPECT_EQ(info[0].value("cid").toInt(), 0);
}

}  // namespace
