#include "network/network_database.h"

#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Creation order matters only for readability: nothing is enforced.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS network_clients ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "client_id TEXT UNIQUE NOT NULL, "
    "client_name TEXT, "
    "ip_address TEXT, "
    "last_seen DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "status TEXT DEFAULT 'active')",

    "CREATE TABLE IF NOT EXISTS network_wearers ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "reference TEXT UNIQUE NOT NULL, "
    "created_by_client TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified_by TEXT)",

    "CREATE TABLE IF NOT EXISTS network_historique ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "nom TEXT, dvo TEXT, date TEXT, "
    "type_od TEXT, sphere_od TEXT, p_od TEXT, m_od TEXT, t_od TEXT, diametre_od TEXT, zo_od TEXT, "
    "type_os TEXT, sphere_os TEXT, p_os TEXT, m_os TEXT, t_os TEXT, diametre_os TEXT, zo_os TEXT, "
    "statut TEXT DEFAULT 'saved', "
    "sphere_input_od TEXT, cylinder_input_od TEXT, axis_input_od TEXT, diam_corneen_od TEXT, kflat_od TEXT, "
    "ksteep_od TEXT, axis_flat_od TEXT, exc_flat_od TEXT, exc_steep_od TEXT, "
    "sphere_input_os TEXT, cylinder_input_os TEXT, axis_input_os TEXT, diam_corneen_os TEXT, kflat_os TEXT, "
    "ksteep_os TEXT, axis_flat_os TEXT, exc_flat_os TEXT, exc_steep_os TEXT, "
    "user_comment TEXT, "
    "wearer_id INTEGER, "
    "created_by_client TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "last_modified_by TEXT, "
    "sync_status TEXT DEFAULT 'synced', "
    "FOREIGN KEY (wearer_id) REFERENCES network_wearers (id))",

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

QString unusable(const QString& path, const QString& why)
{
    return QString::fromUtf8("Base de données réseau inutilisable (%1): %2").arg(QDir::toNativeSeparators(path), why);
}

}  // namespace

NetworkDatabaseManager::NetworkDatabaseManager(const std::optional<QString>& db_path)
{
    paths::ensure_dirs();
    db_path_ = db_path ? *db_path : paths::NETWORK_DATABASE();
    const QString folder = QFileInfo(db_path_).absolutePath();
    if (!QDir().mkpath(folder)) throw NetworkDatabaseError(unusable(db_path_, QStringLiteral("cannot create folder")));
    init_network_database();
}

sqlite_db::Connection NetworkDatabaseManager::get_connection() const
{
    sqlite_db::OpenOptions options;
    options.busy_timeout_s = BUSY_TIMEOUT_S;
    options.foreign_keys = false;
    return sqlite_db::Connection(db_path_, options);
}

void NetworkDatabaseManager::init_network_database()
{
    try {
        sqlite_db::Connection db = get_connection();
        sqlite_db::Transaction transaction(db);
        for (const char* statement : kSchema) db.exec(QString::fromUtf8(statement));
        transaction.commit();
    } catch (const sqlite_db::SqliteError& e) {
        throw NetworkDatabaseError(unusable(db_path_, e.message()));
    }
    logger_config::get_logger("network.network_database")->info(
        QString::fromUtf8("Base de données réseau initialisée").toStdString());
}
