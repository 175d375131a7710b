/*
 * Builds the server's SQLite schema and opens connections to it. The constructor settles the path,
 * makes the folder and then runs init_network_database, which creates the tables and adds late
 * history columns within one transaction. SQLite errors met there are rethrown as
 * NetworkDatabaseError with the path in the message, while get_connection lets its own errors pass
 * to the caller. No connection is kept: the object holds just the path, so each call to
 * get_connection opens the file anew.
 */
#include "network/network_database.h"

#include "utils/history_columns.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The server's own columns of a shared history row, after the shared ones.
const char* const kHistoryBookkeeping[] = {
    "created_by_client TEXT",
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
    "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP",
    "last_modified_by TEXT",
    "sync_status TEXT DEFAULT 'synced'",
};

// network_historique: the history columns the installations share, as the
// local table declares them, then the server's own. The appended ones are
// added after it, as on older files (add_missing_history_columns), so that
// new files store the statement earlier versions stored.
QString history_statement()
{
    // SQLite wants every column definition before the first table constraint, so the foreign key
    // has to stay last in this list.
    QStringList definitions = history_columns::server_definitions();
    for (const char* own : kHistoryBookkeeping) definitions << QString::fromUtf8(own);
    definitions << QStringLiteral("FOREIGN KEY (%1) REFERENCES network_wearers (id)")
                       .arg(QLatin1String(history_columns::wearer_link().name));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS network_historique (") + definitions.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

// A file made before a shared column came gains it, its rows kept; a new
// file gains the appended ones.
void add_missing_history_columns(sqlite_db::Connection& db)
{
    // Needs the table to exist, so it runs after history_statement(). Names are compared without
    // regard to case, as SQLite does: adding a column that differs only in case would fail as a
    // duplicate.
    const QStringList present = sqlite_db::table_columns(db, QStringLiteral("network_historique"));
    for (const history_columns::Column& c : history_columns::columns()) {
        if (!history_columns::shared(c) || c.role == history_columns::Role::Key) continue;
        const QString name = QLatin1String(c.name);
        if (present.contains(name, Qt::CaseInsensitive)) continue;
        // A column name cannot be bound as a parameter, so it goes into the text as a quoted
        // identifier.
        db.exec(QStringLiteral("ALTER TABLE network_historique ADD COLUMN %1 %2")
                    .arg(sqlite_db::quote_identifier(name), QLatin1String(c.server_type)));
        logger_config::get_logger("network.network_database")
            ->info(QString::fromUtf8("Colonne %1 ajoutée à network_historique").arg(name).toStdString());
    }
}

// The UNIQUE rule on client_id is what lets the server's INSERT OR REPLACE keep one row per
// client.
const char* const kCreateClients =
    "CREATE TABLE IF NOT EXISTS network_clients ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "client_id TEXT UNIQUE NOT NULL, "
    "client_name TEXT, "
    "ip_address TEXT, "
    "last_seen DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "status TEXT DEFAULT 'active')";

// The id here is the target of the wearer links in the history and topography tables.
const char* const kCreateWearers =
    "CREATE TABLE IF NOT EXISTS network_wearers ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "reference TEXT UNIQUE NOT NULL, "
    "created_by_client TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified_by TEXT)";

// Made with the database; nothing reads or writes these three yet.
const char* const kCreateLaterTables[] = {
    "CREATE TABLE IF NOT EXISTS network_topographies ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "wearer_id INTEGER, "
    "exam_date TEXT, exam_type TEXT, source_file TEXT, pivot_json_od TEXT, pivot_json_os TEXT, "
    "raw_data TEXT, notes TEXT, "
    "created_by_client TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified_by TEXT, "
    "sync_status TEXT DEFAULT 'synced', "
    "FOREIGN KEY (wearer_id) REFERENCES network_wearers (id))",

    "CREATE TABLE IF NOT EXISTS network_images ("
    "entry_id INTEGER, "
    "path TEXT, image_type TEXT, client_path TEXT, created_by_client TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "FOREIGN KEY (entry_id) REFERENCES network_historique (id) ON DELETE CASCADE)",

    "CREATE TABLE IF NOT EXISTS sync_log ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "table_name TEXT, record_id INTEGER, action TEXT, client_id TEXT, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "data_before TEXT, data_after TEXT)",
};

// Gives folder failures and SQLite failures the same wording, with the path in the platform's own
// separators.
QString unusable(const QString& path, const QString& why)
{
    return QString::fromUtf8("Base de données réseau inutilisable (%1): %2").arg(QDir::toNativeSeparators(path), why);
}

}  // namespace

NetworkDatabaseManager::NetworkDatabaseManager(const std::optional<QString>& db_path)
{
    paths::ensure_dirs();
    db_path_ = db_path ? *db_path : paths::NETWORK_DATABASE();
    // A relative path is resolved against the working directory here, so that mkpath gets a full
    // folder name. mkpath also succeeds when the folder is already there.
    const QString folder = QFileInfo(db_path_).absolutePath();
    if (!QDir().mkpath(folder)) throw NetworkDatabaseError(unusable(db_path_, QStringLiteral("cannot create folder")));
    init_network_database();
}

sqlite_db::Connection NetworkDatabaseManager::get_connection() const
{
    sqlite_db::OpenOptions options;
    options.busy_timeout_s = BUSY_TIMEOUT_S;
    // With enforcement off, a history row may name a wearer that is absent, and the ON DELETE
    // CASCADE of network_images does nothing on these connections.
    options.foreign_keys = false;
    return sqlite_db::Connection(db_path_, options);
}

void NetworkDatabaseManager::init_network_database()
{
    // Can run again on the same file: the CREATE statements skip tables that exist, and only
    // absent columns are added. Column changes are part of the transaction too, since SQLite's
    // ALTER TABLE is transactional.
    try {
        sqlite_db::Connection db = get_connection();
        sqlite_db::Transaction transaction(db);
        // Creation order matters only for readability: nothing is enforced.
        db.exec(QString::fromUtf8(kCreateClients));
        db.exec(QString::fromUtf8(kCreateWearers));
        db.exec(history_statement());
        add_missing_history_columns(db);
        for (const char* statement : kCreateLaterTables) db.exec(QString::fromUtf8(statement));
        transaction.commit();
    } catch (const sqlite_db::SqliteError& e) {
        throw NetworkDatabaseError(unusable(db_path_, e.message()));
    }
    logger_config::get_logger("network.network_database")->info(
        QString::fromUtf8("Base de données réseau initialisée").toStdString());
}
