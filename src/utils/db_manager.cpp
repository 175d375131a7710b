/*
 * Runs SQL on one SQLite file through a single connection, opening a transaction by itself before
 * a statement that changes data or schema. execute() and execute_many() need connect() first, and
 * the writes last only once commit() runs, called directly or at the end of a block form. A flag
 * set by each successful run and cleared by commit, rollback or close decides whether a block has
 * anything to commit. SQLite failures leave these methods as DatabaseError subclasses carrying the
 * original error, and only execute() tries again on a locked file.
 */
#include "utils/db_manager.h"

#include "utils/logger_config.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace db_manager {

namespace {

auto log() { return logger_config::plain_logger("utils.db_manager"); }

const QString kNoConnection = "Pas de connexion active";

// The failures that mean "the operation could not run" rather than "the
// statement or data is wrong"; only these are retried (when locked).
bool is_operational(const sqlite_db::SqliteError& e)
{
    // Constraint and type-mismatch failures fall to the default. Being listed is not enough for a
    // retry: execute() also looks for "locked" in the message, so a syntax error (SQLITE_ERROR)
    // normally fails at once.
    switch (e.primary_code()) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
        return true;
    default:
        return false;
    }
}

// First keyword of a statement, upper case, after blanks and comments.
QString leading_keyword(const QString& query)
{
    int i = 0;
    const int n = query.size();
    while (i < n) {
        if (query.at(i).isSpace()) {
            ++i;
        } else if (query.midRef(i, 2) == QLatin1String("--")) {
            while (i < n && query.at(i) != '\n') ++i;
        } else if (query.midRef(i, 2) == QLatin1String("/*")) {
            const int end = query.indexOf("*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    int j = i;
    while (j < n && query.at(j).isLetter()) ++j;
    return query.mid(i, j - i).toUpper();
}

bool changes_rows(const QString& keyword)
{
    return keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE";
}

// Statements whose effects a failing block must be able to undo.
bool opens_transaction(const QString& keyword)
{
    // WITH can lead into an INSERT, UPDATE or DELETE. Callers also test readonly(), so a WITH that
    // only selects opens no transaction.
    return changes_rows(keyword) || keyword == "CREATE" || keyword == "DROP" || keyword == "ALTER" ||
           keyword == "WITH";
}

// Text for error messages only. The quoting is for reading and is not SQL; values reach SQLite by
// binding.
QString value_text(const QVariant& value)
{
    if (!value.isValid() || value.userType() == QMetaType::Nullptr) return "NULL";
    // A null QString is let through and shown as '' rather than NULL.
    if (value.isNull() && value.userType() != QMetaType::QString) return "NULL";
    switch (value.userType()) {
    case QMetaType::QString:
        return "'" + value.toString().replace('\'', "\\'") + "'";
    case QMetaType::QByteArray:
        return QString("<blob %1 bytes>").arg(value.toByteArray().size());
    case QMetaType::Bool:
        return value.toBool() ? "1" : "0";
    default:
        return value.toString();
    }
}

QString params_text(const QVariantList& params)
{
    QStringList parts;
    for (const QVariant& v : params) parts << value_text(v);
    return "[" + parts.join(", ") + "]";
}

}  // namespace

// what() holds the message as UTF-8, which roll_back_and_log() relies on when it reads the text
// back.
DatabaseError::DatabaseError(const QString& message, std::optional<sqlite_db::SqliteError> cause)
    : std::runtime_error(message.toStdString()), message_(message), cause_(std::move(cause))
{
}

DatabaseManager::DatabaseManager(QString db_path, double timeout, int max_retries, bool auto_commit)
    : db_path_(std::move(db_path)), timeout_(timeout), max_retries_(max_retries), auto_commit_(auto_commit)
{
    // Reads the member because the parameter has already been moved from. A bare file name
    // resolves against the current directory.
    const QString folder = QFileInfo(db_path_).absolutePath();
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        log()->info(QString("Dossier créé: %1").arg(folder).toStdString());
    // When the folder cannot be made, connect() reports the file as unopenable.
}

// Closes without committing, so writes still pending here are not kept.
DatabaseManager::~DatabaseManager() { close(); }

void DatabaseManager::connect()
{
    // A second call keeps the open connection together with its pending transaction.
    if (connection_.is_open()) {
        log()->warn("Connexion déjà ouverte");
        return;
    }
    sqlite_db::OpenOptions options;
    // This is SQLite's own wait on a lock; the retries in execute() come on top of it.
    options.busy_timeout_s = timeout_;
    options.foreign_keys = true;
    try {
        connection_.open(db_path_, options);
    } catch (const sqlite_db::SqliteError& e) {
        throw DatabaseConnectionError(QString("Impossible de se connecter à %1: %2").arg(db_path_, e.message()), e);
    }
    in_transaction_ = false;
    last_insert_id_.reset();
    rows_affected_ = -1;
    log()->info(QString("Connexion ouverte: %1").arg(db_path_).toStdString());
}

void DatabaseManager::close()
{
    if (!connection_.is_open()) return;
    // A failed close is logged rather than thrown, because close() also runs from destructors.
    const int rc = connection_.close();
    if (rc != SQLITE_OK)
        log()->warn(QString("Erreur fermeture connexion: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))).toStdString());
    in_transaction_ = false;
    last_insert_id_.reset();
    rows_affected_ = -1;
}

std::vector<Row> DatabaseManager::execute(const QString& query, const QVariantList& params, const QString& fetch)
{
    if (!connection_.is_open()) throw DatabaseError(kNoConnection + ". Utilisez 'with DatabaseManager():'");

    const QString keyword = leading_keyword(query);
    // Zero or negative max_retries still gives one try.
    const int tries = std::max(1, max_retries_);
    for (int attempt = 0;; ++attempt) {
        try {
            sqlite_db::Statement statement = connection_.prepare(query);
            statement.bind_all(params);
            // Successive writes share the transaction that is already open. Being inside the try,
            // a BEGIN refused by a lock is retried as well. Keywords outside the list, such as
            // VACUUM, which SQLite refuses within a transaction, get no BEGIN.
            if (!statement.readonly() && opens_transaction(keyword) && !connection_.in_transaction())
                connection_.begin();

            std::vector<Row> rows;
            const bool first_only = fetch == "one";
            while (statement.step()) {
                if (!first_only || rows.empty()) rows.push_back(statement.row());
                // A writing statement still runs to its end.
                if (first_only && statement.readonly()) break;
            }
            // Set after a SELECT too: it records that a statement ran, whereas
            // connection_.in_transaction() tells whether a transaction is open.
            in_transaction_ = true;
            // Other statements leave the earlier id in place, so it can still be read after an
            // UPDATE.
            if (keyword == "INSERT" || keyword == "REPLACE") last_insert_id_ = connection_.last_insert_rowid();
            // SQLite keeps the previous write's count through a SELECT or CREATE, hence the
            // keyword test.
            rows_affected_ = changes_rows(keyword) ? connection_.changes() : -1;

            if (fetch == "all" || fetch == "one") return rows;
            if (fetch == "none") return {};
            // The handler below catches only SqliteError, so this passes straight out; in a block
            // form it leads to a rollback of the statement just run.
            throw std::invalid_argument(
                QString("fetch invalide: %1. Utiliser 'all', 'one', ou 'none'").arg(fetch).toStdString());
        } catch (const sqlite_db::SqliteError& e) {
            const bool operational = is_operational(e);
            // With 3 tries, attempts 0 and 1 pause 0.1 s and 0.2 s, and a lock on attempt 2 is
            // thrown. Each attempt prepares and binds the statement afresh.
            if (operational && e.message().contains("locked", Qt::CaseInsensitive) && attempt < tries - 1) {
                const double wait = 0.1 * std::pow(2.0, attempt);
                log()->warn(QString("DB verrouillée, retry dans %1s (tentative %2/%3)")
                                .arg(wait)
                                .arg(attempt + 1)
                                .arg(max_retries_)
                                .toStdString());
                if (sleep_)
                    sleep_(wait);
                else
                    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                continue;
            }
            const QString details = e.message() + "\nRequête: " + query + "\nParams: " + params_text(params);
            if (operational) throw DatabaseQueryError("Erreur exécution requête: " + details, e);
            throw DatabaseQueryError("Erreur SQL: " + details, e);
        }
    }
}

int DatabaseManager::execute_many(const QString& query, const QList<QVariantList>& params_list)
{
    if (!connection_.is_open()) throw DatabaseError(kNoConnection);
    const QString keyword = leading_keyword(query);
    try {
        // Prepared once and rebound for each set. There is no retry here: a lock ends the call,
        // and sets already run stay pending in the transaction until it is committed or rolled
        // back.
        sqlite_db::Statement statement = connection_.prepare(query);
        if (!statement.readonly() && opens_transaction(keyword) && !connection_.in_transaction())
            connection_.begin();
        int total = 0;
        for (const QVariantList& params : params_list) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            statement.reset();
            statement.bind_all(params);
            while (statement.step()) {
            }
            // Adds up per set: three updates touching 2, 0 and 1 rows return 3. An empty list
            // returns 0 for a row-changing statement.
            if (changes_rows(keyword)) total += connection_.changes();
        }
        in_transaction_ = true;
        rows_affected_ = changes_rows(keyword) ? total : -1;
        return rows_affected_;
    } catch (const sqlite_db::SqliteError& e) {
        throw DatabaseQueryError("Erreur executemany: " + e.message() + "\nRequête: " + query, e);
    }
}

void DatabaseManager::commit()
{
    if (!connection_.is_open()) throw DatabaseError(kNoConnection);
    try {
        // When this fails the flag stays set and the connection stays open, so the caller can
        // still roll back.
        connection_.commit();
    } catch (const sqlite_db::SqliteError& e) {
        throw DatabaseTransactionError("Erreur commit: " + e.message(), e);
    }
    in_transaction_ = false;
    log()->info("Transaction validée");
}

void DatabaseManager::rollback()
{
    // Unlike commit(), a closed connection is accepted: db_transaction() comes here even when
    // connecting failed.
    if (!connection_.is_open()) return;
    try {
        connection_.rollback();
    } catch (const sqlite_db::SqliteError& e) {
        throw DatabaseTransactionError("Erreur rollback: " + e.message(), e);
    }
    in_transaction_ = false;
    log()->info("Transaction annulée");
}

std::optional<qint64> DatabaseManager::last_insert_id() const
{
    if (!connection_.is_open()) return std::nullopt;
    return last_insert_id_;
}

int DatabaseManager::rows_affected() const { return connection_.is_open() ? rows_affected_ : 0; }

bool DatabaseManager::table_exists(const QString& table_name)
{
    // Views do not count, and the name must match in case. Like other calls to execute(), this
    // sets the statement-ran flag and turns rows_affected() to -1.
    return !execute("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {table_name}, "one").empty();
}

QList<QVariantMap> DatabaseManager::get_table_info(const QString& table_name)
{
    // The table-valued pragma takes the name as a bound value, so no
    // caller-supplied text is ever written into the SQL.
    return rows_to_dicts(execute(
        "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid", {table_name}));
}

bool DatabaseManager::column_exists(const QString& table_name, const QString& column_name)
{
    // An unknown table has no columns, so the answer is false rather than an error. The comparison
    // is case-sensitive.
    for (const QVariantMap& column : get_table_info(table_name))
        if (column.value("name").toString() == column_name) return true;
    return false;
}

void DatabaseManager::enter() { connect(); }

void DatabaseManager::exit_normally()
{
    // If the commit throws, with() catches it and goes on to exit_with_failure().
    detail::transaction_finished(*this, auto_commit_);
}

void DatabaseManager::exit_with_failure(const std::exception_ptr& failure)
{
    detail::roll_back_and_log(*this, failure, "Erreur dans transaction: ");
}

namespace detail {

void transaction_finished(DatabaseManager& db, bool auto_commit)
{
    // Must come before close(), which drops pending writes; that is what happens to them when
    // auto_commit is false. A throwing commit skips the close below and leaves it to the failure
    // path.
    if (auto_commit && db.in_transaction()) db.commit();
    db.close();
}

void roll_back_and_log(DatabaseManager& db, const std::exception_ptr& failure, const char* prefix)
{
    QString text;
    try {
        // Rethrowing is the only way to read the text held by an exception_ptr.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = "erreur inconnue";
    }
    // Closes on every way out, including a throwing rollback, in which case the log line is not
    // reached.
    struct Closer {
        DatabaseManager& db;
        ~Closer() { db.close(); }
    } closer{db};
    db.rollback();  // a failing rollback replaces the block's failure
    log()->error((prefix + text).toStdString());
}

void transaction_failed(DatabaseManager& db, const std::exception_ptr& failure)
{
    roll_back_and_log(db, failure, "Erreur transaction: ");
}

}  // namespace detail

QVariantMap row_to_dict(const std::optional<Row>& row) { return row ? row->to_map() : QVariantMap(); }

QList<QVariantMap> rows_to_dicts(const std::vector<Row>& rows)
{
    QList<QVariantMap> out;
    for (const Row& row : rows) out << row.to_map();
    return out;
}

}  // namespace db_manager
