#pragma once
// The LAN server of a server installation: accepts the clients' TCP
// connections, checks the shared token, keeps the registry of
// authenticated clients and answers their requests from its own database.
//
// Threads: the caller of start() runs the accept loop; every connection has
// a thread of its own; a clean-up thread forgets silent clients. start()
// returns only once all of them have ended, so the object may be destroyed
// right after.

#include "network/network_database.h"
#include "network/protocol.h"
#include "network/socket_layer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

class NetworkServer {
public:
    using Json = protocol::Json;

    struct ClientRecord {
        QString name;
        QString ip;
        QDateTime last_seen;   // local time of the connect or of the last ping
        bool authenticated = true;
    };

    // One accepted connection, shared by its thread and the server.
    struct Connection {
        socket_layer::TcpSocket* socket = nullptr;
        QString address;                    // "ip:port" of the peer
        QString ip;                         // the peer's IPv4 address
        std::optional<QString> client_id;   // set by a successful connect
    };

    static constexpr int CLEANUP_INTERVAL_S = 30;
    static constexpr int CLIENT_TIMEOUT_S = 300;
    static constexpr int READ_TIMEOUT_MS = 60000;
    static constexpr int WRITE_TIMEOUT_MS = 60000;
    // Largest request read before this connection's connect succeeded: a
    // connect or a ping is tiny, and a peer without the token must not make
    // the server hold large buffers.
    static constexpr std::uint32_t UNAUTHENTICATED_FRAME_LIMIT = 64u * 1024u;

    // "network_token.key" beside NETWORK_DATABASE.
    static QString DEFAULT_TOKEN_PATH();
    // The shared history columns a client may write (all but the key).
    static const QStringList& ALLOWED_HISTORIQUE_COLUMNS();

    // Makes the database first (throws NetworkDatabaseError when it cannot
    // be used), then fixes the token: the given one, else the token file's,
    // else a new one saved to that file.
    explicit NetworkServer(QString host = QStringLiteral("0.0.0.0"), int port = protocol::DEFAULT_PORT,
                           std::optional<QString> network_token = std::nullopt,
                           std::optional<QString> db_path = std::nullopt,
                           std::optional<QString> token_file = std::nullopt);
    // Stops and waits for start() to return.
    ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Listens and serves until stop(); blocks its caller. Returns at once
    // (logged and printed) when the address cannot be bound.
    void start();
    // Ends the accept loop and the connections; callable from any thread.
    void stop();
    // Waits until start() has bound its socket (true) or given up (false).
    bool wait_until_listening(int timeout_ms) const;

    bool running() const { return running_.load(); }
    const QString& host() const { return host_; }
    int port() const { return port_; }
    // The port actually bound (useful with port 0); 0 when not listening.
    std::uint16_t listening_port() const;
    const QString& token_path() const { return token_path_; }
    const QString& network_token() const { return network_token_; }
    const NetworkDatabaseManager& db_manager() const { return *db_manager_; }

    // Copies of the registry, for status views and tests.
    std::map<QString, ClientRecord> clients() const;
    std::set<QString> authenticated_clients() const;

    // The machine's IPv4 address, or "127.0.0.1".
    static QString get_server_ip();

    // Stand-alone entry: serves on 0.0.0.0:8888 until interrupted.
    static int main();

    // The server of a server installation: built and run on a thread of its
    // own (a failure to build it is printed there). At process exit the
    // server is stopped and its thread joined before the process's shared
    // state is torn down. One per process; a second call does nothing.
    static void start_in_background(const QString& host, int port);
    // Stops the background server and waits for its thread; harmless when
    // there is none or it has already ended.
    static void stop_background_server();

    // Steps of the server, public so each can be exercised on its own.
    QString _load_or_generate_token();
    bool _verify_token(const std::optional<QString>& presented) const;
    Json _process_message(const Json& message, Connection& connection, const QString& client_ip);
    Json _handle_connect(const Json& message, const QString& client_ip);
    Json _handle_ping(const Json& message, const Connection& connection);
    // Nothing when the request may go on, else the refusal to send.
    std::optional<Json> _check_authenticated(const Json& message, const Connection& connection);
    Json _handle_get_data(const Json& message, const Connection& connection);
    // What the LAN dialog's Status tab shows: get_data of the table "status".
    Json _status_reply() const;
    Json _handle_save_data(const Json& message, const Connection& connection);
    Json _handle_sync_request(const Json& message, const Connection& connection);
    void _remove_client(const QString& client_id);
    // Forgets every client whose last_seen lies more than CLIENT_TIMEOUT_S before `now`.
    void _cleanup_inactive_clients(const QDateTime& now);

    // Peer text as it may be logged: bounded, escaped, the token masked.
    QString log_text(const QString& peer_text, int max_chars = 64) const;
    // The reply as one frame; a reply over the frame limit becomes an error
    // reply saying so.
    QByteArray frame_of(const Json& reply) const;

private:
    struct Worker {
        std::unique_ptr<socket_layer::TcpSocket> socket;
        std::thread thread;
        std::atomic<bool> done{false};
        bool busy = false;   // a request is being answered (guarded by workers_mutex_)
    };

    void _handle_client(Worker& worker);
    void cleanup_loop();
    void reap_finished_workers();
    void stop_workers();

    QString host_;
    int port_;
    std::unique_ptr<NetworkDatabaseManager> db_manager_;
    QString token_path_;
    QString network_token_;

    mutable std::mutex clients_mutex_;
    std::map<QString, ClientRecord> clients_;
    std::set<QString> authenticated_clients_;

    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
    socket_layer::TcpListener listener_;

    std::mutex workers_mutex_;
    std::list<std::unique_ptr<Worker>> workers_;

    std::mutex cleanup_mutex_;
    std::condition_variable cleanup_wake_;
    std::thread cleanup_thread_;

    // Start/stop handshake: listening state for waiters, and whether start() is inside its loop.
    mutable std::mutex state_mutex_;
    mutable std::condition_variable state_changed_;
    enum class State { Idle, Listening, Failed, Stopped } state_ = State::Idle;
    bool serving_ = false;
};
