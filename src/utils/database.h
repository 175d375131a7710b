#pragma once
// The local SQLite files of one installation: the data folder, the three
// database paths, the schema of calculs.sqlite and chat.sqlite with its
// column-by-column migration, and the small helpers through which the rest
// of the system finds wearers, saves lens pairs as history entries and keeps
// the account settings.
//
// Every helper opens its own plain connection (foreign keys off, 5 s wait on
// a locked file), commits what it wrote and closes. SQLite failures reach the
// caller as sqlite_db::SqliteError; an uncommitted write is rolled back.

#include "utils/json_file.h"
#include "utils/record_store.h"
#include "utils/sqlite_db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace database {

constexpr double kPlainBusyTimeout = 5.0;

// The local time as history rows keep it: "%Y-%m-%d %H:%M:%S".
QString now_text();

// Data folder of the databases, made (with its parents) when missing.
// Throws std::runtime_error when it cannot be made: there is no fallback.
QString get_data_dir();
QString get_db_path();               // data folder/"calculs.sqlite"
QString get_chat_db_path();          // data folder/"chat.sqlite"
QString get_topographies_db_path();  // data folder/"topographies.db"

// The same three paths, fixed on first use and kept for the whole run.
const QString& DB_PATH();
const QString& CHAT_DB_PATH();
const QString& TOPOGRAPHIES_DB_PATH();

// A plain connection: foreign keys off, locked file waited for 5 s.
sqlite_db::Connection connect_plain(const QString& path);

// Columns of `historique` on a new file, in order (history_columns).
const QStringList& historique_columns();

// Creates calculs.sqlite's tables when missing and adds the columns that an
// older file lacks. Running it on an up-to-date file changes nothing.
void init_db();
// Creates `network_row_map` (server row id -> local row id of the rows
// pulled from the LAN server, and whether the local row was adopted by name)
// on that connection when missing, or adds what an older one lacks.
void init_network_row_map(sqlite_db::Connection& db);
// Creates chat.sqlite's `messages` and `conversations` when missing.
void init_chat_db();
// Creates chat.sqlite's `contacts` (the chat window's table) when missing.
void init_chat_contacts();

// Id of the wearer with exactly that reference; a new wearer is inserted
// and committed when there is none.
qint64 get_wearer_id(const QString& reference);

// Lens type stored for one eye's result: its "type" when present, else
// "VYR Night T" when "T" reads as a non-zero number, else "VYR Night".
QVariant lens_type(const QVariantMap& result);
// The same rule on a T text alone (commas read as points, blanks dropped).
QString lens_type_for_t(const QString& t);

// One eye's result map (LensResult keys, "type" for a type chosen by hand,
// "pivot_path" and "topograph_type") as a history entry stores it: each
// value under its column's result key, empty text when absent (NULL for
// the pivot path and topographer type), and the type by lens_type().
record_store::EntryEye entry_eye(const QVariantMap& result);

// Inserts one history entry from both eyes' result maps (LensResult plus
// "pivot_path" and "topograph_type"; an empty map for an eye without
// result) and returns its id. `nom` links the entry to its wearer (created
// when new; none for an empty name) and is not stored in the `nom` column.
// combo_od and combo_os are accepted for the callers and not used.
qint64 save_results(const QString& nom, const QString& dvo, const QVariantMap& result_od,
                    const QVariantMap& result_os, const QString& combo_od, const QString& combo_os,
                    const QString& statut, const QString& user_comment = QString());
// The same with both eyes already in their stored form.
qint64 save_history_entry(const QString& nom, const QString& dvo, const record_store::EntryEye& od,
                          const record_store::EntryEye& os, const QString& statut,
                          const QString& user_comment = QString());

// `statut` of one entry; nothing when there is no such entry.
std::optional<QString> entry_status(qint64 entry_id);

// Sets `statut` of one entry; an unknown id changes nothing.
void update_order_status(qint64 entry_id, const QString& new_status);

// Keeps exactly one `user_account` row holding these values (null allowed).
void save_account_settings(const QVariant& account_number, const QVariant& import_path);
// {"account_number", "import_path"} of the first row, or an empty map.
QVariantMap get_account_settings();

// One stored examination.
struct Topography {
    // id, wearer_id, exam_date, exam_type, source_file, pivot_json_od,
    // pivot_json_os, raw_data, notes, created_at, wearer_name
    QVariantMap fields;
    // Decoded pivots; nothing for an empty text, and nothing for both
    // when either text does not decode.
    std::optional<json_file::Json> pivot_od;
    std::optional<json_file::Json> pivot_os;
};

// Stores an examination; an empty or null pivot is stored as NULL, an empty
// exam_date becomes the local time "%Y-%m-%d %H:%M:%S".
qint64 save_topography_LEGACY(const QString& wearer_name, const QString& exam_type, const QString& source_file,
                              const json_file::Json& pivot_od, const json_file::Json& pivot_os,
                              const QVariant& raw_data = QVariant(), const QVariant& notes = QVariant(),
                              const QString& exam_date = QString());
// Newest exam_date first.
QList<Topography> get_topographies_by_wearer(const QString& wearer_name);
std::optional<Topography> get_topography_by_id(qint64 topography_id);
bool delete_topography(qint64 topography_id);

}  // namespace database
