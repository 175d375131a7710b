#pragma once
// Scoped connection to one SQLite file: a block of work connects, runs
// statements (retrying a few times on a locked file), commits at the end or
// rolls back when the block fails, and always closes. Unlike the plain
// connections of utils/database it enforces foreign keys and waits longer.

#include "utils/sqlite_db.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace db_manager {

using sqlite_db::Row;

class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message, std::optional<sqlite_db::SqliteError> cause = std::nullopt);
    QString message() const { return message_; }
    // The SQLite failure behind this error, when there is one.
    const std::optional<sqlite_db::SqliteError>& cause() const { return cause_; }

private:
    QString message_;
    std::optional<sqlite_db::SqliteError> cause_;
};

class DatabaseConnectionError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class DatabaseQueryError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class DatabaseTransactionError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class DatabaseManager {
public:
    using SleepFunction = std::function<void(double seconds)>;

    // Makes the file's folder when missing; opens nothing.
    explicit DatabaseManager(QString db_path, double timeout = 30.0, int max_retries = 3, bool auto_commit = true);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    const QString& db_path() const { return db_path_; }
    double timeout() const { return timeout_; }
    int max_retries() const { return max_retries_; }
    bool auto_commit() const { return auto_commit_; }
    bool is_open() const { return connection_.is_open(); }
    // Whether a statement ran since the last commit, rollback or close.
    bool in_transaction() const { return in_transaction_; }

    // Pause between tries on a locked file (default: really sleep).
    void set_sleep_function(SleepFunction sleep) { sleep_ = std::move(sleep); }

    void connect();
    void close();

    // fetch: "all" every row, "one" at most the first, "none" nothing.
    // Any other mode runs the statement and then throws std::invalid_argument.
    std::vector<Row> execute(const QString& query, const QVariantList& params = {},
                             const QString& fetch = QStringLiteral("all"));
    int execute_many(const QString& query, const QList<QVariantList>& params_list);
    void commit();
    void rollback();

    // Row id of the last INSERT/REPLACE run through execute, if any.
    std::optional<qint64> last_insert_id() const;
    // Rows changed by the last statement (-1 after other statements), 0 when closed.
    int rows_affected() const;

    bool table_exists(const QString& table_name);
    QList<QVariantMap> get_table_info(const QString& table_name);
    bool column_exists(const QString& table_name, const QString& column_name);

    // Block form: connects, runs block(*this), commits at the end when
    // auto_commit holds and a statement ran; on failure rolls back, logs and
    // passes the failure on (a failing rollback replaces it); always closes.
    template <class Block>
    auto with(Block&& block) -> std::invoke_result_t<Block, DatabaseManager&>;

    // Used by with(); public so other scoped forms can be built on them.
    void enter();
    void exit_normally();
    void exit_with_failure(const std::exception_ptr& failure);

private:
    QString db_path_;
    double timeout_;
    int max_retries_;
    bool auto_commit_;
    sqlite_db::Connection connection_;
    bool in_transaction_ = false;
    std::optional<qint64> last_insert_id_;
    int rows_affected_ = -1;
    SleepFunction sleep_;
};

template <class Block>
auto DatabaseManager::with(Block&& block) -> std::invoke_result_t<Block, DatabaseManager&>
{
    using Result = std::invoke_result_t<Block, DatabaseManager&>;
    enter();   // a failure to connect has nothing to roll back
    try {
        if constexpr (std::is_void_v<Result>) {
            std::forward<Block>(block)(*this);
            exit_normally();
        } else {
            Result result = std::forward<Block>(block)(*this);
            exit_normally();
            return result;
        }
    } catch (...) {
        exit_with_failure(std::current_exception());
        throw;
    }
}

namespace detail {
// Rolls back, logs prefix + the failure's text and closes, whatever happens.
void roll_back_and_log(DatabaseManager& db, const std::exception_ptr& failure, const char* prefix);
void transaction_failed(DatabaseManager& db, const std::exception_ptr& failure);
void transaction_finished(DatabaseManager& db, bool auto_commit);
}  // namespace detail

// One block on a fresh manager with the default time-out and tries:
// commits after the block when auto_commit holds and a statement ran; on any
// failure (connecting included) rolls back, logs "Erreur transaction: ..."
// and passes it on; always closes.
template <class Block>
auto db_transaction(const QString& db_path, Block&& block, bool auto_commit = true)
    -> std::invoke_result_t<Block, DatabaseManager&>
{
    using Result = std::invoke_result_t<Block, DatabaseManager&>;
    DatabaseManager db(db_path);
    try {
        db.connect();
        if constexpr (std::is_void_v<Result>) {
            std::forward<Block>(block)(db);
            detail::transaction_finished(db, auto_commit);
        } else {
            Result result = std::forward<Block>(block)(db);
            detail::transaction_finished(db, auto_commit);
            return result;
        }
    } catch (...) {
        detail::transaction_failed(db, std::current_exception());
        throw;
    }
}

// Column name -> value of one row; an absent row gives an empty map.
QVariantMap row_to_dict(const std::optional<Row>& row);
QList<QVariantMap> rows_to_dicts(const std::vector<Row>& rows);

}  // namespace db_manager
