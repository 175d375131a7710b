/*
 * Exercises the database manager against real SQLite files in a temporary folder and pins its
 * French error texts, row counts and retry delays. The fixture seeds a small database through a
 * plain connection, and count() reads it back through another one, so it sees only what was
 * committed. Blocks passed to with() or db_transaction() get a connection that is committed or
 * rolled back and then closed, while tests that call connect() themselves control those steps.
 * error_text() turns an expected exception into a string, and a recording sleep function stands in
 * for real waiting where a lock is involved.
 */
#include "utils/database.h"
#include "utils/db_manager.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using db_manager::DatabaseConnectionError;
using db_manager::DatabaseError;
using db_manager::DatabaseManager;
using db_manager::DatabaseQueryError;
using sqlite_db::Connection;

// The message of the error a call throws (fails the test when none is thrown
// or when it is of another type).
template <class Error, class F>
std::string error_text(F&& f)
{
    try {
        // Classes derived from Error match the first handler too, so asking for the base
        // DatabaseError does not pin the exact type.
        f();
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        // ADD_FAILURE records the failure and carries on; the ASSERT macros cannot be used here
        // because the function returns a value. The caller then compares against an empty string.
        ADD_FAILURE() << "unexpected error type: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

class DbManagerTest : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("test.sqlite");
        Connection db(path_);
        db.exec("CREATE TABLE wearers (id INTEGER PRIMARY KEY AUTOINCREMENT, reference TEXT UNIQUE NOT NULL)");
        db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        // The rows get ids 1, 2 and 3. Later expectations build on this: the next insert gets id 4
        // and a count of 3 means nothing was added.
        db.exec("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')");
    }

    // Opens its own connection on each call, so rows a manager has written but not committed are
    // not counted. The table name is quoted as an identifier because SQL cannot bind one as a
    // parameter; COUNT(*) yields exactly one row even for an empty table, so front() is valid.
    qint64 count(const QString& table)
    {
        Connection db(path_);
        return db.query("SELECT COUNT(*) FROM " + sqlite_db::quote_identifier(table)).front().value(0).toLongLong();
    }

    // Deletes the folder when the fixture is destroyed, which is after the connections local to a
    // test body are gone.
    QTemporaryDir dir_;
    QString path_;
};

TEST_F(DbManagerTest, DefaultsAndFolderCreation)
{
    const QString nested = dir_.filePath("a/b/c.sqlite");
    DatabaseManager db(nested);
    EXPECT_EQ(db.timeout(), 30.0);
    EXPECT_EQ(db.max_retries(), 3);
    EXPECT_TRUE(db.auto_commit());
    EXPECT_FALSE(db.is_open());
    // The constructor makes the missing parent folders a/b but neither opens nor creates the
    // database file.
    EXPECT_TRUE(QDir(dir_.filePath("a/b")).exists());
    EXPECT_FALSE(QFile::exists(nested));
}

TEST_F(DbManagerTest, OperationsWithoutConnection)
{
    DatabaseManager db(path_);
    EXPECT_EQ(error_text<DatabaseError>([&] { db.execute("SELECT 1"); }),
              "Pas de connexion active. Utilisez 'with DatabaseManager():'");
    EXPECT_EQ(error_text<DatabaseError>([&] { db.execute_many("SELECT 1", {}); }), "Pas de connexion active");
    EXPECT_EQ(error_text<DatabaseError>([&] { db.commit(); }), "Pas de connexion active");
    // Unlike execute and commit, rollback and close do nothing without a connection, so cleanup
    // may call them in either state.
    EXPECT_NO_THROW(db.rollback());
    EXPECT_NO_THROW(db.close());
    EXPECT_FALSE(db.last_insert_id().has_value());
    EXPECT_EQ(db.rows_affected(), 0);
}

TEST_F(DbManagerTest, FetchModes)
{
    DatabaseManager db(path_);
    db.with([](DatabaseManager& m) {
        const auto all = m.execute("SELECT v FROM t ORDER BY id");
        // A fatal assertion inside the lambda leaves only the lambda; with() sees a normal return
        // and ends the block as a success.
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[2].value("v").toString(), "c");
        EXPECT_EQ(all[2].names(), QStringList({"v"}));

        // "one" still returns a list, holding one row or none, so callers check for emptiness
        // instead of a null row.
        const auto one = m.execute("SELECT v FROM t ORDER BY id", {}, "one");
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0][0].toString(), "a");
        EXPECT_TRUE(m.execute("SELECT v FROM t WHERE v = ?", {"zz"}, "one").empty());
        EXPECT_TRUE(m.execute("SELECT v FROM t", {}, "none").empty());
        // A SELECT leaves -1 here, distinct from the 0 reported before any statement has run.
        EXPECT_EQ(m.rows_affected(), -1);

        // A wrong mode still runs the statement, then refuses.
        try {
            m.execute("INSERT INTO t (v) VALUES (?)", {"d"}, "many");
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError&) {
            ADD_FAILURE() << "must not be a DatabaseError";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "fetch invalide: many. Utiliser 'all', 'one', ou 'none'");
        }
        // The insert opened a transaction that the exception did not end. Since the error is
        // caught inside the block, with() commits, and the count becomes 3 + 1 = 4.
        EXPECT_TRUE(m.in_transaction());
    });
    EXPECT_EQ(count("t"), 4);
}

TEST_F(DbManagerTest, InsertIdRowCountAndRepeatedConnect)
{
    DatabaseManager db(path_);
    db.connect();
    EXPECT_FALSE(db.last_insert_id().has_value());
    testing::internal::CaptureStderr();
    // A second connect() only warns on stderr and leaves the manager open; it does not throw.
    db.connect();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Connexion déjà ouverte"), std::string::npos);
    ASSERT_TRUE(db.is_open());
    db.execute("INSERT INTO t (v) VALUES (?)", {"d"});
    EXPECT_EQ(db.last_insert_id(), std::optional<qint64>(4));
    EXPECT_EQ(db.rows_affected(), 1);
    // Ids 1 and 2 match, so two rows are affected, while the last insert id stays at 4 because an
    // UPDATE creates no row.
    db.execute("UPDATE t SET v = 'x' WHERE id <= ?", {2});
    EXPECT_EQ(db.rows_affected(), 2);
    EXPECT_EQ(db.last_insert_id(), std::optional<qint64>(4));
    // Outside with() the work has to be committed by hand; the reopened connection below must find
    // both updated rows.
    db.commit();
    EXPECT_FALSE(db.in_transaction());
    db.close();
    EXPECT_FALSE(db.is_open());
    // Can be opened again after closing.
    db.connect();
    EXPECT_EQ(db.execute("SELECT COUNT(*) FROM t WHERE v = 'x'")[0][0].toInt(), 2);
}

TEST_F(DbManagerTest, ErrorClassesAndTexts)
{
    DatabaseManager db(path_);
    std::vector<double> sleeps;
    db.set_sleep_function([&](double s) { sleeps.push_back(s); });
    db.connect();
    // Left uncommitted on purpose of the case below: the same connection sees its own row, so a
    // second 'A' breaks the UNIQUE rule.
    db.execute("INSERT INTO wearers (reference) VALUES (?)", {"A"});

    struct Case {
        const char* label;
        QString query;
        QVariantList params;
        std::string expected;
    };
    // Two prefixes are pinned: a missing column or table gives "Erreur exécution requête", while
    // constraint failures and a wrong number of bindings give "Erreur SQL". The parameter list is
    // rendered by type: text in single quotes, a null QVariant as NULL, numbers bare, as in [1,
    // 2.5].
    const std::vector<Case> cases = {
        {"missing column", "SELECT nope FROM t", {},
         "Erreur exécution requête: no such column: nope\nRequête: SELECT nope FROM t\nParams: []"},
        {"missing table", "SELECT * FROM nowhere WHERE id = ?", {7},
         "Erreur exécution requête: no such table: nowhere\nRequête: SELECT * FROM nowhere WHERE id = ?\nParams: [7]"},
        {"unique", "INSERT INTO wearers (reference) VALUES (?)", {"A"},
         "Erreur SQL: UNIQUE constraint failed: wearers.reference\nRequête: INSERT INTO wearers (reference) VALUES "
         "(?)\nParams: ['A']"},
        {"not null", "INSERT INTO wearers (reference) VALUES (?)", {QVariant()},
         "Erreur SQL: NOT NULL constraint failed: wearers.reference\nRequête: INSERT INTO wearers (reference) VALUES "
         "(?)\nParams: [NULL]"},
        {"binding count", "SELECT ?", {1, 2.5},
         "Erreur SQL: Incorrect number of bindings supplied. The current statement uses 1, and there are 2 "
         "supplied.\nRequête: SELECT ?\nParams: [1, 2.5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // The cases share one connection, so each also relies on the previous failure having
            // left it usable.
            db.execute(c.query, c.params);
            ADD_FAILURE() << "no error";
        } catch (const DatabaseQueryError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
            EXPECT_TRUE(e.cause().has_value());
        }
    }
    EXPECT_TRUE(sleeps.empty()) << "only a locked file is retried";
    EXPECT_TRUE(db.is_open());
}

TEST_F(DbManagerTest, LockedFileIsTriedThreeTimesThenFails)
{
    Connection holder(path_);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, so the manager's
    // insert meets a locked file.
    holder.exec("BEGIN IMMEDIATE");
    holder.exec("INSERT INTO t (v) VALUES ('held')");

    // A timeout of 0.05 instead of the default 30.0 keeps each of the three attempts short.
    DatabaseManager db(path_, 0.05);
    std::vector<double> sleeps;
    db.set_sleep_function([&](double s) { sleeps.push_back(s); });
    db.connect();
    testing::internal::CaptureStderr();
    const std::string text =
        error_text<DatabaseQueryError>([&] { db.execute("INSERT INTO t (v) VALUES (?)", {"mine"}); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Erreur exécution requête: database is locked\nRequête: INSERT INTO t (v) VALUES (?)\nParams: "
                    "['mine']");
    // Three attempts give two pauses: 0.1 after the first failure, 0.2 after the second. The third
    // failure throws straight away, which is why no "tentative 3/3" line is logged.
    EXPECT_EQ(sleeps, std::vector<double>({0.1, 0.2}));
    EXPECT_NE(log.find("DB verrouillée, retry dans 0.1s (tentative 1/3)"), std::string::npos);
    EXPECT_NE(log.find("DB verrouillée, retry dans 0.2s (tentative 2/3)"), std::string::npos);
    EXPECT_EQ(log.find("tentative 3/3"), std::string::npos);
    db.close();
    // Drops the 'held' row as well, so the final count shows that neither writer left anything
    // behind.
    holder.rollback();
    EXPECT_EQ(count("t"), 3);
}

TEST_F(DbManagerTest, LockReleasedBetweenTriesLetsTheStatementThrough)
{
    Connection holder(path_);
    holder.exec("BEGIN IMMEDIATE");
    DatabaseManager db(path_, 0.05);
    std::vector<double> sleeps;
    // The sleep hook doubles as the moment the lock goes away, which makes the test deterministic
    // without a second thread. The first attempt fails, the hook releases the lock, and the second
    // attempt succeeds, so a single 0.1 pause is recorded.
    db.set_sleep_function([&](double s) {
        sleeps.push_back(s);
        holder.rollback();
    });
    db.with([](DatabaseManager& m) { m.execute("INSERT INTO t (v) VALUES (?)", {"mine"}); });
    EXPECT_EQ(sleeps, std::vector<double>({0.1}));
    EXPECT_EQ(count("t"), 4);
}

TEST_F(DbManagerTest, FailedBlockRollsBackAndPassesTheErrorOn)
{
    DatabaseManager db(path_);
    testing::internal::CaptureStderr();
    const std::string text = error_text<DatabaseQueryError>([&] {
        db.with([](DatabaseManager& m) {
            m.execute("INSERT INTO t (v) VALUES (?)", {"lost"});
            // SQLite can roll back table creation too, provided the manager does not commit before
            // or after such a statement. The table_exists check below depends on it.
            m.execute("CREATE TABLE made_in_block (x)");
            m.execute("SELECT nope FROM t");
        });
    });
    const std::string log = testing::internal::GetCapturedStderr();
    // rfind with position 0 looks only at the start of the text, so this is a prefix test; the
    // query and parameters that follow are not compared.
    EXPECT_EQ(text.rfind("Erreur exécution requête: no such column: nope", 0), 0u);
    EXPECT_NE(log.find("Erreur dans transaction: Erreur exécution requête: no such column: nope"), std::string::npos);
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(count("t"), 3);
    Connection check(path_);
    EXPECT_FALSE(sqlite_db::table_exists(check, "made_in_block"));

    // Any failure of the block, not only database ones, rolls back.
    EXPECT_THROW(db.with([](DatabaseManager& m) {
        m.execute("DELETE FROM t");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(count("t"), 3);
}

TEST_F(DbManagerTest, CommittedWorkSurvivesALaterFailure)
{
    DatabaseManager db(path_);
    EXPECT_THROW(db.with([](DatabaseManager& m) {
        m.execute("INSERT INTO t (v) VALUES ('kept')");
        // Ends the first transaction inside the block; the next insert starts another, and only
        // that one is undone when the NULL reference fails.
        m.commit();
        m.execute("INSERT INTO t (v) VALUES ('lost')");
        m.execute("INSERT INTO wearers (reference) VALUES (NULL)");
    }),
                 DatabaseQueryError);
    Connection check(path_);
    // Ids above 3 leave out the seeded rows, so exactly one result means 'kept' is there and
    // 'lost' is not.
    EXPECT_EQ(check.query("SELECT v FROM t WHERE id > 3").size(), 1u);
    EXPECT_EQ(check.query("SELECT v FROM t WHERE id > 3").front().value(0).toString(), "kept");
}

TEST_F(DbManagerTest, BlockCommitsAtTheEndUnlessAutoCommitIsOff)
{
    DatabaseManager db(path_);
    // with() hands back the lambda's own result. The id is read inside the block, while the
    // connection that made the row is still open.
    const qint64 id = db.with([](DatabaseManager& m) {
        m.execute("INSERT INTO t (v) VALUES ('new')");
        return *m.last_insert_id();
    });
    EXPECT_EQ(id, 4);
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(count("t"), 4);

    // The last argument turns auto-commit off: the block ends without an error, yet its DELETE is
    // discarded and the four rows remain.
    DatabaseManager manual(path_, 30.0, 3, false);
    manual.with([](DatabaseManager& m) { m.execute("DELETE FROM t"); });
    EXPECT_EQ(count("t"), 4);
}

TEST_F(DbManagerTest, ForeignKeysAreEnforced)
{
    // Uses the application's own schema at DB_PATH instead of the fixture's file, whose tables
    // declare no foreign keys.
    database::init_db();
    const QString main = database::DB_PATH();
    const qint64 entry = database::save_results("A", "", {}, {}, "", "", "saved");
    {
        Connection plain = database::connect_plain(main);
        plain.run("INSERT INTO images (entry_id, path) VALUES (?, '/a'), (?, '/b')", {entry, entry});
    }
    DatabaseManager db(main);
    // SQLite enforces foreign keys only on connections that switch them on. Deleting the entry
    // through the manager must take both image rows with it, which shows that the manager does so.
    db.with([&](DatabaseManager& m) { m.execute("DELETE FROM historique WHERE id = ?", {entry}); });
    Connection check(main);
    EXPECT_EQ(check.query("SELECT COUNT(*) FROM images").front().value(0).toInt(), 0);

    const std::string text = error_text<DatabaseQueryError>([&] {
        db.with([](DatabaseManager& m) { m.execute("INSERT INTO historique (wearer_id) VALUES (?)", {999}); });
    });
    EXPECT_EQ(text.rfind("Erreur SQL: FOREIGN KEY constraint failed\n", 0), 0u);
}

TEST_F(DbManagerTest, ExecuteMany)
{
    DatabaseManager db(path_);
    const int n = db.with([](DatabaseManager& m) {
        // Each inner list is one set of parameters; the result is the total over all sets, here 1
        // + 1 = 2.
        return m.execute_many("INSERT INTO t (v) VALUES (?)", {{"x"}, {"y"}});
    });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(count("t"), 5);

    const std::string text = error_text<DatabaseQueryError>([&] {
        db.with([](DatabaseManager& m) {
            // The first 'P' goes in and the second collides, so the rollback has to remove a row
            // that had succeeded. The error text for a batch carries the query but no parameters.
            m.execute_many("INSERT INTO wearers (reference) VALUES (?)", {{"P"}, {"P"}});
        });
    });
    EXPECT_EQ(text, "Erreur executemany: UNIQUE constraint failed: wearers.reference\nRequête: INSERT INTO wearers "
                    "(reference) VALUES (?)");
    EXPECT_EQ(count("wearers"), 0);
}

TEST_F(DbManagerTest, SchemaQueriesBindTheTableName)
{
    DatabaseManager db(path_);
    db.with([](DatabaseManager& m) {
        EXPECT_TRUE(m.table_exists("wearers"));
        EXPECT_FALSE(m.table_exists("nothing"));
        const auto info = m.get_table_info("wearers");
        ASSERT_EQ(info.size(), 2);
        // QMap returns its keys in alphabetical order, so this list differs from the column order
        // of SQLite's own table information.
        EXPECT_EQ(info[1].keys(), QStringList({"cid", "dflt_value", "name", "notnull", "pk", "type"}));
        EXPECT_EQ(info[1].value("name").toString(), "reference");
        EXPECT_EQ(info[1].value("notnull").toInt(), 1);
        EXPECT_EQ(info[0].value("pk").toInt(), 1);
        EXPECT_TRUE(m.column_exists("wearers", "reference"));
        EXPECT_FALSE(m.column_exists("wearers", "nope"));
        // A hostile name is only ever a value.
        EXPECT_TRUE(m.get_table_info("t); DROP TABLE wearers; --").isEmpty());
        EXPECT_FALSE(m.column_exists("wearers\"; DROP TABLE t; --", "id"));
    });
    // Counting also shows that both tables still exist, since a query on a dropped table is an
    // error.
    EXPECT_EQ(count("wearers"), 0);
    EXPECT_EQ(count("t"), 3);
}

TEST_F(DbManagerTest, TransactionHelper)
{
    const QString v = db_manager::db_transaction(path_, [](DatabaseManager& m) {
        m.execute("INSERT INTO t (v) VALUES ('via helper')");
        // The insert and the lookup share one connection, so the row is readable before the
        // commit; the text is extracted while the block is still running.
        return m.execute("SELECT v FROM t WHERE id = ?", {*m.last_insert_id()})[0][0].toString();
    });
    EXPECT_EQ(v, "via helper");
    EXPECT_EQ(count("t"), 4);

    testing::internal::CaptureStderr();
    // The helper logs "Erreur transaction", whereas with() logs "Erreur dans transaction"; the two
    // prefixes are checked separately.
    EXPECT_THROW(db_manager::db_transaction(path_,
                                            [](DatabaseManager& m) {
                                                m.execute("DELETE FROM t");
                                                m.execute("SELECT nope FROM t");
                                            }),
                 DatabaseQueryError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Erreur transaction: Erreur exécution requête"),
              std::string::npos);
    EXPECT_EQ(count("t"), 4);

    db_manager::db_transaction(
        path_, [](DatabaseManager& m) { m.execute("DELETE FROM t"); }, false);
    // With the final argument false the DELETE is not committed, so the count is still 4.
    EXPECT_EQ(count("t"), 4);

    // A folder that is a file: the connection itself fails.
    QFile blocker(dir_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = dir_.filePath("file/x.sqlite");
    testing::internal::CaptureStderr();
    // No folder can be made under a regular file. The failure surfaces as a connection error
    // naming the path, and the block is never what fails.
    const std::string text =
        error_text<DatabaseConnectionError>([&] { db_manager::db_transaction(bad, [](DatabaseManager&) {}); });
    // gtest allows one stderr capture at a time, so it must be ended even when the text is not
    // needed.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, ("Impossible de se connecter à " + bad + ": unable to open database file").toStdString());
}

TEST_F(DbManagerTest, BrokenFileGivesATypedError)
{
    const QString broken = dir_.filePath("broken.sqlite");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A block of 'x' bytes lacks the SQLite header. SQLite notices this when it first reads the
    // file, not when it opens it, so the test accepts the base error type and searches for the
    // message anywhere in the text.
    file.write(QByteArray(4096, 'x'));
    file.close();
    DatabaseManager db(broken);
    testing::internal::CaptureStderr();
    const std::string text = error_text<DatabaseError>(
        [&] { db.with([](DatabaseManager& m) { m.execute("SELECT * FROM historique"); }); });
    testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
    EXPECT_FALSE(db.is_open());
}

TEST_F(DbManagerTest, OneOnAWritingStatementStillRunsItToTheEnd)
{
    DatabaseManager db(path_);
    db.with([](DatabaseManager& m) {
        // The UPDATE touches three rows and would return three ids; "one" limits what is handed
        // back, not what is written.
        const auto rows = m.execute("UPDATE t SET v = 'r' RETURNING id", {}, "one");
        EXPECT_EQ(rows.size(), 1u);
    });
    Connection check(path_);
    EXPECT_EQ(check.query("SELECT COUNT(*) FROM t WHERE v = 'r'").front().value(0).toInt(), 3);
}

TEST(RowToDict, ConvertsRowsAndNothing)
{
    EXPECT_TRUE(db_manager::row_to_dict(std::nullopt).isEmpty());
    Connection db(":memory:");
    // UNION ALL takes its column names from the first SELECT, so the 3.5 of the second row is
    // found under "c".
    const auto rows = db.query("SELECT 1 AS a, 'x' AS b, NULL AS c UNION ALL SELECT 2, 'y', 3.5");
    const QVariantMap first = db_manager::row_to_dict(rows[0]);
    EXPECT_EQ(first.value("a").toInt(), 1);
    EXPECT_EQ(first.value("b").toString(), "x");
    // A NULL column keeps its key with a null value, so a caller can tell it from a column that
    // was not selected.
    EXPECT_TRUE(first.contains("c"));
    EXPECT_TRUE(first.value("c").isNull());
    const auto all = db_manager::rows_to_dicts(rows);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].value("c").toDouble(), 3.5);
}

}  // namespace
