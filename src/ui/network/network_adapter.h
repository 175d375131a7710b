#pragma once
// Ties the main window to one LAN client: connects when asked, pulls the
// server's history and wearer tables on a timer while connected and merges
// each pulled table into the local table of the same name.
//
// Everything here runs on the GUI thread; the client delivers its replies
// there. The LAN dialog and the status strip are widgets built elsewhere:
// they register themselves through set_config_dialog_runner and
// set_status_widget_factory.

#include "network/network_client.h"
#include "network/pull_merge.h"
#include "utils/json_file.h"
#include "utils/sqlite_db.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

class NetworkDatabaseAdapter {
public:
    using Json = json_file::Json;

    NetworkDatabaseAdapter(const QString& local_db_path, NetworkClient* network_client);

    // Sends a copy of data with "sync_timestamp" as save_data; true when written.
    bool sync_to_network(const QString& table, const Json& data);
    // Asks for the table; the rows arrive later through the client.
    NetworkRows sync_from_network(const QString& table);

    // Writes one pull into the local tables inside the caller's transaction
    // (pull_merge::merge_pull), each warning about a server row logged once.
    void merge_pull(sqlite_db::Connection& db, const NetworkRows& wearers, const NetworkRows& entries,
                    QString* table_in_progress = nullptr);

    QString local_db_path;
    QPointer<NetworkClient> network_client;
    bool sync_in_progress = false;

private:
    // Logs a warning the first time this session (a pull repeats every minute).
    void note_once(const QString& key, const QString& text);
    QSet<QString> noted_;
};

class NetworkCalculatorAdapter : public QObject {
    Q_OBJECT
    // The settings dialog reaches the adapter through these names.
    Q_PROPERTY(QObject* network_client READ network_client_object)
public:
    using Json = json_file::Json;
    // Runs the LAN configuration dialog modally on the given parent, on the
    // program's client when there is one to share (none on a server
    // installation, whose client never connects).
    using ConfigDialogRunner = std::function<void(QWidget* parent, NetworkClient* client)>;
    // Builds the LAN status strip on the parent for this adapter's client.
    using StatusWidgetFactory = std::function<QWidget*(QWidget* parent, NetworkCalculatorAdapter* adapter)>;

    // Reads network_config.json, builds the client and, as the file says,
    // connects at once and starts the sync timer. The adapter becomes a
    // child of the window.
    explicit NetworkCalculatorAdapter(QWidget* main_calculator);
    ~NetworkCalculatorAdapter() override;

    static void set_config_dialog_runner(ConfigDialogRunner runner);
    static void set_status_widget_factory(StatusWidgetFactory factory);

    Q_INVOKABLE bool connect_to_network();
    Q_INVOKABLE void disconnect_from_network();
    // Asks for the wearers, then the entries; the two replies are one pull.
    void auto_sync_data();
    void sync_historique();
    void sync_wearers();
    bool save_to_network(const QString& table, const Json& data);
    // Merges one pull (the server's "wearers" and "historique" rows, either
    // may be empty) into the local tables in one transaction, wearers first;
    // nothing is written when a local table cannot be read, and the local
    // rows stay as they were on any failure. Returns whether rows were written.
    bool merge_network_data(const Json& wearers, const Json& historique);
    QWidget* create_status_widget(QWidget* parent);
    // Runs the LAN dialog, then reload_network_config().
    Q_INVOKABLE void show_network_config();
    // Takes the settings file again: the client's address, token and name,
    // the sync switches and the timer period. The client stays as it is.
    void reload_network_config();
    // connected, server_host, server_port, client_name, auto_connect, auto_sync,
    // sync_interval; also reconnecting (an automatic attempt waits or runs)
    // and connected_to ("host:port" of the live connection, else empty).
    Q_INVOKABLE QVariantMap get_network_status() const;

    // Server rows as local rows: objects with an integer id and plain values
    // only; anything else is left out and logged.
    static NetworkRows rows_from_reply(const QString& table, const Json& rows);

    QPointer<QWidget> main_calculator;
    NetworkClient* network_client = nullptr;
    QObject* network_client_object() const { return network_client; }
    std::unique_ptr<NetworkConfig> network_config;
    std::unique_ptr<NetworkDatabaseAdapter> db_adapter;
    QPointer<QWidget> status_widget;
    // This installation runs the LAN server: its client never connects.
    bool serves_lan = false;
    bool auto_connect = false;
    bool auto_sync = true;
    int sync_interval = 60;
    QTimer* sync_timer = nullptr;

signals:
    void network_status_changed(bool connected, const QString& message);
    void data_synced(const QString& table, const json_file::Json& rows);
    void sync_error(const QString& message);

public slots:
    void on_network_status_changed(bool connected, const QString& message);
    void on_network_data_received(const json_file::Json& reply);
    void on_network_error(const QString& message);

private:
    // Server text as it may be logged (bounded, escaped, the token masked).
    QString logged(const QString& peer_text) const;
    // Emits data_synced and logs for a merged table that brought rows.
    void report_synced(const QString& table, const Json& rows);
    // The wearers of the pull in progress, kept until its entries arrive.
    std::optional<Json> pending_wearers_;
    // What became of the wearers' request of the pull in progress.
    enum class WearersReply { None, Awaited, Received, Failed };
    WearersReply wearers_reply_ = WearersReply::None;
    void init_network();
    void read_sync_settings();
    void apply_sync_timer();
};
