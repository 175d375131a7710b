/*
 * Runs SQL through SQLite's C API and throws SqliteError when opening, preparing, binding or
 * stepping fails. A Connection owns the database handle and prepares Statements from it; a
 * Statement is given its values, then stepped, and copies each result into a Row that needs
 * neither of them afterwards. query() and run() put that sequence together for one statement, and
 * the table helpers are built on query(). Destructors release the handles, and a move empties its
 * source so that this happens once.
 */
#include "utils/sqlite_db.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sqlite_db {

namespace {

// Static, so that names() can return a reference even for a default-constructed Row, which has no
// name list.
const QStringList& empty_names()
{
    static const QStringList names;
    return names;
}

QString text_of(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }

}  // namespace

SqliteError::SqliteError(int code, const QString& message)
    : std::runtime_error(message.toStdString()), code_(code), message_(message)
{
}

// ---------------------------------------------------------------- Row

Row::Row(std::shared_ptr<const QStringList> names, QVariantList values)
    : names_(std::move(names)), values_(std::move(values))
{
}

const QStringList& Row::names() const { return names_ ? *names_ : empty_names(); }

QVariant Row::value(int index) const
{
    if (index < 0 || index >= values_.size()) return QVariant();
    return values_.at(index);
}

QVariant Row::value(const QString& name) const { return value(names().indexOf(name)); }

QVariantMap Row::to_map() const
{
    QVariantMap map;
    const QStringList& n = names();
    // insert() overwrites, so of two columns with the same name the last one stays: SELECT 1 AS a,
    // 2 AS a gives 2 here, while value("a") finds the first and gives 1.
    for (int i = 0; i < values_.size() && i < n.size(); ++i) map.insert(n.at(i), values_.at(i));
    return map;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(sqlite3* db, const QString& sql) : db_(db)
{
    if (!db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), utf8.size() + 1, &stmt_, &tail);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection and a later call may replace it, so it is copied
        // first. The statement is finalised by hand because no destructor runs for an object whose
        // constructor throws.
        const SqliteError error(sqlite3_extended_errcode(db), text_of(sqlite3_errmsg(db)));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw error;
    }
    // Text holding only blanks or comments prepares without an error but yields no statement.
    if (!stmt_) throw SqliteError(SQLITE_MISUSE, "empty statement");
    // One statement at a time: trailing SQL would be silently ignored.
    if (tail) {
        // "SELECT 1; " leaves blanks and "SELECT 1;;" a lone semicolon, and both pass. "SELECT 1;
        // SELECT 2" leaves the second statement and is refused, as is a comment after the
        // semicolon.
        const QString rest = QString::fromUtf8(tail).trimmed();
        if (!rest.isEmpty() && rest != ";") {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw SqliteError(SQLITE_MISUSE, "You can only execute one statement at a time.");
        }
    }
}

Statement::~Statement()
{
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      names_(std::move(other.names_))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        names_ = std::move(other.names_);
    }
    return *this;
}

// Shared by the bind methods. SQLite refuses to bind a statement that was stepped and not reset
// since, so call reset() before giving it new values; otherwise that refusal is thrown from here.
void Statement::check(int rc) const
{
    if (rc != SQLITE_OK) throw SqliteError(rc, text_of(sqlite3_errstr(rc)));
}

void Statement::bind_null(int index) { check(sqlite3_bind_null(stmt_, index)); }
void Statement::bind(int index, qint64 value) { check(sqlite3_bind_int64(stmt_, index, value)); }
void Statement::bind(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }

void Statement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, as utf8 is gone before step() reads the
    // value.
    check(sqlite3_bind_text(stmt_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT));
}

void Statement::bind(int index, const QVariant& value)
{
    if (!value.isValid() || value.userType() == QMetaType::Nullptr) {
        bind_null(index);
        return;
    }
    // A null QString is still text: callers passing QString() mean "".
    if (value.userType() == QMetaType::QString) {
        bind(index, value.toString());
        return;
    }
    // Typed but null, such as QVariant(QVariant::Int). Strings are handled above because a null
    // QString would be stored as NULL here.
    if (value.isNull()) {
        bind_null(index);
        return;
    }
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        bind(index, value.toLongLong());
        return;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        // SQLite integers are signed 64-bit: 9223372036854775807 still fits, while
        // 9223372036854775808 would turn negative in the cast below.
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            throw SqliteError(SQLITE_RANGE, QString("Parameter %1: integer too large for SQLite").arg(index));
        bind(index, static_cast<qint64>(u));
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        bind(index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        check(sqlite3_bind_blob(stmt_, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT));
        return;
    }
    case QMetaType::QString:
        bind(index, value.toString());
        return;
    default:
        break;
    }
    // Dates, chars and the like have a text form; containers do not.
    if (value.canConvert<QString>() && value.type() != QVariant::List && value.type() != QVariant::Map &&
        value.type() != QVariant::StringList && value.type() != QVariant::Hash) {
        bind(index, value.toString());
        return;
    }
    throw SqliteError(SQLITE_MISMATCH, QString("Error binding parameter %1: type '%2' is not supported")
                                           .arg(index)
                                           .arg(QString::fromLatin1(value.typeName())));
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

void Statement::bind_all(const QVariantList& values)
{
    // The count is checked before the first bind, so a list of the wrong length changes nothing.
    // Positions shift by one: values[0] goes to parameter 1.
    const int expected = parameter_count();
    if (values.size() != expected)
        throw SqliteError(SQLITE_RANGE, QString("Incorrect number of bindings supplied. The current statement uses "
                                                "%1, and there are %2 supplied.")
                                            .arg(expected)
                                            .arg(values.size()));
    for (int i = 0; i < values.size(); ++i) bind(i + 1, values.at(i));
}

bool Statement::step()
{
    if (!stmt_) throw SqliteError(SQLITE_MISUSE, "statement not prepared");
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const SqliteError error(sqlite3_extended_errcode(db_), text_of(sqlite3_errmsg(db_)));
    // A failed step must be reset before the statement can run again.
    sqlite3_reset(stmt_);
    throw error;
}

void Statement::reset()
{
    if (stmt_) {
        // The result is ignored because it only repeats the failure of the last step.
        // sqlite3_reset keeps the bound values, hence the separate clearing, after which each
        // parameter is NULL until bound again.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

std::vector<Row> Statement::fetch_all()
{
    std::vector<Row> rows;
    while (step()) rows.push_back(row());
    return rows;
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }
QString Statement::column_name(int index) const { return text_of(sqlite3_column_name(stmt_, index)); }
bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
qint64 Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

QString Statement::column_text(int index) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after sqlite3_column_text, which may convert the value: the size must be that of the
    // UTF-8 result. Passing it keeps text with embedded zero characters whole.
    const int size = sqlite3_column_bytes(stmt_, index);
    return data ? QString::fromUtf8(data, size) : QString();
}

QVariant Statement::column_value(int index) const
{
    // The type of this one value decides, not the column's declared type, so a column can give an
    // integer in one row and text in the next.
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(column_int(index)));
    case SQLITE_FLOAT:
        return QVariant(column_double(index));
    case SQLITE_TEXT:
        return QVariant(column_text(index));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt_, index)));
    }
    default:
        return QVariant();
    }
}

Row Statement::row() const
{
    const int n = column_count();
    // Names are read at the first row and then shared by the statement's rows, so a thousand rows
    // hold a single list. The shared pointer keeps it alive after the statement is gone.
    if (!names_) {
        QStringList names;
        for (int i = 0; i < n; ++i) names << column_name(i);
        names_ = std::make_shared<const QStringList>(names);
    }
    QVariantList values;
    values.reserve(n);
    for (int i = 0; i < n; ++i) values << column_value(i);
    return Row(names_, values);
}

bool Statement::readonly() const { return stmt_ && sqlite3_stmt_readonly(stmt_) != 0; }
QString Statement::sql() const { return stmt_ ? text_of(sqlite3_sql(stmt_)) : QString(); }

// ---------------------------------------------------------------- Connection

Connection::Connection(const QString& path, const OpenOptions& options) { open(path, options); }

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void Connection::open(const QString& path, const OpenOptions& options)
{
    // Closing first means that a failed open leaves the object closed, not on the old database.
    close();
    int flags = SQLITE_OPEN_FULLMUTEX;
    flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even on failure, and it must be closed. The message
        // is copied from it before that; without a handle the text comes from the code alone.
        const SqliteError error(db ? sqlite3_extended_errcode(db) : rc,
                                db ? text_of(sqlite3_errmsg(db)) : text_of(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
    path_ = path;
    try {
        // Seconds become whole milliseconds: 5.0 gives 5000, a negative value gives 0 (no
        // waiting), and huge values stop at the largest int, since the cast of a larger double is
        // undefined.
        const double ms = std::max(0.0, options.busy_timeout_s) * 1000.0;
        sqlite3_busy_timeout(db_, static_cast<int>(std::min(ms, 2147483647.0)));
        exec(options.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    } catch (...) {
        close();
        throw;
    }
}

int Connection::close()
{
    if (!db_) return SQLITE_OK;
    // v2 defers the close until any leftover statement is finalised.
    const int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc;
}

void Connection::require_open() const
{
    if (!db_) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
}

void Connection::exec(const QString& sql)
{
    require_open();
    char* error = nullptr;
    // Without a callback, result rows are dropped. SQLite stops at the first failing statement;
    // outside a transaction the effects of earlier ones stay. The error text is SQLite's memory,
    // so it is copied and then released with sqlite3_free.
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : text_of(sqlite3_errmsg(db_));
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(db_), message);
    }
}

Statement Connection::prepare(const QString& sql)
{
    require_open();
    return Statement(db_, sql);
}

std::vector<Row> Connection::query(const QString& sql, const QVariantList& params)
{
    Statement statement = prepare(sql);
    statement.bind_all(params);
    return statement.fetch_all();
}

int Connection::run(const QString& sql, const QVariantList& params)
{
    Statement statement = prepare(sql);
    statement.bind_all(params);
    // Rows, from a RETURNING clause for instance, are stepped over until the statement is done.
    // The count returned has a meaning for INSERT, UPDATE and DELETE; other statements leave
    // SQLite's counter as it was.
    while (statement.step()) {
    }
    return changes();
}

qint64 Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int Connection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
// SQLite does not nest BEGIN: a Transaction built inside another throws from its constructor and
// leaves the outer one open.
void Connection::begin() { exec("BEGIN"); }
void Connection::commit()
{
    if (in_transaction()) exec("COMMIT");
}
void Connection::rollback()
{
    // Some errors, such as a full disk, can make SQLite roll back by itself, and a ROLLBACK after
    // that would fail.
    if (in_transaction()) exec("ROLLBACK");
}
QString Connection::error_message() const { return db_ ? text_of(sqlite3_errmsg(db_)) : QString(); }

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Connection& connection) : connection_(connection) { connection_.begin(); }

Transaction::~Transaction()
{
    if (done_) return;
    try {
        connection_.rollback();
    } catch (...) {
        // The connection is closed right after anyway; nothing was committed.
    }
}

void Transaction::commit()
{
    // done_ is set only once COMMIT has succeeded. If it throws, for instance because the file is
    // busy, the destructor still rolls back.
    connection_.commit();
    done_ = true;
}

// ---------------------------------------------------------------- helpers

QString like_contains_pattern(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        // The backslash is escaped too, or one in the text would act as the escape character:
        // 50%_a becomes %50\%\_a%. An empty text gives %%, which matches any text.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QString quote_identifier(const QString& name)
{
    QString escaped = name;
    // Doubling comes before the outer quotes are added, so those stay single: a"b becomes "a""b".
    escaped.replace('"', "\"\"");
    return '"' + escaped + '"';
}

bool table_exists(Connection& connection, const QString& table)
{
    return !connection.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).empty();
}

QList<QVariantMap> table_info(Connection& connection, const QString& table)
{
    // The table-valued form of the pragma takes the name as a bound value.
    QList<QVariantMap> info;
    // notnull is quoted because NOTNULL is an operator in SQLite. An unknown table yields no rows,
    // hence an empty list.
    for (const Row& row : connection.query(
             "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid", {table}))
        info << row.to_map();
    return info;
}

QStringList table_columns(Connection& connection, const QString& table)
{
    QStringList names;
    for (const Row& row : connection.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}))
        names << row.value(0).toString();
    return names;
}

}  // namespace sqlite_db
