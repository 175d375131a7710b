#pragma once
// Client side of the LAN protocol and the client's settings file.
//
// NetworkClient connects and authenticates on the GUI thread, writes every
// request from the GUI thread and reads the replies on a receive thread of
// its own. The receive thread never touches a signal receiver: it posts each
// event to the client's own thread, where the signals are emitted, so every
// listener runs on the GUI thread and an event of a connection that has
// since been closed or replaced is dropped.
//
// With auto-reconnect on, a connection lost without disconnect() (the server
// closed it, restarted or sent something unreadable) or a connect that found
// no server is tried again after a growing wait. Those attempts connect and
// authenticate on a thread of their own, so the window keeps painting; a
// server that refuses the token ends them.

#include "network/protocol.h"
#include "network/socket_layer.h"
#include "utils/json_file.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QTimer;

Q_DECLARE_METATYPE(json_file::Json)

class NetworkClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString server_host MEMBER server_host)
    Q_PROPERTY(int server_port MEMBER server_port)
public:
    static constexpr int CONNECT_TIMEOUT_MS = 30000;
    static constexpr int PING_INTERVAL_MS = 30000;
    // Silence on an established connection is not an error: wait again.
    static constexpr int RECEIVE_WAIT_MS = 60000;
    // Waits before the automatic attempts: doubled after each failure up to
    // the longest, back to the first once the server answers a request.
    static constexpr int FIRST_RETRY_WAIT_MS = 3000;
    static constexpr int LONGEST_RETRY_WAIT_MS = 60000;

    using Json = json_file::Json;

    explicit NetworkClient(const QString& server_host = QStringLiteral("localhost"), int server_port = 8888,
                           const std::optional<QString>& network_token = std::nullopt, QObject* parent = nullptr);
    ~NetworkClient() override;

    // "Client-" and the computer's host name.
    static QString default_client_name();

    void set_network_token(const std::optional<QString>& token);
    void set_client_name(const QString& name);

    // Connects and authenticates; blocks the calling (GUI) thread for up to
    // 30 s for the connection and 30 s for the reply. A non-empty host and a
    // non-zero port replace the stored ones first.
    bool connect_to_server(const QString& host = QString(), int port = 0);
    // Ends the connection (if any) and any automatic attempt, and reports "Déconnecté".
    void disconnect();

    // Whether a lost connection is made again on its own. Turning it off
    // cancels a pending attempt; turning it on starts none by itself.
    void set_auto_reconnect(bool on);
    bool auto_reconnect() const { return auto_reconnect_; }
    // An automatic attempt is waiting or under way.
    bool reconnecting() const;
    // The wait before the pending attempt (0 when none is waiting).
    int retry_wait_ms() const;
    // Tests shorten the waits.
    void set_retry_waits(int first_ms, int longest_ms);
    // "host:port" of the live connection, empty when not connected; the
    // stored address may already name the next one.
    QString peer() const { return connected_.load() ? peer_ : QString(); }

    // true when the request was written; the reply comes later through
    // data_received or error_occurred.
    bool get_data(const QString& table, const Json& filters = Json::object());
    bool save_data(const QString& table, const Json& data);
    bool request_sync(const std::optional<QString>& last_sync);
    bool request_sync() { return request_sync(last_sync); }
    void _send_ping();

    using ConnectCallback = std::function<void()>;
    using DataCallback = std::function<void(const Json&)>;
    void set_callbacks(ConnectCallback on_connect, ConnectCallback on_disconnect, DataCallback on_data);

    bool connected() const { return connected_.load(); }
    bool running() const { return running_.load(); }
    const QString& client_id() const { return client_id_; }
    // Never log or show it.
    const std::optional<QString>& network_token() const { return network_token_; }
    // For the status display: whether a ping timer exists (it does from a
    // successful connect until disconnect).
    bool has_ping_timer() const { return !ping_timer_.isNull(); }

    QString server_host;
    int server_port = 8888;
    QString client_name;
    // Nothing sets it; a sync request carries null.
    std::optional<QString> last_sync;

signals:
    // Also sent, with connected false, when an automatic attempt is
    // scheduled ("Reconnexion dans {n} s") and when the server refused one
    // ("Reconnexion arrêtée: {reason}").
    void connection_status_changed(bool connected, const QString& message);
    // Every reply whose status is not "error".
    void data_received(const json_file::Json& reply);
    // Declared for listeners; nothing emits it.
    void sync_completed(const json_file::Json& rows);
    void error_occurred(const QString& message);

private:
    // How one connect exchange ended.
    struct Handshake {
        enum class Outcome { Connected, Unreachable, NoReply, BadReply, Refused };
        Outcome outcome = Outcome::Unreachable;
        QString reason;   // system error, read error or the server's message
    };
    // Opens the socket and runs the connect exchange; any thread.
    static Handshake handshake(socket_layer::TcpSocket& socket, const QString& host, int port, const Json& request);
    // The log line of a handshake that did not connect (the token masked).
    QString failure_text(const Handshake& h) const;

    // Server text as it may be logged (bounded, escaped, the token masked).
    QString logged(const QString& server_text) const;
    bool _send_message(const Json& message);
    bool connection_failed(const QString& error);
    // Takes an authenticated socket_: flags, receive thread, ping timer, signal.
    void become_connected();
    // Stops the receive thread, an automatic attempt, the ping timer and the
    // socket; no signal. A waiting attempt stays scheduled.
    void release_connection();
    void schedule_retry();
    void cancel_retry();
    void start_attempt();
    void finish_attempt(quint64 generation, const Handshake& result);
    void receive_loop(socket_layer::TcpSocket* socket, quint64 generation);
    // Run on the client's thread for events the receive thread posted.
    void handle_reply(quint64 generation, const Json& reply);
    void handle_receive_error(quint64 generation, const QString& error);
    void handle_closed(quint64 generation);

    QString client_id_;
    std::optional<QString> network_token_;
    std::unique_ptr<socket_layer::TcpSocket> socket_;
    std::thread receive_thread_;
    QPointer<QTimer> ping_timer_;
    QString peer_;
    bool auto_reconnect_ = false;
    QTimer* retry_timer_ = nullptr;
    int first_retry_wait_ms_ = FIRST_RETRY_WAIT_MS;
    int longest_retry_wait_ms_ = LONGEST_RETRY_WAIT_MS;
    int next_retry_wait_ms_ = FIRST_RETRY_WAIT_MS;
    // The automatic attempt under way: its socket (aborted on release) and thread.
    std::unique_ptr<socket_layer::TcpSocket> attempt_socket_;
    std::thread attempt_thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> running_{false};
    // Bumped whenever a connection starts or is released (client's thread only).
    quint64 generation_ = 0;
    ConnectCallback on_connect_callback_;
    ConnectCallback on_disconnect_callback_;
    DataCallback on_data_callback_;
};

// The client's settings file, network_config.json: one JSON object kept in
// memory and rewritten whole at every set. The file holds the LAN token, so
// it is written owner-only, atomically.
class NetworkConfig {
public:
    using Json = json_file::Json;

    struct ServerInfo {
        QString host = QStringLiteral("localhost");
        int port = 8888;
        QString network_token;
    };

    // Empty path: paths::NETWORK_CONFIG(). Loads the file at once.
    explicit NetworkConfig(const QString& config_file = QString());

    // Record used when the file is missing, unreadable or not an object.
    static Json default_config();

    // The stored value, or default_value when the key is absent.
    Json get(const std::string& key, const Json& default_value = nullptr) const;
    // Typed reads: default_value also when the stored value has another type.
    QString get_text(const std::string& key, const QString& default_value) const;
    int get_int(const std::string& key, int default_value) const;
    bool get_bool(const std::string& key, bool default_value) const;
    bool has(const std::string& key) const { return config_.contains(key); }

    // Stores the value and rewrites the file.
    void set(const std::string& key, const Json& value);
    bool save_config();
    ServerInfo get_server_info() const;

    const Json& config() const { return config_; }
    const QString& config_file() const { return config_file_; }

private:
    void load();
    QString config_file_;
    Json config_;
};
