#include "utils/database.h"

#include "utils/db_manager.h"
#include "utils/history_columns.h"
#include "utils/logger_config.h"
#include "utils/record_store.h"
#include "utils/paths.h"

#include <QDateTime>
#include <QDir>

#include <cmath>
#include <stdexcept>

namespace database {

QString now_text() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"); }

namespace {

using sqlite_db::Connection;
using sqlite_db::Row;

auto log() { return logger_config::plain_logger("utils.database"); }

const char* const kCreateWearers =
    "CREATE TABLE IF NOT EXISTS wearers ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "reference TEXT UNIQUE NOT NULL)";

const char* const kCreateUserAccount =
    "CREATE TABLE IF NOT EXISTS user_account ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "account_number TEXT, "
    "import_path TEXT)";

const char* const kCreateImages =
    "CREATE TABLE IF NOT EXISTS images ("
    "entry_id INTEGER, "
    "path TEXT, "
    "image_type TEXT, "
    "FOREIGN KEY(entry_id) REFERENCES historique(id) ON DELETE CASCADE)";

const char* const kCreateTopographies =
    "CREATE TABLE IF NOT EXISTS topographies ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "wearer_id INTEGER REFERENCES wearers(id), "
    "exam_date TEXT, "
    "exam_type TEXT, "
    "source_file TEXT, "
    "pivot_json_od TEXT, "
    "pivot_json_os TEXT, "
    "raw_data TEXT, "
    "notes TEXT, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";

// Rows pulled from the LAN server, by the server's id: the local row each
// one became. Local ids stay the installation's own, so a server row never
// lands on an unrelated local record; created_at tells a row of a new
// server database apart from an earlier row that had the same id. An
// adopted row is a local wearer that was there before and was linked to the
// server's wearer by its name: pulls attach entries to it but never change it.
// server_last_modified is the server row's version as the last pull took it,
// and pulled_values the local row's pulled columns as that pull left them
// (JSON), so that a later pull tells a server change from a local edit. A
// row whose local row is gone is kept: the practitioner deleted it.
const char* const kCreateNetworkRowMap =
    "CREATE TABLE IF NOT EXISTS network_row_map ("
    "table_name TEXT NOT NULL, "
    "server_id INTEGER NOT NULL, "
    "server_created_at TEXT, "
    "local_id INTEGER NOT NULL, "
    "adopted INTEGER NOT NULL DEFAULT 0, "
    "server_last_modified TEXT, "
    "pulled_values TEXT, "
    "PRIMARY KEY (table_name, server_id))";

const char* const kCreateMessages =
    "CREATE TABLE IF NOT EXISTS messages ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "sender_id TEXT NOT NULL, "
    "receiver_id TEXT NOT NULL, "
    "message TEXT NOT NULL, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "read INTEGER DEFAULT 0)";

const char* const kCreateConversations =
    "CREATE TABLE IF NOT EXISTS conversations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "user1_id TEXT NOT NULL, "
    "user2_id TEXT NOT NULL, "
    "last_message_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "UNIQUE(user1_id, user2_id))";

// The chat window's own table; nothing reads or writes its rows yet.
const char* const kCreateContacts =
    "CREATE TABLE IF NOT EXISTS contacts ("
    "id TEXT PRIMARY KEY, "
    "name TEXT, "
    "email TEXT, "
    "role TEXT, "
    "last_seen DATETIME)";

// Column additions of the migration. Names and types are constants of this
// file or of the history declaration; nothing from outside is ever written
// into these statements.
struct ColumnAddition {
    const char* table;
    const char* column;
    const char* type;
};

void add_column(Connection& db, const ColumnAddition& add)
{
    db.exec(QString("ALTER TABLE %1 ADD COLUMN %2 %3")
                .arg(sqlite_db::quote_identifier(add.table), sqlite_db::quote_identifier(add.column), add.type));
    log()->info(QString("Colonne %1 ajoutée à %2").arg(add.column, add.table).toStdString());
}

void add_missing(Connection& db, std::initializer_list<ColumnAddition> additions)
{
    for (const auto& add : additions) {
        // SQLite's column names ignore case: "Wearer_Id" is wearer_id already.
        if (!sqlite_db::table_columns(db, add.table).contains(add.column, Qt::CaseInsensitive)) add_column(db, add);
    }
}

// A column's value for one eye: empty text when the result or the key is
// missing, the value unchanged (null included) otherwise.
QVariant field(const QVariantMap& result, const QString& key)
{
    const auto it = result.constFind(key);
    return it == result.constEnd() ? QVariant(QString("")) : it.value();
}

// As field(), but NULL when the key is missing.
QVariant optional_field(const QVariantMap& result, const QString& key)
{
    const auto it = result.constFind(key);
    return it == result.constEnd() ? QVariant() : it.value();
}

QVariant pivot_text(const json_file::Json& pivot)
{
    if (pivot.is_null() || pivot.empty()) return QVariant();
    return QString::fromStdString(json_file::dump(pivot, -1, false));
}

QList<Topography> topographies_where(const QString& condition, const QVariantList& params)
{
    Connection db = connect_plain(DB_PATH());
    const auto rows = db.query(
        "SELECT t.id, t.wearer_id, t.exam_date, t.exam_type, t.source_file, t.pivot_json_od, t.pivot_json_os, "
        "t.raw_data, t.notes, t.created_at, w.reference AS wearer_name "
        "FROM topographies t LEFT JOIN wearers w ON t.wearer_id = w.id WHERE " +
            condition,
        params);
    QList<Topography> out;
    for (const Row& row : rows) {
        Topography topo;
        topo.fields = row.to_map();
        try {
            for (const auto& [column, target] : {std::pair{"pivot_json_od", &topo.pivot_od},
                                                 std::pair{"pivot_json_os", &topo.pivot_os}}) {
                const QString text = row.value(column).toString();
                if (!text.isEmpty()) *target = json_file::Json::parse(text.toStdString());
            }
        } catch (const std::exception& e) {
            topo.pivot_od.reset();
            topo.pivot_os.reset();
            log()->warn(QString("Erreur décodage JSON pour topographie %1: %2")
                            .arg(row.value("id").toString(), QString::fromUtf8(e.what()))
                            .toStdString());
        }
        out << topo;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- paths

QString get_data_dir()
{
    const QString dir = paths::table().db_data_dir;
    if (!QDir().mkpath(dir))
        throw std::runtime_error(
            QString("Impossible de créer le dossier de données: %1").arg(QDir::toNativeSeparators(dir)).toStdString());
    return dir;
}

QString get_db_path() { return QDir(get_data_dir()).filePath("calculs.sqlite"); }
QString get_chat_db_path() { return QDir(get_data_dir()).filePath("chat.sqlite"); }
QString get_topographies_db_path() { return QDir(get_data_dir()).filePath("topographies.db"); }

const QString& DB_PATH()
{
    static const QString path = get_db_path();
    return path;
}

const QString& CHAT_DB_PATH()
{
    static const QString path = get_chat_db_path();
    return path;
}

const QString& TOPOGRAPHIES_DB_PATH()
{
    static const QString path = get_topographies_db_path();
    return path;
}

Connection connect_plain(const QString& path)
{
    sqlite_db::OpenOptions options;
    options.busy_timeout_s = kPlainBusyTimeout;
    options.foreign_keys = false;
    return Connection(path, options);
}

const QStringList& historique_columns()
{
    static const QStringList columns = history_columns::names();
    return columns;
}

// ---------------------------------------------------------------- schema

void init_db()
{
    Connection db = connect_plain(DB_PATH());

    db.exec(kCreateWearers);
    db.exec(history_columns::create_statement());

    db.exec(kCreateUserAccount);
    add_missing(db, {{"user_account", "import_path", "TEXT"}});

    db.exec(kCreateImages);
    db.exec(kCreateTopographies);
    init_network_row_map(db);

    // The history columns a file lacks, oldest first; on a new file the ones
    // that are not in the creation statement.
    for (const history_columns::Column* c : history_columns::migration_order())
        add_missing(db, {{"historique", c->name, c->sql_type}});

    try {
        add_missing(db, {{"images", "image_type", "TEXT"}});
    } catch (const sqlite_db::SqliteError& e) {
        log()->info(QString("Ajout de image_type impossible: %1").arg(e.message()).toStdString());
    }
}

void init_network_row_map(Connection& db)
{
    // A savepoint, so that the caller's transaction may hold this too.
    db.exec("SAVEPOINT network_row_map");
    try {
        const bool existed = sqlite_db::table_exists(db, "network_row_map");
        db.exec(kCreateNetworkRowMap);
        if (existed && !sqlite_db::table_columns(db, "network_row_map").contains("adopted")) {
            add_column(db, {"network_row_map", "adopted", "INTEGER NOT NULL DEFAULT 0"});
            // Older files did not record how a wearer got linked, and a wearer
            // adopted by name looks the same as one a pull created. Read every
            // such link as adopted: at worst a wearer that came from the server
            // no longer follows the server's renames, where the other reading
            // would let the server rename a person of this installation.
            db.exec("UPDATE network_row_map SET adopted = 1 WHERE table_name = 'wearers'");
        }
        // Links made before versions were kept have no pulled_values: the
        // next pull records the server's version as the one they hold, and
        // neither overwrites their rows nor brings back the deleted ones.
        add_missing(db, {{"network_row_map", "server_last_modified", "TEXT"}, {"network_row_map", "pulled_values", "TEXT"}});
        db.exec("RELEASE network_row_map");
    } catch (...) {
        db.exec("ROLLBACK TO network_row_map");
        db.exec("RELEASE network_row_map");
        throw;
    }
}

void init_chat_db()
{
    Connection db = connect_plain(CHAT_DB_PATH());
    sqlite_db::Transaction tx(db);
    db.exec(kCreateMessages);
    db.exec(kCreateConversations);
    tx.commit();
}

void init_chat_contacts()
{
    Connection db = connect_plain(CHAT_DB_PATH());
    db.exec(kCreateContacts);
}

// ---------------------------------------------------------------- helpers

namespace {

// These helpers keep their plain form towards their callers: an SQLite
// refusal reaches them as the SqliteError behind the store's failure.
template <class Operation>
auto as_plain_errors(Operation&& operation)
{
    try {
        return operation();
    } catch (const db_manager::DatabaseError& e) {
        if (e.cause()) throw sqlite_db::SqliteError(*e.cause());
        throw;
    }
}

// A result value as the TEXT column keeps it: a text as it is (a null
// QString too, as empty text), a real as SQLite writes one ("1.0"), NULL for
// a null value.
record_store::Cell cell_of(const QVariant& value)
{
    if (!value.isValid() || value.userType() == QMetaType::Nullptr) return std::nullopt;
    if (value.userType() == QMetaType::QString) return value.toString();
    if (value.isNull()) return std::nullopt;
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        const double number = value.toDouble();
        QString text = QString::number(number, 'g', 15);
        if (std::isfinite(number) && !text.contains('.') && !text.contains('e')) text += ".0";
        return text;
    }
    return value.toString();
}

}  // namespace

qint64 get_wearer_id(const QString& reference)
{
    return as_plain_errors([&] { return record_store::RecordStore().wearer_id(reference); });
}

QVariant lens_type(const QVariantMap& result)
{
    if (result.contains("type")) return result.value("type");
    return lens_type_for_t(result.value("T", QString("")).toString());
}

QString lens_type_for_t(const QString& t_text)
{
    static const QString plain = "VYR Night";
    static const QString toric = "VYR Night T";
    QString t = t_text;
    t.replace(',', '.');
    t.remove(' ');
    t = t.trimmed();
    if (t.isEmpty() || t == "0" || t == "0.0" || t == "0.00") return plain;
    bool ok = false;
    const double value = t.toDouble(&ok);
    // "nan" and "inf" are no lens value.
    if (!ok || !std::isfinite(value)) return plain;
    return std::fabs(value) < 0.000001 ? plain : toric;
}

record_store::EntryEye entry_eye(const QVariantMap& result)
{
    record_store::EntryEye eye;
    for (const history_columns::Column* c : history_columns::eye_columns()) {
        const QString key = history_columns::result_key(*c);
        if (key.isEmpty()) continue;
        // A file path and the topographer of a pivot are NULL when absent.
        const bool topography = c->group == history_columns::Group::Topography;
        c->eye_cell(eye) = cell_of(topography ? optional_field(result, key) : field(result, key));
    }
    eye.lens.type = cell_of(lens_type(result));
    return eye;
}

qint64 save_results(const QString& nom, const QString& dvo, const QVariantMap& result_od,
                    const QVariantMap& result_os, const QString& /*combo_od*/, const QString& /*combo_os*/,
                    const QString& statut, const QString& user_comment)
{
    return save_history_entry(nom, dvo, entry_eye(result_od), entry_eye(result_os), statut, user_comment);
}

qint64 save_history_entry(const QString& nom, const QString& dvo, const record_store::EntryEye& od,
                          const record_store::EntryEye& os, const QString& statut, const QString& user_comment)
{
    record_store::HistoryEntry entry;
    entry.nom = QString("");
    entry.dvo = dvo;
    entry.date = now_text();
    entry.status = statut;
    entry.comment = user_comment;
    entry.od = od;
    entry.os = os;
    // The wearer is committed on its own before the entry is written, and
    // stays when the entry cannot be.
    if (!nom.isEmpty()) entry.wearer_id = get_wearer_id(nom);
    return as_plain_errors([&] { return record_store::RecordStore().save_entry(entry); });
}

std::optional<QString> entry_status(qint64 entry_id)
{
    return as_plain_errors([&] { return record_store::RecordStore().status(entry_id); });
}

void update_order_status(qint64 entry_id, const QString& new_status)
{
    as_plain_errors([&] {
        record_store::RecordStore().set_status(entry_id, new_status);
        return 0;
    });
    log()->info(QString("Statut de l'entrée %1 mis à jour: %2").arg(entry_id).arg(new_status).toStdString());
}

void save_account_settings(const QVariant& account_number, const QVariant& import_path)
{
    Connection db = connect_plain(DB_PATH());
    sqlite_db::Transaction tx(db);
    db.run("DELETE FROM user_account");
    db.run("INSERT INTO user_account (account_number, import_path) VALUES (?, ?)", {account_number, import_path});
    tx.commit();
}

QVariantMap get_account_settings()
{
    Connection db = connect_plain(DB_PATH());
    const auto rows = db.query("SELECT account_number, import_path FROM user_account LIMIT 1");
    if (rows.empty()) return {};
    return {{"account_number", rows.front().value(0)}, {"import_path", rows.front().value(1)}};
}

// ---------------------------------------------------------------- topographies

qint64 save_topography_LEGACY(const QString& wearer_name, const QString& exam_type, const QString& source_file,
                              const json_file::Json& pivot_od, const json_file::Json& pivot_os,
                              const QVariant& raw_data, const QVariant& notes, const QString& exam_date)
{
    Connection db = connect_plain(DB_PATH());
    const QVariant wearer_id = wearer_name.isEmpty() ? QVariant() : QVariant(get_wearer_id(wearer_name));
    const QString date = exam_date.isEmpty() ? now_text() : exam_date;
    sqlite_db::Transaction tx(db);
    db.run("INSERT INTO topographies (wearer_id, exam_date, exam_type, source_file, pivot_json_od, pivot_json_os, "
           "raw_data, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {wearer_id, date, exam_type, source_file, pivot_text(pivot_od), pivot_text(pivot_os), raw_data, notes});
    const qint64 id = db.last_insert_rowid();
    tx.commit();
    log()->info(QString("Topographie %1 sauvegardée").arg(id).toStdString());
    return id;
}

QList<Topography> get_topographies_by_wearer(const QString& wearer_name)
{
    return topographies_where("w.reference = ? ORDER BY t.exam_date DESC", {wearer_name});
}

std::optional<Topography> get_topography_by_id(qint64 topography_id)
{
    const auto found = topographies_where("t.id = ?", {topography_id});
    if (found.isEmpty()) return std::nullopt;
    return found.front();
}

bool delete_topography(qint64 topography_id)
{
    Connection db = connect_plain(DB_PATH());
    sqlite_db::Transaction tx(db);
    const int deleted = db.run("DELETE FROM topographies WHERE id = ?", {topography_id});
    tx.commit();
    if (deleted == 0) {
        log()->warn(QString("Topographie %1 non trouvée").arg(topography_id).toStdString());
        return false;
    }
    log()->info(QString("Topographie %1 supprimée").arg(topography_id).toStdString());
    return true;
}

}  // namespace database
