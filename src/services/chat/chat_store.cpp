/*
 * Reads and writes chat messages in the local SQLite file, one short database step per call. Each
 * operation except prepare hands a lambda to guarded, which opens a connection for it, returns
 * what the lambda returns and turns failures into StoreError. Nothing is kept in memory between
 * calls, so the table is the only shared state. The tables must exist before the other calls,
 * which is what prepare sees to.
 */
#include "services/chat/chat_store.h"

#include "services/chat/chat_api.h"
#include "utils/database.h"
#include "utils/sqlite_db.h"

#include <QDir>

#include <exception>
#include <functional>

namespace chat_store {

namespace {

// Runs one step on a fresh connection, turning any failure into a StoreError
// that tells which file failed and why (a damaged file reads "file is not a
// database").
template <typename Step>
auto guarded(const char* what, Step step) -> decltype(step(std::declval<sqlite_db::Connection&>()))
{
    // Declared outside the try so that the handlers can name the file; it is still empty if
    // finding the path is what failed.
    QString path;
    try {
        path = database::CHAT_DB_PATH();
        sqlite_db::Connection db = database::connect_plain(path);
        return step(db);
    } catch (const sqlite_db::SqliteError& e) {
        throw StoreError(QString("Chat store %1 (%2): %3")
                             .arg(QString::fromLatin1(what), QDir::toNativeSeparators(path), e.message())
                             .toStdString());
    } catch (const StoreError&) {
        // Passed on as it is; the std::exception handler below would otherwise catch it and wrap
        // the text a second time.
        throw;
    } catch (const std::exception& e) {
        throw StoreError(QString("Chat store %1 (%2): %3")
                             .arg(QString::fromLatin1(what), QDir::toNativeSeparators(path), QString::fromUtf8(e.what()))
                             .toStdString());
    }
}

}  // namespace

void prepare()
{
    try {
        database::init_chat_db();
        database::init_chat_contacts();
    } catch (const sqlite_db::SqliteError& e) {
        throw StoreError(QString("Chat store initialisation (%1): %2")
                             .arg(QDir::toNativeSeparators(database::CHAT_DB_PATH()), e.message())
                             .toStdString());
    } catch (const std::exception& e) {
        throw StoreError(QString("Chat store initialisation: %1").arg(QString::fromUtf8(e.what())).toStdString());
    }
}

// An exact match on all three texts, whatever the row's time or read flag. insert makes no such
// check, so a caller that wants a message kept once has to ask here first.
bool contains(const QString& sender_id, const QString& receiver_id, const QString& message)
{
    return guarded("lookup", [&](sqlite_db::Connection& db) {
        return !db.query("SELECT 1 FROM messages WHERE sender_id = ? AND receiver_id = ? AND message = ? LIMIT 1",
                         {sender_id, receiver_id, message})
                    .empty();
    });
}

QString insert(const QString& sender_id, const QString& receiver_id, const QString& message, int read)
{
    return guarded("write", [&](sqlite_db::Connection& db) {
        // Taken once, so the time returned to the caller is the very text stored in the row.
        const QString timestamp = chat::local_iso_timestamp();
        db.run("INSERT INTO messages (sender_id, receiver_id, message, timestamp, read) VALUES (?, ?, ?, ?, ?)",
               {sender_id, receiver_id, message, timestamp, read});
        return timestamp;
    });
}

void mark_read(const QString& sender_id, const QString& receiver_id, const QString& message)
{
    guarded("update", [&](sqlite_db::Connection& db) {
        db.run("UPDATE messages SET read = 1 WHERE sender_id = ? AND receiver_id = ? AND message = ?",
               {sender_id, receiver_id, message});
    });
}

// The contact comes first here, as the sender, while conversation takes the user first. Swapping
// the two would mark the user's own messages instead.
void mark_conversation_read(const QString& contact_id, const QString& user_id)
{
    guarded("update", [&](sqlite_db::Connection& db) {
        db.run("UPDATE messages SET read = 1 WHERE sender_id = ? AND receiver_id = ?", {contact_id, user_id});
    });
}

QList<StoredMessage> conversation(const QString& user_id, const QString& contact_id)
{
    // The ids are bound as user, contact, contact, user to cover both directions. Sorting the
    // times as text works because ISO 8601 puts the largest unit first.
    return guarded("read", [&](sqlite_db::Connection& db) {
        // Rows written within the same microsecond keep their order of writing.
        const auto rows = db.query(
            "SELECT sender_id, receiver_id, message, timestamp, read FROM messages "
            "WHERE (sender_id = ? AND receiver_id = ?) OR (sender_id = ? AND receiver_id = ?) "
            "ORDER BY timestamp ASC, id ASC",
            {user_id, contact_id, contact_id, user_id});
        QList<StoredMessage> result;
        // The column numbers follow the SELECT list above, so a change there must be made here
        // too.
        for (const auto& row : rows)
            result.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                           row.value(3).toString(), row.value(4).toInt()});
        return result;
    });
}

int delete_conversation(const QString& user_id, const QString& contact_id)
{
    return guarded("delete", [&](sqlite_db::Connection& db) {
        return db.run("DELETE FROM messages WHERE (sender_id = ? AND receiver_id = ?) OR (sender_id = ? AND receiver_id = ?)",
                      {user_id, contact_id, contact_id, user_id});
    });
}

int unread_count(const QString& receiver_id)
{
    return guarded("read", [&](sqlite_db::Connection& db) {
        // Counts across all senders. COUNT yields one row even when nothing matches, so the empty
        // test only protects front().
        const auto rows = db.query("SELECT COUNT(*) FROM messages WHERE receiver_id = ? AND read = 0", {receiver_id});
        return rows.empty() ? 0 : rows.front().value(0).toInt();
    });
}

}  // namespace chat_store
