#pragma once
// Small RAII layer over the SQLite C API: a connection, a prepared
// statement with bound values, and rows readable by position and by name.
// Every value reaches SQL through a bound parameter; identifiers that
// cannot be bound go through quote_identifier().

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite_db {

// An SQLite failure: its (extended) result code and SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const QString& message);
    int code() const { return code_; }
    int primary_code() const { return code_ & 0xff; }
    QString message() const { return message_; }

private:
    int code_;
    QString message_;
};

// One result row: the values in column order plus the column names.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> names, QVariantList values);

    int size() const { return values_.size(); }
    bool empty() const { return values_.isEmpty(); }
    const QStringList& names() const;
    const QVariantList& values() const { return values_; }
    bool has(const QString& name) const { return names().contains(name); }
    // Null QVariant for a position or name the row does not have.
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    QVariant operator[](int index) const { return value(index); }
    QVariant operator[](const QString& name) const { return value(name); }
    // Column name -> value (QVariantMap sorts by name; names() keeps the order).
    QVariantMap to_map() const;

private:
    std::shared_ptr<const QStringList> names_;
    QVariantList values_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql);   // throws SqliteError
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    void bind_null(int index);
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, static_cast<qint64>(value)); }
    void bind(int index, double value);
    void bind(int index, const QString& text);
    // Invalid/null -> NULL (a null QString binds as empty text), bool and integers -> INTEGER, floating -> REAL,
    // QByteArray -> BLOB, anything convertible to text -> TEXT.
    void bind(int index, const QVariant& value);
    // Binds every value in order; the count must match the statement's.
    void bind_all(const QVariantList& values);
    int parameter_count() const;

    // true when a row is ready, false when the statement is done.
    bool step();
    void reset();
    // Runs to completion, returning every row.
    std::vector<Row> fetch_all();

    int column_count() const;
    QString column_name(int index) const;
    bool is_null(int index) const;
    qint64 column_int(int index) const;
    double column_double(int index) const;
    QString column_text(int index) const;
    QVariant column_value(int index) const;
    Row row() const;

    bool readonly() const;
    QString sql() const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    void check(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::shared_ptr<const QStringList> names_;
};

struct OpenOptions {
    double busy_timeout_s = 5.0;   // how long a locked file is waited for
    bool foreign_keys = false;     // SQLite leaves enforcement off by default
    bool create = true;            // make the file when missing
    bool read_only = false;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(const QString& path, const OpenOptions& options = {});   // throws SqliteError
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const QString& path, const OpenOptions& options = {});
    // Closes; returns SQLite's result code (0 when fine or already closed).
    int close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    QString path() const { return path_; }

    // Runs one or more statements without parameters.
    void exec(const QString& sql);
    Statement prepare(const QString& sql);
    // Runs one statement with bound values and returns its rows.
    std::vector<Row> query(const QString& sql, const QVariantList& params = {});
    // Runs one statement with bound values; returns the rows it changed.
    int run(const QString& sql, const QVariantList& params = {});

    qint64 last_insert_rowid() const;
    int changes() const;
    // true while an explicit transaction is open.
    bool in_transaction() const;
    void begin();
    void commit();
    void rollback();

    QString error_message() const;

private:
    void require_open() const;
    sqlite3* db_ = nullptr;
    QString path_;
};

// Rolls back on destruction unless commit() was called.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

// A LIKE pattern matching any text containing `text`, for "LIKE ? ESCAPE '\'":
// "%", "_" and "\" of the text are escaped so they match themselves.
QString like_contains_pattern(const QString& text);

// "name" with embedded quotes doubled: safe to write into SQL text.
QString quote_identifier(const QString& name);
bool table_exists(Connection& connection, const QString& table);
// Column names of a table in order (empty when the table does not exist).
QStringList table_columns(Connection& connection, const QString& table);
// The six fields of SQLite's table_info pragma per column, under SQLite's
// own names: cid, name, type, notnull, dflt_value, pk.
QList<QVariantMap> table_info(Connection& connection, const QString& table);

}  // namespace sqlite_db
