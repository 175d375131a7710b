// The LAN client against a scripted server on loopback, and the client's
// settings file.

#include "lan_test_server.h"
#include "network/network_client.h"
#include "test_support.h"
#include "utils/logger_config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using protocol::Json;
using test_support::ScriptedLanServer;
using test_support::wait_until;
using test_support::log_text;

namespace {

// ConnectedClient creates its server without naming a token, so this value has to match the one
// the scripted server expects by default. The settings file test also spells it out in its
// expected text.
const QString kToken = QStringLiteral("s3cret-token");

// Builds a frame as the protocol sends it: a 4-byte length, highest byte first, then the body. The
// length isn't derived from the body, so a test can announce 50 bytes (00 00 00 32) and send
// fewer.
QByteArray frame_of_length(std::uint32_t n, const QByteArray& body)
{
    QByteArray b;
    for (int shift : {24, 16, 8, 0}) b.append(static_cast<char>((n >> shift) & 0xff));
    return b + body;
}

// Status signals as (connected, message) pairs.
std::vector<std::pair<bool, QString>> statuses(const QSignalSpy& spy)
{
    std::vector<std::pair<bool, QString>> out;
    for (const QList<QVariant>& args : spy) out.emplace_back(args[0].toBool(), args[1].toString());
    return out;
}

// Keeps the first argument of each emission, which for error_occurred is the message.
QStringList texts(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy) out << args[0].toString();
    return out;
}

// Signal arguments are stored as QVariant. at() needs an existing index, so callers wait for or
// check the count first.
Json reply_at(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<Json>(); }

// Member order matters. The server exists before the client and outlives it, and the spies are
// attached before connect() can emit anything. Destruction runs the other way: spies, client,
// server.
struct ConnectedClient {
    ScriptedLanServer server;
    NetworkClient client{QStringLiteral("127.0.0.1"), 0, kToken};
    QSignalSpy status{&client, &NetworkClient::connection_status_changed};
    QSignalSpy data{&client, &NetworkClient::data_received};
    QSignalSpy errors{&client, &NetworkClient::error_occurred};

    // The empty host keeps the one given to the constructor, while the port replaces the 0 set
    // there. Tests call this again to reconnect the same client.
    bool connect() { return client.connect_to_server(QString(), server.port()); }
};

}  // namespace

TEST(LanClient, HandshakeWithRightTokenAuthenticatesAndReports)
{
    ConnectedClient c;
    c.client.set_client_name("Poste-2");
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.client.connected());
    EXPECT_TRUE(c.client.running());
    const QString where = QStringLiteral("127.0.0.1:%1").arg(c.server.port());
    // The list is compared right after connect() with no event loop in between, so the status must
    // be emitted before the call returns, and exactly once.
    EXPECT_EQ(statuses(c.status), (std::vector<std::pair<bool, QString>>{{true, QString::fromUtf8("Connecté à ") + where}}));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Connecté au serveur ") + where));

    const auto got = c.server.received();
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = got[0].begin(); it != got[0].end(); ++it) keys.push_back(it.key());
    // The order of the keys is part of the check: "type" comes first although it sorts last but
    // one, so messages keep the order in which they were filled.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "client_id", "client_name", "network_token", "timestamp"}));
    EXPECT_EQ(got[0]["client_id"], c.client.client_id().toStdString());
    // 36 characters is the length of a UUID written with hyphens and without braces: 32 digits and
    // 4 hyphens.
    EXPECT_EQ(c.client.client_id().size(), 36);
    EXPECT_EQ(got[0]["client_name"], "Poste-2");
    EXPECT_EQ(got[0]["network_token"], kToken.toStdString());
}

TEST(LanClient, RefusedHandshakesFailQuietlyAndNeverLogTheToken)
{
    struct Case {
        const char* name;
        // An empty token and no token differ on the wire: the first is sent as an empty string,
        // the second as null. Both must be refused.
        std::optional<QString> token;
    };
    const Case cases[] = {{"wrong", QStringLiteral("wrong-token-xyz")}, {"empty", QString()}, {"none", std::nullopt}};
    for (const Case& k : cases) {
        ScriptedLanServer server;
        NetworkClient client(QStringLiteral("127.0.0.1"), server.port(), k.token);
        QSignalSpy status(&client, &NetworkClient::connection_status_changed);
        QSignalSpy errors(&client, &NetworkClient::error_occurred);
        EXPECT_FALSE(client.connect_to_server()) << k.name;
        EXPECT_FALSE(client.connected()) << k.name;
        // Lets queued signals arrive first; without this a late emission would go unseen and the
        // zero counts would prove nothing.
        QCoreApplication::processEvents();
        EXPECT_EQ(status.count(), 0) << k.name;
        EXPECT_EQ(errors.count(), 0) << k.name;
        const QString log = log_text();
        EXPECT_TRUE(log.contains(
            QString::fromUtf8("Erreur serveur: Authentification échouée: token réseau invalide ou manquant")))
            << k.name;
        // The text is looked for in each case, so a token logged by an earlier case would be
        // noticed too.
        EXPECT_FALSE(log.contains("wrong-token-xyz")) << k.name;
        if (k.token) EXPECT_EQ(server.received().at(0)["network_token"], k.token->toStdString()) << k.name;
        else EXPECT_TRUE(server.received().at(0)["network_token"].is_null()) << k.name;
    }
    EXPECT_FALSE(log_text().contains(kToken));
}

TEST(LanClient, ConnectFailuresBeforeAnyReply)
{
    // Nobody listening: reported through both signals.
    quint16 closed_port = 0;
    {
        // The server picks a free port and gives it up at the end of the block. Connecting there
        // is then refused at once, with no timeout to sit through.
        ScriptedLanServer gone;
        closed_port = gone.port();
    }
    NetworkClient refused(QStringLiteral("127.0.0.1"), closed_port);
    QSignalSpy status(&refused, &NetworkClient::connection_status_changed);
    QSignalSpy errors(&refused, &NetworkClient::error_occurred);
    EXPECT_FALSE(refused.connect_to_server());
    ASSERT_EQ(status.count(), 1);
    EXPECT_FALSE(status.at(0).at(0).toBool());
    const QString text = status.at(0).at(1).toString();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Erreur connexion: "))) << text.toStdString();
    // Both signals carry the same text, and the error is emitted once.
    EXPECT_EQ(texts(errors), QStringList{text});
    EXPECT_TRUE(log_text().contains(text));

    // The server hangs up, or answers with a broken frame: no signal, a log line.
    struct Case {
        const char* name;
        bool close;
        QByteArray raw;
        const char* logged;
    };
    // The length of "not json" is right, so the frame is read whole and the parser fails.
    // "oversize" must be refused from its length alone, before any body is awaited. "short body"
    // announces 50 bytes and delivers 10.
    const Case cases[] = {
        {"closed", true, {}, "Pas de réponse du serveur"},
        {"not json", false, frame_of_length(5, "{nope"), "Erreur réception réponse connexion: "},
        {"oversize", false, frame_of_length(0x7fffffff, ""), "Erreur réception réponse connexion: frame of"},
        {"short body", false, frame_of_length(50, "{\"status\":"), "Erreur réception réponse connexion: frame stopped"},
    };
    for (const Case& k : cases) {
        ScriptedLanServer server;
        if (k.close) server.close_on("connect");
        else server.set_raw_answer("connect", k.raw, true);
        NetworkClient client(QStringLiteral("127.0.0.1"), server.port(), kToken);
        QSignalSpy st(&client, &NetworkClient::connection_status_changed);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(client.connect_to_server()) << k.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(st.count(), 0) << k.name;
        EXPECT_TRUE(log_text().contains(QString::fromUtf8(k.logged))) << k.name;
        // Bounds the whole attempt, so that a client waiting for bytes that never come fails the
        // test instead of merely slowing it.
        EXPECT_LT(t.elapsed(), 5000) << k.name;
    }
}

TEST(LanClient, EachRequestGetsItsReplyOnTheGuiThread)
{
    ConnectedClient c;
    // The rows are deliberately not in id order: the reply must hand them over as the server sent
    // them.
    c.server.set_table("historique", Json::parse(R"([{"id": 2, "nom": "张伟"}, {"id": 1, "nom": "Ana"}])"));
    ASSERT_TRUE(c.connect());

    // The five requests go out without waiting for replies. A true result means that the request
    // was written, not that it was answered.
    EXPECT_TRUE(c.client.get_data("historique"));
    Json row = Json::object();
    row["nom"] = "Zoé";
    EXPECT_TRUE(c.client.save_data("historique", row));
    EXPECT_TRUE(c.client.request_sync());
    c.client._send_ping();
    EXPECT_TRUE(c.client.get_data("status"));   // unknown table: an error reply
    // Five replies are due: four arrive as data and the one for the unknown table as an error.
    ASSERT_TRUE(wait_until([&] { return c.data.count() == 4 && c.errors.count() == 1; }));

    EXPECT_EQ(reply_at(c.data, 0)["table"], "historique");
    EXPECT_EQ(reply_at(c.data, 0)["data"][0]["nom"], "张伟");
    EXPECT_EQ(reply_at(c.data, 1)["message"], "Données sauvegardées");
    EXPECT_EQ(reply_at(c.data, 1)["record_id"], 1);
    EXPECT_EQ(reply_at(c.data, 2)["type"], "sync_response");
    EXPECT_EQ(reply_at(c.data, 3)["message"], "Pong");
    EXPECT_EQ(texts(c.errors), QStringList{QString::fromUtf8("Table inconnue: status")});
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Erreur serveur: Table inconnue: status")));

    // What went out, in protocol form.
    const auto got = c.server.received();
    // The handshake comes first, so the five requests are entries 1 to 5.
    ASSERT_EQ(got.size(), 6u);
    // Comparing the dumped text also fixes the key order and shows that empty filters are sent as
    // an empty object, not left out.
    EXPECT_EQ(got[1].dump(), R"({"type":"get_data","table":"historique","filters":{},"client_id":")" +
                                 c.client.client_id().toStdString() + "\"}");
    EXPECT_EQ(got[2]["type"], "save_data");
    EXPECT_EQ(got[2]["data"]["nom"], "Zoé");
    EXPECT_EQ(got[3]["type"], "sync_request");
    // With no earlier sync to report, the field is sent as null and not omitted.
    EXPECT_TRUE(got[3]["last_sync"].is_null());
    EXPECT_EQ(got[4]["type"], "ping");
    EXPECT_EQ(got[4]["client_id"], c.client.client_id().toStdString());
}

TEST(LanClient, NotAuthenticatedReplyIsAnErrorNotData)
{
    ConnectedClient c;
    ASSERT_TRUE(c.connect());
    // Another connection's view of the server: it forgot this client.
    c.server.set_raw_answer("get_data", protocol::NetworkMessage::pack(protocol::not_authenticated_reply()));
    // The request itself is written normally; the refusal arrives in the reply and must go to the
    // error signal.
    EXPECT_TRUE(c.client.get_data("wearers"));
    ASSERT_TRUE(wait_until([&] { return c.errors.count() == 1; }));
    EXPECT_EQ(texts(c.errors), QStringList{QString::fromUtf8("Accès refusé: client non authentifié")});
    EXPECT_EQ(c.data.count(), 0);
    EXPECT_TRUE(c.client.connected());   // an error reply keeps the connection
}

TEST(LanClient, RequestsWithoutConnectionAreNotWritten)
{
    NetworkClient client;
    QSignalSpy status(&client, &NetworkClient::connection_status_changed);
    QSignalSpy errors(&client, &NetworkClient::error_occurred);
    EXPECT_FALSE(client.get_data("historique"));
    EXPECT_FALSE(client.save_data("historique", Json::object()));
    EXPECT_FALSE(client.request_sync());
    // This returns nothing, so the missing signals below are what shows that it stayed quiet.
    client._send_ping();
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(errors.count(), 0);

    // Disconnecting a client that never connected still reports it.
    client.disconnect();
    // The spy still receives this signal, so the call above is the client's own disconnect().
    // QObject::disconnect() without arguments would have cut the spy off.
    EXPECT_EQ(statuses(status), (std::vector<std::pair<bool, QString>>{{false, QString::fromUtf8("Déconnecté")}}));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Déconnecté du serveur")));
}

TEST(LanClient, KeepAlivePingsEveryThirtySecondsWhileConnected)
{
    ConnectedClient c;
    ASSERT_TRUE(c.connect());
    // The timer is found as a child object of the client, so it must keep the client as its parent
    // for this and the next test to reach it.
    QTimer* ping = c.client.findChild<QTimer*>();
    ASSERT_NE(ping, nullptr);
    EXPECT_TRUE(ping->isActive());
    EXPECT_EQ(ping->interval(), 30000);

    // Changing the interval of a running QTimer restarts it with the new value, so the client's
    // own connection to the timer is used unchanged.
    ping->setInterval(40);   // same timer, shorter wait
    ASSERT_TRUE(wait_until([&] { return c.server.count("ping") >= 3; }));
    // The server counts a ping before its reply has travelled back, hence the second wait for the
    // replies.
    ASSERT_TRUE(wait_until([&] { return c.data.count() >= 3; }));
    EXPECT_EQ(reply_at(c.data, 0)["message"], "Pong");

    c.client.disconnect();
    // The timer must be gone when disconnect() returns, since no event loop runs in between to
    // carry out a deferred deletion.
    EXPECT_EQ(c.client.findChild<QTimer*>(), nullptr);
    EXPECT_FALSE(c.client.has_ping_timer());
}

TEST(LanClient, ServerCloseIsReportedOnceAndReconnectKeepsTheId)
{
    ConnectedClient c;
    ASSERT_TRUE(c.connect());
    QTimer* ping = c.client.findChild<QTimer*>();
    ASSERT_NE(ping, nullptr);
    // Pings keep coming while the connection goes down. Should one of them also notice the loss,
    // it must not report it a second time.
    ping->setInterval(40);
    c.server.drop_connection();
    ASSERT_TRUE(wait_until([&] { return c.status.count() == 2; }));
    // About five timer ticks, enough time for a second report to show up.
    QTest::qWait(200);
    EXPECT_EQ(c.status.count(), 2);
    EXPECT_EQ(statuses(c.status)[1], std::make_pair(false, QString::fromUtf8("Connexion fermée par le serveur")));
    EXPECT_FALSE(c.client.connected());
    // connected() follows the socket, while running() stays true until disconnect(). A loss from
    // the server's side therefore changes the first and not the second.
    EXPECT_TRUE(c.client.running());
    EXPECT_EQ(c.errors.count(), 0);   // an orderly close is no error
    EXPECT_FALSE(c.client.get_data("historique"));

    // The timer keeps firing but nothing goes out.
    const int pings = c.server.count("ping");
    QTest::qWait(200);
    EXPECT_EQ(c.server.count("ping"), pings);

    // Connecting again needs no disconnect() before it, even though the client still counts as
    // running.
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.server.connections(), 2);
    const auto got = c.server.received();
    std::vector<std::string> ids;
    for (const Json& m : got)
        if (m["type"] == "connect") ids.push_back(m["client_id"]);
    ASSERT_EQ(ids.size(), 2u);
    // The identifier belongs to the client object and not to a connection, so the server can
    // recognise a client that returns.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_TRUE(c.client.get_data("historique"));
    // The error reply proves the round trip over the new connection as well as data would.
    ASSERT_TRUE(wait_until([&] { return c.errors.count() == 1; }));   // no such table served
}

TEST(LanClient, BadFramesEndTheConnectionWithALogLine)
{
    struct Case {
        const char* name;
        QByteArray raw;
    };
    // The first three lengths are correct, so the content is what fails: no JSON, valid JSON that
    // isn't an object, and bytes 0xff and 0xfe that can't occur in UTF-8. The last length would be
    // -16 as a signed 32-bit number, so it must be compared unsigned.
    const Case cases[] = {
        {"not json", frame_of_length(7, "garbage")},
        {"not an object", frame_of_length(7, "[1,2,3]")},
        {"bad utf-8", frame_of_length(4, "\"\xff\xfe\"")},
        {"oversize", frame_of_length(0xfffffff0u, "")},
    };
    for (const Case& k : cases) {
        ConnectedClient c;
        ASSERT_TRUE(c.connect()) << k.name;
        c.server.set_raw_answer("get_data", k.raw);
        EXPECT_TRUE(c.client.get_data("historique")) << k.name;
        ASSERT_TRUE(wait_until([&] { return c.status.count() == 2; })) << k.name;
        // Unlike an orderly close, a broken frame gives one error and then the same closing
        // status. After a bad frame the start of the next one can't be found, so the connection
        // can't be kept.
        ASSERT_EQ(c.errors.count(), 1) << k.name;
        EXPECT_TRUE(texts(c.errors)[0].startsWith(QString::fromUtf8("Erreur réception: "))) << k.name;
        EXPECT_EQ(statuses(c.status)[1], std::make_pair(false, QString::fromUtf8("Connexion fermée par le serveur")))
            << k.name;
        EXPECT_EQ(c.data.count(), 0) << k.name;
        EXPECT_TRUE(log_text().contains(QString::fromUtf8("Erreur réception message: "))) << k.name;
        // The server side sees the connection end, and a new one works.
        ASSERT_TRUE(c.connect()) << k.name;
        EXPECT_TRUE(c.client.connected()) << k.name;
    }
}

TEST(LanClient, ShutdownWhileConnectedStopsTheReceiveThread)
{
    // Destroyed with a read pending: no hang, and nothing delivered afterwards.
    ScriptedLanServer server;
    int delivered = 0;
    {
        // Allocated on the heap so that the destructor can be timed by itself.
        auto* client = new NetworkClient(QStringLiteral("127.0.0.1"), server.port(), kToken);
        QObject::connect(client, &NetworkClient::data_received, [&delivered] { ++delivered; });
        ASSERT_TRUE(client->connect_to_server());
        client->_send_ping();   // reply may be in flight while the client goes
        QElapsedTimer t;
        t.start();
        delete client;
        // The receive thread is waiting in a read when the client goes. The destructor has to wake
        // it instead of waiting for the server to send something.
        EXPECT_LT(t.elapsed(), 2000);
    }
    // Runs the event loop so that a delivery still queued for the deleted client would show.
    QTest::qWait(100);
    EXPECT_EQ(delivered, 0);

    // disconnect: replies still queued from the old connection are dropped.
    ConnectedClient c;
    ASSERT_TRUE(c.connect());
    c.client._send_ping();
    // msleep() blocks this thread without running its event loop, which keeps the reply queued.
    // With qWait() it would be delivered before disconnect() and the case would not be tested.
    QThread::msleep(100);   // the pong is read and queued, not yet delivered
    c.client.disconnect();
    QTest::qWait(100);
    EXPECT_EQ(c.data.count(), 0);
    EXPECT_FALSE(c.client.running());
    EXPECT_EQ(statuses(c.status).back(), std::make_pair(false, QString::fromUtf8("Déconnecté")));
}

// ------------------------------------------------------- reconnection

namespace {

// All waits used in these tests, 50 to 400 ms, are announced as 1 s, so one text matches them all.
const QString kRetrying = QString::fromUtf8("Reconnexion dans 1 s");

// A client that tries again on its own, with waits a test can sit through.
void retry_quickly(NetworkClient& client)
{
    client.set_auto_reconnect(true);
    // The arguments are the first and the longest wait in milliseconds: 50, 100, 200, then 400
    // from there on.
    client.set_retry_waits(50, 400);
}

// The base class has built the client before this constructor body runs, and retrying is switched
// on before a test calls connect().
struct RetryingClient : ConnectedClient {
    RetryingClient() { retry_quickly(client); }
};

}  // namespace

// Whatever ended the connection, the client is back on its own, with the
// same id, and says so on the way.
TEST(LanClient, ALostConnectionIsMadeAgainOnItsOwn)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedLanServer&, NetworkClient&)> end;
    };
    const Case cases[] = {
        {"server hangs up", [](ScriptedLanServer& s, NetworkClient&) { s.drop_connection(); }},
        {"reply not json",
         [](ScriptedLanServer& s, NetworkClient& c) {
             // The garbage must be spent by one request: the final get_data of the test uses the
             // same server and expects real data.
             s.set_raw_answer("get_data", frame_of_length(7, "garbage"));
             c.get_data("historique");
         }},
        {"length past the limit",
         [](ScriptedLanServer& s, NetworkClient& c) {
             s.set_raw_answer("get_data", frame_of_length(0xfffffff0u, ""));
             c.get_data("historique");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RetryingClient c;
        // The table has to exist so that the request after the reconnection is answered with data
        // and not with an error.
        c.server.set_table("historique", Json::array());
        ASSERT_TRUE(c.connect());
        bool seen_retrying = false;
        QObject::connect(&c.client, &NetworkClient::connection_status_changed,
                         [&](bool, const QString&) { seen_retrying = seen_retrying || c.client.reconnecting(); });
        k.end(c.server, c.client);
        // Both conditions are needed. Right after the connection is ended, connected() may still
        // be true for the old one; the second connection on the server side rules that out.
        ASSERT_TRUE(wait_until([&] { return c.client.connected() && c.server.connections() == 2; }));
        // reconnecting() is sampled while the status signal is being handled, because it is false
        // again once the wait above has ended.
        EXPECT_TRUE(seen_retrying);
        EXPECT_FALSE(c.client.reconnecting());
        const auto st = statuses(c.status);
        // Connected, closed, retry announced, connected again: nothing may be missing or doubled.
        ASSERT_EQ(st.size(), 4u);
        EXPECT_EQ(st[1], std::make_pair(false, QString::fromUtf8("Connexion fermée par le serveur")));
        EXPECT_EQ(st[2], std::make_pair(false, kRetrying));
        EXPECT_TRUE(st[3].first);
        std::vector<std::string> ids;
        for (const Json& m : c.server.received())
            if (m["type"] == "connect") ids.push_back(m["client_id"]);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[0], ids[1]);
        // The new connection serves requests.
        EXPECT_TRUE(c.client.get_data("historique"));
        ASSERT_TRUE(wait_until([&] { return c.data.count() == 1; }));
    }
}

// A server away for a while: the waits double up to the longest, the
// attempts never hold the GUI thread, and the server is found again.
TEST(LanClient, AServerAwayForAWhileIsFoundAgain)
{
    // Held by pointer so that the server can be ended and started again in mid-test. The port is
    // kept because the client goes on trying the same one.
    auto server = std::make_unique<ScriptedLanServer>(kToken);
    const std::uint16_t port = server->port();
    NetworkClient client(QStringLiteral("127.0.0.1"), port, kToken);
    retry_quickly(client);
    std::vector<int> waits;
    QObject::connect(&client, &NetworkClient::connection_status_changed, [&](bool, const QString& message) {
        // The wait is read while its announcement is being handled; later it would already have
        // changed for the next attempt.
        if (message == kRetrying) waits.push_back(client.retry_wait_ms());
    });
    ASSERT_TRUE(client.connect_to_server());
    server.reset();   // the server process ends
    ASSERT_TRUE(wait_until([&] { return waits.size() >= 6; }));
    // Each failure doubles the wait until it reaches the limit: 50, 100, 200, 400, then 400 again.
    // A seventh entry would need another 400 ms, so the list still has six when compared.
    EXPECT_EQ(waits, (std::vector<int>{50, 100, 200, 400, 400, 400}));
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.reconnecting());
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Tentative de reconnexion à 127.0.0.1:%1").arg(port)));

    server = std::make_unique<ScriptedLanServer>(kToken, port);   // started again
    // Taking the same port again can fail, and the client would then retry until the wait runs
    // out. Checking here names the real cause.
    ASSERT_TRUE(server->started());
    QSignalSpy data(&client, &NetworkClient::data_received);
    ASSERT_TRUE(wait_until([&] { return client.connected(); }));
    EXPECT_FALSE(client.reconnecting());
    client._send_ping();
    // The reply is awaited before the next loss, so that an answer has surely come through on this
    // connection.
    ASSERT_TRUE(wait_until([&] { return data.count() == 1; }));
    // The server answered: a later loss starts from the shortest wait again.
    waits.clear();
    server->drop_connection();
    ASSERT_TRUE(wait_until([&] { return !waits.empty(); }));
    EXPECT_EQ(waits.front(), 50);
}

// A refused token stays refused: the attempts stop and say why, without the token.
TEST(LanClient, ARefusedTokenStopsTheAttempts)
{
    auto server = std::make_unique<ScriptedLanServer>(kToken);
    const std::uint16_t port = server->port();
    NetworkClient client(QStringLiteral("127.0.0.1"), port, kToken);
    retry_quickly(client);
    QSignalSpy status(&client, &NetworkClient::connection_status_changed);
    QSignalSpy errors(&client, &NetworkClient::error_occurred);
    ASSERT_TRUE(client.connect_to_server());
    server.reset();
    // The server is back on the same port with a different token, so the automatic attempt does
    // reach it and is refused.
    server = std::make_unique<ScriptedLanServer>(QStringLiteral("another-token"), port);   // set up anew
    ASSERT_TRUE(server->started());
    const QString stopped =
        QString::fromUtf8("Reconnexion arrêtée: Authentification échouée: token réseau invalide ou manquant");
    // back() on an empty list is undefined, so the emptiness check has to come first.
    ASSERT_TRUE(wait_until([&] { return !statuses(status).empty() && statuses(status).back().second == stopped; }));
    EXPECT_FALSE(client.reconnecting());
    EXPECT_FALSE(client.connected());
    QTest::qWait(600);   // longer than any wait: nothing more is tried
    // This server object counts from zero, so the one connection is the refused attempt.
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(statuses(status).back().second, stopped);
    // The refusal is told through the status signal alone; error_occurred stays silent.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(log_text().contains(stopped));
    EXPECT_FALSE(log_text().contains(kToken));
}

// Off, the client stays down as before; Disconnect, or turning it off, ends
// a pending attempt; an attempt on a silent server never holds the GUI thread.
TEST(LanClient, AttemptsOnlyWhileWantedAndNeverOnTheGuiThread)
{
    {
        ConnectedClient c;   // auto-reconnect off
        ASSERT_TRUE(c.connect());
        c.server.drop_connection();
        ASSERT_TRUE(wait_until([&] { return c.status.count() == 2; }));
        QTest::qWait(300);
        EXPECT_FALSE(c.client.reconnecting());
        EXPECT_EQ(c.server.connections(), 1);
    }
    for (const bool by_disconnect : {true, false}) {
        SCOPED_TRACE(by_disconnect ? "disconnect" : "turned off");
        RetryingClient c;
        // Replaces the 50 ms first wait with 200 ms, so that the attempt is still pending when the
        // test cancels it.
        c.client.set_retry_waits(200, 400);
        ASSERT_TRUE(c.connect());
        c.server.drop_connection();
        ASSERT_TRUE(wait_until([&] { return c.client.reconnecting(); }));
        if (by_disconnect) c.client.disconnect();
        else c.client.set_auto_reconnect(false);
        EXPECT_FALSE(c.client.reconnecting());
        // Turning the retries off during a wait ends with the same status as a disconnect.
        EXPECT_EQ(statuses(c.status).back(), std::make_pair(false, QString::fromUtf8("Déconnecté")));
        // Well past the 200 ms wait: an attempt that had not been cancelled would have reached the
        // server by now.
        QTest::qWait(500);
        EXPECT_EQ(c.server.connections(), 1);
    }

    // A peer that takes the connection and never answers: the attempt waits
    // on its own thread while the event loop runs, and Disconnect ends it at once.
    socket_layer::TcpListener silent;
    // The system completes incoming connections for a listening socket without an accept call. The
    // client therefore gets its connection and then waits for a reply that never comes.
    ASSERT_TRUE(silent.listen(QStringLiteral("127.0.0.1"), 0).ok());
    quint16 closed_port = 0;
    {
        ScriptedLanServer gone;
        closed_port = gone.port();
    }
    NetworkClient client(QStringLiteral("127.0.0.1"), closed_port, kToken);
    retry_quickly(client);
    // A first connection that fails also starts the retries when they are switched on.
    EXPECT_FALSE(client.connect_to_server());   // nobody there: tried again later
    EXPECT_TRUE(client.reconnecting());
    // Points the next attempt at the silent peer. This has to happen before the event loop runs,
    // while the first attempt is still to come.
    client.server_port = silent.local_port();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    QTest::qWait(800);   // the attempt has started and waits for a reply
    EXPECT_TRUE(client.reconnecting());
    // A 10 ms timer could fire up to 80 times in 800 ms. More than 10 leaves room for a slow
    // machine, yet a blocked GUI thread would stay below it.
    EXPECT_GT(ticks, 10);
    QElapsedTimer t;
    t.start();
    client.disconnect();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(client.reconnecting());
}

// ----------------------------------------------------------- settings file

TEST(NetworkConfigFile, MissingOrBrokenFilesGiveTheDefaults)
{
    const QString dir = test_support::test_workdir() + "/netcfg_defaults";
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        const char* content;   // nullptr: no file
    };
    // "empty" differs from "missing": its content is an empty string and not a null pointer, so a
    // file of zero bytes is created.
    const Case cases[] = {{"missing", nullptr}, {"not json", "{server_host:"}, {"array", "[1]"}, {"empty", ""}};
    for (const Case& k : cases) {
        const QString path = dir + "/" + k.name + ".json";
        if (k.content) {
            // The file object is closed at the end of this block, which flushes the content before
            // the configuration reads it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(k.content);
        }
        NetworkConfig config(path);
        EXPECT_EQ(config.get("server_host"), "localhost") << k.name;
        EXPECT_EQ(config.get("server_port"), 8888) << k.name;
        EXPECT_EQ(config.get("client_name"), NetworkClient::default_client_name().toStdString()) << k.name;
        EXPECT_EQ(config.get("network_token"), "") << k.name;
        EXPECT_EQ(config.get("auto_connect"), false) << k.name;
        EXPECT_EQ(config.get("auto_sync"), true) << k.name;
        EXPECT_EQ(config.get("sync_interval"), 60) << k.name;
        // A key without a default stays absent and is not reported as null or empty.
        EXPECT_FALSE(config.has("log_level")) << k.name;
        EXPECT_EQ(QFileInfo::exists(path), k.content != nullptr) << k.name << ": defaults are not written back";
    }
}

TEST(NetworkConfigFile, PartialFileKeepsCallersDefaultsAndSetKeepsUnknownKeys)
{
    const QString path = test_support::test_workdir() + "/netcfg_partial.json";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"server_host": "192.168.1.20", "log_level": "INFO", "max_retry_attempts": 3})");
    }
    NetworkConfig config(path);
    EXPECT_EQ(config.get("server_port", 8888), 8888);
    // Defaults are not merged into a file that was read successfully. A missing key gives null
    // unless the caller passes a default.
    EXPECT_TRUE(config.get("server_port").is_null());
    // This call supplies its own fallbacks: the host comes from the file, the port and the token
    // don't.
    const NetworkConfig::ServerInfo info = config.get_server_info();
    EXPECT_EQ(info.host, "192.168.1.20");
    EXPECT_EQ(info.port, 8888);
    EXPECT_EQ(info.network_token, "");

    // Each set() writes the file at once; the test reads it back without a separate save.
    config.set("client_name", "Cabinet Zoé");
    config.set("network_token", kToken.toStdString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comparison fixes the layout: two-space indentation, existing keys in their old order,
    // new ones at the end, accented letters unescaped and no final newline.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QString::fromUtf8("{\n  \"server_host\": \"192.168.1.20\",\n  \"log_level\": \"INFO\",\n"
                                "  \"max_retry_attempts\": 3,\n  \"client_name\": \"Cabinet Zoé\",\n"
                                "  \"network_token\": \"s3cret-token\"\n}"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The file holds the token, so just its owner may read and write it. The mask removes the file
    // type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(log_text().contains(kToken));
}

TEST(NetworkConfigFile, WrongTypesFallBackAndFailedSaveKeepsTheRecord)
{
    const QString path = test_support::test_workdir() + "/netcfg_types.json";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Valid JSON with a wrong type in each field. The fallback has to work per field, since
        // the file as a whole parses.
        f.write(R"({"server_host": 12, "server_port": "x", "network_token": null, "auto_sync": "yes"})");
    }
    NetworkConfig config(path);
    const NetworkConfig::ServerInfo info = config.get_server_info();
    EXPECT_EQ(info.host, "localhost");
    EXPECT_EQ(info.port, 8888);
    EXPECT_EQ(info.network_token, "");
    EXPECT_TRUE(config.get_bool("auto_sync", true));

    // The folder cannot be made: a file stands in its place.
    const QString blocker = test_support::test_workdir() + "/netcfg_blocker";
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The path runs through a regular file, so no folder can be created there and each save fails.
    NetworkConfig nowhere(blocker + "/network_config.json");
    nowhere.set("server_host", "10.1.1.1");
    // The new value stays in memory although it couldn't be written. The failure shows in the log,
    // not as an exception from set().
    EXPECT_EQ(nowhere.get("server_host"), "10.1.1.1");
    EXPECT_TRUE(log_text().contains("Erreur sauvegarde config: "));
}
