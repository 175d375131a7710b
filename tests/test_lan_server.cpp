// The LAN server over loopback: token handling, every request and its
// reply, bad frames, many clients, shutdown; and the server's database.

#include "network/network_database.h"
#include "network/network_server.h"
#include "network/protocol.h"
#include "network/socket_layer.h"
#include "test_support.h"
#include "utils/history_columns.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using protocol::Json;
using protocol::NetworkMessage;
using protocol::ReadStatus;
using socket_layer::TcpSocket;
using test_support::log_text;

namespace {

// Fixture servers and Peer::connect share this token. Its lower-case letters make the toUpper()
// case in the connect test a different text, and it has no blanks at the ends, so the stored-file
// test can add some and expect exactly this back.
const QString kToken = QStringLiteral("test-token-0123456789-abcdefghijklmnopqrstuv");

// The columns of network_historique: the shared history columns of its
// creation statement, the server's own, then the shared columns added after
// the statement.
QStringList server_history_columns()
{
    // Two lists filled in one pass keep the order of columns() within each group. The order
    // matters: callers compare the result as a list with the table's columns and with the keys of
    // a reply.
    QStringList created, appended;
    for (const history_columns::Column& c : history_columns::columns())
        if (history_columns::shared(c)) (c.appended ? appended : created) << c.name;
    return created + QStringList{"created_by_client", "created_at", "last_modified", "last_modified_by", "sync_status"} +
           appended;
}

// Four bytes, highest first, as the codec's length prefix: be32(50) gives 00 00 00 32. Tests put
// it before bytes of their own when a frame has to be wrong in a way that NetworkMessage::pack
// would not produce.
QByteArray be32(std::uint32_t n)
{
    QByteArray b;
    for (int shift : {24, 16, 8, 0}) b.append(static_cast<char>((n >> shift) & 0xff));
    return b;
}

Json parse(const char* text) { return Json::parse(text); }

// Waits until `condition` holds (server threads act on their own time).
template <typename F>
bool eventually(F condition, int timeout_ms = 5000)
{
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline counts a condition that came true during the final 10 ms
    // sleep. With a timeout of 0 the loop may not run at all and this is then the check.
    return condition();
}

// Captures std::cout while alive.
class StdoutCapture {
public:
    // Swaps the stream's buffer, so it catches what goes through std::cout in this process, from
    // other threads too, but not text written by printf or straight to the descriptor.
    StdoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // The old buffer must be back before buffer_ is destroyed, or std::cout would go on writing
    // into freed memory.
    ~StdoutCapture() { std::cout.rdbuf(previous_); }
    QString text() const { return QString::fromStdString(buffer_.str()); }

private:
    // Must stay declared before previous_: members are initialised in declaration order, and the
    // initialiser of previous_ already uses this stream.
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// One client connection speaking the codec.
class Peer {
public:
    // The result is kept instead of asserted, because gtest's fatal assertions return from the
    // function and cannot be used in a constructor. Tests that care ask opened().
    explicit Peer(std::uint16_t port) { opened_ = socket.connect_to("127.0.0.1", port, 5000).ok(); }
    bool opened() const { return opened_; }

    // A strict exchange of one frame out and one frame in. It uses EXPECT because a function that
    // returns a value cannot hold ASSERT, so after a failure the test carries on with whatever
    // reply() returns.
    Json ask(const Json& request)
    {
        EXPECT_TRUE(NetworkMessage::send(socket, request, 5000).ok());
        return reply();
    }
    // Separate from ask() so that replies to frames written with send_raw can be read one at a
    // time, in the order they arrive.
    Json reply()
    {
        const protocol::ReadResult in = NetworkMessage::receive(socket, 5000);
        EXPECT_EQ(in.status, ReadStatus::Message) << in.error.toStdString();
        return in.message;
    }
    // The token is optional so that a request without one (std::nullopt) can be told from a
    // request with an empty one (QString()).
    Json connect(const QString& id, const std::optional<QString>& token = kToken, const QString& name = "Poste")
    {
        return ask(protocol::connect_request(id, name, token, protocol::current_timestamp()));
    }
    // True when the server closed this connection (a reset counts: the
    // server may close with bytes of ours still unread).
    bool closed_by_server()
    {
        // Reads one frame to find out. A Message gives false, so a server that answers where it
        // should hang up fails the test.
        const ReadStatus status = NetworkMessage::receive(socket, 5000).status;
        return status == ReadStatus::Closed || status == ReadStatus::Error;
    }
    // Writes the bytes as they are, with no length prefix added. A failed ASSERT leaves this
    // helper but not the calling test.
    void send_raw(const QByteArray& bytes) { ASSERT_TRUE(socket.write_all(bytes, 5000).ok()); }

    // Public because tests close it in mid-conversation or send on it without waiting for a reply.
    TcpSocket socket;

private:
    bool opened_ = false;
};

// Keys are copied into the object, so a pointer from c_str() needs to live just until the call
// returns. A key given twice would keep its last value.
Json row_of(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json data = Json::object();
    for (const auto& f : fields) data[f.first] = f.second;
    return data;
}

// gtest builds a new fixture object for each test, so each test has its own folder, database and
// server. That is why tests can expect empty tables and a first record_id of 1.
class LanServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db_path = dir.filePath("network_data.sqlite");
        // Port 0 lets the system choose a free port, so tests do not collide with each other or
        // with a real server. The number is known once the server listens.
        server = std::make_unique<NetworkServer>("127.0.0.1", 0, kToken, db_path, dir.filePath("network_token.key"));
        // start() blocks until stop() is called, so it needs a thread of its own.
        serving = std::thread([this] { server->start(); });
        // Must come before listening_port(), which is settled on the serving thread. If this
        // fails, gtest skips the test body but still runs TearDown, which stops the server and
        // joins the thread.
        ASSERT_TRUE(server->wait_until_listening(5000));
        port = server->listening_port();
    }
    void TearDown() override
    {
        // The order matters: stop() lets start() return, join() waits for that, and then the
        // server can be destroyed, since the serving thread uses it until the end.
        server->stop();
        // A test that stopped the server itself has already joined the thread, and joining a
        // second time would throw.
        if (serving.joinable()) serving.join();
        server.reset();
    }

    // The caller must keep the returned Peer: destroying it closes the connection, and the server
    // then forgets the id.
    std::unique_ptr<Peer> authenticated(const QString& id)
    {
        auto peer = std::make_unique<Peer>(port);
        EXPECT_TRUE(protocol::is_success(peer->connect(id)));
        return peer;
    }
    // Reads the database through a new connection instead of the protocol, so a test can check
    // what was really stored and not just what the server replied.
    std::vector<sqlite_db::Row> query(const QString& sql, const QVariantList& params = {})
    {
        sqlite_db::Connection db = server->db_manager().get_connection();
        return db.query(sql, params);
    }

    // QTemporaryDir replaces the X's with a unique suffix and removes the folder when destroyed.
    // Declared first, it is destroyed last, after the members that use files in it.
    QTemporaryDir dir{test_support::test_home() + "/lan-XXXXXX"};
    QString db_path;
    std::unique_ptr<NetworkServer> server;
    std::thread serving;
    std::uint16_t port = 0;
};

}  // namespace

// ------------------------------------------------------------ authentication

TEST_F(LanServerTest, ConnectChecksTheTokenAndKeepsTheConnectionOpen)
{
    // The complete reply is compared for each wrong token, so the six cases must get identical
    // answers, and a client cannot tell from the text whether its token was missing, too short or
    // just different.
    const Json refused = parse(R"j({"status":"error","message":"Authentification échouée: token réseau invalide ou manquant","error_code":"AUTH_FAILED"})j");
    const Json accepted = parse(R"j({"status":"success","message":"Connexion établie (authentifié)","server_info":{"version":"1.1.0","requires_auth":true}})j");
    struct Case {
        const char* what;
        std::optional<QString> token;
    };
    // The wrong tokens sit close to the right one: the same length with other characters, one
    // character less, one more, and the same letters in upper case. A comparison by prefix, by
    // length or without regard to case would let one of them through.
    const Case wrong[] = {
        {"missing", std::nullopt},
        {"empty", QString()},
        {"different", QStringLiteral("x").repeated(kToken.size())},
        {"prefix", kToken.left(kToken.size() - 1)},
        {"longer", kToken + "x"},
        {"other case", kToken.toUpper()},
    };
    // One connection serves all six refusals and the final success, which shows that a refused
    // connect does not hang up.
    Peer peer(port);
    ASSERT_TRUE(peer.opened());
    for (const Case& c : wrong) EXPECT_EQ(peer.connect("c1", c.token), refused) << c.what;
    EXPECT_TRUE(server->authenticated_clients().empty());
    // Same connection, right token.
    EXPECT_EQ(peer.connect("c1"), accepted);
    // Still the connection that was refused six times; what counts is that the set holds this id
    // once the right token has come.
    EXPECT_EQ(server->authenticated_clients(), std::set<QString>{"c1"});
    const auto record = server->clients().at("c1");
    EXPECT_EQ(record.name, "Poste");
    EXPECT_EQ(record.ip, "127.0.0.1");
}

TEST_F(LanServerTest, ProtectedRequestsNeedThisConnectionsConnect)
{
    const Json refused = parse(R"j({"status":"error","message":"Accès refusé: client non authentifié","error_code":"NOT_AUTHENTICATED"})j");
    // Puts a valid id in the server's set, but on another connection. The peer below names that id
    // without having connected itself.
    auto other = authenticated("other");
    Peer peer(port);
    const Json data = row_of({{"nom", "x"}});
    // The first id is unknown to the server, the second is known but belongs to another
    // connection. Both must get the same refusal, because identity is tied to the connection and
    // not to the id written in the request.
    for (const QString& id : {QStringLiteral("nobody"), QStringLiteral("other")}) {
        EXPECT_EQ(peer.ask(protocol::get_data_request("historique", id)), refused) << id.toStdString();
        EXPECT_EQ(peer.ask(protocol::save_data_request("historique", data, id)), refused);
        EXPECT_EQ(peer.ask(protocol::sync_request(id, QStringLiteral("2000-01-01 00:00:00"))), refused);
    }
    // The helper always writes a client_id, so it is removed afterwards to get a request without
    // one.
    Json no_id = protocol::get_data_request("historique", "x");
    no_id.erase("client_id");
    EXPECT_EQ(peer.ask(no_id), refused);
    // A refused connect leaves the connection without identity.
    peer.connect("mine", QStringLiteral("wrong-token-wrong-token-wrong-token"));
    EXPECT_EQ(peer.ask(protocol::get_data_request("historique", "mine")), refused);
    // Read straight from the database: the refused saves above must not have left a row behind.
    EXPECT_EQ(query("SELECT * FROM network_historique").size(), 0u);
    // Ping needs no identity.
    EXPECT_EQ(peer.ask(protocol::ping_request("nobody", protocol::current_timestamp())),
              parse(R"j({"status":"success","message":"Pong"})j"));
}

TEST_F(LanServerTest, ConnectWithoutClientIdIsAnErrorAndRegistersNothing)
{
    Peer peer(port);
    Json request = protocol::connect_request("x", "Poste", kToken, protocol::current_timestamp());
    request.erase("client_id");
    const Json reply = peer.ask(request);
    EXPECT_EQ(reply["status"], "error");
    // The token is right here, so the refusal comes from the database's rule that the client id
    // may not be null. That is also why the reply has no error_code, unlike the authentication
    // refusals.
    EXPECT_NE(protocol::message_of(reply).value_or("").indexOf("NOT NULL"), -1) << reply.dump();
    EXPECT_FALSE(reply.contains("error_code"));
    // A connect whose row could not be written must not leave a client in memory either.
    EXPECT_TRUE(server->clients().empty());
    // Still open.
    EXPECT_TRUE(protocol::is_success(peer.connect("late")));
}

// The status row gives the last activity as the database keeps its times
// (UTC), whatever the server's own time zone.
TEST_F(LanServerTest, StatusGivesTheLastActivityInTheDatabasesForm)
{
    const QByteArray zone = qgetenv("TZ");
    // POSIX counts the offset the other way round, so the minus sign means ahead of UTC. A row
    // given in local time would be 8 * 3600 = 28800 seconds off, far outside the 5 seconds allowed
    // below.
    qputenv("TZ", "UTC-8");   // eight hours ahead of UTC
    ::tzset();
    auto peer = authenticated("desk");
    const Json reply = peer->ask(protocol::get_data_request("status", "desk"));
    // Put back before the first ASSERT, which would leave the test at once and hand the changed
    // zone to the tests that follow in this process.
    qputenv("TZ", zone);
    ::tzset();
    ASSERT_TRUE(protocol::is_success(reply)) << reply.dump();
    const QString shown = QString::fromStdString(reply["data"][0]["last_activity"].get<std::string>());
    const QString stored = query("SELECT last_seen FROM network_clients WHERE client_id = 'desk'").at(0)["last_seen"].toString();
    QDateTime activity = QDateTime::fromString(shown, "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(activity.isValid()) << shown.toStdString();
    // fromString reads the text as local time. setTimeSpec keeps the digits and changes their
    // meaning: 12:00 becomes 12:00 UTC, with no conversion.
    activity.setTimeSpec(Qt::UTC);
    // A few seconds of tolerance cover the time between the request and this line on a slow
    // machine.
    EXPECT_LE(std::abs(activity.secsTo(QDateTime::currentDateTimeUtc())), 5) << shown.toStdString();
    QDateTime last_seen = QDateTime::fromString(stored, "yyyy-MM-dd HH:mm:ss");
    last_seen.setTimeSpec(Qt::UTC);
    EXPECT_LE(std::abs(activity.secsTo(last_seen)), 5) << stored.toStdString();
}

TEST_F(LanServerTest, ConnectRecordsTheClientRowOncePerId)
{
    auto first = authenticated("same");
    Peer second(port);
    // A second connection with the same id updates the existing row: the count stays at one and
    // the name becomes the later one.
    ASSERT_TRUE(protocol::is_success(second.connect("same", kToken, "Deuxième")));
    const auto rows = query("SELECT client_id, client_name, ip_address, status, last_seen FROM network_clients");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["client_name"].toString(), QString::fromUtf8("Deuxième"));
    EXPECT_EQ(rows[0]["ip_address"].toString(), "127.0.0.1");
    EXPECT_EQ(rows[0]["status"].toString(), "active");
    // The same form that the status test parses, with seconds and no fraction or zone.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(rows[0]["last_seen"].toString()).hasMatch());
    EXPECT_EQ(server->clients().at("same").name, QString::fromUtf8("Deuxième"));

    // Either connection closing forgets the id for both.
    first->socket.close();
    // The server notices the close on its own thread, so the test has to poll for it.
    ASSERT_TRUE(eventually([&] { return server->authenticated_clients().empty(); }));
    // The second connection is still open and did connect with the right token, yet it is refused:
    // the server also asks whether the id is still in its shared set.
    EXPECT_EQ(second.ask(protocol::get_data_request("historique", "same"))["error_code"], "NOT_AUTHENTICATED");
    // The row stays.
    EXPECT_EQ(query("SELECT * FROM network_clients").size(), 1u);
}

TEST_F(LanServerTest, DefaultClientNameIsMadeFromTheAddress)
{
    Peer peer(port);
    Json request = protocol::connect_request("anon", "x", kToken, protocol::current_timestamp());
    // Removed after building, to leave the request without a name. The server then joins a fixed
    // prefix and the address it sees for the connection.
    request.erase("client_name");
    ASSERT_TRUE(protocol::is_success(peer.ask(request)));
    EXPECT_EQ(server->clients().at("anon").name, "Client-127.0.0.1");
}

TEST_F(LanServerTest, SilentClientsAreForgottenButMayConnectAgain)
{
    auto peer = authenticated("quiet");
    // The cleanup takes the present time as a parameter, so the test can move the clock forward
    // instead of waiting for minutes.
    const QDateTime now = QDateTime::currentDateTime();
    // The client was last seen a moment before now, so it counts as silent for slightly more than
    // 299 seconds here and 301 below. The limit lies between: the first call keeps the client, the
    // second drops it.
    server->_cleanup_inactive_clients(now.addSecs(299));
    EXPECT_EQ(server->authenticated_clients().size(), 1u);
    server->_cleanup_inactive_clients(now.addSecs(301));
    EXPECT_TRUE(server->clients().empty());
    EXPECT_TRUE(server->authenticated_clients().empty());
    // The cleanup took away the identity but not the socket, so the same connection still gets an
    // answer and can connect again.
    EXPECT_EQ(peer->ask(protocol::get_data_request("historique", "quiet"))["error_code"], "NOT_AUTHENTICATED");
    EXPECT_TRUE(protocol::is_success(peer->ask(protocol::ping_request("quiet", protocol::current_timestamp()))));
    ASSERT_TRUE(protocol::is_success(peer->connect("quiet")));
    EXPECT_TRUE(protocol::is_success(peer->ask(protocol::get_data_request("historique", "quiet"))));
}

TEST_F(LanServerTest, PingKeepsARegisteredClientAlive)
{
    auto peer = authenticated("alive");
    auto other = authenticated("other");
    // The server's copy in memory, kept apart from the stored last_seen. The test follows both,
    // since a ping should move them together.
    const QDateTime before = server->clients().at("alive").last_seen;
    {
        sqlite_db::Connection db = server->db_manager().get_connection();
        // Sets both rows far back, so a ping that writes the database shows clearly even though
        // the stored time has whole seconds.
        db.run("UPDATE network_clients SET last_seen = '2000-01-01 00:00:00'");
    }
    auto stored = [&](const char* id) {
        return query("SELECT last_seen FROM network_clients WHERE client_id = ?", {QString(id)})[0].value(0).toString();
    };
    // QDateTime counts milliseconds. Without the pause the ping could fall in the same one as the
    // connect, and the strict comparison further down would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Another connection's id: answered, but nobody's clock moves.
    ASSERT_TRUE(protocol::is_success(peer->ask(protocol::ping_request("other", protocol::current_timestamp()))));
    EXPECT_EQ(stored("other"), "2000-01-01 00:00:00");
    // Neither the id named in the ping nor the id of the connection that sent it moves: a ping
    // counts when the two agree.
    EXPECT_EQ(server->clients().at("alive").last_seen, before);

    ASSERT_TRUE(protocol::is_success(peer->ask(protocol::ping_request("alive", protocol::current_timestamp()))));
    EXPECT_GT(server->clients().at("alive").last_seen, before);
    // Text comparison works because the year comes first: a present date sorts after "2020", and
    // the value set above sorts before it.
    EXPECT_GT(stored("alive"), QStringLiteral("2020"));
    EXPECT_EQ(stored("other"), "2000-01-01 00:00:00");
}

// ------------------------------------------------------------------ requests

TEST_F(LanServerTest, UnknownTypesAreAnsweredAndTheConnectionStays)
{
    // This peer never connects, so unknown types are answered before any question of identity.
    Peer peer(port);
    EXPECT_EQ(peer.ask(parse(R"j({"client_id":"a"})j")),
              parse(R"j({"status":"error","message":"Type de message inconnu: None"})j"));
    EXPECT_EQ(peer.ask(parse(R"j({"type":"delete_all"})j")),
              parse(R"j({"status":"error","message":"Type de message inconnu: delete_all"})j"));
    // A type that is not a string is reported by its value, and a missing one as None. Neither
    // ends the connection, as the ping below shows.
    EXPECT_EQ(peer.ask(parse(R"j({"type":42})j")), parse(R"j({"status":"error","message":"Type de message inconnu: 42"})j"));
    EXPECT_TRUE(protocol::is_success(peer.ask(protocol::ping_request("a", "t"))));
}

TEST_F(LanServerTest, SavedRowsComeBackNewestFirstWithEveryColumn)
{
    auto peer = authenticated("poste-1");
    EXPECT_EQ(peer->ask(protocol::get_data_request("historique", "poste-1")),
              parse(R"j({"status":"success","table":"historique","data":[]})j"));
    EXPECT_EQ(peer->ask(protocol::get_data_request("wearers", "poste-1")),
              parse(R"j({"status":"success","table":"wearers","data":[]})j"));
    // This table exists in the database, but clients use the short public names, so the name from
    // the file is refused like an unknown one.
    EXPECT_EQ(peer->ask(protocol::get_data_request("network_clients", "poste-1")),
              parse(R"j({"status":"error","message":"Table inconnue: network_clients"})j"));

    // Each field tries something different: text outside ASCII, a number for a text column, an id
    // with no matching wearer, and quotes with SQL in a value. The last comes back unchanged only
    // if values are bound and not pasted into the statement.
    const Json first = row_of({{"nom", "王小明"}, {"sphere_od", "-2.50"}, {"kflat_od", 7.85}, {"wearer_id", 99},
                               {"user_comment", "a'); DROP TABLE network_historique; --"}});
    const Json reply = peer->ask(protocol::save_data_request("historique", first, "poste-1"));
    EXPECT_EQ(reply, parse(R"j({"status":"success","message":"Données sauvegardées","record_id":1})j"));
    const Json second = peer->ask(protocol::save_data_request("historique", row_of({{"nom", "B"}}), "poste-1"));
    EXPECT_EQ(second["record_id"], 2);

    const Json got = peer->ask(protocol::get_data_request("historique", "poste-1"));
    // Fatal on purpose, as the lines below index both rows.
    ASSERT_EQ(got["data"].size(), 2u);
    const Json& newest = got["data"][0];
    EXPECT_EQ(newest["nom"], "B");
    const Json& row = got["data"][1];
    QStringList keys;
    // The keys are collected in the order the reply gives them and compared as a list, so both a
    // missing column and a changed order fail.
    for (auto it = row.begin(); it != row.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, server_history_columns());
    EXPECT_EQ(row["id"], 1);
    EXPECT_EQ(row["nom"], "王小明");
    EXPECT_EQ(row["kflat_od"], "7.85");   // text column: SQLite stores the text form
    EXPECT_EQ(row["wearer_id"], 99);   // no such wearer, kept as sent
    EXPECT_EQ(row["user_comment"], "a'); DROP TABLE network_historique; --");
    // The request named neither statut nor sync_status, nor the client and time fields below;
    // these are filled in on the server's side. A column without a value, such as dvo, comes back
    // as null instead of being left out.
    EXPECT_EQ(row["statut"], "saved");
    EXPECT_EQ(row["sync_status"], "synced");
    EXPECT_TRUE(row["dvo"].is_null());
    EXPECT_EQ(row["created_by_client"], "poste-1");
    EXPECT_EQ(row["last_modified_by"], "poste-1");
    EXPECT_EQ(row["created_at"], row["last_modified"]);
}

// The LAN dialog's Status tab asks for the table "status".
TEST_F(LanServerTest, TheStatusTableDescribesTheServer)
{
    auto first = authenticated("poste-1");
    auto second = authenticated("poste-2");
    const Json reply = first->ask(protocol::get_data_request("status", "poste-1"));
    ASSERT_TRUE(protocol::is_success(reply)) << reply.dump();
    EXPECT_EQ(reply["table"], "status");
    // The answer has the shape of a table with one row, so the client can treat it like the other
    // tables.
    ASSERT_EQ(reply["data"].size(), 1u);
    const Json& status = reply["data"][0];
    EXPECT_EQ(status["server_version"], protocol::SERVER_VERSION);
    EXPECT_EQ(status["database"], "network_data.sqlite");   // the file's name, not where it lives
    EXPECT_EQ(status["clients_connected"], 2);
    const QString last = QString::fromStdString(status["last_activity"].get<std::string>());
    // poste-2 connected last, so its time is the one expected. Both sides are text with whole
    // seconds.
    EXPECT_EQ(last, server->clients().at("poste-2").last_seen.toString("yyyy-MM-dd HH:mm:ss"));

    // Like every table, only for an authenticated client.
    Peer stranger(port);
    EXPECT_EQ(stranger.ask(protocol::get_data_request("status", "nobody"))["error_code"], "NOT_AUTHENTICATED");
}

TEST_F(LanServerTest, SaveRefusalsAndFilteredColumns)
{
    auto peer = authenticated("p");
    struct Case {
        const char* what;
        Json request;
        Json reply;
    };
    // save_data_request puts in a data field, so the request is built first and the field removed
    // after.
    Json no_data = protocol::save_data_request("historique", Json::object(), "p");
    no_data.erase("data");
    // The cases fall into different refusals: data that is not an object, an object with no usable
    // column left, a table that cannot be written, and a value that has no column form. An empty
    // object is valid data, so it gets the second message and not the first.
    const Case cases[] = {
        {"data is a list", protocol::save_data_request("historique", parse("[1,2]"), "p"),
         parse(R"j({"status":"error","message":"Données invalides"})j")},
        {"no data", no_data, parse(R"j({"status":"error","message":"Données invalides"})j")},
        {"only unknown keys", protocol::save_data_request("historique", row_of({{"id", 5}, {"hack", 1}}), "p"),
         parse(R"j({"status":"error","message":"Aucune donnée valide à sauvegarder"})j")},
        {"empty object", protocol::save_data_request("historique", Json::object(), "p"),
         parse(R"j({"status":"error","message":"Aucune donnée valide à sauvegarder"})j")},
        {"other table", protocol::save_data_request("wearers", row_of({{"reference", "x"}}), "p"),
         parse(R"j({"status":"error","message":"Table non supportée: wearers"})j")},
        {"value with no column form", protocol::save_data_request("historique", row_of({{"nom", parse("{\"a\":1}")}}), "p"),
         parse(R"j({"status":"error","message":"Erreur interne lors de la sauvegarde"})j")},
    };
    // One connection goes through all the cases, so a refusal must leave it open and authenticated
    // for the next.
    for (const Case& c : cases) EXPECT_EQ(peer->ask(c.request), c.reply) << c.what;
    // Checked before the successful save below, while an empty table still proves that no refused
    // request stored anything.
    EXPECT_TRUE(query("SELECT * FROM network_historique").empty());

    // Unknown keys, a column name crafted as SQL included, are dropped one by one.
    const Json mixed = row_of({{"sync_timestamp", "2026-01-01"}, {"nom", "A"},
                               {"nom) VALUES ('x'); DROP TABLE network_clients; --", "y"}, {"dvo", "2027-01-01"}});
    const Json reply = peer->ask(protocol::save_data_request("historique", mixed, "p"));
    ASSERT_TRUE(protocol::is_success(reply)) << reply.dump();
    const auto rows = query("SELECT nom, dvo, created_by_client FROM network_historique");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["nom"].toString(), "A");
    EXPECT_EQ(rows[0]["dvo"].toString(), "2027-01-01");
    // sqlite_master lists the tables in the file, so this shows that network_clients still exists
    // after the key containing DROP TABLE.
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name = 'network_clients'").size(), 1u);
    const QString log = log_text();
    EXPECT_NE(log.indexOf(QString::fromUtf8("⚠️ Colonne non autorisée ignorée: sync_timestamp")), -1);
    // Logged by the refused case with id and hack above, not by the last save: dropped keys are
    // reported even when nothing is left to store.
    EXPECT_NE(log.indexOf(QString::fromUtf8("⚠️ Colonne non autorisée ignorée: hack")), -1);
}

TEST_F(LanServerTest, SyncAnswersOtherClientsRowsAfterTheGivenTime)
{
    auto a = authenticated("a");
    auto b = authenticated("b");
    ASSERT_TRUE(protocol::is_success(a->ask(protocol::save_data_request("historique", row_of({{"nom", "from a"}}), "a"))));
    ASSERT_TRUE(protocol::is_success(b->ask(protocol::save_data_request("historique", row_of({{"nom", "from b"}}), "b"))));
    {
        sqlite_db::Connection db = server->db_manager().get_connection();
        // In SQL a comparison with null is not true, so a filter on another client's id passes
        // over this row. It must be missing from both clients' answers.
        db.run("INSERT INTO network_historique (nom) VALUES ('nobody')");   // created_by_client is null
        // Moves this row between the two times asked for below: 2000 is before it and 2021 after
        // it, so the first sync returns it and the second does not.
        db.run("UPDATE network_historique SET last_modified = '2020-05-05 10:00:00' WHERE nom = 'from b'");
    }

    const Json since_long_ago = a->ask(protocol::sync_request("a", QStringLiteral("2000-01-01 00:00:00")));
    EXPECT_EQ(since_long_ago["status"], "success");
    EXPECT_EQ(since_long_ago["type"], "sync_response");
    EXPECT_EQ(since_long_ago["table"], "historique");
    // Three rows are newer than the given time, but one is a's own and one has no creator, which
    // leaves the row from b.
    ASSERT_EQ(since_long_ago["data"].size(), 1u);
    EXPECT_EQ(since_long_ago["data"][0]["nom"], "from b");
    // ISO form with a T, and a fraction of six digits that may be missing.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$")
                    .match(QString::fromStdString(since_long_ago["sync_timestamp"].get<std::string>()))
                    .hasMatch());

    EXPECT_TRUE(a->ask(protocol::sync_request("a", QStringLiteral("2021-01-01 00:00:00")))["data"].empty());
    // Without a time the answer is an empty list, not the whole table.
    EXPECT_TRUE(a->ask(protocol::sync_request("a", std::nullopt))["data"].empty());
    const Json for_b = b->ask(protocol::sync_request("b", QStringLiteral("2000-01-01 00:00:00")));
    // The row from a has its original, recent time. The row b saved itself and the row without a
    // creator are left out.
    ASSERT_EQ(for_b["data"].size(), 1u);
    EXPECT_EQ(for_b["data"][0]["nom"], "from a");
}

TEST_F(LanServerTest, WearersComeNewestFirst)
{
    {
        // The block closes this connection before the client starts talking to the server. Both
        // times are written out, so the expected order does not depend on the clock.
        sqlite_db::Connection db = server->db_manager().get_connection();
        db.run("INSERT INTO network_wearers (reference, created_at) VALUES ('old', '2020-01-01 00:00:00')");
        db.run("INSERT INTO network_wearers (reference, created_at) VALUES ('new', '2024-01-01 00:00:00')");
    }
    auto peer = authenticated("w");
    const Json got = peer->ask(protocol::get_data_request("wearers", "w"));
    ASSERT_EQ(got["data"].size(), 2u);
    EXPECT_EQ(got["data"][0]["reference"], "new");
    EXPECT_EQ(got["data"][1]["reference"], "old");
}

TEST_F(LanServerTest, BackToBackRequestsAreAnsweredInOrder)
{
    auto peer = authenticated("seq");
    // Three complete frames in a single write. The server has to cut them apart by their length
    // prefixes and must not drop bytes that arrived behind the first frame.
    QByteArray both = NetworkMessage::pack(protocol::get_data_request("wearers", "seq"));
    both += NetworkMessage::pack(protocol::get_data_request("historique", "seq"));
    both += NetworkMessage::pack(protocol::ping_request("seq", "t"));
    peer->send_raw(both);
    // The three replies differ in table or message, so each line also checks the position of its
    // reply.
    EXPECT_EQ(peer->reply()["table"], "wearers");
    EXPECT_EQ(peer->reply()["table"], "historique");
    EXPECT_EQ(peer->reply()["message"], "Pong");
}

// ---------------------------------------------------------------- bad input

TEST_F(LanServerTest, BadFramesCloseOnlyTheirConnection)
{
    const QByteArray not_json = "{not json";
    const QByteArray array = "[1,2,3]";
    // The bytes ff and fe cannot occur in UTF-8. Apart from them the text is a well-formed ping,
    // so the encoding is the one thing wrong with it.
    const QByteArray bad_utf8 = "{\"type\":\"ping\",\"x\":\"\xff\xfe\"}";
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The first three must be refused on the prefix alone: the second announces 4294967295 bytes
    // and brings two, the third brings none, and waiting for the rest would hang. The last three
    // have a correct length and fail when the body is decoded.
    const Case cases[] = {
        {"zero length", be32(0)},
        {"oversize", be32(0xffffffffu) + "{}"},
        {"over the limit by one", be32(protocol::MAX_FRAME_LENGTH + 1)},
        {"not JSON", be32(not_json.size()) + not_json},
        {"not an object", be32(array.size()) + array},
        {"not UTF-8", be32(bad_utf8.size()) + bad_utf8},
    };
    // Connected through the whole loop, to show that closing a bad connection leaves others alone.
    auto bystander = authenticated("bystander");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(port);
        // Connects first, so that the check on authenticated_clients() can see the identity go
        // when the connection does. Each case needs a new Peer because the server closes the old
        // one.
        ASSERT_TRUE(protocol::is_success(peer.connect("victim")));
        peer.send_raw(c.bytes);
        EXPECT_TRUE(peer.closed_by_server());
        // Comparing the whole set checks two things: victim is gone and bystander is still there.
        EXPECT_TRUE(eventually([&] { return server->authenticated_clients() == std::set<QString>{"bystander"}; }));
        EXPECT_TRUE(protocol::is_success(bystander->ask(protocol::get_data_request("historique", "bystander"))));
    }
}

// Frames that carry the server's own token, malformed or misplaced: no
// 8-character piece of it may reach the log or the console.
TEST(LanServerSecrets, TheTokenNeverReachesTheLogOrTheConsole)
{
    // A token of its own instead of kToken, so lines logged by other tests cannot contain pieces
    // of it.
    const QString token = QStringLiteral("Zq8vN3xLp0Rk7TbW2yHd5FjC9mQs4UeAo1iGx6KcYtV");
    const std::string t = token.toStdString();
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    // The tests share one log file, so its present length marks where this test's own lines begin.
    const qint64 log_before = log_text().size();
    // gtest's capture redirects the output descriptor itself, so it also sees text that bypasses
    // std::cout, which StdoutCapture would miss.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The block ends the server before the captured text is read, so messages from its
        // shutdown are searched too.
        NetworkServer server("127.0.0.1", 0, token, dir.filePath("n.sqlite"), dir.filePath("t.key"));
        std::thread serving([&] { server.start(); });
        ASSERT_TRUE(server.wait_until_listening(5000));
        // Messages from a JSON parser tend to quote the input near the point where it fails. Each
        // body therefore breaks in a different place around the token, to make such a quote
        // contain it.
        const std::vector<std::string> bodies = {
            R"({"type":"connect","client_id":"a","network_token":")" + t + R"(")",            // cut short
            R"({"type":"connect","client_id":"a","network_token":")" + t + R"(\q"})",        // bad escape
            R"({"type":"connect","client_id":"a","network_token":")" + t + "\xff\"}",       // not UTF-8
            R"({"type":"connect","client_id":"a","network_token":)" + t + "}",               // not quoted
            R"({"type":"connect","network_token":")" + t + R"("} trailing)",                 // bytes after it
            R"(["connect",")" + t + R"("])",                                                 // not an object
            R"({"type":"connect","client_id":"a","network_token":")" + t + R"(","x":[[[[)",   // open nesting
        };
        for (const std::string& body : bodies) {
            Peer peer(server.listening_port());
            // The announced length is right, so the server reads the body in full and fails while
            // decoding it, not on the prefix.
            peer.send_raw(be32(static_cast<std::uint32_t>(body.size())) + QByteArray::fromStdString(body));
            EXPECT_TRUE(peer.closed_by_server());
        }
        // Well-formed frames that put the token where the server logs peer text.
        {
            Peer peer(server.listening_port());
            Json odd_id = Json::object();
            // A client_id that is an object and not a string, with the token inside. Connect
            // accepts it, and the id then shows up wherever the server writes the client's name in
            // the log.
            odd_id["t"] = t;
            Json connect = protocol::connect_request("x", "n", token, "t");
            connect["client_id"] = odd_id;
            EXPECT_TRUE(protocol::is_success(peer.ask(connect)));
            // Later requests must name the id in the text form the server made from the object.
            // The successful save below shows that this dump matches it.
            const QString id = QString::fromStdString(json_file::dump(odd_id, -1, false));
            // The token as a column name: the server drops unknown columns and logs their names.
            // The valid nom lets the save succeed.
            const Json row = row_of({{"nom", "a"}, {t.c_str(), 1}});
            EXPECT_TRUE(protocol::is_success(peer.ask(protocol::save_data_request("historique", row, id))));
        }
        {
            Peer stranger(server.listening_port());
            // Here the token stands in the client id of a refused request, and below in the id, in
            // part, and in the name of a refused connect.
            EXPECT_FALSE(protocol::is_success(stranger.ask(protocol::get_data_request("historique", token))));
            EXPECT_FALSE(protocol::is_success(stranger.connect(token.left(20) + "?", QString("wrong"), token)));
        }
        EXPECT_TRUE(eventually([&] { return server.authenticated_clients().empty(); }));
        // Stop, then join, before the block ends: a std::thread destroyed while still joinable
        // ends the whole program.
        server.stop();
        serving.join();
    }
    // Fetching the captured text also gives the real output streams back, so this comes before the
    // checks that may print.
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout() +
                                                    testing::internal::GetCapturedStderr());
    const QString log = log_text().mid(static_cast<int>(log_before));
    // This line and the next prove that the log did record these frames, with the mask in place of
    // the token. Without them the searches below would pass on an empty log.
    EXPECT_NE(log.indexOf("Erreur gestion client 127.0.0.1:"), -1);
    EXPECT_NE(log.indexOf(QString::fromUtf8("<masqué>")), -1);
    // Slides a window of 8 over the 43 characters, so i runs from 0 to 35. A longer leaked piece
    // would contain one of these 36 windows, so testing this length covers longer ones as well.
    for (int i = 0; i + 8 <= token.size(); ++i) {
        SCOPED_TRACE(token.mid(i, 8).toStdString());
        EXPECT_FALSE(log.contains(token.mid(i, 8)));
        EXPECT_FALSE(console.contains(token.mid(i, 8)));
    }
}

TEST_F(LanServerTest, PeerTextIsLoggedBoundedAndOnOneLine)
{
    auto member = authenticated("m");
    // A column name with a line break followed by text shaped like a log record, then 300 letters
    // to test the length limit.
    const std::string forged = "x\n2026-01-01 00:00:00 - network.network_server - INFO - forged" + std::string(300, 'y');
    // The reply does not matter here. The unknown key makes the server log its name, which is what
    // the checks below read.
    member->ask(protocol::save_data_request("historique", row_of({{"nom", "a"}, {forged.c_str(), 1}}), "m"));
    const QString log = log_text();
    EXPECT_FALSE(log.contains("\n2026-01-01 00:00:00 - network.network_server - INFO - forged"));
    EXPECT_TRUE(log.contains(QString::fromUtf8("Colonne non autorisée ignorée: x\\u000a2026-01-01")));
    // Fewer than 100 of the 300 letters in a row may appear, which shows that the name was cut.
    EXPECT_FALSE(log.contains(QString(100, 'y')));
}

// A reply too large for one frame is answered with an error that says so,
// not with a closed connection.
TEST_F(LanServerTest, AReplyTooLargeForOneFrameBecomesAnErrorReply)
{
    Json rows = Json::array();
    Json row = Json::object();
    // One such row fits in a frame. Two make up the full limit in text alone, and the JSON around
    // them takes the reply over it.
    row["user_comment"] = std::string(protocol::MAX_FRAME_LENGTH / 2, 'x');
    rows.push_back(row);
    rows.push_back(row);
    // Calls the framing step directly, so the large reply does not have to travel through a
    // socket.
    const QByteArray frame = server->frame_of(protocol::table_data_reply("historique", rows));
    // Fatal and first: a small frame shows that the rows were replaced, and decoding is then
    // cheap.
    ASSERT_LT(frame.size(), 1024);
    // Skips the 4-byte length prefix, as decode_body takes the body alone.
    const auto reply = NetworkMessage::decode_body(frame.mid(4));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(protocol::is_success(*reply));
    EXPECT_EQ(protocol::message_of(*reply).value_or(""),
              QString::fromUtf8("Réponse trop volumineuse: la table historique dépasse la taille maximale d'un "
                                "message (64 Mo)"));
    // A reply that fits goes out as it is.
    const Json small = protocol::pong_reply();
    // Byte for byte the frame that pack makes, so the size check leaves ordinary replies alone.
    EXPECT_EQ(server->frame_of(small), NetworkMessage::pack(small));
}

TEST_F(LanServerTest, LargeRequestsNeedAnAuthenticatedConnection)
{
    // The same 200 KiB row goes out on both connections, so the difference in outcome comes from
    // authentication and not from the content.
    const Json big = row_of({{"nom", "long"}, {"user_comment", std::string(200 * 1024, 'x')}});
    Peer stranger(port);
    // The server may close before the whole frame is written; only the close matters.
    NetworkMessage::send(stranger.socket, protocol::save_data_request("historique", big, "s"), 5000);
    EXPECT_TRUE(stranger.closed_by_server());

    auto member = authenticated("m");
    const Json reply = member->ask(protocol::save_data_request("historique", big, "m"));
    // Just the start of the reply is printed on failure, to keep the test output readable.
    EXPECT_TRUE(protocol::is_success(reply)) << reply.dump().substr(0, 200);
    // length() counts characters and the text is plain ASCII, so 204800 means that nothing was cut
    // on the way.
    EXPECT_EQ(query("SELECT length(user_comment) FROM network_historique")[0].value(0).toInt(), 200 * 1024);
}

TEST_F(LanServerTest, ABodyThatStopsShortEndsTheConnection)
{
    {
        Peer peer(port);
        ASSERT_TRUE(protocol::is_success(peer.connect("short")));
        // Announces 100 bytes and sends 8, so the server is left waiting for the other 92 when the
        // socket closes.
        peer.send_raw(be32(100) + "{\"type\":");
        peer.socket.close();   // the peer goes away mid-body
    }
    EXPECT_TRUE(eventually([&] { return server->authenticated_clients().empty(); }));
    // A body cut short is logged as a client error.
    EXPECT_NE(log_text().indexOf("Erreur gestion client 127.0.0.1:"), -1);
    // A new client proves that the lost connection did not take the server down with it.
    auto after = authenticated("after");
    EXPECT_TRUE(protocol::is_success(after->ask(protocol::ping_request("after", "t"))));
}

// ------------------------------------------------------------- concurrency

TEST_F(LanServerTest, ManyClientsAtOnce)
{
    constexpr int kClients = 16;
    constexpr int kRowsEach = 5;
    // Worker threads count failures here, and the main thread makes the one assertion after
    // joining them. Atomic, because several threads may count at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The loop variable is captured by value because it changes while the thread runs. The
        // rest may be captured by reference, since the threads are joined before those locals go
        // away.
        threads.emplace_back([&, i] {
            const QString id = QStringLiteral("client-%1").arg(i);
            TcpSocket s;
            // The cast lets one statement count the failure and leave a lambda that returns
            // nothing.
            if (!s.connect_to("127.0.0.1", port, 5000).ok()) return void(++failures);
            // Does the work of Peer::ask without gtest assertions. A failed send or read gives a
            // default Json, and the caller decides whether that counts as a failure.
            auto ask = [&](const Json& request) {
                if (!NetworkMessage::send(s, request, 5000).ok()) return Json();
                // A longer wait than elsewhere, since 16 clients write to one database at the same
                // time and may have to wait for each other.
                const auto in = NetworkMessage::receive(s, 10000);
                return in.status == ReadStatus::Message ? in.message : Json();
            };
            if (!protocol::is_success(ask(protocol::connect_request(id, id, kToken, "t")))) ++failures;
            for (int r = 0; r < kRowsEach; ++r)
                if (!protocol::is_success(ask(protocol::save_data_request(
                        "historique", row_of({{"nom", id.toStdString()}, {"dvo", std::to_string(r)}}), id))))
                    ++failures;
            if (!protocol::is_success(ask(protocol::get_data_request("historique", id)))) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 16 clients with 5 rows each make 80. Distinct ids show that no save was lost.
    EXPECT_EQ(query("SELECT DISTINCT id FROM network_historique").size(), std::size_t(kClients * kRowsEach));
    EXPECT_EQ(query("SELECT * FROM network_clients").size(), std::size_t(kClients));
    // Each socket closes when its thread's lambda ends, but the server notices on its own threads
    // a little later.
    EXPECT_TRUE(eventually([&] { return server->authenticated_clients().empty(); }));
}

TEST_F(LanServerTest, StopEndsEveryConnectionPromptly)
{
    std::vector<std::unique_ptr<Peer>> peers;
    // Five authenticated clients with nothing to say. With the half-sent frame and the silent
    // connection below, they cover the states in which a server thread may be waiting for input.
    for (int i = 0; i < 5; ++i) peers.push_back(authenticated(QStringLiteral("idle-%1").arg(i)));
    Peer half(port);
    half.send_raw(be32(50) + "{\"type\"");   // a frame in progress
    Peer silent(port);                       // never said anything
    // Makes sure that the five are registered before the clock starts, so that stop() really has
    // open connections to end.
    ASSERT_TRUE(eventually([&] { return server->authenticated_clients().size() == 5; }));

    const auto begun = std::chrono::steady_clock::now();
    server->stop();
    // Joined here so that the measured time includes the end of the serving thread. TearDown calls
    // stop() again and skips the join.
    serving.join();
    // Shorter than the 5 second timeouts used in these tests, so a shutdown that just waits for
    // such a timeout to run out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    EXPECT_FALSE(server->running());
    // After the join, so each connection must already be closed or closing.
    for (auto& p : peers) EXPECT_TRUE(p->closed_by_server());
    EXPECT_TRUE(silent.closed_by_server());
    // Nobody listens any more.
    TcpSocket late;
    EXPECT_FALSE(late.connect_to("127.0.0.1", port, 1000).ok());
}

// ------------------------------------------------------------------ startup

TEST(LanServerStart, PortInUseIsReportedAndStartReturns)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    // A listener of the test's own holds the port, so the server's attempt to listen on it has to
    // fail.
    socket_layer::TcpListener taken;
    ASSERT_TRUE(taken.listen("127.0.0.1", 0, 10, false).ok());
    NetworkServer server("127.0.0.1", taken.local_port(), kToken, dir.filePath("n.sqlite"), dir.filePath("t.key"));
    // Created after the server, so the text expected at the very start of the output is the one
    // printed by start().
    StdoutCapture out;
    server.start();   // returns at once
    EXPECT_FALSE(server.running());
    // With a timeout of 0 this asks for the state now and does not wait.
    EXPECT_FALSE(server.wait_until_listening(0));
    EXPECT_TRUE(out.text().startsWith(QString::fromUtf8("❌ Erreur démarrage serveur: "))) << out.text().toStdString();
    EXPECT_NE(log_text().indexOf(QString::fromUtf8("Erreur démarrage serveur: ")), -1);
}

TEST(LanServerStart, PrintsWhereItListens)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    NetworkServer server("127.0.0.1", 0, kToken, dir.filePath("n.sqlite"), dir.filePath("t.key"));
    // In place before the thread starts, so the first line the server prints is caught.
    StdoutCapture out;
    std::thread serving([&] { server.start(); });
    ASSERT_TRUE(server.wait_until_listening(5000));
    server.stop();
    // The text is read after the join, because the server's thread writes to the same buffer
    // without a lock.
    serving.join();
    const QString port = QString::number(server.listening_port());
    const QStringList lines = out.text().split('\n');
    // Fatal, because the next checks index three lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("🚀 Serveur réseau démarré sur 127.0.0.1:"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QString::fromUtf8("📊 Base de données: ") + dir.filePath("n.sqlite"));
    EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("🔗 Les clients peuvent se connecter à: ")));
    EXPECT_FALSE(out.text().contains(kToken));
}

// -------------------------------------------------------------------- token

TEST(LanServerToken, NewTokenIsSavedPrivatelyAndReused)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    // The folder sub does not exist yet, so the server has to create it before it can save the
    // token.
    const QString token_file = dir.filePath("sub/network_token.key");
    QString token;
    {
        StdoutCapture out;
        // No token given, so the constructor reads one from the file or makes one. start() is not
        // needed for that.
        NetworkServer server("127.0.0.1", 0, std::nullopt, dir.filePath("n.sqlite"), token_file);
        token = server.network_token();
        // Letters, digits, minus and underscore: the token can be copied into a file or a form
        // without quoting.
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(token).hasMatch()) << token.toStdString();
        // The console output is compared as a whole, so it names the file and cannot also contain
        // the token.
        EXPECT_EQ(out.text(), QString::fromUtf8("   Fichier: %1\n   Partagez ce token avec les clients pour qu'ils "
                                                "puissent se connecter.\n").arg(token_file));
    }
    QFile f(token_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds the bare token, with no line end after it.
    EXPECT_EQ(f.readAll(), token.toUtf8());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(token_file).constData(), &st), 0);
    // The mask leaves just the permission bits; 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    NetworkServer again("127.0.0.1", 0, std::nullopt, dir.filePath("n.sqlite"), token_file);
    // The second server finds the file and takes its token, so clients keep working after a
    // restart.
    EXPECT_EQ(again.network_token(), token);
    EXPECT_FALSE(log_text().contains(token.left(8)));
}

TEST(LanServerToken, StoredTextDecidesWhetherItIsKept)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    const QString token_file = dir.filePath("network_token.key");
    struct Case {
        const char* what;
        QByteArray stored;
        // Whether the server should use the stored text. If not, it must make a new token and
        // write it over the old text.
        bool kept;
        QString expected;   // when kept
    };
    // The shortest text that is kept. The cases on both sides of the limit are 31 and 32
    // characters, and the two with blanks show that the ends are trimmed.
    const QString t32 = QStringLiteral("a").repeated(32);
    const Case cases[] = {
        {"31 characters", QByteArray(31, 'b'), false, {}},
        {"32 characters", t32.toUtf8(), true, t32},
        {"with a line end", kToken.toUtf8() + "\r\n", true, kToken},
        {"blanks around", "  " + kToken.toUtf8() + " \n", true, kToken},
        {"empty", QByteArray(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(token_file);
        // Truncated, so nothing of the previous case, or of a token the server wrote, is left
        // behind the new text.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.stored);
        f.close();
        NetworkServer server("127.0.0.1", 0, std::nullopt, dir.filePath("n.sqlite"), token_file);
        if (c.kept) {
            EXPECT_EQ(server.network_token(), c.expected);
        } else {
            EXPECT_EQ(server.network_token().size(), 43);
            QFile back(token_file);
            ASSERT_TRUE(back.open(QIODevice::ReadOnly));
            // The rejected text has been replaced, so the next start finds the same token that
            // this server uses.
            EXPECT_EQ(back.readAll(), server.network_token().toUtf8());
        }
    }
}

TEST(LanServerToken, UnusableTokenFileGivesAFreshUnsavedToken)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    const QString folder_in_the_way = dir.filePath("network_token.key");
    // A folder at the file's path can be neither read nor written as a file, whatever rights the
    // user running the tests has.
    ASSERT_TRUE(QDir().mkpath(folder_in_the_way));
    NetworkServer a("127.0.0.1", 0, std::nullopt, dir.filePath("n.sqlite"), folder_in_the_way);
    NetworkServer b("127.0.0.1", 0, std::nullopt, dir.filePath("n.sqlite"), folder_in_the_way);
    EXPECT_EQ(a.network_token().size(), 43);
    // Each server makes its own token because neither could save one. A shared value would mean it
    // came from somewhere other than a fresh draw.
    EXPECT_NE(a.network_token(), b.network_token());
    // The server must not remove what stands in its way.
    EXPECT_TRUE(QFileInfo(folder_in_the_way).isDir());
    EXPECT_NE(log_text().indexOf("Erreur gestion token: "), -1);
}

TEST(LanServerToken, GivenTokenIsUsedAndVerified)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    NetworkServer server("127.0.0.1", 0, kToken, dir.filePath("n.sqlite"), dir.filePath("t.key"));
    EXPECT_EQ(server.network_token(), kToken);
    // A token given by the caller is used for this server and not written to the file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("t.key")));
    EXPECT_TRUE(server._verify_token(kToken));
    // Missing, empty, one character short and one blank too many. The blank matters: text from the
    // token file is trimmed, but a token sent by a client must match exactly.
    for (const std::optional<QString>& wrong : {std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(kToken.chopped(1)),
                                                std::optional<QString>(kToken + " ")})
        EXPECT_FALSE(server._verify_token(wrong));
    // A server with an empty token refuses even an empty one, so a missing setting does not open
    // the server to clients that send nothing.
    NetworkServer empty("127.0.0.1", 0, QString(), dir.filePath("n.sqlite"), dir.filePath("t.key"));
    EXPECT_FALSE(empty._verify_token(QString()));
}

TEST(LanServerToken, DefaultFileSitsBesideTheNetworkDatabase)
{
    EXPECT_EQ(NetworkServer::DEFAULT_TOKEN_PATH(),
              QFileInfo(paths::NETWORK_DATABASE()).absolutePath() + "/network_token.key");
    QStringList writable;
    // The expected list is built from the shared column table: all shared columns except the key,
    // in the same order. A client may not choose the record's id.
    for (const history_columns::Column& c : history_columns::columns())
        if (history_columns::shared(c) && c.role != history_columns::Role::Key) writable << c.name;
    EXPECT_EQ(NetworkServer::ALLOWED_HISTORIQUE_COLUMNS(), writable);
}

// ----------------------------------------------------------------- database

TEST(LanServerDatabase, NewFileGetsSixEmptyTablesAndKeepsRowsOnReopen)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    // The folder deeper is missing at first and has to be created along with the database.
    const QString path = dir.filePath("deeper/network_data.sqlite");
    NetworkDatabaseManager manager(path);
    EXPECT_EQ(manager.db_path(), path);
    sqlite_db::Connection db = manager.get_connection();
    for (const char* table : {"network_clients", "network_wearers", "network_historique", "network_topographies",
                              "network_images", "sync_log"}) {
        // Fatal, because the SELECT below would throw on a missing table.
        ASSERT_TRUE(sqlite_db::table_exists(db, table)) << table;
        EXPECT_TRUE(db.query(QStringLiteral("SELECT * FROM %1").arg(table)).empty()) << table;
    }
    EXPECT_EQ(sqlite_db::table_columns(db, "network_historique"), server_history_columns());
    EXPECT_EQ(sqlite_db::table_columns(db, "network_clients"),
              QStringList({"id", "client_id", "client_name", "ip_address", "last_seen", "status"}));
    EXPECT_EQ(sqlite_db::table_columns(db, "network_wearers"),
              QStringList({"id", "reference", "created_by_client", "created_at", "last_modified", "last_modified_by"}));
    EXPECT_EQ(sqlite_db::table_columns(db, "network_images"),
              QStringList({"entry_id", "path", "image_type", "client_path", "created_by_client", "created_at"}));
    // Foreign keys are not enforced, which is why a history row may name a wearer that the server
    // does not have.
    EXPECT_EQ(db.query("PRAGMA foreign_keys")[0].value(0).toInt(), 0);

    db.run("INSERT INTO network_wearers (reference) VALUES (?)", {QStringLiteral("Dupont")});
    // The same reference a second time breaks the column's uniqueness, so the first row stays the
    // only one.
    EXPECT_THROW(db.run("INSERT INTO network_wearers (reference) VALUES (?)", {QStringLiteral("Dupont")}),
                 sqlite_db::SqliteError);
    db.close();
    // Opening an existing file goes through the same setup as a new one, and that must not empty
    // or replace its tables.
    NetworkDatabaseManager reopened(path);
    sqlite_db::Connection again = reopened.get_connection();
    const auto rows = again.query("SELECT reference, created_at, last_modified FROM network_wearers");
    ASSERT_EQ(rows.size(), 1u);
    // Neither time was given in the INSERT. Both come from defaults evaluated in one statement, so
    // they are equal.
    EXPECT_EQ(rows[0]["created_at"], rows[0]["last_modified"]);
}

TEST(LanServerDatabase, DamagedFileIsRefusedWithAClearMessageAndLeftAlone)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    const QString path = dir.filePath("network_data.sqlite");
    // 31 bytes repeated 200 times, 6200 in all. That is longer than the 100-byte header of an
    // SQLite file, so the refusal rests on the content and not on a file that is too short.
    const QByteArray garbage = QByteArray("this is not a database at all, ") .repeated(200);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
    try {
        NetworkServer server("127.0.0.1", 0, kToken, path, dir.filePath("t.key"));
        FAIL() << "a damaged database was accepted";
    } catch (const NetworkDatabaseError& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("Base de données réseau inutilisable (") + path + "): "))
            << message.toStdString();
        // SQLite's own reason is passed on behind the path, so the user learns which file is meant
        // and what is wrong with it.
        EXPECT_TRUE(message.contains("not a database")) << message.toStdString();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte for byte what was written, so a damaged file is kept and can still be examined or
    // repaired.
    EXPECT_EQ(f.readAll(), garbage);
}

// A file made before shared columns came gains them on open, its rows kept,
// and takes saves that name them.
TEST(LanServerDatabase, AnOlderFileGainsTheSharedColumnsItLacks)
{
    QTemporaryDir dir(test_support::test_home() + "/lan-XXXXXX");
    const QString path = dir.filePath("network_data.sqlite");
    {
        // The block closes this connection, so the server opens a finished file.
        sqlite_db::Connection db(path);
        // A small table without statut, dvo and sync_status, among others. CREATE TABLE IF NOT
        // EXISTS would leave it as it is, so the missing columns have to be added one by one.
        db.exec("CREATE TABLE network_historique (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT, "
                "created_by_client TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
                "last_modified DATETIME DEFAULT CURRENT_TIMESTAMP, last_modified_by TEXT)");
        db.run("INSERT INTO network_historique (nom, created_by_client) VALUES ('before', 'old')");
    }
    // The columns are added by the constructor; the checks below run before start() is called.
    NetworkServer server("127.0.0.1", 0, kToken, path, dir.filePath("t.key"));
    {
        sqlite_db::Connection db(path);
        const QStringList columns = sqlite_db::table_columns(db, "network_historique");
        // The columns a client may write must all exist, or a save naming a missing one would fail
        // in SQLite.
        for (const QString& c : NetworkServer::ALLOWED_HISTORIQUE_COLUMNS())
            EXPECT_TRUE(columns.contains(c)) << c.toStdString();
        const auto rows = db.query("SELECT nom, statut, dvo FROM network_historique");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["nom"].toString(), "before");
        // dvo has no default, so the row from before the change shows null there, unlike statut
        // below.
        EXPECT_TRUE(rows[0]["dvo"].isNull());
        EXPECT_EQ(rows[0]["statut"].toString(), "saved");   // the column's default reaches earlier rows
    }
    std::thread serving([&] { server.start(); });
    ASSERT_TRUE(server.wait_until_listening(5000));
    {
        Peer peer(server.listening_port());
        ASSERT_TRUE(protocol::is_success(peer.connect("old")));
        EXPECT_TRUE(protocol::is_success(
            peer.ask(protocol::save_data_request("historique", row_of({{"nom", "B"}, {"dvo", "x"}}), "old"))));
    }
    // Peer went away at the end of its block. The server is stopped and its thread joined before
    // the file is read again.
    server.stop();
    serving.join();
    sqlite_db::Connection db(path);
    EXPECT_EQ(db.query("SELECT * FROM network_historique").size(), 2u);
    EXPECT_EQ(db.query("SELECT dvo FROM network_historique WHERE nom = 'B'")[0].value(0).toString(), "x");
    // A second start finds nothing to add.
    const QStringList migrated = sqlite_db::table_columns(db, "network_historique");
    NetworkDatabaseManager again(path);
    // This connection stays open while the second manager runs the same setup. An unchanged list
    // shows that columns already present are not added twice.
    EXPECT_EQ(sqlite_db::table_columns(db, "network_historique"), migrated);
}

// ------------------------------------------------------ start-up background

TEST(LanServerBackground, StartsOnceAndStopsWithItsThreadJoined)
{
    // The log file is shared with the other tests: count lines, not presence.
    const QString started = QString::fromUtf8("Serveur démarré sur 127.0.0.1:");
    const QString stopped = QString::fromUtf8("Serveur arrêté");
    // Counted before the start, so that the checks at the end can ask for exactly one more of each
    // line.
    const int started_before = log_text().count(started);
    const int stopped_before = log_text().count(stopped);
    NetworkServer::start_in_background("127.0.0.1", 0);
    NetworkServer::start_in_background("127.0.0.1", 0);   // ignored
    // Starting happens on another thread, so the log line is awaited. stop_background_server() is
    // called after it, when there is surely a server to stop.
    ASSERT_TRUE(eventually([&] { return log_text().count(started) > started_before; }, 10000));
    // start_in_background takes no paths, so the server uses the default ones, and both files must
    // exist by now.
    EXPECT_TRUE(QFileInfo::exists(paths::NETWORK_DATABASE()));
    EXPECT_TRUE(QFileInfo::exists(NetworkServer::DEFAULT_TOKEN_PATH()));
    const auto begun = std::chrono::steady_clock::now();
    NetworkServer::stop_background_server();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    // One line more and not two: the second call to start_in_background started nothing.
    EXPECT_EQ(log_text().count(started), started_before + 1);
    // No polling here: the line must be in the log when stop_background_server() returns, so it
    // has to wait for the thread to finish.
    EXPECT_EQ(log_text().count(stopped), stopped_before + 1);
    NetworkServer::stop_background_server();   // the exit handler does it again
}
