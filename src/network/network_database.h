#pragma once
// The LAN server's own SQLite file, network_data.sqlite: its six tables and
// the connections the request handlers open, one per request.

#include "utils/sqlite_db.h"

#include <QString>

#include <optional>
#include <stdexcept>

// The server's database file cannot be made or read (damaged file, not a
// database, no permission). The message names the file.
class NetworkDatabaseError : public std::runtime_error {
public:
    explicit NetworkDatabaseError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class NetworkDatabaseManager {
public:
    // How long a writer waits for another connection's lock.
    static constexpr double BUSY_TIMEOUT_S = 10.0;

    // Makes the user folders, takes db_path or NETWORK_DATABASE, makes the
    // file's folder and creates the missing tables. Throws
    // NetworkDatabaseError when the file cannot be used.
    explicit NetworkDatabaseManager(const std::optional<QString>& db_path = std::nullopt);

    const QString& db_path() const { return db_path_; }

    // Creates the six tables when missing; existing tables and rows stay,
    // and a history table made before a shared column came gains it.
    void init_network_database();

    // A new connection with SQLite's defaults (foreign keys not enforced).
    // The caller closes it (or lets it go out of scope).
    sqlite_db::Connection get_connection() const;

private:
    QString db_path_;
};
