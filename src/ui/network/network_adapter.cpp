/*
 * Keeps the local database in step with a LAN server: it pulls wearers and entries on a timer and
 * at each new connection, and sends single records on request. A pull asks for the wearers first
 * and the entries second; the replies come back later as signals, and the wearers are held until
 * the entries arrive so that both are merged in one transaction. The state of the wearers' reply
 * and the held rows link these steps, and they decide whether the entries may be merged at all.
 * The settings object has to exist before the timer and the client, which are both set up from it.
 */
#include "ui/network/network_adapter.h"

#include "core/startup.h"
#include "network/pull_merge.h"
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

// One runner for the whole process, built at first use, so it can be registered at any moment,
// even while other static objects are being initialised. Until then it is empty and tests as
// false.
NetworkCalculatorAdapter::ConfigDialogRunner& dialog_runner()
{
    static NetworkCalculatorAdapter::ConfigDialogRunner runner;
    return runner;
}

// Kept the same way as the dialog runner: empty until registered, and shared by all adapters.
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

// Stamps a copy, so the caller's data stays as it was; a sync_timestamp already in it is replaced
// in the copy. Data that is not an object is sent as an object holding just the stamp. Without a
// client, or when something throws, the result is false.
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

// The returned list is empty on every path. This only sends the request; replies reach the program
// through the client's data_received signal.
NetworkRows NetworkDatabaseAdapter::sync_from_network(const QString& table)
{
    try {
        if (network_client && network_client->connected()) network_client->get_data(table);
    } catch (const std::exception& e) {
        adapter_log()->error((u8("Erreur sync depuis réseau: ") + QString::fromUtf8(e.what())).toStdString());
    }
    return {};
}

// The keys are remembered as long as this object lives, so a condition met again at every pull is
// logged once rather than every minute. A second text under a known key is dropped, even if its
// words differ.
void NetworkDatabaseAdapter::note_once(const QString& key, const QString& text)
{
    if (noted_.contains(key)) return;
    noted_.insert(key);
    adapter_log()->warn(text.toStdString());
}

// Opens no transaction of its own: the caller holds one around this call. The callback uses this
// object, so it is good only while the merge runs.
void NetworkDatabaseAdapter::merge_pull(sqlite_db::Connection& db, const NetworkRows& wearers,
                                        const NetworkRows& entries, QString* table_in_progress)
{
    pull_merge::merge_pull(db, wearers, entries, table_in_progress,
                           [this](const QString& key, const QString& text) { note_once(key, text); });
}

// ------------------------------------------------- NetworkCalculatorAdapter

NetworkCalculatorAdapter::NetworkCalculatorAdapter(QWidget* window) : QObject(window), main_calculator(window)
{
    // The order counts: the settings are read from this object, and init_network() starts the
    // timer made below and may connect at once.
    network_config = std::make_unique<NetworkConfig>();
    read_sync_settings();
    sync_timer = new QTimer(this);
    connect(sync_timer, &QTimer::timeout, this, &NetworkCalculatorAdapter::auto_sync_data);
    init_network();
}

NetworkCalculatorAdapter::~NetworkCalculatorAdapter()
{
    if (sync_timer) sync_timer->stop();
    if (network_client) {
        // The client joins its receive thread; nothing may reach this
        // half-destroyed adapter meanwhile.
        QObject::disconnect(network_client, nullptr, this, nullptr);
        // The client is a child of this adapter, but QObject would delete it only after the
        // adapter's own members, the settings among them, were gone. Deleting it here ends it
        // while they still exist.
        delete network_client;
        network_client = nullptr;
    }
}

void NetworkCalculatorAdapter::set_config_dialog_runner(ConfigDialogRunner runner) { dialog_runner() = std::move(runner); }

void NetworkCalculatorAdapter::set_status_widget_factory(StatusWidgetFactory factory)
{
    status_factory() = std::move(factory);
}

// Runs at start and after each reload. Where the LAN server is installed, auto_connect and
// auto_sync come out false whatever the settings file says.
void NetworkCalculatorAdapter::read_sync_settings()
{
    // The installation that runs the LAN server is no client of it: its
    // client would only knock at its own door, without a token.
    serves_lan = startup::server_from_installation_file().has_value();
    auto_connect = !serves_lan && network_config->get_bool("auto_connect", false);
    auto_sync = !serves_lan && network_config->get_bool("auto_sync", true);
    sync_interval = network_config->get_int("sync_interval", 60);
    // Multiplied by 1000 for the timer, the interval has to fit an int: 2147483 s gives 2147483000
    // ms, just under the limit of 2147483647, and one second more would overflow. A value out of
    // range falls back to 60, the same as a missing one.
    if (sync_interval < 1 || sync_interval > kMaxSyncInterval) {
        adapter_log()->warn(QStringLiteral("sync_interval %1 hors limites, 60 s utilisées").arg(sync_interval).toStdString());
        sync_interval = 60;
    }
}

// Starting a timer that already runs restarts it, so a changed interval takes effect at once and
// the current wait begins again.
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
    network_client->set_auto_reconnect(auto_connect);

    connect(network_client, &NetworkClient::connection_status_changed, this,
            &NetworkCalculatorAdapter::on_network_status_changed);
    connect(network_client, &NetworkClient::data_received, this, &NetworkCalculatorAdapter::on_network_data_received);
    connect(network_client, &NetworkClient::error_occurred, this, &NetworkCalculatorAdapter::on_network_error);

    // Shares the client without owning it; the adapter's destructor is what deletes the client.
    db_adapter = std::make_unique<NetworkDatabaseAdapter>(database::get_db_path(), network_client);

    // Comes after the signals are connected and the database adapter is made, because a successful
    // connection leads straight to a pull that relies on both.
    if (auto_connect) connect_to_network();
    if (auto_sync) sync_timer->start(sync_interval * 1000);
}

// True at once if the link is already up. Otherwise the configured token is handed over again
// before the attempt, and an installation that serves the LAN never gets that far.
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

// Called by the timer and by each new connection. Without a connection it leaves the reply state
// untouched.
void NetworkCalculatorAdapter::auto_sync_data()
{
    try {
        if (!network_client->connected()) return;
        // The entries wait for the wearers' reply (see on_network_data_received).
        wearers_reply_ = WearersReply::Awaited;
        // The wearers have to be asked for first: replies keep the order of the requests, so their
        // rows are already held when the entries arrive.
        sync_wearers();
        sync_historique();
    } catch (const std::exception& e) {
        const QString text = u8("Erreur sync automatique: ") + QString::fromUtf8(e.what());
        adapter_log()->error(text.toStdString());
        emit sync_error(text);
    }
}

// Entries asked for on their own are merged with whatever wearers are held at that moment, or with
// an empty list.
void NetworkCalculatorAdapter::sync_historique()
{
    if (network_client->connected()) network_client->get_data(QStringLiteral("historique"));
}

void NetworkCalculatorAdapter::sync_wearers()
{
    if (network_client->connected()) network_client->get_data(QStringLiteral("wearers"));
}

// Nothing is queued: without a connection the record is not sent, and false tells the caller so.
bool NetworkCalculatorAdapter::save_to_network(const QString& table, const Json& data)
{
    if (!network_client->connected()) return false;
    return db_adapter->sync_to_network(table, data);
}

void NetworkCalculatorAdapter::on_network_status_changed(bool connected, const QString& message)
{
    // A reply that never comes fails nothing: the next pull asks again.
    if (!connected && wearers_reply_ == WearersReply::Awaited) wearers_reply_ = WearersReply::None;
    emit network_status_changed(connected, message);
    if (connected) {
        adapter_log()->info((u8("Connecté au réseau: ") + message).toStdString());
        // Pulls at once instead of waiting for the first tick. This also happens with auto_sync
        // off, since that setting governs the timer alone.
        auto_sync_data();
    } else {
        adapter_log()->info((u8("Déconnecté du réseau: ") + message).toStdString());
    }
}

void NetworkCalculatorAdapter::on_network_data_received(const Json& reply)
{
    QString table = QStringLiteral("unknown");
    try {
        if (!protocol::is_success(reply)) return;
        if (reply.contains("table") && reply["table"].is_string())
            table = QString::fromStdString(reply["table"].get<std::string>());
        // A reply without data counts as an empty list. Data of another type throws below, after
        // the table name has been read, so the handler knows whose reply failed.
        const Json rows = reply.contains("data") ? reply["data"] : Json::array();
        if (!rows.is_array()) throw std::runtime_error("the reply's data is not a list");
        if (table == QLatin1String("wearers")) {
            // The entries of an earlier pull never came: its wearers go in alone.
            if (pending_wearers_) merge_network_data(*std::exchange(pending_wearers_, std::nullopt), Json::array());
            // Nothing is written yet: the rows wait here for the entries requested in the same
            // pull.
            pending_wearers_ = rows;
            wearers_reply_ = WearersReply::Received;
            return;
        }
        if (table == QLatin1String("historique")) {
            const Json wearers = pending_wearers_.value_or(Json::array());
            pending_wearers_.reset();
            // The state goes back to None as it is tested, so one failed wearers' reply holds back
            // one batch of entries and the next pull starts afresh.
            if (std::exchange(wearers_reply_, WearersReply::None) == WearersReply::Failed) {
                // A new entry would go in without its wearer and keep none:
                // the entries wait for a pull whose wearers can be read.
                adapter_log()->warn(u8("Entrées du serveur non fusionnées: la liste des porteurs de cette "
                                       "synchronisation n'a pas pu être lue")
                                        .toStdString());
                return;
            }
            merge_network_data(wearers, rows);
            return;
        }
        // Other tables are only announced to listeners, never written to the local database.
        if (!rows.empty()) report_synced(table, rows);
    } catch (const std::exception& e) {
        // A wearers' reply counts as failed only if the throw came before its rows were stored;
        // once the state is Received, it stays so.
        if (table == QLatin1String("wearers") && wearers_reply_ == WearersReply::Awaited)
            wearers_reply_ = WearersReply::Failed;
        const QString text = u8("Erreur traitement données réseau: ") + QString::fromUtf8(e.what());
        adapter_log()->error(text.toStdString());
        emit sync_error(text);
    }
}

void NetworkCalculatorAdapter::report_synced(const QString& table, const Json& rows)
{
    emit data_synced(table, rows);
    // The table name may come from the server, so it is filled in last: a "%1" inside it can no
    // longer be taken for a placeholder.
    adapter_log()->info(u8("Synchronisé %1 enregistrements de %2").arg(rows.size()).arg(logged(table)).toStdString());
}

// Text sent by the other side passes through here on its way to the log, while the signals carry
// it unchanged.
QString NetworkCalculatorAdapter::logged(const QString& peer_text) const
{
    return protocol::peer_text_for_log(peer_text, network_config->get_text("network_token", QString()), 200);
}

// Traced through one pull: the state is Awaited, the error turns it to Failed, and the entries
// that follow are dropped with a warning while the state returns to None.
void NetworkCalculatorAdapter::on_network_error(const QString& message)
{
    // Replies come in the order of the requests: an error while the
    // wearers' reply is awaited is that reply.
    if (wearers_reply_ == WearersReply::Awaited) wearers_reply_ = WearersReply::Failed;
    adapter_log()->error((u8("Erreur réseau: ") + logged(message)).toStdString());
    emit sync_error(message);
}

// Turns JSON rows into plain column values. A row that does not qualify is logged and left out
// without stopping the rest, and a reply that is not a list gives no rows.
NetworkRows NetworkCalculatorAdapter::rows_from_reply(const QString& table, const Json& rows)
{
    NetworkRows out;
    if (!rows.is_array()) return out;
    int index = -1;
    for (const Json& row : rows) {
        ++index;
        // The row number counts from 0 and includes skipped rows, so it points at the row's place
        // in the server's list.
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
        // The end() test has to come first, as the others read through the iterator. An id of 12
        // passes; "12", 12.0 and true do not, nor does an unsigned value above
        // 9223372036854775807, which qint64 cannot hold.
        if (id == row.end() || !(id->is_number_integer() || id->is_number_unsigned()) ||
            (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))) {
            skip("no whole-number id");
            continue;
        }
        NetworkRow out_row;
        bool plain = true;
        // Stops at the first list or nested object, and the whole row is then refused rather than
        // stored with a column missing. A null keeps its key with an empty QVariant, which sets it
        // apart from a column the server did not send. Booleans become 1 or 0, as SQLite has no
        // boolean type.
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
            // A reference that is absent or null reads as empty text and ends here too.
            skip("no reference");
            continue;
        }
        out.append(out_row);
    }
    return out;
}

// True means that a transaction was committed. False covers two cases: a local failure, which is
// logged and announces nothing, and a reply without usable rows, which is still announced to
// listeners.
bool NetworkCalculatorAdapter::merge_network_data(const Json& wearers, const Json& historique)
{
    const NetworkRows server_wearers = rows_from_reply(QStringLiteral("wearers"), wearers);
    const NetworkRows server_entries = rows_from_reply(QStringLiteral("historique"), historique);
    bool written = false;
    if (!server_wearers.isEmpty() || !server_entries.isEmpty()) {
        sqlite_db::Connection db;
        QStringList tables;
        if (!server_wearers.isEmpty()) tables << QStringLiteral("wearers");
        if (!server_entries.isEmpty()) tables << QStringLiteral("historique");
        // Follows the work from here on, so that an error message names the table being handled
        // when it happened.
        QString table = tables.first();
        try {
            // Foreign keys stay off on this connection, as for every plain one.
            db = database::connect_plain(db_adapter->local_db_path);
            for (const QString& t : tables) {
                table = t;
                // A table without columns does not exist locally; finding that out here stops the
                // merge before a transaction is opened.
                if (sqlite_db::table_columns(db, t).isEmpty()) throw std::runtime_error("no such table");
            }
        } catch (const std::exception& e) {
            adapter_log()->error(
                u8("Erreur récupération données locales %1: %2").arg(table, QString::fromUtf8(e.what())).toStdString());
            return false;
        }
        try {
            // Wearers and entries share one transaction, so an error in the entries also keeps the
            // wearers from being committed: the throw skips commit().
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
    if (!historique.empty()) report_synced(QStringLiteral("historique"), historique);
    return written;
}

// The strip is made once; later calls return the same widget, whatever parent they pass. When no
// factory is registered or it gives null, the next call tries again.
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

void NetworkCalculatorAdapter::show_network_config()
{
    if (!dialog_runner()) {
        adapter_log()->warn("LAN configuration dialog not registered");
        return;
    }
    // Where this installation is the server, the dialog gets a null client and has to cope with
    // that. The settings are reloaded as soon as the runner returns, so it must not return before
    // the dialog has saved them.
    dialog_runner()(main_calculator, serves_lan ? nullptr : network_client);
    reload_network_config();
}

void NetworkCalculatorAdapter::reload_network_config()
{
    // The path is taken from the old settings object before the assignment destroys it, so the
    // same file is read again.
    network_config = std::make_unique<NetworkConfig>(network_config->config_file());
    network_client->server_host = network_config->get_text("server_host", QStringLiteral("localhost"));
    network_client->server_port = network_config->get_int("server_port", 8888);
    network_client->set_network_token(network_config->get_text("network_token", QString()));
    // The client's present name is the fallback here, so a file without a name leaves it alone and
    // adds no second prefix.
    network_client->set_client_name(network_config->get_text("client_name", network_client->client_name));
    // Has to come before the two calls below, which use the auto_connect, auto_sync and
    // sync_interval it sets.
    read_sync_settings();
    network_client->set_auto_reconnect(auto_connect);
    apply_sync_timer();
}

// Mixes the live link with the settings. auto_connect, auto_sync and sync_interval are the values
// in force, after the server rule and the range check, so they can differ from what the file
// holds.
QVariantMap NetworkCalculatorAdapter::get_network_status() const
{
    QVariantMap s;
    s["connected"] = network_client && network_client->connected();
    s["reconnecting"] = network_client && network_client->reconnecting();
    // The live connection's address, which may differ from the file's.
    s["connected_to"] = network_client ? network_client->peer() : QString();
    s["server_host"] = network_config->get_text("server_host", QStringLiteral("localhost"));
    s["server_port"] = network_config->get_int("server_port", 8888);
    s["client_name"] = network_config->get_text("client_name", QStringLiteral("Client"));
    s["auto_connect"] = auto_connect;
    s["auto_sync"] = auto_sync;
    s["sync_interval"] = sync_interval;
    return s;
}
