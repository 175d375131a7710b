/*
 * Serves a shared SQLite database to LAN clients through JSON messages. start() runs the accept
 * loop on its caller's thread and gives each connection a worker thread, which reads a request,
 * lets _process_message route it to a handler and sends the reply before reading on. A connect
 * message with the shared token ties a client id to the connection, and data requests are checked
 * against that id. Separate mutexes guard the run state, the workers, the client registry and the
 * cleanup wake-up. stop() only signals; start() joins the threads before it returns, and one
 * object serves one run.
 */
#include "network/network_server.h"

#include "network/network_discovery.h"
#include "utils/history_columns.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/progress_lines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include <pthread.h>
#include <signal.h>

using protocol::Json;
using protocol::NetworkMessage;
using protocol::ReadStatus;

namespace {

const logger_config::ModuleLogger server_log("network.network_server");

std::string msg(const char* text) { return text; }
std::string msg(const QString& text) { return text.toStdString(); }

using progress_lines::say;

// A request field as text: a text as it stands, a missing or null field as
// nothing, any other value as its JSON text.
std::optional<QString> text_field(const Json& message, const char* key)
{
    // Because numbers become their JSON text, a client_id of 7 and one of "7" name the same
    // client.
    const auto it = message.find(key);
    if (it == message.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(json_file::dump(*it, -1, false));
}

// How a received value shows in a reply or a log line ("None" when absent).
QString shown(const std::optional<QString>& value) { return value ? *value : QStringLiteral("None"); }

// A JSON value as an SQL parameter. Objects and arrays have no column form.
QVariant to_parameter(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QVariant();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean:
        // SQLite has no boolean type, so true is bound as 1 and false as 0.
        return QVariant(static_cast<qlonglong>(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. 9223372036854775808, one above the maximum, would
        // turn negative in the cast below, so it is refused.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max()))
            throw std::runtime_error("integer too large for the database");
        return QVariant(static_cast<qlonglong>(n));
    }
    case Json::value_t::number_float:
        return QVariant(value.get<double>());
    default:
        // Throwing here refuses the whole request. _handle_save_data converts its values before it
        // opens a connection, so nothing has been written by then.
        throw std::runtime_error("unsupported value type: " + std::string(value.type_name()));
    }
}

Json to_json(const QVariant& value)
{
    // Tested before the type, since a null QVariant can still carry a type and would then come out
    // as 0 or an empty text.
    if (value.isNull() || !value.isValid()) return nullptr;
    // The type of the value itself decides the JSON type; the column's declared type plays no
    // part, as SQLite lets the two differ.
    switch (value.userType()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    default:
        return value.toString().toStdString();
    }
}

Json rows_to_json(const std::vector<sqlite_db::Row>& rows)
{
    // Starts as an array so that a query without rows gives [] rather than null.
    Json data = Json::array();
    for (const sqlite_db::Row& row : rows) {
        Json object = Json::object();
        const QStringList& names = row.names();
        for (int i = 0; i < row.size() && i < names.size(); ++i) object[names.at(i).toStdString()] = to_json(row.value(i));
        data.push_back(std::move(object));
    }
    return data;
}

QString generate_token()
{
    // 32 random bytes make 44 Base64 characters, of which the last is padding and is dropped. The
    // 43 left are above the 32 that _load_or_generate_token asks of a stored token.
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source available");
    const QByteArray raw(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Clears the stack copy in a way the compiler may not drop as a dead store. The raw and
    // encoded copies live on in their own buffers.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool valid_utf8(const QByteArray& bytes)
{
    // QString::fromUtf8 replaces bad bytes without reporting them, so a codec with a state is used
    // to count them. remainingChars catches text cut inside a character, such as a lone C3 byte at
    // the end.
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QString ip_of(const QString& address)
{
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? address : address.left(colon);
}

}  // namespace

// ------------------------------------------------------------------ statics

QString NetworkServer::DEFAULT_TOKEN_PATH()
{
    // Follows the default database path, even when the constructor was given another db_path.
    return QFileInfo(paths::NETWORK_DATABASE()).absolutePath() + QStringLiteral("/network_token.key");
}

const QStringList& NetworkServer::ALLOWED_HISTORIQUE_COLUMNS()
{
    // Filled on the first call. Workers may call this at the same time, and C++ makes the
    // initialisation of a local static run once.
    static const QStringList columns = history_columns::server_writable();
    return columns;
}

QString NetworkServer::get_server_ip()
{
    // Falls back to loopback when the machine has no outgoing IPv4 address, so the start-up
    // message still shows an address.
    return NetworkDiscovery::_get_local_ip().value_or(QStringLiteral("127.0.0.1"));
}

// ---------------------------------------------------------------- lifecycle

NetworkServer::NetworkServer(QString host, int port, std::optional<QString> network_token,
                             std::optional<QString> db_path, std::optional<QString> token_file)
    : host_(std::move(host)), port_(port)
{
    // The database comes first: if it cannot be used, the constructor throws before any token file
    // is read or written.
    db_manager_ = std::make_unique<NetworkDatabaseManager>(db_path);
    token_path_ = token_file ? *token_file : DEFAULT_TOKEN_PATH();
    // A token handed in is used as it stands and the token file is left alone. An empty one makes
    // _verify_token refuse everybody.
    network_token_ = network_token ? *network_token : _load_or_generate_token();
}

NetworkServer::~NetworkServer()
{
    // Set before running_ is tested, so a start() that has not reached its loop yet also gives up.
    stop_requested_ = true;
    if (running_.load()) stop();
    std::unique_lock<std::mutex> lock(state_mutex_);
    // start() may be running on another thread and uses the members until it calls finish(), so
    // destruction waits for that. If start() was never called, this returns at once.
    state_changed_.wait(lock, [this] { return !serving_; });
}

// Asks the listener rather than port_, because port 0 passes start()'s range check and leaves the
// choice to the system.
std::uint16_t NetworkServer::listening_port() const { return listener_.local_port(); }

std::map<QString, NetworkServer::ClientRecord> NetworkServer::clients() const
{
    // Returns a copy made under the lock, so the caller can walk it while workers change the
    // registry. It may be out of date as soon as it is returned.
    std::lock_guard<std::mutex> lock(clients_mutex_);
    return clients_;
}

std::set<QString> NetworkServer::authenticated_clients() const
{
    std::lock_guard<std::mutex> lock(clients_mutex_);
    return authenticated_clients_;
}

bool NetworkServer::wait_until_listening(int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(state_mutex_);
    // Waits for any change from Idle, not for Listening alone, so a failed start wakes the caller
    // at once instead of using up the time-out. The result is false after a time-out, a failure or
    // a finished run.
    state_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return state_ != State::Idle; });
    return state_ == State::Listening;
}

void NetworkServer::start()
{
    {
        // Test and set share one lock, so of two simultaneous calls only one goes on. state_ is
        // not set back to Idle after a run, which is why a second start() returns here.
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (serving_ || state_ != State::Idle) return;   // one run per object
        serving_ = true;
    }
    // Notifies while holding the lock: the destructor can see serving_ false only once the lock is
    // free, so the condition variable still exists when it is signalled.
    auto finish = [this](State final_state) {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = final_state;
        serving_ = false;
        state_changed_.notify_all();
    };
    auto fail = [&](const QString& error) {
        server_log()->error(msg(QStringLiteral("Erreur démarrage serveur: %1").arg(error)));
        say(QStringLiteral("❌ Erreur démarrage serveur: %1").arg(error));
        listener_.close();
        finish(State::Failed);
    };

    if (stop_requested_.load()) return finish(State::Failed);
    // Tested while still an int. In the 16-bit cast below, 65536 would become 0 and bind some
    // other port.
    if (port_ < 0 || port_ > 65535) return fail(QStringLiteral("port out of range: %1").arg(port_));
    const socket_layer::Result bound = listener_.listen(host_, static_cast<std::uint16_t>(port_), 10, true);
    if (!bound.ok()) return fail(bound.error);

    // Must be set before the cleanup thread starts, since cleanup_loop returns as soon as it finds
    // running_ false.
    running_ = true;
    try {
        cleanup_thread_ = std::thread([this] { cleanup_loop(); });
    } catch (const std::exception& e) {
        running_ = false;
        return fail(QString::fromUtf8(e.what()));
    }
    const QString where = QStringLiteral("%1:%2").arg(host_).arg(listening_port());
    server_log()->info(msg(QStringLiteral("Serveur démarré sur %1").arg(where)));
    say(QStringLiteral("🚀 Serveur réseau démarré sur %1").arg(where));
    say(QStringLiteral("📊 Base de données: %1").arg(db_manager_->db_path()));
    say(QStringLiteral("🔗 Les clients peuvent se connecter à: %1:%2").arg(get_server_ip()).arg(listening_port()));
    {
        // Published after the bind has succeeded, so a caller woken in wait_until_listening can
        // read the port and connect.
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = State::Listening;
        state_changed_.notify_all();
    }
    // A stop() that came in before running_ was set must still end the loop.
    if (stop_requested_.load()) stop();

    while (running_.load()) {
        std::unique_ptr<socket_layer::TcpSocket> socket;
        // The wait is bounded so that finished workers are joined even while nobody new connects.
        const socket_layer::Result r = listener_.accept(&socket, 1000);
        // stop() shuts the listener down, which can end the accept with an error. Testing running_
        // first keeps a normal stop out of the error log.
        if (!running_.load()) break;
        if (r.status == socket_layer::Status::Timeout) {
            reap_finished_workers();
            continue;
        }
        if (!r.ok()) {
            server_log()->error(msg(QStringLiteral("Erreur acceptation client: %1").arg(r.error)));
            // A closed listener cannot recover, so the loop ends. Other errors are retried after a
            // pause, which keeps a lasting error from spinning the loop.
            if (r.status == socket_layer::Status::Closed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));   // e.g. out of descriptors
            continue;
        }
        reap_finished_workers();
        auto worker = std::make_unique<Worker>();
        worker->socket = std::move(socket);
        // The pointer stays good after the move, because the Worker itself stays put on the heap.
        // It is freed only after its thread has been joined.
        Worker* w = worker.get();
        {
            // Listed before its thread starts, so stop() can reach the socket from the worker's
            // first moment.
            std::lock_guard<std::mutex> lock(workers_mutex_);
            workers_.push_back(std::move(worker));
        }
        try {
            w->thread = std::thread([this, w] {
                _handle_client(*w);
                // Set as the thread's last act, so reap_finished_workers joins without waiting
                // long.
                w->done = true;
            });
        } catch (const std::exception& e) {
            server_log()->error(msg(QStringLiteral("Erreur acceptation client: %1").arg(QString::fromUtf8(e.what()))));
            // No thread exists for this worker. Marking it done lets the next reap drop it, and
            // the joinable() test there skips the join.
            std::lock_guard<std::mutex> lock(workers_mutex_);
            w->socket->close();
            w->done = true;
        }
    }

    // The loop can also end because the listener closed without a stop(). Workers and cleanup
    // thread watch this flag, so it is cleared for that case too.
    running_ = false;
    listener_.close();
    stop_workers();
    {
        // Taking the lock and releasing it looks idle but closes a gap. Without it, the
        // notification could fall between the cleanup thread's test of running_ and its sleep, and
        // the join below would wait out the rest of the interval.
        std::lock_guard<std::mutex> lock(cleanup_mutex_);
    }
    cleanup_wake_.notify_all();
    if (cleanup_thread_.joinable()) cleanup_thread_.join();
    // Comes last because it releases the destructor; no member may be used after it.
    finish(State::Stopped);
}

void NetworkServer::stop()
{
    // Callable from another thread and more than once, as it joins nothing. Called before start(),
    // it leaves a flag that makes start() end in Failed. Both flags are set before anything is
    // woken, so that woken threads see them.
    stop_requested_ = true;
    running_ = false;
    listener_.shutdown();
    {
        // _handle_client tests running_ and sets busy under this same lock. A worker therefore
        // either counts as busy here or sees running_ false and takes up no new request.
        std::lock_guard<std::mutex> lock(workers_mutex_);
        // Idle connections wake at once; one answering a request finishes it first.
        for (auto& w : workers_)
            if (!w->busy) w->socket->abort();
    }
    {
        std::lock_guard<std::mutex> lock(cleanup_mutex_);
    }
    cleanup_wake_.notify_all();
    server_log()->info(msg("Serveur arrêté"));
}

void NetworkServer::reap_finished_workers()
{
    // Finished workers are moved out under the lock and joined after it is released, so joining
    // holds up neither stop() nor the other workers. Only the thread in start() calls this.
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard<std::mutex> lock(workers_mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        if (w->thread.joinable()) w->thread.join();
}

void NetworkServer::stop_workers()
{
    // Let a reply that is being prepared go out, but not for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks every 10 ms. A worker that finishes its reply clears busy, finds running_ false and
    // leaves, so the loop ends well before the deadline unless a request drags on.
    for (;;) {
        bool any_busy = false;
        {
            std::lock_guard<std::mutex> lock(workers_mutex_);
            for (auto& w : workers_) {
                if (w->busy) any_busy = true;
                else w->socket->abort();
            }
        }
        if (!any_busy || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        // Past the deadline, busy workers lose their sockets too, so a write stuck on a slow peer
        // ends. The joins that follow still wait for a handler that is inside a query.
        std::lock_guard<std::mutex> lock(workers_mutex_);
        for (auto& w : workers_) w->socket->abort();
    }
    // Only this thread changes the list from here on.
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.clear();
}

void NetworkServer::cleanup_loop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(cleanup_mutex_);
            // The predicate covers wake-ups without cause as well as a stop made before the wait
            // began. After it, the test of running_ tells a stop from an interval that has run
            // out.
            cleanup_wake_.wait_for(lock, std::chrono::seconds(CLEANUP_INTERVAL_S), [this] { return !running_.load(); });
        }
        if (!running_.load()) return;
        // An error costs one pass only: it is logged here and the thread goes on to the next
        // interval. Left uncaught in a thread, it would end the process.
        try {
            _cleanup_inactive_clients(QDateTime::currentDateTime());
        } catch (const std::exception& e) {
            server_log()->error(msg(QStringLiteral("Erreur nettoyage clients: %1").arg(QString::fromUtf8(e.what()))));
        }
    }
}

// ------------------------------------------------------------------- token

QString NetworkServer::_load_or_generate_token()
{
    // There are three outcomes. A stored token of sufficient length is used; a missing file or a
    // shorter text leads to a new token, which is saved; and an error leads to a new token that
    // serves this run and is not saved.
    try {
        const QFileInfo info(token_path_);
        // exists() follows links and is false for a link whose target is gone. Testing the link as
        // well sends that case to the open() below, where it fails, instead of putting a new token
        // in its place.
        if (info.exists() || info.isSymLink()) {
            if (info.isDir()) throw std::runtime_error("the token path is a folder");
            QFile file(token_path_);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
            // Decoding bad bytes would quietly yield a different token from the one in the file,
            // so this counts as an error.
            if (!valid_utf8(bytes)) throw std::runtime_error("the token file is not UTF-8 text");
            const QString text = QString::fromUtf8(bytes).trimmed();
            // Trimmed first, so a final newline does not count. The length is taken in code
            // points: 16 emoji fill 32 UTF-16 units but count as 16 and are too short.
            if (text.toUcs4().size() >= 32) {
                // The token is a secret: keep its file private even if it was loosened.
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                server_log()->info(msg(QStringLiteral("🔑 Token réseau chargé depuis %1").arg(token_path_)));
                return text;
            }
        }
        const QString token = generate_token();
        if (!QDir().mkpath(QFileInfo(token_path_).absolutePath()))
            throw std::runtime_error("cannot create the token file's folder");
        QString error;
        // Mode 0600 gives the owner alone read and write access, the same rights that are set on a
        // token file that was loaded.
        if (!json_file::write_file_atomic(token_path_, token.toUtf8(), 0600, &error))
            throw std::runtime_error(error.toStdString());
        server_log()->info(msg(QStringLiteral("🔐 Nouveau token réseau généré et sauvegardé dans %1").arg(token_path_)));
        say(QStringLiteral("   Fichier: %1").arg(token_path_));
        say(QString::fromUtf8("   Partagez ce token avec les clients pour qu'ils puissent se connecter."));
        return token;
    } catch (const std::exception& e) {
        server_log()->error(msg(QStringLiteral("Erreur gestion token: %1").arg(QString::fromUtf8(e.what()))));
        return generate_token();
    }
}

bool NetworkServer::_verify_token(const std::optional<QString>& presented) const
{
    // An empty token on either side is refused outright; otherwise an empty configured token would
    // match an empty presented one.
    if (!presented || presented->isEmpty() || network_token_.isEmpty()) return false;
    // Comparing digests keeps the time independent of both content and length.
    const QByteArray a = QCryptographicHash::hash(presented->toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(network_token_.toUtf8(), QCryptographicHash::Sha256);
    // Both digests are 32 bytes, so the size of the first holds for both. CRYPTO_memcmp reads them
    // to the end instead of stopping at the first difference.
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

// -------------------------------------------------------------- connection

void NetworkServer::_handle_client(Worker& worker)
{
    socket_layer::TcpSocket& socket = *worker.socket;
    // Lives on this thread's stack and is changed by this thread only, so its client_id needs no
    // lock.
    Connection connection;
    connection.socket = &socket;
    connection.address = socket.peer_address();
    connection.ip = ip_of(connection.address);
    auto client_error = [&](const QString& error) {
        server_log()->error(
            msg(QStringLiteral("Erreur gestion client %1: %2").arg(connection.address, log_text(error, 200))));
    };

    try {
        while (running_.load()) {
            // Worked out anew for each frame, so the larger allowance applies from the first frame
            // after a successful connect.
            const std::uint32_t limit =
                connection.client_id ? protocol::MAX_FRAME_LENGTH : UNAUTHENTICATED_FRAME_LIMIT;
            protocol::ReadResult in = NetworkMessage::receive(socket, READ_TIMEOUT_MS, limit);
            // A time-out means only that the client is quiet. Going round again gives the loop a
            // chance to see running_ change.
            if (in.status == ReadStatus::Timeout) continue;
            if (in.status == ReadStatus::Closed) break;
            if (in.status != ReadStatus::Message) {
                client_error(in.error);
                break;
            }
            {
                // The test and the busy mark form one step under the lock. Apart, stop() could
                // abort the socket between them and the request would run without a way to answer.
                std::lock_guard<std::mutex> lock(workers_mutex_);
                if (!running_.load()) break;
                worker.busy = true;
            }
            // Runs without workers_mutex_, so a slow query does not hold up the accept loop or
            // other connections.
            const Json reply = _process_message(in.message, connection, connection.ip);
            const socket_layer::Result sent = socket.write_all(frame_of(reply), WRITE_TIMEOUT_MS);
            // The id is taken only from a connect that was answered with success; a successful
            // reply to another type must leave it as it is.
            const auto type = in.message.find("type");
            // Remembered even when the reply could not go out, so the id is forgotten on close.
            if (type != in.message.end() && type->is_string() && type->get<std::string>() == "connect" &&
                protocol::is_success(reply))
                connection.client_id = text_field(in.message, "client_id");
            bool go_on = true;
            {
                // stop() spares the socket of a busy worker, so the worker has to notice the stop
                // itself. With both steps under the lock, either stop() finds it idle and aborts,
                // or it reads running_ as false here.
                std::lock_guard<std::mutex> lock(workers_mutex_);
                worker.busy = false;
                go_on = running_.load();
            }
            if (!sent.ok()) {
                client_error(sent.error);
                break;
            }
            if (!go_on) break;
        }
    } catch (const std::exception& e) {
        client_error(QString::fromUtf8(e.what()));
    } catch (...) {
        client_error(QStringLiteral("unknown error"));
    }

    {
        // Under the lock, so stop() never signals a descriptor number that was reused.
        std::lock_guard<std::mutex> lock(workers_mutex_);
        worker.busy = false;
        socket.close();
    }
    // The loop's normal exits and its caught exceptions all come through here. A connection that
    // never got past connect has no id and nothing to remove.
    if (connection.client_id) _remove_client(*connection.client_id);
}

Json NetworkServer::_process_message(const Json& message, Connection& connection, const QString& client_ip)
{
    // Turns a handler's exception into a failure reply, so one bad request does not end the
    // connection.
    try {
        const auto type = message.find("type");
        // Types are matched exactly, case included. A missing type or one that is not a text falls
        // through to the unknown-type reply, which gets a null pointer when the field is missing.
        if (type != message.end() && type->is_string()) {
            const std::string t = type->get<std::string>();
            if (t == "connect") return _handle_connect(message, client_ip);
            if (t == "ping") return _handle_ping(message, connection);
            if (t == "get_data") return _handle_get_data(message, connection);
            if (t == "save_data") return _handle_save_data(message, connection);
            if (t == "sync_request") return _handle_sync_request(message, connection);
        }
        return protocol::unknown_type_reply(type == message.end() ? nullptr : &*type);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        server_log()->error(msg(QStringLiteral("Erreur traitement message: %1").arg(log_text(error, 200))));
        return protocol::failure_reply(error);
    } catch (...) {
        server_log()->error(msg("Erreur traitement message: unknown error"));
        return protocol::failure_reply(QStringLiteral("unknown error"));
    }
}

QString NetworkServer::log_text(const QString& peer_text, int max_chars) const
{
    return protocol::peer_text_for_log(peer_text, network_token_, max_chars);
}

QByteArray NetworkServer::frame_of(const Json& reply) const
{
    QByteArray frame = NetworkMessage::pack(reply);
    if (!frame.isEmpty()) return frame;
    // Too large for one frame (a table of many rows): the client is told so
    // rather than left with a closed connection.
    const auto table = reply.find("table");
    const QString name = table != reply.end() && table->is_string() ? QString::fromStdString(table->get<std::string>())
                                                                    : QStringLiteral("?");
    server_log()->error(msg(QString::fromUtf8("Réponse trop volumineuse pour la table %1").arg(log_text(name))));
    // The name is cut to 64 characters so that this substitute reply stays small itself.
    return NetworkMessage::pack(protocol::reply_too_large_reply(name.left(64)));
}

// ---------------------------------------------------------------- handlers

Json NetworkServer::_handle_connect(const Json& message, const QString& client_ip)
{
    const std::optional<QString> client_id = text_field(message, "client_id");
    const QString client_name = text_field(message, "client_name").value_or(QStringLiteral("Client-%1").arg(client_ip));
    std::optional<QString> token;
    // Unlike the other fields, the token is not read with text_field: a number or object here
    // counts as no token instead of being turned into text.
    const auto t = message.find("network_token");
    if (t != message.end() && t->is_string()) token = QString::fromStdString(t->get<std::string>());

    if (!_verify_token(token)) {
        server_log()->warn(msg(QString::fromUtf8("🚫 Tentative de connexion non autorisée depuis %1 (token invalide)").arg(client_ip)));
        return protocol::auth_failed_reply();
    }

    {
        // The database row comes before the registry, so an exception here leaves the client
        // unregistered. A returning client's row is replaced as a whole and gets a new id. The
        // block closes the connection before clients_mutex_ is taken.
        sqlite_db::Connection db = db_manager_->get_connection();
        // A missing client_id fails here on the NOT NULL rule, before any registration.
        db.run(QStringLiteral("INSERT OR REPLACE INTO network_clients (client_id, client_name, ip_address, last_seen, status) "
                              "VALUES (?, ?, ?, CURRENT_TIMESTAMP, 'active')"),
               {client_id ? QVariant(*client_id) : QVariant(), client_name, client_ip});
    }
    {
        // client_id holds a value at this point, as the insert would have thrown on null. Map and
        // set change under one lock, so no reader finds a client in one but not the other.
        std::lock_guard<std::mutex> lock(clients_mutex_);
        clients_[*client_id] = ClientRecord{client_name, client_ip, QDateTime::currentDateTime(), true};
        authenticated_clients_.insert(*client_id);
    }
    server_log()->info(
        msg(QString::fromUtf8("✅ Client authentifié et connecté: %1 (%2)").arg(log_text(client_name), client_ip)));
    return protocol::connect_success_reply();
}

Json NetworkServer::_handle_ping(const Json& message, const Connection& connection)
{
    const std::optional<QString> client_id = text_field(message, "client_id");
    // A ping is answered whether or not the client is known, but it refreshes last_seen only for
    // the id this very connection connected with.
    if (client_id && connection.client_id == client_id) {
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            const auto it = clients_.find(*client_id);
            // A client the cleanup has removed is not put back by a ping; it has to connect again.
            if (it != clients_.end()) {
                it->second.last_seen = QDateTime::currentDateTime();
                registered = true;
            }
        }
        // The database write happens after clients_mutex_ is released, so waiting for a file lock
        // does not block the registry.
        if (registered) {
            sqlite_db::Connection db = db_manager_->get_connection();
            db.run(QStringLiteral("UPDATE network_clients SET last_seen = CURRENT_TIMESTAMP WHERE client_id = ?"),
                   {*client_id});
        }
    }
    return protocol::pong_reply();
}

std::optional<Json> NetworkServer::_check_authenticated(const Json& message, const Connection& connection)
{
    // Returns nothing when the request may go on, otherwise the refusal to send. The id must be
    // the one this connection connected with and must still be in the registry, so a client
    // removed by the cleanup is refused even though its socket is open.
    const std::optional<QString> client_id = text_field(message, "client_id");
    if (client_id && connection.client_id == client_id) {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        if (authenticated_clients_.count(*client_id)) return std::nullopt;
    }
    server_log()->warn(
        msg(QString::fromUtf8("🚫 Accès refusé: client %1 non authentifié").arg(log_text(shown(client_id)))));
    return protocol::not_authenticated_reply();
}

Json NetworkServer::_handle_get_data(const Json& message, const Connection& connection)
{
    if (auto refusal = _check_authenticated(message, connection)) return *refusal;
    const std::optional<QString> table = text_field(message, "table");
    // The client's table name only chooses among fixed statements and never becomes part of the
    // SQL. Ordering by id as well settles ties, since CURRENT_TIMESTAMP counts whole seconds.
    QString sql;
    if (table == QStringLiteral("historique"))
        sql = QStringLiteral("SELECT * FROM network_historique ORDER BY created_at DESC, id DESC");
    else if (table == QStringLiteral("wearers"))
        sql = QStringLiteral("SELECT * FROM network_wearers ORDER BY created_at DESC, id DESC");
    else if (table == QStringLiteral("status"))
        return _status_reply();
    else
        return protocol::unknown_table_reply(shown(table));
    sqlite_db::Connection db = db_manager_->get_connection();
    return protocol::table_data_reply(*table, rows_to_json(db.query(sql)));
}

Json NetworkServer::_status_reply() const
{
    int count = 0;
    // Stays empty while nobody is registered; the reply then has a count of 0 and no time. Count
    // and time are read under one lock, so they describe the same moment.
    std::optional<QDateTime> latest;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for (const auto& entry : clients_) {
            ++count;
            if (!latest || entry.second.last_seen > *latest) latest = entry.second.last_seen;
        }
    }
    // In the database's own form: UTC, as CURRENT_TIMESTAMP writes it.
    return protocol::server_status_reply(
        QFileInfo(db_manager_->db_path()).fileName(), count,
        latest ? std::optional<QString>(latest->toUTC().toString("yyyy-MM-dd HH:mm:ss")) : std::nullopt);
}

Json NetworkServer::_handle_save_data(const Json& message, const Connection& connection)
{
    if (auto refusal = _check_authenticated(message, connection)) return *refusal;
    const auto data = message.find("data");
    if (data == message.end() || !data->is_object()) return protocol::invalid_data_reply();
    const std::optional<QString> table = text_field(message, "table");
    if (table != QStringLiteral("historique")) return protocol::unsupported_table_reply(shown(table));

    const QString client_id = *text_field(message, "client_id");   // present: the check passed
    // Keys outside this list are logged and dropped and the rest is still saved: one allowed and
    // one unknown key give a row with the allowed one. The match is exact, case included.
    const QStringList& allowed = ALLOWED_HISTORIQUE_COLUMNS();
    QStringList columns;
    // Points into the message, which outlives this call, so large values are not copied. Entry i
    // belongs to columns[i], so the two lists must grow together.
    std::vector<const Json*> values;
    for (auto it = data->begin(); it != data->end(); ++it) {
        const QString column = QString::fromStdString(it.key());
        if (allowed.contains(column)) {
            columns << column;
            values.push_back(&it.value());
        } else {
            server_log()->warn(msg(QString::fromUtf8("⚠️ Colonne non autorisée ignorée: %1").arg(log_text(column))));
        }
    }
    if (columns.isEmpty()) return protocol::no_valid_data_reply();

    qint64 record_id = 0;
    try {
        QVariantList params;
        for (const Json* value : values) params << to_parameter(*value);
        // The server fills in both fields from the checked id. Names and parameters must be added
        // in the same order.
        columns << QStringLiteral("created_by_client") << QStringLiteral("last_modified_by");
        params << client_id << client_id;
        QStringList quoted;
        for (const QString& c : columns) quoted << sqlite_db::quote_identifier(c);
        QStringList placeholders;
        // One mark per column, the two added ones included: two accepted fields give "?, ?, ?, ?"
        // and four parameters. Names are quoted into the text, values are bound.
        for (int i = 0; i < columns.size(); ++i) placeholders << QStringLiteral("?");
        sqlite_db::Connection db = db_manager_->get_connection();
        sqlite_db::Transaction transaction(db);
        db.run(QStringLiteral("INSERT INTO network_historique (%1) VALUES (%2)").arg(quoted.join(", "), placeholders.join(", ")),
               params);
        // Read from the connection that did the insert, before anything else runs on it. SQLite
        // keeps this number per connection, so inserts by other clients do not disturb it.
        record_id = db.last_insert_rowid();
        transaction.commit();
    } catch (const std::exception& e) {
        // Caught here rather than in _process_message, so the client gets the save-failed reply
        // while the cause goes to the log.
        server_log()->error(msg(QString::fromUtf8("❌ Erreur sauvegarde: %1").arg(QString::fromUtf8(e.what()))));
        return protocol::save_failed_reply();
    }
    server_log()->info(
        msg(QString::fromUtf8("✅ Données sauvegardées par %1: ID=%2").arg(log_text(client_id)).arg(record_id)));
    return protocol::save_success_reply(record_id);
}

Json NetworkServer::_handle_sync_request(const Json& message, const Connection& connection)
{
    if (auto refusal = _check_authenticated(message, connection)) return *refusal;
    const QString client_id = *text_field(message, "client_id");
    const auto last_sync = message.find("last_sync");
    // Without last_sync this is null and the reply holds no rows. The comparison in the query is
    // strict, so a row stamped with exactly last_sync is left out, as are the client's own rows.
    const QVariant since = last_sync == message.end() ? QVariant() : to_parameter(*last_sync);
    sqlite_db::Connection db = db_manager_->get_connection();
    // A null last_sync or creator compares as unknown, so such rows never match.
    const auto rows = db.query(QStringLiteral("SELECT * FROM network_historique WHERE last_modified > ? "
                                              "AND created_by_client != ? ORDER BY last_modified DESC, id DESC"),
                               {since, client_id});
    return protocol::sync_response_reply(rows_to_json(rows), protocol::current_timestamp());
}

// ---------------------------------------------------------------- registry

void NetworkServer::_remove_client(const QString& client_id)
{
    // Both containers are cleared together, so _check_authenticated refuses the id from now on.
    // Erasing an id that the cleanup has already taken out does nothing.
    std::lock_guard<std::mutex> lock(clients_mutex_);
    clients_.erase(client_id);
    authenticated_clients_.erase(client_id);
    server_log()->info(msg(QString::fromUtf8("Client déconnecté et désauthentifié: %1").arg(log_text(client_id))));
}

void NetworkServer::_cleanup_inactive_clients(const QDateTime& now)
{
    std::lock_guard<std::mutex> lock(clients_mutex_);
    // Ids are gathered first, because erasing from the map inside the loop that walks it would
    // invalidate its iterator. Only a silence longer than the limit counts, not one equal to it.
    QStringList expired;
    for (const auto& entry : clients_)
        if (entry.second.last_seen.msecsTo(now) > qint64(CLIENT_TIMEOUT_S) * 1000) expired << entry.first;
    // Sockets are not touched here. last_seen moves on connect and ping alone, so a client that
    // sends nothing but data requests also expires and must connect again.
    for (const QString& id : expired) {
        clients_.erase(id);
        authenticated_clients_.erase(id);
        server_log()->info(msg(QString::fromUtf8("Client déconnecté et désauthentifié: %1").arg(log_text(id))));
    }
}

// ------------------------------------------------------- background server

namespace {

// Never freed: it must outlive every static destructor that could run while
// the exit handler works.
struct BackgroundServer {
    // Guards the other three members.
    std::mutex mutex;
    NetworkServer* server = nullptr;
    // Not set back once true, so no background server starts after a stop.
    bool stopping = false;
    std::thread thread;
};

BackgroundServer& background()
{
    static BackgroundServer* instance = new BackgroundServer;
    return *instance;
}

}  // namespace

void NetworkServer::start_in_background(const QString& host, int port)
{
    BackgroundServer& bg = background();
    std::lock_guard<std::mutex> lock(bg.mutex);
    // A thread that is still joinable means a server was already started, so a second call does
    // nothing.
    if (bg.thread.joinable() || bg.stopping) return;
    // Made now, so the exit handler (registered after) runs before they go.
    server_log();
    // Host and port are copied because the caller's may be gone by the time the thread runs; bg is
    // never freed, so a reference will do. The server is also constructed on this thread, so an
    // unusable database is reported on standard error and not to the caller.
    bg.thread = std::thread([host, port, &bg] {
        try {
            NetworkServer server(host, port);
            {
                // A stop that came while the server was being constructed found no pointer to
                // call. The flag is therefore tested under the same lock that publishes the
                // pointer.
                std::lock_guard<std::mutex> guard(bg.mutex);
                if (bg.stopping) return;
                bg.server = &server;
            }
            server.start();
            // The pointer is cleared before server goes out of scope, so stop_background_server()
            // does not call an object that has ended.
            std::lock_guard<std::mutex> guard(bg.mutex);
            bg.server = nullptr;
        } catch (const std::exception& e) {
            std::cerr << "Erreur démarrage serveur réseau: " << e.what() << std::endl;
        }
    });
    std::atexit([] { NetworkServer::stop_background_server(); });
}

void NetworkServer::stop_background_server()
{
    BackgroundServer& bg = background();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(bg.mutex);
        // Set before the pointer is looked at, so a thread that has not published its server yet
        // sees the flag and leaves.
        bg.stopping = true;
        if (bg.server) bg.server->stop();
        // Moving the thread out under the lock lets only one caller join it. The id test keeps the
        // background thread from joining itself, which could never finish.
        if (bg.thread.joinable() && bg.thread.get_id() != std::this_thread::get_id()) thread = std::move(bg.thread);
    }
    // Joined without the lock: the background thread needs bg.mutex to clear its pointer, and
    // holding it here would leave both waiting for each other.
    if (thread.joinable()) thread.join();
}

// --------------------------------------------------------- stand-alone entry

int NetworkServer::main()
{
    say(QString::fromUtf8("🚀 Démarrage du serveur réseau Mirelune"));
    say(QString(50, QLatin1Char('=')));
    // Interrupts are taken by a watcher thread, never by a signal handler, so
    // stopping runs as ordinary code. Threads made later inherit the mask.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // Must come before the server and the watcher are made, as a thread takes its signal mask from
    // the one that creates it.
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    try {
        NetworkServer server(QStringLiteral("0.0.0.0"), protocol::DEFAULT_PORT);
        std::atomic<bool> finished{false};
        // Works on main()'s local variables by reference, so it is joined before they go out of
        // scope.
        std::thread watcher([&] {
            // Waits in slices of 200 ms, so the watcher sees finished soon after start() returns
            // by itself, for instance when the port is taken.
            const timespec slice{0, 200 * 1000 * 1000};
            while (!finished.load()) {
                // sigtimedwait gives the signal's number, which is positive, or -1 when the slice
                // runs out. Only a real signal gets past this test.
                if (sigtimedwait(&interrupts, nullptr, &slice) > 0) {
                    say(QString::fromUtf8("\n🛑 Arrêt du serveur..."));
                    // Only signals the stop. start() on the main thread then ends the workers and
                    // returns, and main() goes on to the join.
                    server.stop();
                    return;
                }
            }
        });
        server.start();
        finished = true;
        watcher.join();
        return 0;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        say(QString::fromUtf8("❌ Erreur serveur: %1").arg(error));
        server_log()->error(msg(QStringLiteral("Erreur serveur: %1").arg(error)));
        return 1;
    }
}
