#include "network/pull_merge.h"

#include "utils/database.h"
#include "utils/history_columns.h"
#include "utils/record_store.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace pull_merge {

namespace {

using record_store::PullWriter;

QString tr8(const char* text) { return QString::fromUtf8(text); }

bool same_value(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    return a.toString() == b.toString();
}

qint64 server_id_of(const NetworkRow& row) { return row.value(QStringLiteral("id")).toLongLong(); }

// A server row is known by its id and its created_at together: another
// server database may number its rows from 1 again.
QString server_key(qint64 server_id, const QVariant& created_at)
{
    return QString::number(server_id) + QLatin1Char('@') +
           (created_at.isNull() ? QStringLiteral("-") : QLatin1Char('"') + created_at.toString() + QLatin1Char('"'));
}

struct Link {
    qint64 local_id = 0;
    bool adopted = false;
};

// network_row_map within one merge.
class RowMap {
public:
    RowMap(sqlite_db::Connection& db, PullWriter& records)
        : db_(db),
          records_(records),
          find_(db.prepare(QStringLiteral("SELECT local_id, server_created_at, adopted FROM network_row_map "
                                          "WHERE table_name = ? AND server_id = ?"))),
          save_(db.prepare(QStringLiteral("INSERT OR REPLACE INTO network_row_map "
                                          "(table_name, server_id, server_created_at, local_id, adopted) "
                                          "VALUES (?, ?, ?, ?, ?)")))
    {
    }

    // The local row this server row became or was linked to, when it still exists.
    std::optional<Link> find(const QString& table, qint64 server_id, const QVariant& created_at)
    {
        find_.reset();
        find_.bind(1, table);
        find_.bind(2, server_id);
        if (!find_.step() || !same_value(find_.column_value(1), created_at)) return std::nullopt;
        const Link link{find_.column_int(0), find_.column_int(2) != 0};
        const bool exists = table == QLatin1String("wearers") ? records_.wearer_exists(link.local_id)
                                                               : records_.entry_exists(link.local_id);
        if (!exists) return std::nullopt;
        return link;
    }

    void save(const QString& table, qint64 server_id, const QVariant& created_at, const Link& link)
    {
        save_.reset();
        save_.bind_all({table, server_id, created_at, link.local_id, link.adopted ? 1 : 0});
        save_.step();
    }

    // Server rows (as server_key) linked to this local row.
    QStringList linked_to(const QString& table, qint64 local_id)
    {
        QStringList keys;
        for (const sqlite_db::Row& r : db_.query(QStringLiteral("SELECT server_id, server_created_at FROM network_row_map "
                                                                "WHERE table_name = ? AND local_id = ?"),
                                                 {table, local_id}))
            keys << server_key(r.value(0).toLongLong(), r.value(1));
        return keys;
    }

private:
    sqlite_db::Connection& db_;
    PullWriter& records_;
    sqlite_db::Statement find_;
    sqlite_db::Statement save_;
};

// The values of a server entry that a pull takes: the shared columns it
// carries, but not the key, the wearer link (see below) or local files.
record_store::ColumnValues peer_values(const NetworkRow& row)
{
    record_store::ColumnValues values;
    for (const history_columns::Column& c : history_columns::columns()) {
        if (c.role != history_columns::Role::Value || !history_columns::shared(c)) continue;
        const auto it = row.constFind(QLatin1String(c.name));
        if (it != row.constEnd()) values.emplace_back(&c, it.value());
    }
    return values;
}

}  // namespace

void merge_pull(sqlite_db::Connection& db, const NetworkRows& wearers, const NetworkRows& entries,
                QString* table_in_progress, const Note& note)
{
    const QString wearers_table = QStringLiteral("wearers");
    const QString entries_table = QStringLiteral("historique");
    if (table_in_progress) *table_in_progress = wearers_table;
    database::init_network_row_map(db);
    PullWriter records(db);
    RowMap map(db, records);

    // Server wearer id -> the local wearer its entries go to, for this pull.
    QHash<qint64, qint64> local_wearer;
    if (!wearers.isEmpty()) {
        QSet<QString> in_pull;
        for (const NetworkRow& row : wearers) in_pull.insert(server_key(server_id_of(row), row.value("created_at")));

        // Wearers pulled before go first: a rename on the server may free the
        // name that a new server wearer of the same pull has.
        NetworkRows unlinked;
        for (const NetworkRow& row : wearers) {
            const qint64 server_id = server_id_of(row);
            const QVariant created_at = row.value(QStringLiteral("created_at"));
            const std::optional<Link> link = map.find(wearers_table, server_id, created_at);
            if (!link) {
                unlinked << row;
                continue;
            }
            local_wearer.insert(server_id, link->local_id);
            const QVariant reference = row.value(QStringLiteral("reference"));
            if (link->adopted) {
                // A wearer of this installation: its name is its own.
                const std::optional<QVariant> local = records.wearer_reference(link->local_id);
                if (local && !same_value(*local, reference))
                    note("name/" + server_key(server_id, created_at) + "/" + reference.toString(),
                         tr8("Porteur %1 du serveur: nom différent du porteur local %2 lié par son nom, "
                             "qui reste tel quel")
                             .arg(server_id)
                             .arg(link->local_id));
                continue;
            }
            const std::optional<qint64> same_name = records.wearer_named(reference);
            if (same_name && *same_name != link->local_id) {
                note("taken/" + server_key(server_id, created_at) + "/" + reference.toString(),
                     tr8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                continue;
            }
            records.rename_wearer(link->local_id, reference);
        }

        for (const NetworkRow& row : unlinked) {
            const qint64 server_id = server_id_of(row);
            const QVariant created_at = row.value(QStringLiteral("created_at"));
            const QVariant reference = row.value(QStringLiteral("reference"));
            Link link;
            if (const std::optional<qint64> same_name = records.wearer_named(reference)) {
                // Wearers are known by their name: a name used here is that
                // wearer, unless it already stands for another wearer of the
                // server, whose entries must not mix with this one's.
                bool taken = false;
                for (const QString& other : map.linked_to(wearers_table, *same_name))
                    taken = taken || (other != server_key(server_id, created_at) && in_pull.contains(other));
                if (taken) {
                    note("taken/" + server_key(server_id, created_at) + "/" + reference.toString(),
                         tr8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                    continue;
                }
                link = {*same_name, true};
            } else {
                link = {records.add_wearer(reference), false};
            }
            map.save(wearers_table, server_id, created_at, link);
            local_wearer.insert(server_id, link.local_id);
        }
    }

    if (entries.isEmpty()) return;
    if (table_in_progress) *table_in_progress = entries_table;
    const history_columns::Column& wearer_link = history_columns::wearer_link();
    for (const NetworkRow& row : entries) {
        const qint64 server_id = server_id_of(row);
        const QVariant created_at = row.value(QStringLiteral("created_at"));
        record_store::ColumnValues values = peer_values(row);
        // The entry's wearer is the local wearer its server wearer became in
        // this pull; without it the link stays as it is.
        bool ok = false;
        const qint64 server_wearer = row.value(QLatin1String(wearer_link.name)).toLongLong(&ok);
        if (ok && local_wearer.contains(server_wearer)) values.emplace_back(&wearer_link, local_wearer.value(server_wearer));
        if (const std::optional<Link> link = map.find(entries_table, server_id, created_at))
            records.update_entry(link->local_id, values);
        else
            map.save(entries_table, server_id, created_at, {records.add_entry(values), false});
    }
}

}  // namespace pull_merge
