/*
 * Keeps an authenticated TCP session with a server and stores the client's settings as one JSON
 * object on disk. The connect exchange runs on the caller's thread for connect_to_server, or on an
 * attempt thread for a timed retry, and a success from either ends in become_connected, which
 * starts the receive thread and the pings. Worker threads queue their results to the client's
 * thread, tagged with a generation number, so results from a replaced connection are dropped.
 * release_connection must run before a new socket or thread is installed. After a loss,
 * schedule_retry and start_attempt form the retry loop.
 */
#include "network/network_client.h"

#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const logger_config::ModuleLogger log_client("network.network_client");
const logger_config::ModuleLogger log_config("network.network_config");

void info(const QString& text) { log_client()->info(text.toStdString()); }
void error(const QString& text) { log_client()->error(text.toStdString()); }

using helpers::u8;

// A readable reason for a socket failure whose system text may be empty.
QString describe(const socket_layer::Result& r)
{
    if (!r.error.isEmpty()) return r.error;
    switch (r.status) {
    case socket_layer::Status::Timeout: return QStringLiteral("timed out");
    case socket_layer::Status::Closed: return QStringLiteral("connection closed");
    case socket_layer::Status::Refused: return QStringLiteral("connection refused");
    case socket_layer::Status::HostNotFound: return QStringLiteral("host not found");
    default: return QStringLiteral("socket error");
    }
}

// Registration lets Qt carry the JSON type as a signal argument across queued connections. The
// string matches the spelling used in the signal declarations, since Qt looks argument types up by
// name.
const int kJsonMetaType = qRegisterMetaType<json_file::Json>("json_file::Json");

}  // namespace

// ------------------------------------------------------------ NetworkClient

NetworkClient::NetworkClient(const QString& host, int port, const std::optional<QString>& token, QObject* parent)
    : QObject(parent),
      server_host(host),
      server_port(port),
      client_name(default_client_name()),
      client_id_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      network_token_(token)
{
    (void)kJsonMetaType;
}

// Calls that a worker thread queued but that have not run yet are discarded with the object,
// because Qt removes a QObject's pending events on destruction.
NetworkClient::~NetworkClient()
{
    // Joins the receive thread before any member goes away; no signal here,
    // the listeners may already be half destroyed.
    release_connection();
}

QString NetworkClient::default_client_name() { return QStringLiteral("Client-") + QSysInfo::machineHostName(); }

// Takes effect at the next connect request; a session already open is not authenticated again.
// logged() uses the new value at once.
void NetworkClient::set_network_token(const std::optional<QString>& token) { network_token_ = token; }

void NetworkClient::set_client_name(const QString& name) { client_name = name; }

void NetworkClient::set_callbacks(ConnectCallback on_connect, ConnectCallback on_disconnect, DataCallback on_data)
{
    // An empty function is accepted: each callback is tested before it is called.
    on_connect_callback_ = std::move(on_connect);
    on_disconnect_callback_ = std::move(on_disconnect);
    on_data_callback_ = std::move(on_data);
}

// Safe to call with nothing open, since every step checks for its object first. It joins both
// worker threads, so it must run on the client's thread and never from one of them.
void NetworkClient::release_connection()
{
    // The flags drop before the sockets are aborted, so the receive loop takes the coming read
    // failure for a local close and reports neither an error nor a closed connection.
    running_.store(false);
    connected_.store(false);
    // Outdates calls that are already queued: one tagged 6 is ignored once the counter stands at
    // 7.
    ++generation_;
    if (ping_timer_) {
        ping_timer_->stop();
        // The QPointer clears itself when the timer is deleted, which is what makes
        // has_ping_timer() turn false.
        delete ping_timer_.data();
    }
    // Wakes a pending read or connect at once.
    if (attempt_socket_) attempt_socket_->abort();
    if (socket_) socket_->abort();
    // Both threads work through raw pointers to these sockets, so they have to be finished before
    // the sockets are reset below.
    if (receive_thread_.joinable()) receive_thread_.join();
    if (attempt_thread_.joinable()) attempt_thread_.join();
    attempt_socket_.reset();
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

QString NetworkClient::logged(const QString& server_text) const
{
    return protocol::peer_text_for_log(server_text, network_token_.value_or(QString()), 200);
}

bool NetworkClient::connection_failed(const QString& reason)
{
    // The socket is gone before the signals go out, so a listener that reacts to them finds no
    // half-open connection.
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    const QString text = u8("Erreur connexion: ") + reason;
    error(text);
    emit connection_status_changed(false, text);
    emit error_occurred(text);
    return false;
}

NetworkClient::Handshake NetworkClient::handshake(socket_layer::TcpSocket& socket, const QString& host, int port,
                                                  const Json& request)
{
    using Outcome = Handshake::Outcome;
    // Checked before the cast to 16 bits, which would otherwise wrap: 65537 would become port 1.
    if (port <= 0 || port > 65535) return {Outcome::Unreachable, QStringLiteral("invalid port %1").arg(port)};
    const socket_layer::Result opened = socket.connect_to(host, static_cast<std::uint16_t>(port), CONNECT_TIMEOUT_MS);
    if (!opened.ok()) return {Outcome::Unreachable, describe(opened)};
    // The connect, this write and the read below are each given CONNECT_TIMEOUT_MS; they do not
    // share one budget.
    const socket_layer::Result written = protocol::NetworkMessage::send(socket, request, CONNECT_TIMEOUT_MS);
    if (!written.ok()) return {Outcome::Unreachable, describe(written)};

    const protocol::ReadResult reply = protocol::NetworkMessage::receive(socket, CONNECT_TIMEOUT_MS);
    switch (reply.status) {
    case protocol::ReadStatus::Message:
        break;
    case protocol::ReadStatus::Closed:
        // A plain hang-up counts as NoReply, while a close with any other error text is a BadReply
        // that keeps the text as its reason.
        if (reply.error.isEmpty() || reply.error == QLatin1String("connection closed")) return {Outcome::NoReply, {}};
        return {Outcome::BadReply, reply.error};
    case protocol::ReadStatus::Timeout:
        return {Outcome::BadReply, QStringLiteral("timed out")};
    default:
        return {Outcome::BadReply, reply.error};
    }
    // A readable reply that is not a success is a refusal. This is the one outcome that stops
    // automatic retries, so it must stay distinct from the read failures above.
    if (!protocol::is_success(reply.message))
        return {Outcome::Refused, protocol::message_of(reply.message).value_or(u8("Erreur de connexion"))};
    return {Outcome::Connected, {}};
}

QString NetworkClient::failure_text(const Handshake& h) const
{
    switch (h.outcome) {
    case Handshake::Outcome::NoReply: return u8("Pas de réponse du serveur");
    case Handshake::Outcome::BadReply: return u8("Erreur réception réponse connexion: ") + h.reason;
    // This reason is the server's own text, so it passes through logged() before reaching the log.
    case Handshake::Outcome::Refused: return u8("Erreur serveur: ") + logged(h.reason);
    default: return u8("Erreur connexion: ") + h.reason;
    }
}

bool NetworkClient::connect_to_server(const QString& host, int port)
{
    // An empty host or a zero port keeps the stored value, so a call without arguments goes to the
    // last address used.
    if (!host.isEmpty()) server_host = host;
    if (port != 0) server_port = port;
    // release_connection leaves a waiting retry scheduled, so the timer is stopped separately;
    // otherwise it could still fire after this call.
    cancel_retry();
    release_connection();
    // Asked for now: the automatic waits start again from the shortest.
    next_retry_wait_ms_ = first_retry_wait_ms_;

    socket_ = std::make_unique<socket_layer::TcpSocket>();
    const Handshake result =
        handshake(*socket_, server_host, server_port,
                  protocol::connect_request(client_id_, client_name, network_token_, protocol::current_timestamp()));
    if (result.outcome == Handshake::Outcome::Connected) {
        become_connected();
        return true;
    }
    if (result.outcome == Handshake::Outcome::Unreachable) {
        connection_failed(result.reason);
    } else {
        // The server answered, or hung up, without a connection: no signal.
        error(failure_text(result));
        socket_->close();
        socket_.reset();
    }
    // Without auto-reconnect this does nothing. A refusal is left out because the same token would
    // be sent again.
    if (result.outcome != Handshake::Outcome::Refused) schedule_retry();
    return false;
}

// Expects socket_ to hold an authenticated socket and the previous threads to be joined: assigning
// to a std::thread that is still joinable terminates the program.
void NetworkClient::become_connected()
{
    // Both flags are set before the thread starts, because receive_loop tests them first and would
    // leave at once if they were still false.
    running_.store(true);
    connected_.store(true);
    peer_ = QStringLiteral("%1:%2").arg(server_host).arg(server_port);
    // Raised again after the release that preceded it, so the new receive thread has a number no
    // earlier event carries. If the release left 5, this connection's events carry 6.
    const quint64 generation = ++generation_;
    socket_layer::TcpSocket* socket = socket_.get();
    receive_thread_ = std::thread([this, socket, generation] { receive_loop(socket, generation); });

    ping_timer_ = new QTimer(this);
    ping_timer_->setInterval(PING_INTERVAL_MS);
    connect(ping_timer_, &QTimer::timeout, this, &NetworkClient::_send_ping);
    ping_timer_->start();

    emit connection_status_changed(true, u8("Connecté à ") + peer_);
    if (on_connect_callback_) on_connect_callback_();
    info(u8("Connecté au serveur ") + peer_);
}

// Reports the disconnected state even when nothing was connected. This is the only place that runs
// the disconnect callback; a connection closed by the server is announced through the status
// signal alone.
void NetworkClient::disconnect()
{
    cancel_retry();
    release_connection();
    emit connection_status_changed(false, u8("Déconnecté"));
    if (on_disconnect_callback_) on_disconnect_callback_();
    info(u8("Déconnecté du serveur"));
}

// ------------------------------------------------- automatic reconnection

void NetworkClient::set_auto_reconnect(bool on)
{
    if (on == auto_reconnect_) return;
    auto_reconnect_ = on;
    next_retry_wait_ms_ = first_retry_wait_ms_;
    // Switching off while a connection is live changes nothing else: no retry is waiting or
    // running then, so the connection stays up.
    if (on || !reconnecting()) return;
    cancel_retry();
    // No live connection while an attempt waits or runs.
    release_connection();
    emit connection_status_changed(false, u8("Déconnecté"));
}

bool NetworkClient::reconnecting() const
{
    // A thread stays joinable after its function returns, so an attempt still counts as under way
    // until finish_attempt or release_connection joins it.
    return (retry_timer_ && retry_timer_->isActive()) || attempt_thread_.joinable();
}

int NetworkClient::retry_wait_ms() const
{
    return retry_timer_ && retry_timer_->isActive() ? retry_timer_->interval() : 0;
}

void NetworkClient::set_retry_waits(int first_ms, int longest_ms)
{
    // Keeps 1 <= first <= longest: (0, 0) becomes 1 and 1, and (500, 100) becomes 500 and 500. A
    // timer already running keeps its old interval.
    first_retry_wait_ms_ = std::max(first_ms, 1);
    longest_retry_wait_ms_ = std::max(longest_ms, first_retry_wait_ms_);
    next_retry_wait_ms_ = first_retry_wait_ms_;
}

void NetworkClient::schedule_retry()
{
    if (!auto_reconnect_) return;
    // Created once and reused; cancel_retry only stops it, and the parent object deletes it.
    if (!retry_timer_) {
        retry_timer_ = new QTimer(this);
        retry_timer_->setSingleShot(true);
        connect(retry_timer_, &QTimer::timeout, this, &NetworkClient::start_attempt);
    }
    const int wait = next_retry_wait_ms_;
    // With the default limits the waits run 3, 6, 12, 24, 48 and then 60 s, since doubling 48
    // gives 96, which is cut to 60.
    next_retry_wait_ms_ = std::min(wait * 2, longest_retry_wait_ms_);
    retry_timer_->start(wait);
    // Rounded up to whole seconds, so a short wait never shows as 0: 1500 ms gives 2 and 1 ms
    // gives 1.
    const QString text = u8("Reconnexion dans %1 s").arg((wait + 999) / 1000);
    info(text);
    emit connection_status_changed(false, text);
}

void NetworkClient::cancel_retry()
{
    if (retry_timer_) retry_timer_->stop();
}

void NetworkClient::start_attempt()
{
    if (!auto_reconnect_ || connected_.load()) return;
    // Joins the receive thread of the lost connection, which has left its loop but is still
    // joinable, and drops its socket and ping timer.
    release_connection();
    // Read after the release, which raises the counter; an earlier copy would make finish_attempt
    // discard its own result.
    const quint64 generation = generation_;
    attempt_socket_ = std::make_unique<socket_layer::TcpSocket>();
    socket_layer::TcpSocket* socket = attempt_socket_.get();
    // Host, port and request are copied here, on the client's thread, so the attempt thread reads
    // no member that a setter could change meanwhile.
    const QString host = server_host;
    const int port = server_port;
    const Json request = protocol::connect_request(client_id_, client_name, network_token_, protocol::current_timestamp());
    info(u8("Tentative de reconnexion à %1:%2").arg(host).arg(port));
    // Up to 30 s for the connection and 30 s for the reply: off the GUI thread.
    attempt_thread_ = std::thread([this, socket, host, port, request, generation] {
        const Handshake result = handshake(*socket, host, port, request);
        // Posting the result is the thread's last step, so the join in finish_attempt has almost
        // nothing to wait for.
        QMetaObject::invokeMethod(
            this, [this, generation, result] { finish_attempt(generation, result); }, Qt::QueuedConnection);
    });
}

void NetworkClient::finish_attempt(quint64 generation, const Handshake& result)
{
    // Whatever raised the counter has already joined this thread and reset its socket, so there is
    // nothing left to clean up.
    if (generation != generation_) return;   // released or replaced meanwhile
    if (attempt_thread_.joinable()) attempt_thread_.join();
    // socket_ is empty here, since start_attempt released it. The move must come before
    // become_connected, which takes its pointer from socket_.
    socket_ = std::move(attempt_socket_);
    if (result.outcome == Handshake::Outcome::Connected) {
        become_connected();
        return;
    }
    error(failure_text(result));
    socket_->close();
    socket_.reset();
    if (result.outcome != Handshake::Outcome::Refused) {
        // The wait is not reset on this path, so repeated failures keep lengthening it.
        schedule_retry();
        return;
    }
    // A refused token stays refused: trying again would only knock again.
    next_retry_wait_ms_ = first_retry_wait_ms_;
    const QString text = u8("Reconnexion arrêtée: ") + logged(result.reason);
    error(text);
    emit connection_status_changed(false, text);
}

// Receive thread: reads only, and hands every outcome to the client's thread.
void NetworkClient::receive_loop(socket_layer::TcpSocket* socket, quint64 generation)
{
    // Both flags are looked at again after each message and each timeout, so an idle connection
    // just goes round.
    while (running_.load() && connected_.load()) {
        protocol::ReadResult in = protocol::NetworkMessage::receive(*socket, RECEIVE_WAIT_MS);
        if (in.status == protocol::ReadStatus::Timeout) continue;
        if (in.status == protocol::ReadStatus::Message) {
            QMetaObject::invokeMethod(
                this, [this, generation, reply = std::move(in.message)] { handle_reply(generation, reply); },
                Qt::QueuedConnection);
            continue;
        }
        // An orderly end of stream or a zero-length frame ends quietly; a
        // reset, a broken frame or a socket failure is reported first.
        const bool quiet_end = in.status == protocol::ReadStatus::Closed &&
                               (in.error.isEmpty() || in.error == QLatin1String("connection closed"));
        // When running_ is already false, release_connection aborted the socket and the read error
        // is expected.
        if (!quiet_end && running_.load()) {
            const QString why = in.error.isEmpty() ? QStringLiteral("read failed") : in.error;
            error(u8("Erreur réception message: ") + why);
            // Queued ahead of handle_closed, so listeners get the error before the closed status.
            QMetaObject::invokeMethod(
                this, [this, generation, why] { handle_receive_error(generation, why); }, Qt::QueuedConnection);
        }
        break;
    }
    // A bad frame leaves the stream out of step: end the connection here.
    socket->shutdown();
    // Still true means that the end did not come from release_connection. Clearing connected_
    // makes _send_message refuse at once, before the queued handle_closed has run; running_ itself
    // stays true until the next release.
    if (running_.load()) {
        connected_.store(false);
        QMetaObject::invokeMethod(this, [this, generation] { handle_closed(generation); }, Qt::QueuedConnection);
    }
}

void NetworkClient::handle_reply(quint64 generation, const Json& reply)
{
    if (generation != generation_) return;
    // The server reads and answers: a later loss starts the waits afresh.
    next_retry_wait_ms_ = first_retry_wait_ms_;
    // A missing or non-text status becomes an empty string, so such a reply is delivered as data
    // rather than as an error. The type test comes first because get would throw on another type.
    const std::string status = reply.contains("status") && reply["status"].is_string() ? reply["status"].get<std::string>()
                                                                                           : std::string();
    if (status == protocol::STATUS_ERROR) {
        const QString message = protocol::message_of(reply).value_or(u8("Erreur inconnue"));
        error(u8("Erreur serveur: ") + logged(message));
        emit error_occurred(message);
        return;
    }
    emit data_received(reply);
    // Runs after the slots connected directly to data_received, with the same reply. Answers to
    // pings come this way too unless their status is an error.
    if (on_data_callback_) on_data_callback_(reply);
}

void NetworkClient::handle_receive_error(quint64 generation, const QString& why)
{
    if (generation != generation_) return;
    emit error_occurred(u8("Erreur réception: ") + why);
}

void NetworkClient::handle_closed(quint64 generation)
{
    if (generation != generation_) return;
    emit connection_status_changed(false, u8("Connexion fermée par le serveur"));
    // The closed status goes out first, then the retry announcement if auto-reconnect is on.
    schedule_retry();
}

bool NetworkClient::_send_message(const Json& message)
{
    // connected_ turns false on the receive thread as soon as a loss is noticed, while socket_
    // remains until the next release, so both are tested.
    if (!socket_ || !connected_.load()) return false;
    const socket_layer::Result r = protocol::NetworkMessage::send(*socket_, message, CONNECT_TIMEOUT_MS);
    if (r.ok()) return true;
    const QString why = describe(r);
    error(u8("Erreur envoi message: ") + why);
    emit error_occurred(u8("Erreur envoi: ") + why);
    // A failed write does not end the connection here: the flags stay as they are, and it is the
    // receive thread that declares a loss.
    return false;
}

bool NetworkClient::get_data(const QString& table, const Json& filters)
{
    Json request = protocol::get_data_request(table, client_id_);
    // Null, an array or any other non-object is sent as an empty object, so the field is always an
    // object.
    request["filters"] = filters.is_object() ? filters : Json::object();
    return _send_message(request);
}

bool NetworkClient::save_data(const QString& table, const Json& data)
{
    return _send_message(protocol::save_data_request(table, data, client_id_));
}

bool NetworkClient::request_sync(const std::optional<QString>& since)
{
    return _send_message(protocol::sync_request(client_id_, since));
}

void NetworkClient::_send_ping()
{
    // The ping timer outlives a lost connection until the next release; its ticks do nothing in
    // between.
    if (connected_.load()) _send_message(protocol::ping_request(client_id_, protocol::current_timestamp()));
}

// ------------------------------------------------------------ NetworkConfig

NetworkConfig::NetworkConfig(const QString& config_file)
    : config_file_(config_file.isEmpty() ? paths::NETWORK_CONFIG() : config_file)
{
    load();
}

// Lives in memory only until set or save_config writes it. After an unreadable file, the next set
// therefore replaces that file with these values plus the changed key.
NetworkConfig::Json NetworkConfig::default_config()
{
    Json c = Json::object();
    c["server_host"] = "localhost";
    c["server_port"] = 8888;
    c["client_name"] = NetworkClient::default_client_name().toStdString();
    c["network_token"] = "";
    c["auto_connect"] = false;
    c["auto_sync"] = true;
    c["sync_interval"] = 60;
    return c;
}

void NetworkConfig::load()
{
    std::optional<Json> loaded = json_file::read_json(config_file_);
    // Used as it stands: absent keys keep each caller's own default.
    config_ = loaded && loaded->is_object() ? std::move(*loaded) : default_config();
}

NetworkConfig::Json NetworkConfig::get(const std::string& key, const Json& default_value) const
{
    const auto it = config_.find(key);
    // A key stored as null counts as present, so null comes back rather than the default.
    return it == config_.end() ? default_value : *it;
}

QString NetworkConfig::get_text(const std::string& key, const QString& default_value) const
{
    const auto it = config_.find(key);
    // Nothing is converted: a stored number 8888 gives the default, not "8888".
    if (it == config_.end() || !it->is_string()) return default_value;
    return QString::fromStdString(it->get<std::string>());
}

int NetworkConfig::get_int(const std::string& key, int default_value) const
{
    const auto it = config_.find(key);
    if (it == config_.end() || it->is_boolean() || !it->is_number()) return default_value;
    // Reading through double lets one test cover integer and decimal forms, and a double holds
    // every 32-bit int exactly. So 8888.0 gives 8888, while 8888.5 and 3000000000 give the
    // default.
    const double v = it->get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return default_value;
    return static_cast<int>(v);
}

bool NetworkConfig::get_bool(const std::string& key, bool default_value) const
{
    const auto it = config_.find(key);
    // Only a JSON true or false counts; 1 or "true" gives the default.
    return it != config_.end() && it->is_boolean() ? it->get<bool>() : default_value;
}

void NetworkConfig::set(const std::string& key, const Json& value)
{
    config_[key] = value;
    // The result is not passed on: if the write fails, the failure is logged and the new value
    // stays in memory.
    save_config();
}

bool NetworkConfig::save_config()
{
    QString why;
    // Owner-only from creation on: the file carries the LAN token.
    if (json_file::write_json(config_file_, config_, {2, false, 0600}, &why)) return true;
    log_config()->error((QString::fromUtf8("Erreur sauvegarde config: ") + why).toStdString());
    return false;
}

NetworkConfig::ServerInfo NetworkConfig::get_server_info() const
{
    ServerInfo s;
    // The struct's own initial values serve as defaults, so a missing host gives localhost and a
    // missing port 8888. The port's range is not tested here: 70000 passes through and is turned
    // down later by handshake().
    s.host = get_text("server_host", s.host);
    s.port = get_int("server_port", s.port);
    s.network_token = get_text("network_token", QString());
    return s;
}
