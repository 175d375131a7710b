#include "network/pull_merge.h"

#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/history_columns.h"
#include "utils/json_file.h"
#include "utils/record_store.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace pull_merge {

namespace {

using helpers::u8;
using record_store::PullWriter;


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

// What the map holds of one server row.
struct Mapped {
    Link link;
    QVariant last_modified;  // the server's version the last pull took
    // The pulled columns as that pull left the local row; nothing for a
    // link made before versions were kept.
    std::optional<json_file::Json> pulled;
};

// Whether the server changed its row since the pull that the map recorded.
// A link without a recorded version says nothing: the local row is taken as
// up to date, which can delay a server change but never undoes a local one.
bool server_changed(const Mapped& mapped, const QVariant& last_modified)
{
    return mapped.pulled && !same_value(mapped.last_modified, last_modified);
}

QVariant last_modified_of(const NetworkRow& row) { return row.value(QStringLiteral("last_modified")); }

// The given columns of a local row, as the map keeps them.
json_file::Json snapshot(const QStringList& columns, const std::function<QVariant(const QString&)>& value_of)
{
    json_file::Json out = json_file::Json::object();
    for (const QString& c : columns) {
        const QVariant v = value_of(c);
        out[c.toStdString()] = v.isNull() ? json_file::Json() : json_file::Json(v.toString().toStdString());
    }
    return out;
}

// Columns whose local value is no longer the one the last pull left.
QStringList edited_columns(const json_file::Json& pulled, const std::function<QVariant(const QString&)>& value_of)
{
    QStringList out;
    for (auto it = pulled.begin(); it != pulled.end(); ++it) {
        const QString column = QString::fromStdString(it.key());
        const QVariant then = it->is_string() ? QVariant(QString::fromStdString(it->get<std::string>())) : QVariant();
        if (!same_value(then, value_of(column))) out << column;
    }
    return out;
}

// network_row_map within one merge.
class RowMap {
public:
    explicit RowMap(sqlite_db::Connection& db)
        : db_(db),
          find_(db.prepare(QStringLiteral("SELECT local_id, server_created_at, adopted, server_last_modified, "
                                          "pulled_values FROM network_row_map "
                                          "WHERE table_name = ? AND server_id = ?"))),
          save_(db.prepare(QStringLiteral("INSERT OR REPLACE INTO network_row_map "
                                          "(table_name, server_id, server_created_at, local_id, adopted, "
                                          "server_last_modified, pulled_values) VALUES (?, ?, ?, ?, ?, ?, ?)")))
    {
    }

    // The link of this server row, whether or not its local row still
    // exists: a link whose row is gone is a local deletion.
    std::optional<Mapped> find(const QString& table, qint64 server_id, const QVariant& created_at)
    {
        find_.reset();
        find_.bind(1, table);
        find_.bind(2, server_id);
        if (!find_.step() || !same_value(find_.column_value(1), created_at)) return std::nullopt;
        Mapped mapped{{find_.column_int(0), find_.column_int(2) != 0}, find_.column_value(3), std::nullopt};
        const QVariant pulled = find_.column_value(4);
        if (!pulled.isNull()) {
            json_file::Json parsed = json_file::Json::parse(pulled.toString().toStdString(), nullptr, false);
            mapped.pulled = parsed.is_object() ? parsed : json_file::Json::object();
        }
        return mapped;
    }

    void save(const QString& table, qint64 server_id, const QVariant& created_at, const Link& link,
              const QVariant& last_modified, const json_file::Json& pulled)
    {
        save_.reset();
        save_.bind_all({table, server_id, created_at, link.local_id, link.adopted ? 1 : 0, last_modified,
                        QString::fromStdString(json_file::dump(pulled, -1))});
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
    const QStringList reference_column = {QStringLiteral("reference")};
    if (table_in_progress) *table_in_progress = wearers_table;
    database::init_network_row_map(db);
    PullWriter records(db);
    RowMap map(db);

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
            const QVariant last_modified = last_modified_of(row);
            const QString key = server_key(server_id, created_at);
            const std::optional<Mapped> mapped = map.find(wearers_table, server_id, created_at);
            if (!mapped) {
                unlinked << row;
                continue;
            }
            const Link& link = mapped->link;
            const bool changed = server_changed(*mapped, last_modified);
            const std::optional<QVariant> local = records.wearer_reference(link.local_id);
            if (!local) {
                // Deleted here: it stays deleted until the server changes it.
                if (changed) {
                    note("back/" + key + "/" + last_modified.toString(),
                         u8("Porteur %1 du serveur supprimé localement puis modifié sur le serveur: "
                             "la version du serveur est reprise")
                             .arg(server_id));
                    unlinked << row;
                } else if (!mapped->pulled) {
                    map.save(wearers_table, server_id, created_at, link, last_modified, json_file::Json::object());
                }
                continue;
            }
            local_wearer.insert(server_id, link.local_id);
            const auto local_value = [&local](const QString&) { return *local; };
            const QVariant reference = row.value(QStringLiteral("reference"));
            if (link.adopted) {
                // A wearer of this installation: its name is its own.
                if (!same_value(*local, reference))
                    note("name/" + key + "/" + reference.toString(),
                         u8("Porteur %1 du serveur: nom différent du porteur local %2 lié par son nom, "
                             "qui reste tel quel")
                             .arg(server_id)
                             .arg(link.local_id));
                if (changed || !mapped->pulled)
                    map.save(wearers_table, server_id, created_at, link, last_modified,
                             snapshot(reference_column, local_value));
                continue;
            }
            if (!changed) {
                // A local rename stays until the server renames the wearer.
                if (!mapped->pulled)
                    map.save(wearers_table, server_id, created_at, link, last_modified,
                             snapshot(reference_column, local_value));
                continue;
            }
            const std::optional<qint64> same_name = records.wearer_named(reference);
            if (same_name && *same_name != link.local_id) {
                note("taken/" + key + "/" + reference.toString(),
                     u8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                continue;
            }
            if (!edited_columns(*mapped->pulled, local_value).isEmpty() && !same_value(*local, reference))
                note("replaced/" + key + "/" + last_modified.toString(),
                     u8("Porteur local %1: le nom modifié localement (%2) est remplacé par celui du serveur (%3)")
                         .arg(link.local_id)
                         .arg(local->toString(), reference.toString()));
            records.rename_wearer(link.local_id, reference);
            map.save(wearers_table, server_id, created_at, link, last_modified,
                     snapshot(reference_column, [&reference](const QString&) { return reference; }));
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
                         u8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                    continue;
                }
                link = {*same_name, true};
            } else {
                link = {records.add_wearer(reference), false};
            }
            map.save(wearers_table, server_id, created_at, link, last_modified_of(row),
                     snapshot(reference_column, [&reference](const QString&) { return reference; }));
            local_wearer.insert(server_id, link.local_id);
        }
    }

    if (entries.isEmpty()) return;
    if (table_in_progress) *table_in_progress = entries_table;
    const history_columns::Column& wearer_link = history_columns::wearer_link();
    for (const NetworkRow& row : entries) {
        const qint64 server_id = server_id_of(row);
        const QVariant created_at = row.value(QStringLiteral("created_at"));
        const QVariant last_modified = last_modified_of(row);
        record_store::ColumnValues values = peer_values(row);
        // The entry's wearer is the local wearer its server wearer became in
        // this pull; without it the link stays as it is.
        bool ok = false;
        const qint64 server_wearer = row.value(QLatin1String(wearer_link.name)).toLongLong(&ok);
        const std::optional<qint64> its_wearer =
            ok && local_wearer.contains(server_wearer) ? std::optional<qint64>(local_wearer.value(server_wearer))
                                                       : std::nullopt;
        if (its_wearer) values.emplace_back(&wearer_link, *its_wearer);
        QStringList columns;
        for (const auto& value : values) columns << QLatin1String(value.first->name);
        // The pulled columns as the local row holds them now.
        const auto stored = [&](qint64 local_id) {
            const std::optional<sqlite_db::Row> now = records.entry_row(local_id);
            return now ? snapshot(columns, [&now](const QString& c) { return now->value(c); })
                       : json_file::Json::object();
        };

        std::optional<Link> link;
        if (const std::optional<Mapped> mapped = map.find(entries_table, server_id, created_at)) {
            if (!server_changed(*mapped, last_modified)) {
                // What the practitioner edited or deleted here stays so until
                // the server changes the entry; but an entry a pull brought in
                // before its wearer could be read takes that wearer now.
                const std::optional<sqlite_db::Row> local =
                    its_wearer && mapped->pulled ? records.entry_row(mapped->link.local_id) : std::nullopt;
                if (local && local->value(QLatin1String(wearer_link.name)).toLongLong() == 0) {
                    records.update_entry(mapped->link.local_id, {{&wearer_link, *its_wearer}});
                    json_file::Json pulled = *mapped->pulled;
                    pulled[wearer_link.name] = QString::number(*its_wearer).toStdString();
                    map.save(entries_table, server_id, created_at, mapped->link, last_modified, pulled);
                } else if (!mapped->pulled) {
                    map.save(entries_table, server_id, created_at, mapped->link, last_modified, stored(mapped->link.local_id));
                }
                continue;
            }
            const std::optional<sqlite_db::Row> local = records.entry_row(mapped->link.local_id);
            if (local) {
                const QStringList edited =
                    edited_columns(*mapped->pulled, [&local](const QString& c) { return local->value(c); });
                if (!edited.isEmpty())
                    note("replaced/" + server_key(server_id, created_at) + "/" + last_modified.toString(),
                         u8("Entrée locale %1: modification locale (%2) remplacée par la version du serveur "
                             "(entrée %3 du serveur)")
                             .arg(mapped->link.local_id)
                             .arg(edited.join(QStringLiteral(", ")))
                             .arg(server_id));
                records.update_entry(mapped->link.local_id, values);
                link = mapped->link;
            } else {
                note("back/" + server_key(server_id, created_at) + "/" + last_modified.toString(),
                     u8("Entrée %1 du serveur supprimée localement puis modifiée sur le serveur: "
                         "la version du serveur est ajoutée de nouveau")
                         .arg(server_id));
            }
        }
        if (!link) link = Link{records.add_entry(values), false};
        map.save(entries_table, server_id, created_at, *link, last_modified, stored(link->local_id));
    }
}

}  // namespace pull_merge
