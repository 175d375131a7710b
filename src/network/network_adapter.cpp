/*
 * Pulls wearers and historique rows from a LAN server into the local SQLite database, and pushes
 * single records the other way. A timer tick or a new connection requests both tables; the wearers
 * reply is held until the historique reply comes, then both are checked, converted and merged in
 * one transaction. NetworkCalculatorAdapter keeps the client, the timer and the settings, and
 * leaves the row matching to NetworkDatabaseAdapter. The table network_row_map remembers which
 * local row a server row became, so a repeated pull updates rows instead of adding them again.
 */
#include "network/network_adapter.h"

#include "core/startup.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/sqlite_db.h"

#include <QTimer>
#include <QWidget>

#include <limits>
#include <utility>
#include <stdexcept>

namespace {

const logger_config::ModuleLogger adapter_log("network.network_adapter");
using helpers::u8;

// One runner shared by all adapters, created at first use and empty until set_config_dialog_runner
// fills it; show_network_config checks for that. The status widget factory below works the same
// way.
NetworkCalculatorAdapter::ConfigDialogRunner& dialog_runner()
{
    static NetworkCalculatorAdapter::ConfigDialogRunner runner;
    return runner;
}

NetworkCalculatorAdapter::StatusWidgetFactory& status_factory()
{
    static NetworkCalculatorAdapter::StatusWidgetFactory factory;
    return factory;
}

// The timer takes milliseconds as an int; zero would pull without pause.
constexpr int kMaxSyncInterval = std::numeric_limits<int>::max() / 1000;

}  // namespace

// --------------------------------------------------- NetworkDatabaseAdapter

NetworkDatabaseAdapter::NetworkDatabaseAdapter(const QString& path, NetworkClient* client)
    : local_db_path(path), network_client(client)
{
}

// Stamps a copy, so the caller's data stays as it was; a sync_timestamp already present is
// overwritten. Data that is not an object is replaced by an empty one, and the stamp is then all
// that is sent. Exceptions end here as a logged false.
bool NetworkDatabaseAdapter::sync_to_network(const QString& table, const Json& data)
{
    try {
        if (!network_client) return false;
        Json copy = data.is_object() ? data : Json::object();
        copy["sync_timestamp"] = protocol::current_timestamp().toStdString();
        return network_client->save_data(table, copy);
    } catch (const std::exception& e) {
        adapter_log()->error((u8("Erreur sync vers réseau: ") + QString::fromUtf8(e.what())).toStdString());
        return false;
    }
}

// Sends the request and returns an empty list in every case. The rows are handled where the
// client's data_received signal arrives, in on_network_data_received.
NetworkRows NetworkDatabaseAdapter::sync_from_network(const QString& table)
{
    try {
        if (network_client && network_client->connected()) network_client->get_data(table);
    } catch (const std::exception& e) {
        adapter_log()->error((u8("Erreur sync depuis réseau: ") + QString::fromUtf8(e.what())).toStdString());
    }
    return {};
}

namespace {

// Local columns a peer never sets: the id is the installation's own, pivot
// paths and topographer types name local files, and a wearer id is only
// meaningful on the side that numbered it.
bool peer_may_set(const QString& table, const QString& column)
{
    if (column == QLatin1String("id")) return false;
    if (table != QLatin1String("historique")) return true;
    return column != QLatin1String("wearer_id") && !column.startsWith(QLatin1String("pivot_path_")) &&
           !column.startsWith(QLatin1String("topograph_type_"));
}

// Null equals nothing but null. Other values are compared as text, so the number 5 and the text
// "5" count as the same, whichever type the database or the JSON reply gave.
bool same_value(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    return a.toString() == b.toString();
}

// A missing id would read as 0; rows_from_reply has already dropped rows without a whole-number
// id.
qint64 server_id_of(const NetworkRow& row) { return row.value(QStringLiteral("id")).toLongLong(); }

// A server row is known by its id and its created_at together: another
// server database may number its rows from 1 again.
QString server_key(qint64 server_id, const QVariant& created_at)
{
    // Id 7 with created_at abc gives 7@"abc", and with a null created_at 7@-. The quotes keep a
    // created_at whose text is a dash apart from null.
    return QString::number(server_id) + QLatin1Char('@') +
           (created_at.isNull() ? QStringLiteral("-") : QLatin1Char('"') + created_at.toString() + QLatin1Char('"'));
}

// adopted is true when the local wearer already existed and was matched by its name, false when a
// pull inserted the row. merge_pull leaves the columns of an adopted wearer alone.
struct Link {
    qint64 local_id = 0;
    bool adopted = false;
};

// network_row_map within one merge.
class RowMap {
public:
    // The statements are prepared once and reused for every row of the merge. The table
    // network_row_map must exist by then, which is why merge_pull calls init_network_row_map
    // first.
    explicit RowMap(sqlite_db::Connection& db)
        : db_(db),
          find_(db.prepare(QStringLiteral("SELECT local_id, server_created_at, adopted FROM network_row_map "
                                          "WHERE table_name = ? AND server_id = ?"))),
          save_(db.prepare(QStringLiteral("INSERT OR REPLACE INTO network_row_map "
                                          "(table_name, server_id, server_created_at, local_id, adopted) "
                                          "VALUES (?, ?, ?, ?, ?)"))),
          wearer_exists_(db.prepare(QStringLiteral("SELECT 1 FROM wearers WHERE id = ?"))),
          entry_exists_(db.prepare(QStringLiteral("SELECT 1 FROM historique WHERE id = ?")))
    {
    }

    // The local row this server row became or was linked to, when it still exists.
    std::optional<Link> find(const QString& table, qint64 server_id, const QVariant& created_at)
    {
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        find_.reset();
        find_.bind(1, table);
        find_.bind(2, server_id);
        // The same id with another created_at is treated as an unknown row, not as a change of the
        // known one.
        if (!find_.step() || !same_value(find_.column_value(1), created_at)) return std::nullopt;
        const Link link{find_.column_int(0), find_.column_int(2) != 0};
        sqlite_db::Statement& exists = table == QLatin1String("wearers") ? wearer_exists_ : entry_exists_;
        exists.reset();
        exists.bind(1, link.local_id);
        // The linked local row has been deleted. Reporting no link makes the caller match or
        // insert the row afresh and save a new link over the old one.
        if (!exists.step()) return std::nullopt;
        return link;
    }

    // Replaces an earlier link of the same server row, for instance one whose local row is gone.
    void save(const QString& table, qint64 server_id, const QVariant& created_at, const Link& link)
    {
        save_.reset();
        save_.bind_all({table, server_id, created_at, link.local_id, link.adopted ? 1 : 0});
        save_.step();
    }

    // Server rows (as server_key) linked to this local row.
    QStringList linked_to(const QString& table, qint64 local_id)
    {
        // Several server rows can lead to one local wearer, for example after the server's
        // database was replaced and its wearers were matched again by name. Hence a list.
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
    sqlite_db::Statement wearer_exists_;
    sqlite_db::Statement entry_exists_;
};

// The shared columns of a server row that a pull may write.
void peer_values(const QString& table, const QStringList& columns, const NetworkRow& row, QStringList& set_columns,
                 QVariantList& values)
{
    // Walks the local table's own columns, so a key the local table lacks is dropped and no column
    // name in the SQL comes from the peer. A column absent from the row is not listed and keeps
    // its local value; one sent as null is listed and overwrites it. set_columns and values stay
    // paired by position.
    for (const QString& column : columns)
        if (peer_may_set(table, column) && row.contains(column)) {
            set_columns << column;
            values << row.value(column);
        }
}

void update_row(sqlite_db::Connection& db, const QString& table, qint64 local_id, const QStringList& set_columns,
                const QVariantList& values)
{
    // An empty SET list is not valid SQL, and there is nothing to change.
    if (set_columns.isEmpty()) return;
    QStringList assignments;
    for (const QString& c : set_columns) assignments << sqlite_db::quote_identifier(c) + " = ?";
    // The id is bound last because its placeholder comes after those of the assignments.
    db.run("UPDATE " + sqlite_db::quote_identifier(table) + " SET " + assignments.join(", ") + " WHERE id = ?",
           values + QVariantList{local_id});
}

qint64 insert_row(sqlite_db::Connection& db, const QString& table, const QStringList& set_columns,
                  const QVariantList& values)
{
    const QString quoted_table = sqlite_db::quote_identifier(table);
    // SQLite rejects an empty column list, so a row without usable columns is made from the
    // table's defaults.
    if (set_columns.isEmpty()) {
        db.run("INSERT INTO " + quoted_table + " DEFAULT VALUES");
    } else {
        QStringList quoted, marks;
        for (const QString& c : set_columns) {
            quoted << sqlite_db::quote_identifier(c);
            marks << QStringLiteral("?");
        }
        db.run("INSERT INTO " + quoted_table + " (" + quoted.join(", ") + ") VALUES (" + marks.join(", ") + ")", values);
    }
    // Must be read before another insert runs on this connection, or it would return that row's
    // id.
    return db.last_insert_rowid();
}

// A null reference finds nobody, since = NULL is never true in SQL.
std::optional<qint64> wearer_named(sqlite_db::Connection& db, const QVariant& reference)
{
    const auto named = db.query("SELECT id FROM wearers WHERE reference = ?", {reference});
    if (named.empty()) return std::nullopt;
    return named.front().value(0).toLongLong();
}

}  // namespace

// The same conflict comes back at every pull, once a minute by default, and would fill the log.
// The keys used by merge_pull contain the wearer's name, so a new name on the server is logged
// again. The memory lasts as long as this object.
void NetworkDatabaseAdapter::note_once(const QString& key, const QString& text)
{
    if (noted_.contains(key)) return;
    noted_.insert(key);
    adapter_log()->warn(text.toStdString());
}

// Runs inside the caller's transaction and reports failure by throwing, so wearers and entries are
// kept or dropped together. Wearers come first because the entries need the server-to-local wearer
// ids collected on the way. table_in_progress tells the caller which table to name in its error
// message.
void NetworkDatabaseAdapter::merge_pull(sqlite_db::Connection& db, const NetworkRows& wearers,
                                        const NetworkRows& entries, QString* table_in_progress)
{
    const QString wearers_table = QStringLiteral("wearers");
    const QString entries_table = QStringLiteral("historique");
    if (table_in_progress) *table_in_progress = wearers_table;
    database::init_network_row_map(db);
    RowMap map(db);

    // Server wearer id -> the local wearer its entries go to, for this pull.
    QHash<qint64, qint64> local_wearer;
    if (!wearers.isEmpty()) {
        const QStringList columns = sqlite_db::table_columns(db, wearers_table);
        if (columns.isEmpty()) throw std::runtime_error("no wearers table");
        QSet<QString> in_pull;
        // Filled before any row is handled, because the name check further down must also see
        // wearers that come later in the list.
        for (const NetworkRow& row : wearers) in_pull.insert(server_key(server_id_of(row), row.value("created_at")));

        // Wearers pulled before go first: a rename on the server may free the
        // name that a new server wearer of the same pull has.
        NetworkRows unlinked;
        // Say server wearer 3 was renamed from A to B and a new wearer 9 is called A. This pass
        // renames the local row to B, so the second pass finds A free and inserts 9. In a single
        // pass, 9 could come first, find A still linked to 3, and be skipped.
        for (const NetworkRow& row : wearers) {
            const qint64 server_id = server_id_of(row);
            const QVariant created_at = row.value(QStringLiteral("created_at"));
            const std::optional<Link> link = map.find(wearers_table, server_id, created_at);
            if (!link) {
                unlinked << row;
                continue;
            }
            // Recorded before the name checks: even when the wearer's own columns are left alone
            // below, its entries still go to the linked local wearer.
            local_wearer.insert(server_id, link->local_id);
            const QVariant reference = row.value(QStringLiteral("reference"));
            if (link->adopted) {
                // A wearer of this installation: its name is its own.
                const auto local = db.query("SELECT reference FROM wearers WHERE id = ?", {link->local_id});
                if (!local.empty() && !same_value(local.front().value(0), reference))
                    note_once("name/" + server_key(server_id, created_at) + "/" + reference.toString(),
                              u8("Porteur %1 du serveur: nom différent du porteur local %2 lié par son nom, "
                                  "qui reste tel quel")
                                  .arg(server_id)
                                  .arg(link->local_id));
                continue;
            }
            // Another local wearer holds the new name, and names are unique. The whole update is
            // skipped, not just the name, and is tried again at the next pull.
            const std::optional<qint64> same_name = wearer_named(db, reference);
            if (same_name && *same_name != link->local_id) {
                note_once("taken/" + server_key(server_id, created_at) + "/" + reference.toString(),
                          u8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                continue;
            }
            QStringList set_columns;
            QVariantList values;
            peer_values(wearers_table, columns, row, set_columns, values);
            update_row(db, wearers_table, link->local_id, set_columns, values);
        }

        // Each row here ends in one of three ways: linked to the local wearer of that name,
        // skipped because that wearer stands for another server wearer, or inserted as new.
        for (const NetworkRow& row : unlinked) {
            const qint64 server_id = server_id_of(row);
            const QVariant created_at = row.value(QStringLiteral("created_at"));
            const QVariant reference = row.value(QStringLiteral("reference"));
            Link link;
            if (const std::optional<qint64> same_name = wearer_named(db, reference)) {
                // Wearers are known by their name: a name used here is that
                // wearer, unless it already stands for another wearer of the
                // server, whose entries must not mix with this one's.
                bool taken = false;
                // A link blocks when its server row is also in this pull. If local A is linked to
                // 3@"x" and the pull holds both that row and a new wearer 9 called A, then 9 is
                // skipped. If 3@"x" is no longer sent, A is free to be linked to 9. Two new
                // wearers with one name are caught too, since the first is saved before the second
                // is looked at.
                for (const QString& other : map.linked_to(wearers_table, *same_name))
                    taken = taken || (other != server_key(server_id, created_at) && in_pull.contains(other));
                if (taken) {
                    note_once("taken/" + server_key(server_id, created_at) + "/" + reference.toString(),
                              u8("Porteur %1 du serveur ignoré: nom déjà pris localement").arg(server_id));
                    // No local_wearer entry is made, so historique rows of this wearer are still
                    // merged, but without setting a wearer.
                    continue;
                }
                link = {*same_name, true};
            } else {
                QStringList set_columns;
                QVariantList values;
                peer_values(wearers_table, columns, row, set_columns, values);
                link = {insert_row(db, wearers_table, set_columns, values), false};
            }
            // Saved at once, so that later rows of this loop see the link through linked_to.
            map.save(wearers_table, server_id, created_at, link);
            local_wearer.insert(server_id, link.local_id);
        }
    }

    if (entries.isEmpty()) return;
    if (table_in_progress) *table_in_progress = entries_table;
    const QStringList columns = sqlite_db::table_columns(db, entries_table);
    if (columns.isEmpty()) throw std::runtime_error("no historique table");
    for (const NetworkRow& row : entries) {
        // An entry is matched by its server id and created_at alone; unlike wearers, there is no
        // matching by content with rows that already exist locally.
        const qint64 server_id = server_id_of(row);
        const QVariant created_at = row.value(QStringLiteral("created_at"));
        QStringList set_columns;
        QVariantList values;
        peer_values(entries_table, columns, row, set_columns, values);
        // The entry's wearer is the local wearer its server wearer became in
        // this pull; without it the link stays as it is.
        bool ok = false;
        // The number is the server's own and is looked up, never stored as it came. If server
        // wearer 4 became local wearer 12, the entry gets 12. A null or missing wearer_id leaves
        // ok false.
        const qint64 server_wearer = row.value(QStringLiteral("wearer_id")).toLongLong(&ok);
        if (ok && columns.contains(QStringLiteral("wearer_id")) && local_wearer.contains(server_wearer)) {
            set_columns << QStringLiteral("wearer_id");
            values << local_wearer.value(server_wearer);
        }
        if (const std::optional<Link> link = map.find(entries_table, server_id, created_at)) {
            update_row(db, entries_table, link->local_id, set_columns, values);
        } else {
            // The row is inserted first, as its new local id is part of the link. Without the link
            // the next pull would insert the entry again.
            map.save(entries_table, server_id, created_at,
                     {insert_row(db, entries_table, set_columns, values), false});
        }
    }
}

// ------------------------------------------------- NetworkCalculatorAdapter

NetworkCalculatorAdapter::NetworkCalculatorAdapter(QWidget* window) : QObject(window), main_calculator(window)
{
    // The order matters: the settings are read from the configuration, and init_network uses both
    // the settings and the timer.
    network_config = std::make_unique<NetworkConfig>();
    read_sync_settings();
    sync_timer = new QTimer(this);
    connect(sync_timer, &QTimer::timeout, this, &NetworkCalculatorAdapter::auto_sync_data);
    init_network();
}

NetworkCalculatorAdapter::~NetworkCalculatorAdapter()
{
    // No pull may start while the client is being taken down.
    if (sync_timer) sync_timer->stop();
    if (network_client) {
        // The client joins its receive thread; nothing may reach this
        // half-destroyed adapter meanwhile.
        QObject::disconnect(network_client, nullptr, this, nullptr);
        delete network_client;
        network_client = nullptr;
    }
}

void NetworkCalculatorAdapter::set_config_dialog_runner(ConfigDialogRunner runner) { dialog_runner() = std::move(runner); }

void NetworkCalculatorAdapter::set_status_widget_factory(StatusWidgetFactory factory)
{
    status_factory() = std::move(factory);
}

void NetworkCalculatorAdapter::read_sync_settings()
{
    // The installation that runs the LAN server is no client of it: its
    // client would only knock at its own door, without a token.
    serves_lan = startup::server_from_installation_file().has_value();
    auto_connect = !serves_lan && network_config->get_bool("auto_connect", false);
    auto_sync = !serves_lan && network_config->get_bool("auto_sync", true);
    sync_interval = network_config->get_int("sync_interval", 60);
    // With a 32-bit int the upper limit is 2147483 s: times 1000 that is 2147483000 ms, which
    // still fits, while 2147484 s would overflow. Values outside the range fall back to 60 instead
    // of being clamped.
    if (sync_interval < 1 || sync_interval > kMaxSyncInterval) {
        adapter_log()->warn(QStringLiteral("sync_interval %1 hors limites, 60 s utilisées").arg(sync_interval).toStdString());
        sync_interval = 60;
    }
}

// Starting a running QTimer restarts it, so a changed interval takes effect at once and the
// current wait begins again.
void NetworkCalculatorAdapter::apply_sync_timer()
{
    if (auto_sync)
        sync_timer->start(sync_interval * 1000);
    else
        sync_timer->stop();
}

void NetworkCalculatorAdapter::init_network()
{
    const NetworkConfig::ServerInfo server = network_config->get_server_info();
    network_client = new NetworkClient(server.host, server.port, server.network_token, this);
    // Without a name in the file the client's own default gets the prefix
    // once more, as the settings of older installations show it.
    network_client->set_client_name(
        network_config->get_text("client_name", QStringLiteral("Client-") + network_client->client_name));
    network_client->set_network_token(network_config->get_text("network_token", QString()));

    // Connected before any attempt to reach the server, so the first status change already arrives
    // here and starts a pull.
    connect(network_client, &NetworkClient::connection_status_changed, this,
            &NetworkCalculatorAdapter::on_network_status_changed);
    connect(network_client, &NetworkClient::data_received, this, &NetworkCalculatorAdapter::on_network_data_received);
    connect(network_client, &NetworkClient::error_occurred, this, &NetworkCalculatorAdapter::on_network_error);

    // Needs the client to exist, as it keeps the pointer. The client belongs to this object, not
    // to the database adapter.
    db_adapter = std::make_unique<NetworkDatabaseAdapter>(database::get_db_path(), network_client);

    if (auto_connect) connect_to_network();
    if (auto_sync) sync_timer->start(sync_interval * 1000);
}

// True at once when already connected. An installation that serves the LAN is refused here as
// well, which also covers calls made by hand and not just auto_connect.
bool NetworkCalculatorAdapter::connect_to_network()
{
    if (network_client->connected()) return true;
    if (serves_lan) {
        adapter_log()->info(u8("Installation serveur: pas de connexion en client").toStdString());
        return false;
    }
    network_client->set_network_token(network_config->get_text("network_token", QString()));
    return network_client->connect_to_server();
}

void NetworkCalculatorAdapter::disconnect_from_network() { network_client->disconnect(); }

// Wearers are requested before historique because on_network_data_received holds the first reply
// until the second comes. In the other order the entries would be merged without their wearers.
// Exceptions are caught since this runs as a slot, and Qt does not support them passing through
// its event loop.
void NetworkCalculatorAdapter::auto_sync_data()
{
    try {
        if (!network_client->connected()) return;
        sync_wearers();
        sync_historique();
    } catch (const std::exception& e) {
        const QString text = u8("Erreur sync automatique: ") + QString::fromUtf8(e.what());
        adapter_log()->error(text.toStdString());
        emit sync_error(text);
    }
}

void NetworkCalculatorAdapter::sync_historique()
{
    if (network_client->connected()) network_client->get_data(QStringLiteral("historique"));
}

void NetworkCalculatorAdapter::sync_wearers()
{
    if (network_client->connected()) network_client->get_data(QStringLiteral("wearers"));
}

// Nothing is queued: without a connection the record is not sent, and the caller learns it from
// the false.
bool NetworkCalculatorAdapter::save_to_network(const QString& table, const Json& data)
{
    if (!network_client->connected()) return false;
    return db_adapter->sync_to_network(table, data);
}

// Listeners are told first. A new connection then pulls at once instead of waiting for the next
// tick, whatever auto_sync says.
void NetworkCalculatorAdapter::on_network_status_changed(bool connected, const QString& message)
{
    emit network_status_changed(connected, message);
    if (connected) {
        adapter_log()->info((u8("Connecté au réseau: ") + message).toStdString());
        auto_sync_data();
    } else {
        adapter_log()->info((u8("Déconnecté du réseau: ") + message).toStdString());
    }
}

// Sorts replies by table. wearers is kept back, historique triggers the merge of both, and other
// tables are announced through data_synced without being stored. A reply that reports no success
// is ignored and leaves held wearers in place.
void NetworkCalculatorAdapter::on_network_data_received(const Json& reply)
{
    try {
        if (!protocol::is_success(reply)) return;
        // A successful reply without data counts as an empty list. An empty historique reply still
        // matters, because it releases the held wearers.
        const Json rows = reply.contains("data") ? reply["data"] : Json::array();
        if (!rows.is_array()) throw std::runtime_error("the reply's data is not a list");
        const QString table = reply.contains("table") && reply["table"].is_string()
                                  ? QString::fromStdString(reply["table"].get<std::string>())
                                  : QStringLiteral("unknown");
        if (table == QLatin1String("wearers")) {
            // The entries of an earlier pull never came: its wearers go in alone.
            if (pending_wearers_) merge_network_data(*std::exchange(pending_wearers_, std::nullopt), Json::array());
            // An empty list is held as well, which marks that a wearers reply came for this pull.
            pending_wearers_ = rows;
            return;
        }
        if (table == QLatin1String("historique")) {
            const Json wearers = pending_wearers_.value_or(Json::array());
            // Cleared before the merge, so that a failed merge does not carry old wearers into the
            // next pull.
            pending_wearers_.reset();
            merge_network_data(wearers, rows);
            return;
        }
        if (!rows.empty()) report_synced(table, rows);
    } catch (const std::exception& e) {
        const QString text = u8("Erreur traitement données réseau: ") + QString::fromUtf8(e.what());
        adapter_log()->error(text.toStdString());
        emit sync_error(text);
    }
}

// The signal carries the rows as the server sent them, not the converted ones, so the count can be
// higher than the number of rows stored.
void NetworkCalculatorAdapter::report_synced(const QString& table, const Json& rows)
{
    emit data_synced(table, rows);
    adapter_log()->info(u8("Synchronisé %1 enregistrements de %2").arg(rows.size()).arg(logged(table)).toStdString());
}

QString NetworkCalculatorAdapter::logged(const QString& peer_text) const
{
    return protocol::peer_text_for_log(peer_text, network_config->get_text("network_token", QString()), 200);
}

// The log gets the message in the form made by logged(), while sync_error carries it unchanged.
void NetworkCalculatorAdapter::on_network_error(const QString& message)
{
    adapter_log()->error((u8("Erreur réseau: ") + logged(message)).toStdString());
    emit sync_error(message);
}

// Converts JSON rows into column maps that can be bound to SQL. A row that does not fit is logged
// with its position, counted from 0, and left out, and the remaining rows still go through.
NetworkRows NetworkCalculatorAdapter::rows_from_reply(const QString& table, const Json& rows)
{
    NetworkRows out;
    if (!rows.is_array()) return out;
    int index = -1;
    for (const Json& row : rows) {
        ++index;
        auto skip = [&](const char* why) {
            adapter_log()->warn(u8("Ligne %1 de %2 ignorée: %3").arg(index).arg(table, QString::fromUtf8(why)).toStdString());
        };
        if (!row.is_object()) {
            skip("not an object");
            continue;
        }
        // Without a whole-number id a row would get a fresh local id and come
        // back as a new row at every pull.
        const auto id = row.find("id");
        // 7 is accepted; 7.0, "7" and true are not. An id of 9223372036854775808 is one above what
        // a qint64 holds and would turn negative, so it is refused too.
        if (id == row.end() || !(id->is_number_integer() || id->is_number_unsigned()) ||
            (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))) {
            skip("no whole-number id");
            continue;
        }
        // SQLite has no boolean type, so true and false become 1 and 0. A null is kept as a null
        // value, not left out, and thus clears the local column later. A list or object as a value
        // ends the loop and drops the whole row, so no half-filled row gets through.
        NetworkRow out_row;
        bool plain = true;
        for (auto f = row.begin(); f != row.end() && plain; ++f) {
            const QString key = QString::fromStdString(f.key());
            const Json& v = f.value();
            if (v.is_null())
                out_row.insert(key, QVariant());
            else if (v.is_boolean())
                out_row.insert(key, v.get<bool>() ? 1 : 0);
            else if (v.is_number_integer())
                out_row.insert(key, static_cast<qint64>(v.get<std::int64_t>()));
            else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
                out_row.insert(key, static_cast<qint64>(v.get<std::uint64_t>()));
            else if (v.is_number_float())
                out_row.insert(key, v.get<double>());
            else if (v.is_string())
                out_row.insert(key, QString::fromStdString(v.get<std::string>()));
            else
                plain = false;
        }
        if (!plain) {
            skip("a value is not text, number or null");
            continue;
        }
        // The local wearer name is required and unique.
        if (table == "wearers" && out_row.value("reference").toString().isEmpty()) {
            // A missing, null or empty reference all end here, since each reads as empty text.
            skip("no reference");
            continue;
        }
        out.append(out_row);
    }
    return out;
}

// Returns true when a merge was committed, and false on a failure or when no row was usable. A
// failure is logged and ends the call before anything is announced through data_synced.
bool NetworkCalculatorAdapter::merge_network_data(const Json& wearers, const Json& historique)
{
    const NetworkRows server_wearers = rows_from_reply(QStringLiteral("wearers"), wearers);
    const NetworkRows server_entries = rows_from_reply(QStringLiteral("historique"), historique);
    bool written = false;
    if (!server_wearers.isEmpty() || !server_entries.isEmpty()) {
        sqlite_db::Connection db;
        // Tables without usable rows are not listed, so a pull with nothing but entries does not
        // need a wearers table.
        QStringList tables;
        if (!server_wearers.isEmpty()) tables << QStringLiteral("wearers");
        if (!server_entries.isEmpty()) tables << QStringLiteral("historique");
        QString table = tables.first();
        try {
            // Foreign keys stay off on this connection, as for every plain one.
            db = database::connect_plain(db_adapter->local_db_path);
            // Checked before the transaction starts, so a missing table is logged as a read error
            // under its own name. The variable table follows the loop for that message.
            for (const QString& t : tables) {
                table = t;
                if (sqlite_db::table_columns(db, t).isEmpty()) throw std::runtime_error("no such table");
            }
        } catch (const std::exception& e) {
            adapter_log()->error(
                u8("Erreur récupération données locales %1: %2").arg(table, QString::fromUtf8(e.what())).toStdString());
            return false;
        }
        // Both tables share one transaction. If anything throws, the commit is not reached, and
        // neither wearers nor links are kept without the entries of the same pull.
        try {
            sqlite_db::Transaction tx(db);
            db_adapter->merge_pull(db, server_wearers, server_entries, &table);
            tx.commit();
            written = true;
        } catch (const std::exception& e) {
            adapter_log()->error(
                u8("Erreur sauvegarde données locales %1: %2").arg(table, QString::fromUtf8(e.what())).toStdString());
            return false;
        }
    }
    // What the server sent, also when none of it could be taken.
    if (!wearers.empty()) report_synced(QStringLiteral("wearers"), wearers);
    // Wearers are announced before entries, the order in which they were merged.
    if (!historique.empty()) report_synced(QStringLiteral("historique"), historique);
    return written;
}

// Makes the widget once. Later calls return the same one and ignore their parent argument. Without
// a registered factory the result is null, which the caller must handle.
QWidget* NetworkCalculatorAdapter::create_status_widget(QWidget* parent)
{
    if (status_widget) return status_widget;
    if (!status_factory()) {
        adapter_log()->warn("LAN status strip not registered");
        return nullptr;
    }
    status_widget = status_factory()(parent, this);
    return status_widget;
}

// A serving installation passes a null client, so the runner must accept one. The settings are
// reloaded once the runner returns, whatever it did.
void NetworkCalculatorAdapter::show_network_config()
{
    if (!dialog_runner()) {
        adapter_log()->warn("LAN configuration dialog not registered");
        return;
    }
    dialog_runner()(main_calculator, serves_lan ? nullptr : network_client);
    reload_network_config();
}

// Reads the same file again and passes the values to the existing client, so the client pointer
// held by the database adapter stays valid. Without a client_name in the file the current name is
// kept, and the prefix from init_network is not added again.
void NetworkCalculatorAdapter::reload_network_config()
{
    network_config = std::make_unique<NetworkConfig>(network_config->config_file());
    network_client->server_host = network_config->get_text("server_host", QStringLiteral("localhost"));
    network_client->server_port = network_config->get_int("server_port", 8888);
    network_client->set_network_token(network_config->get_text("network_token", QString()));
    network_client->set_client_name(network_config->get_text("client_name", network_client->client_name));
    read_sync_settings();
    apply_sync_timer();
}

// The host, port and client name come from the configuration, the last three values from the
// settings in force. On a serving installation auto_connect and auto_sync are therefore false even
// if the file says true, and an out-of-range sync_interval shows as 60.
QVariantMap NetworkCalculatorAdapter::get_network_status() const
{
    QVariantMap s;
    s["connected"] = network_client && network_client->connected();
    s["server_host"] = network_config->get_text("server_host", QStringLiteral("localhost"));
    s["server_port"] = network_config->get_int("server_port", 8888);
    s["client_name"] = network_config->get_text("client_name", QStringLiteral("Client"));
    s["auto_connect"] = auto_connect;
    s["auto_sync"] = auto_sync;
    s["sync_interval"] = sync_interval;
    return s;
}
