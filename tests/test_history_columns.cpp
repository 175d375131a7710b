// The history columns against their one declaration: equality, the record
// store's rows, the local schema old and new, the main window's fitting as
// stored, the LAN server's table and the columns a LAN pull takes.
#include "logic/fitting_session.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/pull_merge.h"
#include "test_support.h"
#include "utils/database.h"
#include "utils/history_columns.h"
#include "utils/record_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using history_columns::Column;
using history_columns::Eye;
using history_columns::Role;
using record_store::HistoryEntry;

sqlite_db::Connection local() { return database::connect_plain(database::DB_PATH()); }

void fresh_local_file()
{
    QFile::remove(database::DB_PATH());
    database::init_db();
}

// Every Value column holds its own name; the key and the link their numbers.
HistoryEntry every_column_named(qint64 wearer_id)
{
    HistoryEntry entry;
    for (const Column& c : history_columns::columns())
        if (c.role == Role::Value) history_columns::cell(c, entry) = QString::fromLatin1(c.name);
    entry.wearer_id = wearer_id;
    return entry;
}

sqlite_db::Row stored_row(qint64 id)
{
    return local().query("SELECT * FROM historique WHERE id = ?", {id}).front();
}

// What a file holds whose table was made by `statement` once it has gained,
// as older files do, every declared column it lacks (the server: every shared
// one): SQLite's own text and columns, from a scratch file.
struct Stored {
    QString statement;
    QStringList columns;
};

Stored gaining_later_columns(const QString& statement, const QString& table, bool server = false)
{
    QTemporaryDir dir;
    sqlite_db::Connection db(dir.filePath("scratch.sqlite"));
    db.exec(statement);
    const QStringList had = sqlite_db::table_columns(db, table);
    for (const Column* c : history_columns::migration_order()) {
        if (had.contains(c->name) || (server && !history_columns::shared(*c))) continue;
        db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                    .arg(table, sqlite_db::quote_identifier(c->name), server ? c->server_type : c->sql_type));
    }
    return {db.query("SELECT sql FROM sqlite_master WHERE name = ?", {table}).front().value(0).toString(),
            sqlite_db::table_columns(db, table)};
}

// Each column holds a member of its own, and equality looks at every one.
TEST(HistoryColumns, EqualityNoticesEveryDeclaredColumn)
{
    const HistoryEntry base = every_column_named(5);
    EXPECT_EQ(base, every_column_named(5));
    for (const Column& c : history_columns::columns()) {
        SCOPED_TRACE(c.name);
        HistoryEntry changed = base;
        if (c.role == Role::Key)
            changed.id = base.id + 1;
        else if (c.role == Role::WearerLink)
            changed.wearer_id.reset();
        else
            history_columns::cell(c, changed) = std::nullopt;
        EXPECT_NE(changed, base);
        // No other column holds the same member.
        for (const Column& other : history_columns::columns()) {
            if (&other == &c || other.role != Role::Value) continue;
            EXPECT_EQ(history_columns::cell(other, changed), history_columns::cell(other, base)) << other.name;
        }
        if (c.eye == Eye::None) continue;
        // The eye that changed differs, the other one does not.
        const QString code = c.eye == Eye::OD ? "OD" : "OS";
        const QString other = c.eye == Eye::OD ? "OS" : "OD";
        EXPECT_NE(changed.eye(code), base.eye(code));
        EXPECT_EQ(changed.eye(other), base.eye(other));
    }
    // Empty text and NULL are two values.
    HistoryEntry empty = base;
    empty.od.lens.t = QString();
    HistoryEntry null = base;
    null.od.lens.t = std::nullopt;
    EXPECT_NE(empty, null);
}

// Each column of the file holds the member it is declared for, both ways.
TEST(HistoryColumns, TheStoreWritesAndReadsEveryColumnUnderItsName)
{
    fresh_local_file();
    record_store::RecordStore store;
    const qint64 wearer = store.wearer_id("Ana");
    HistoryEntry written = every_column_named(wearer);
    written.id = store.save_entry(written);

    const sqlite_db::Row row = stored_row(written.id);
    EXPECT_EQ(row.names(), history_columns::names());
    for (const Column& c : history_columns::columns()) {
        if (c.role == Role::Value) { EXPECT_EQ(row.value(c.name).toString(), QString::fromLatin1(c.name)) << c.name; }
    }
    EXPECT_EQ(row.value("wearer_id").toLongLong(), wearer);

    const std::optional<HistoryEntry> read = store.entry(written.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, written);
    EXPECT_EQ(read->wearer_reference, QString("Ana"));

    // Editing the lenses writes nom, dvo and the lens values of both eyes, nothing else.
    record_store::LensValues od, os;
    od.p = QString("edited p");
    os.zo = QString("edited zo");
    store.update_lens_values(written.id, "edited nom", "edited dvo", od, os);
    const sqlite_db::Row edited = stored_row(written.id);
    for (const Column& c : history_columns::columns()) {
        if (c.role != Role::Value) continue;
        const QString name = QString::fromLatin1(c.name);
        QVariant expected = name;
        if (name == "nom" || name == "dvo") expected = "edited " + name;
        else if (c.group == history_columns::Group::Lens) expected = QVariant();
        if (name == "p_od") expected = "edited p";
        if (name == "zo_os") expected = "edited zo";
        EXPECT_EQ(edited.value(name), expected) << c.name;
    }
}

// What earlier versions wrote into sqlite_master stays as it was: a new file
// gets the same creation statement, an old file keeps its own; columns
// declared since are added after it on both.
const char* const kStoredStatement =
    "CREATE TABLE historique (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT, dvo TEXT, date TEXT, "
    "type_od TEXT, sphere_od TEXT, p_od TEXT, m_od TEXT, t_od TEXT, diametre_od TEXT, zo_od TEXT, "
    "type_os TEXT, sphere_os TEXT, p_os TEXT, m_os TEXT, t_os TEXT, diametre_os TEXT, zo_os TEXT, "
    "statut TEXT DEFAULT 'saved', "
    "sphere_input_od TEXT, cylinder_input_od TEXT, axis_input_od TEXT, diam_corneen_od TEXT, "
    "kflat_od TEXT, ksteep_od TEXT, axis_flat_od TEXT, exc_flat_od TEXT, exc_steep_od TEXT, "
    "sphere_input_os TEXT, cylinder_input_os TEXT, axis_input_os TEXT, diam_corneen_os TEXT, "
    "kflat_os TEXT, ksteep_os TEXT, axis_flat_os TEXT, exc_flat_os TEXT, exc_steep_os TEXT, "
    "user_comment TEXT, "
    "wearer_id INTEGER REFERENCES wearers(id), \"pivot_path_od\" TEXT, \"pivot_path_os\" TEXT, "
    "\"topograph_type_od\" TEXT, \"topograph_type_os\" TEXT)";

QString stored_statement()
{
    return local().query("SELECT sql FROM sqlite_master WHERE name = 'historique'").front().value(0).toString();
}

TEST(HistoryColumns, ANewFileHasTheDeclaredColumnsAndTheStatementOfEarlierVersions)
{
    fresh_local_file();
    const Stored expected = gaining_later_columns(QString::fromLatin1(kStoredStatement), "historique");
    EXPECT_EQ(stored_statement(), expected.statement);
    EXPECT_EQ(expected.columns, history_columns::names());
    sqlite_db::Connection db = local();
    const QList<QVariantMap> info = sqlite_db::table_info(db, "historique");
    ASSERT_EQ(info.size(), int(history_columns::columns().size()));
    for (int i = 0; i < info.size(); ++i) {
        const Column& c = history_columns::columns()[std::size_t(i)];
        EXPECT_EQ(info[i].value("name").toString(), QString::fromLatin1(c.name));
        // The declared type begins with SQLite's own reading of it.
        EXPECT_TRUE(QString::fromLatin1(c.sql_type).startsWith(info[i].value("type").toString())) << c.name;
    }
}

// calculs.sqlite as the version before wearers, comments and pivots left it.
TEST(HistoryColumns, AnOldFileGainsTheDeclaredColumnsAndItsEntriesReadAsBefore)
{
    QFile::remove(database::DB_PATH());
    QFile fixture(QStringLiteral(VYRN_TEST_DATA_DIR "/calculs_before_wearers.sql"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(fixture.readAll());
    QString old_statement;
    QStringList old_columns;
    {
        sqlite_db::Connection db = local();
        db.exec(script);
        old_statement = db.query("SELECT sql FROM sqlite_master WHERE name = 'historique'").front().value(0).toString();
        old_columns = sqlite_db::table_columns(db, "historique");
    }
    database::init_db();

    sqlite_db::Connection db = local();
    // The columns it gains as this version stores them, then those declared since.
    const Stored expected = gaining_later_columns(
        old_statement.chopped(1) +
            ", \"wearer_id\" INTEGER REFERENCES wearers(id), \"pivot_path_od\" TEXT, \"pivot_path_os\" TEXT, "
            "\"topograph_type_od\" TEXT, \"topograph_type_os\" TEXT, \"user_comment\" TEXT)",
        "historique");
    EXPECT_EQ(sqlite_db::table_columns(db, "historique").join(' '), expected.columns.join(' '));
    EXPECT_EQ(stored_statement(), expected.statement);

    // The old rows read into the same members as a new file's rows.
    const std::vector<HistoryEntry> entries = record_store::RecordStore().list_entries();
    ASSERT_EQ(entries.size(), 2u);
    const HistoryEntry& sent = entries.front();
    EXPECT_EQ(sent.date, QString("2021-03-04 10:00:00"));
    EXPECT_EQ(sent.status, QString("sent"));
    EXPECT_EQ(sent.od.lens.s, QString("-2.00"));
    EXPECT_EQ(sent.od.lens.diameter, QString("10.60"));
    EXPECT_EQ(sent.os.inputs.k_steep, QString("43.75"));
    EXPECT_EQ(sent.os.lens.type, QString("VYR Night T"));
    EXPECT_FALSE(sent.wearer_id);
    EXPECT_FALSE(sent.comment);
    EXPECT_FALSE(sent.od.pivot_path);
    EXPECT_EQ(entries.back().nom, QString("Martin"));

    // And the file takes new entries whole.
    HistoryEntry added = every_column_named(record_store::RecordStore().wearer_id("Ana"));
    added.id = record_store::RecordStore().save_entry(added);
    EXPECT_EQ(record_store::RecordStore().entry(added.id), added);
}

// The main window's lenses stored under the columns their values come from.
TEST(HistoryColumns, AFittingIsStoredValueByValue)
{
    fitting::EyeFitting eye;
    calculation_engine::LensResult lens;
    lens.S = "S";
    lens.P = "P";
    lens.M = "M";
    lens.T = "0.75";
    lens.Diameter = "Diameter";
    lens.Zo = "Zo";
    calculation_engine::LensInputEcho echo;
    echo.sphere_input = "sphere";
    echo.cylinder_input = "cylinder";
    echo.axis_input = "axis";
    echo.diam_corneen = "corneal diameter";
    echo.kflat = "k flat";
    echo.ksteep = "k steep";
    echo.axis_flat = "axis flat";
    echo.exc_flat = "exc flat";
    echo.exc_steep = "exc steep";
    lens.inputs = echo;
    eye.result = lens;

    record_store::EntryEye expected;
    expected.lens = {QString("VYR Night T"), QString("S"),        QString("P"), QString("M"), QString("0.75"),
                     QString("Diameter"),    QString("Zo")};
    record_store::InputEcho& in = expected.inputs;
    in.sphere = QString("sphere");
    in.cylinder = QString("cylinder");
    in.axis = QString("axis");
    in.corneal_diameter = QString("corneal diameter");
    in.k_flat = QString("k flat");
    in.k_steep = QString("k steep");
    in.axis_flat = QString("axis flat");
    in.exc_flat = QString("exc flat");
    in.exc_steep = QString("exc steep");
    expected.pivot_path = QString("/pivots/a.json");
    expected.topograph_type = QString("TMS4");
    EXPECT_EQ(fitting::entry_eye(eye, {"/pivots/a.json", "TMS4"}), expected);

    // Without a lens: empty texts, the plain type, no topography.
    record_store::EntryEye none;
    for (const history_columns::Column* c : history_columns::eye_columns())
        if (c->group != history_columns::Group::Topography) c->eye_cell(none) = QString("");
    none.lens.type = QString("VYR Night");
    EXPECT_EQ(fitting::entry_eye(fitting::EyeFitting()), none);
}

// The server keeps what the history declares as shared: every such column
// goes in and comes back under its name, with its declared type; a column
// that stays on its installation is refused.
TEST(HistoryColumns, TheServerKeepsEverySharedColumn)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    const QString token = QStringLiteral("history-columns-token-0123456789abcdef");
    NetworkServer server("127.0.0.1", 0, token, dir.filePath("n.sqlite"), dir.filePath("t.key"));
    NetworkServer::Connection connection;
    connection.client_id = QStringLiteral("poste-1");
    ASSERT_TRUE(protocol::is_success(server._handle_connect(
        protocol::connect_request("poste-1", "Poste", token, protocol::current_timestamp()), "127.0.0.1")));

    protocol::Json data = protocol::Json::object();
    for (const Column& c : history_columns::columns())
        if (c.role == Role::Value) data[c.name] = c.name;
    data["wearer_id"] = 5;
    ASSERT_TRUE(protocol::is_success(
        server._handle_save_data(protocol::save_data_request("historique", data, "poste-1"), connection)));

    const protocol::Json row =
        server._handle_get_data(protocol::get_data_request("historique", "poste-1"), connection)["data"][0];
    for (const Column& c : history_columns::columns()) {
        SCOPED_TRACE(c.name);
        if (!history_columns::shared(c)) {
            EXPECT_FALSE(row.contains(c.name));
            continue;
        }
        ASSERT_TRUE(row.contains(c.name));
        if (c.role == Role::Value) { EXPECT_EQ(row[c.name], c.name); }
    }
    EXPECT_EQ(row["wearer_id"], 5);

    sqlite_db::Connection db = server.db_manager().get_connection();
    // Files keep the statement they were made with: it stays that of earlier
    // versions, the shared columns declared since added after it.
    const Stored expected = gaining_later_columns(
              "CREATE TABLE network_historique (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT, dvo TEXT, date TEXT, "
              "type_od TEXT, sphere_od TEXT, p_od TEXT, m_od TEXT, t_od TEXT, diametre_od TEXT, zo_od TEXT, "
              "type_os TEXT, sphere_os TEXT, p_os TEXT, m_os TEXT, t_os TEXT, diametre_os TEXT, zo_os TEXT, "
              "statut TEXT DEFAULT 'saved', "
              "sphere_input_od TEXT, cylinder_input_od TEXT, axis_input_od TEXT, diam_corneen_od TEXT, kflat_od TEXT, "
              "ksteep_od TEXT, axis_flat_od TEXT, exc_flat_od TEXT, exc_steep_od TEXT, "
              "sphere_input_os TEXT, cylinder_input_os TEXT, axis_input_os TEXT, diam_corneen_os TEXT, kflat_os TEXT, "
              "ksteep_os TEXT, axis_flat_os TEXT, exc_flat_os TEXT, exc_steep_os TEXT, "
              "user_comment TEXT, wearer_id INTEGER, created_by_client TEXT, "
              "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, "
              "last_modified_by TEXT, sync_status TEXT DEFAULT 'synced', "
              "FOREIGN KEY (wearer_id) REFERENCES network_wearers (id))",
        "network_historique", true);
    EXPECT_EQ(db.query("SELECT sql FROM sqlite_master WHERE name = 'network_historique'")[0].value(0).toString(),
              expected.statement);
    EXPECT_EQ(sqlite_db::table_columns(db, "network_historique"), expected.columns);
    for (const QVariantMap& column : sqlite_db::table_info(db, "network_historique")) {
        const QString name = column.value("name").toString();
        if (!history_columns::names().contains(name)) continue;
        const Column& declared = history_columns::column(name);
        EXPECT_TRUE(QString::fromLatin1(declared.server_type).startsWith(column.value("type").toString()))
            << name.toStdString();
    }
}

// A pull takes every shared value of a server entry and nothing else.
TEST(HistoryColumns, APullTakesTheSharedColumnsOnly)
{
    fresh_local_file();
    NetworkRow server_wearer{{"id", 8}, {"reference", "Zoé"}, {"created_at", "2026-01-01 09:00:00"}};
    NetworkRow server_entry;
    for (const Column& c : history_columns::columns()) server_entry.insert(c.name, QString::fromLatin1(c.name));
    server_entry["id"] = 40;
    server_entry["wearer_id"] = 8;
    server_entry["created_at"] = "2026-01-01 09:00:00";
    {
        sqlite_db::Connection db = local();
        sqlite_db::Transaction tx(db);
        pull_merge::merge_pull(db, {server_wearer}, {server_entry}, nullptr, [](const QString&, const QString&) {});
        tx.commit();
    }
    const sqlite_db::Row row = local().query("SELECT * FROM historique").front();
    const qint64 local_wearer = local().query("SELECT id FROM wearers WHERE reference = ?", {"Zoé"}).front()
                                     .value(0).toLongLong();
    EXPECT_EQ(row.value("id").toLongLong(), 1);
    EXPECT_EQ(row.value("wearer_id").toLongLong(), local_wearer);
    for (const Column& c : history_columns::columns()) {
        if (c.role != Role::Value) continue;
        if (history_columns::shared(c)) {
            EXPECT_EQ(row.value(c.name).toString(), QString::fromLatin1(c.name)) << c.name;
        } else {
            EXPECT_TRUE(row.value(c.name).isNull()) << c.name;
        }
    }
}

}  // namespace
