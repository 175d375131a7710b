// LAN frames, request and reply texts, the socket layer and discovery,
// all over loopback only.

#include "loopback_responder.h"
#include "network/network_discovery.h"
#include "network/protocol.h"
#include "network/socket_layer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using protocol::Json;
using protocol::NetworkMessage;
using protocol::ReadStatus;
using socket_layer::Status;
using socket_layer::TcpSocket;
using test_support::LoopbackResponder;

namespace {

// Gives the four length bytes, most significant first, so be32(100) is 00 00 00 64. Building the
// prefix by hand lets the tests check pack and receive against fixed bytes instead of against each
// other.
QByteArray be32(std::uint32_t n)
{
    QByteArray b;
    for (int shift : {24, 16, 8, 0}) b.append(static_cast<char>((n >> shift) & 0xff));
    return b;
}

// A responder that writes raw bytes and then closes, and a client reading them.
protocol::ReadResult read_after_raw_bytes(const QByteArray& bytes, bool then_hold = false, int timeout_ms = 2000)
{
    LoopbackResponder peer([bytes, then_hold](LoopbackResponder&, TcpSocket& s) {
        s.write_all(bytes, 2000);
        // Holding the line means waiting in a one-byte read for up to 3 s. The client then sees no
        // end of stream and must reach its verdict from the bytes already sent.
        if (then_hold) {
            char c;
            std::size_t n;
            s.read_some(&c, 1, &n, 3000);
        }
    });
    TcpSocket client;
    // EXPECT rather than ASSERT, because gtest's fatal ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(client.connect_to("127.0.0.1", peer.port(), 2000).ok());
    return NetworkMessage::receive(client, timeout_ms);
}

}  // namespace

TEST(LanFrame, PacksLengthPrefixAndAsciiBody)
{
    Json m = Json::object();
    m["type"] = "save_data";
    m["nom"] = "张伟";
    m["note"] = "café 😀";
    const QByteArray frame = NetworkMessage::pack(m);
    // The prefix counts the body alone, not its own four bytes.
    const QByteArray body = frame.mid(4);
    EXPECT_EQ(frame.left(4), be32(static_cast<std::uint32_t>(body.size())));
    // Keys stay in insertion order, with type ahead of nom, and there are no spaces. The emoji
    // lies above U+FFFF, so it takes two escapes, the surrogate pair d83d and de00.
    EXPECT_EQ(body, QByteArray(R"x({"type":"save_data","nom":"\u5f20\u4f1f","note":"caf\u00e9 \ud83d\ude00"})x"));
    // Without the cast, a byte of 0x80 or more is negative where char is signed. It would then
    // slip under the 0x80 limit checked in the next loop.
    for (char c : body) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control or non-ASCII byte";
    for (char c : body) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(LanFrame, NonAsciiRowsSurviveTheRoundTrip)
{
    Json row = Json::object();
    row["id"] = 7;
    row["nom"] = "王小明";
    row["user_comment"] = "ligne 1\nligne 2 — émoji 👁️🗨️";
    row["sphere_od"] = nullptr;
    row["kflat"] = 7.85;
    // The reply holds the same row twice, so the trip also covers an array of several objects,
    // each with a newline, a null and a fraction.
    const Json sent = protocol::table_data_reply("historique", Json::array({row, row}));

    // The handler answers frame after frame on one connection and leaves on the first result that
    // is not a message, be it a close, a bad frame or 2 s of silence.
    LoopbackResponder echo([](LoopbackResponder&, TcpSocket& s) {
        for (;;) {
            const auto in = NetworkMessage::receive(s, 2000);
            if (in.status != ReadStatus::Message) return;
            NetworkMessage::send(s, in.message, 2000);
        }
    });
    TcpSocket client;
    ASSERT_TRUE(client.connect_to("127.0.0.1", echo.port(), 2000).ok());
    // Two frames back to back come back whole and in order.
    ASSERT_TRUE(NetworkMessage::send(client, sent, 2000).ok());
    ASSERT_TRUE(NetworkMessage::send(client, protocol::pong_reply(), 2000).ok());
    // Both sends are done before this read, so both echoes may already be waiting. This call must
    // take exactly one prefix and its body, or the second receive would start in the middle of a
    // frame.
    const auto first = NetworkMessage::receive(client, 2000);
    const auto second = NetworkMessage::receive(client, 2000);
    // Fatal on purpose: the lines below index into the message, which is only worth reading once a
    // whole frame has arrived.
    ASSERT_EQ(first.status, ReadStatus::Message) << first.error.toStdString();
    EXPECT_EQ(first.message, sent);
    EXPECT_EQ(first.message["data"][0]["nom"].get<std::string>(), "王小明");
    ASSERT_EQ(second.status, ReadStatus::Message);
    EXPECT_EQ(second.message, protocol::pong_reply());
}

TEST(LanFrame, LargeBodyIsReadAcrossManyChunks)
{
    Json rows = Json::array();
    // A braced list made only of key and value pairs becomes an object, so the first row is
    // {"id":0,"nom":"患者 0"}.
    for (int i = 0; i < 3000; ++i) rows.push_back({{"id", i}, {"nom", "患者 " + std::to_string(i)}});
    const Json sent = protocol::table_data_reply("wearers", rows);
    // Guards the test's own premise: a small body could arrive in a single read and would prove
    // nothing about joining chunks.
    ASSERT_GT(NetworkMessage::pack(sent).size(), 100000);
    const auto got = read_after_raw_bytes(NetworkMessage::pack(sent));
    ASSERT_EQ(got.status, ReadStatus::Message) << got.error.toStdString();
    EXPECT_EQ(got.message, sent);
}

TEST(LanFrame, BadFramesEndTheExchange)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool hold;   // the peer keeps the connection open afterwards
        // Closed stands for an end between frames, either no byte at all or a zero length. Broken
        // is a frame that was begun but cannot be used, and Timeout is a line that stays quiet.
        ReadStatus expected;
    };
    const QByteArray body = R"x({"type":"ping"})x";
    // The two zero bytes need their explicit size, since a QByteArray made from a plain C string
    // stops at the first zero. The cut body announces 100 bytes and delivers 15. "hello" and
    // "[1,2,3]" carry their true lengths, 5 and 7, so they fail on content and not on length.
    const std::vector<Case> cases = {
        {"closed before any length", QByteArray(), false, ReadStatus::Closed},
        {"zero length", be32(0), true, ReadStatus::Closed},
        {"length cut short", QByteArray("\0\0", 2), false, ReadStatus::Broken},
        {"body cut short", be32(100) + body, false, ReadStatus::Broken},
        // Refused at once from the length alone: the peer still holds the line.
        {"oversize", be32(protocol::MAX_FRAME_LENGTH + 1), true, ReadStatus::Broken},
        {"not JSON", be32(5) + "hello", true, ReadStatus::Broken},
        {"not an object", be32(7) + "[1,2,3]", true, ReadStatus::Broken},
        {"not UTF-8", be32(11) + QByteArray("{\"a\":\"\xff\xfe\"}", 11), true, ReadStatus::Broken},
        {"silence", QByteArray(), true, ReadStatus::Timeout},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        // Silence can only end by running out the timeout, so that case gets a short one. The
        // others get 2000 ms, long enough for needless waiting to show up in the measured time.
        const auto got = read_after_raw_bytes(c.bytes, c.hold, c.expected == ReadStatus::Timeout ? 300 : 2000);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(got.status, c.expected) << c.name << ": " << got.error.toStdString();
        // The limit sits below the 2000 ms read timeout and the peer's 3 s hold, so a reader that
        // waits for more bytes exceeds it. The time also includes connecting and tearing down both
        // ends.
        if (c.hold && c.expected != ReadStatus::Timeout) EXPECT_LT(ms, 1500) << c.name << " waited for more bytes";
    }
}

TEST(LanFrame, OversizeMessageIsNotWritten)
{
    LoopbackResponder sink([](LoopbackResponder&, TcpSocket& s) {
        char buf[64];
        std::size_t n;
        s.read_some(buf, sizeof buf, &n, 1000);
    });
    TcpSocket client;
    // The connection must be up first, so that the failed send below is due to the size and not to
    // a missing peer.
    ASSERT_TRUE(client.connect_to("127.0.0.1", sink.port(), 2000).ok());
    Json big = Json::object();
    // The text alone fills the limit, and the wrapping {"data":""} adds 11 bytes, so the body is
    // just over it.
    big["data"] = std::string(protocol::MAX_FRAME_LENGTH, 'x');
    // An empty array is how pack reports a message too large to frame. A valid frame has at least
    // its four prefix bytes, so the two cannot be confused.
    EXPECT_TRUE(NetworkMessage::pack(big).isEmpty());
    EXPECT_FALSE(NetworkMessage::send(client, big, 1000).ok());
}

TEST(LanTimestamp, MicrosecondsAndTheirAbsence)
{
    const QDateTime t(QDate(2025, 1, 23), QTime(9, 5, 7), Qt::LocalTime);
    EXPECT_EQ(protocol::format_timestamp(t, 0), "2025-01-23T09:05:07");
    // The fraction is padded to six digits: 42 microseconds must give .000042, as .42 would read
    // as 420 milliseconds. With zero microseconds the point and digits vanish altogether.
    EXPECT_EQ(protocol::format_timestamp(t, 42), "2025-01-23T09:05:07.000042");
    EXPECT_EQ(protocol::format_timestamp(t, 123456), "2025-01-23T09:05:07.123456");
    // The fraction is optional here because the clock may be read at exactly zero microseconds.
    const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)"));
    EXPECT_TRUE(form.match(protocol::current_timestamp()).hasMatch()) << protocol::current_timestamp().toStdString();
}

TEST(LanMessages, RequestsKeepTheirKeyOrder)
{
    Json data = Json::object();
    data["nom"] = "Dupont";
    // Comparing text pins the key order and the exact form of absent values. A missing token or
    // last sync stays in the message as null, and the unused filters go out as an empty object.
    // The timestamp is passed through as given, so a plain "T" will do.
    const std::vector<std::pair<Json, std::string>> cases = {
        {protocol::connect_request("id-1", "Poste 2", QStringLiteral("tok"), "2025-01-23T09:05:07"),
         R"x({"type":"connect","client_id":"id-1","client_name":"Poste 2","network_token":"tok","timestamp":"2025-01-23T09:05:07"})x"},
        {protocol::connect_request("id-1", "Poste 2", std::nullopt, "T"),
         R"x({"type":"connect","client_id":"id-1","client_name":"Poste 2","network_token":null,"timestamp":"T"})x"},
        {protocol::ping_request("id-1", "T"), R"x({"type":"ping","client_id":"id-1","timestamp":"T"})x"},
        {protocol::get_data_request("historique", "id-1"),
         R"x({"type":"get_data","table":"historique","filters":{},"client_id":"id-1"})x"},
        {protocol::save_data_request("historique", data, "id-1"),
         R"x({"type":"save_data","table":"historique","data":{"nom":"Dupont"},"client_id":"id-1"})x"},
        {protocol::sync_request("id-1", std::nullopt), R"x({"type":"sync_request","client_id":"id-1","last_sync":null})x"},
    };
    for (const auto& [json, text] : cases) EXPECT_EQ(NetworkMessage::encode_body(json).toStdString(), text);
}

TEST(LanMessages, RepliesCarryTheirTextsAndCodes)
{
    // Only the two authentication refusals carry an error_code; the other errors differ by message
    // alone, so changing a text changes what a client can tell apart. The sync timestamp goes back
    // as given, with .5 not widened to six digits.
    const std::vector<std::pair<Json, std::string>> cases = {
        {protocol::connect_success_reply(),
         R"x({"status":"success","message":"Connexion établie (authentifié)","server_info":{"version":"1.1.0","requires_auth":true}})x"},
        {protocol::auth_failed_reply(),
         R"x({"status":"error","message":"Authentification échouée: token réseau invalide ou manquant","error_code":"AUTH_FAILED"})x"},
        {protocol::pong_reply(), R"x({"status":"success","message":"Pong"})x"},
        {protocol::table_data_reply("wearers", Json::array()), R"x({"status":"success","table":"wearers","data":[]})x"},
        {protocol::unknown_table_reply("status"), R"x({"status":"error","message":"Table inconnue: status"})x"},
        {protocol::save_success_reply(12), R"x({"status":"success","message":"Données sauvegardées","record_id":12})x"},
        {protocol::invalid_data_reply(), R"x({"status":"error","message":"Données invalides"})x"},
        {protocol::no_valid_data_reply(), R"x({"status":"error","message":"Aucune donnée valide à sauvegarder"})x"},
        {protocol::unsupported_table_reply("wearers"), R"x({"status":"error","message":"Table non supportée: wearers"})x"},
        {protocol::save_failed_reply(), R"x({"status":"error","message":"Erreur interne lors de la sauvegarde"})x"},
        {protocol::sync_response_reply(Json::array(), "2025-01-23T09:05:07.5"),
         R"x({"status":"success","type":"sync_response","table":"historique","data":[],"sync_timestamp":"2025-01-23T09:05:07.5"})x"},
        {protocol::not_authenticated_reply(),
         R"x({"status":"error","message":"Accès refusé: client non authentifié","error_code":"NOT_AUTHENTICATED"})x"},
        {protocol::failure_reply("boom"), R"x({"status":"error","message":"boom"})x"},
    };
    for (const auto& [json, text] : cases) EXPECT_EQ(json_file::dump(json, -1, false), text);
}

TEST(LanMessages, UnknownTypeRendersWhatArrived)
{
    const Json text = "hello";
    const Json number = 5;
    // The argument is a pointer so that an absent type can be told from one of any JSON kind. A
    // string is shown without its quotes, a number by its digits and a null pointer as None.
    EXPECT_EQ(protocol::message_of(protocol::unknown_type_reply(&text)).value(), "Type de message inconnu: hello");
    EXPECT_EQ(protocol::message_of(protocol::unknown_type_reply(&number)).value(), "Type de message inconnu: 5");
    EXPECT_EQ(protocol::message_of(protocol::unknown_type_reply(nullptr)).value(), "Type de message inconnu: None");
    EXPECT_FALSE(protocol::is_success(protocol::auth_failed_reply()));
    EXPECT_TRUE(protocol::is_success(protocol::pong_reply()));
    // A reply that is not an object counts as no success, and one without a message gives an empty
    // optional. Callers can thus ask either question before checking the shape.
    EXPECT_FALSE(protocol::is_success(Json::array()));
    EXPECT_FALSE(protocol::message_of(Json::object()).has_value());
}

TEST(LanFrame, ABodyThatDoesNotParseIsToldByPositionOnly)
{
    // The parser's own message would quote the bytes it read, token included.
    const QByteArray body = R"({"type":"connect","network_token":"Zq8vN3xLp0Rk7TbW)";
    QString error;
    EXPECT_FALSE(NetworkMessage::decode_body(body, &error));
    // The pattern fills %1 with the body's size and accepts any byte position, and its anchors
    // leave no room for other text such as a quoted fragment.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^message is not valid JSON \\(byte \\d+ of %1\\)$").arg(body.size()))
                    .match(error)
                    .hasMatch())
        << error.toStdString();
    // \q is not a JSON escape, so parsing now fails inside the token string itself, where a
    // parser's message would be likeliest to repeat it. The check below looks at the error from
    // this second call.
    EXPECT_FALSE(NetworkMessage::decode_body(body + "\\q\"}", &error));
    EXPECT_FALSE(error.contains("Zq8v"));
}

TEST(LanLogText, PeerTextIsBoundedEscapedAndMasked)
{
    const QString secret = QStringLiteral("Zq2vD3vUy8Eu3HnJ4hPs6FvB1bFu6WpYo8hYq2DdJvG");
    struct Case {
        const char* what;
        QString text;
        int max_chars;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "Poste-accueil", 64, "Poste-accueil"},
        {"Chinese", QString::fromUtf8("前台电脑"), 64, QString::fromUtf8("前台电脑")},
        {"line end and tab", "a\nb\tc", 64, "a\\u000ab\\u0009c"},
        {"backslash", "a\\u000a", 64, "a\\\\u000a"},
        {"right-to-left override", QString::fromUtf8("a\u202eb"), 64, "a\\u202eb"},
        {"cut", QString(100, 'x'), 10, QString(10, 'x') + QString::fromUtf8("…")},
        {"a piece of the secret", "id-" + secret.mid(20, 8), 64, QString::fromUtf8("<masqué>")},
        {"the secret past the cut", QString(70, 'x') + secret, 64, QString(64, 'x') + QString::fromUtf8("…")},
        {"seven characters only", secret.left(7), 64, secret.left(7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocol::peer_text_for_log(c.text, secret, c.max_chars), c.shown) << c.what;
    // With no secret to look for, nothing is masked, and the length limit is left at its default.
    EXPECT_EQ(protocol::peer_text_for_log("anything", QString()), "anything");
}

TEST(SocketLayer, RefusedAndTimedOutReadsAreTold)
{
    // Port 0 lets the system choose a free port. The listener is gone at the end of the block,
    // which leaves a port number that nobody is listening on.
    std::uint16_t closed_port = 0;
    {
        socket_layer::TcpListener probe;
        ASSERT_TRUE(probe.listen("127.0.0.1", 0).ok());
        closed_port = probe.local_port();
    }
    TcpSocket refused;
    EXPECT_EQ(refused.connect_to("127.0.0.1", closed_port, 2000).status, Status::Refused);
    TcpSocket unknown;
    // The .invalid ending is reserved and never resolves, so this stops at the name lookup and the
    // port does not matter.
    EXPECT_EQ(unknown.connect_to("no-such-host.invalid", 8888, 2000).status, Status::HostNotFound);

    LoopbackResponder quiet([](LoopbackResponder&, TcpSocket& s) {
        char c;
        std::size_t n;
        s.read_some(&c, 1, &n, 3000);
    });
    TcpSocket client;
    ASSERT_TRUE(client.connect_to("localhost", quiet.port(), 2000).ok());
    char buf[4];
    // Starts at 99 so that the zero checked below shows the count was written even though the read
    // timed out.
    std::size_t got = 99;
    EXPECT_EQ(client.read_exact(buf, 4, 100, &got).status, Status::Timeout);
    EXPECT_EQ(got, 0u);
}

TEST(SocketLayer, ReaderAndWriterThreadsShareOneSocket)
{
    LoopbackResponder echo([](LoopbackResponder&, TcpSocket& s) {
        for (;;) {
            const auto in = NetworkMessage::receive(s, 3000);
            if (in.status != ReadStatus::Message) return;
            NetworkMessage::send(s, in.message, 3000);
        }
    });
    TcpSocket client;
    ASSERT_TRUE(client.connect_to("127.0.0.1", echo.port(), 2000).ok());
    // With about 5 kB per frame this is some 1 MB each way. Were everything sent before anything
    // was read, the echoes could fill the socket buffers and stall both sides, so reading and
    // writing must overlap.
    constexpr int kCount = 200;
    // Needs no lock: only the reader touches it until join, and the checks come after that.
    std::vector<int> seen;
    std::thread reader([&] {
        while (static_cast<int>(seen.size()) < kCount) {
            const auto in = NetworkMessage::receive(client, 3000);
            // Giving up after a failed or timed-out read keeps the join below from hanging. A lost
            // frame then shows as a short count.
            if (in.status != ReadStatus::Message) return;
            seen.push_back(in.message["n"].get<int>());
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) NetworkMessage::send(client, Json{{"n", i}, {"pad", std::string(5000, 'p')}}, 3000);
    });
    writer.join();
    reader.join();
    ASSERT_EQ(static_cast<int>(seen.size()), kCount);
    // Frames must come back in sending order, which also shows that reading at the same time did
    // not mix up the writer's bytes.
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SocketLayer, ShutdownAndAbortWakeABlockedReader)
{
    LoopbackResponder quiet([](LoopbackResponder&, TcpSocket& s) {
        char c;
        std::size_t n;
        s.read_some(&c, 1, &n, 5000);
    });
    for (const bool use_abort : {false, true}) {
        TcpSocket client;
        ASSERT_TRUE(client.connect_to("127.0.0.1", quiet.port(), 2000).ok());
        std::atomic<int> status{-1};
        std::thread reader([&] { status = static_cast<int>(NetworkMessage::receive(client).status); });
        // Gives the reader time to settle into its blocking read, so that the call below has to
        // wake it rather than arrive before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        if (use_abort) client.abort();
        else client.shutdown();
        reader.join();
        // The peer sends nothing and holds on for up to 5 s, so a join within one second must come
        // from the local shutdown or abort.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        // Both ways of ending the connection must look like an ordinary close to the reader, not
        // like a broken frame or a timeout.
        EXPECT_EQ(status.load(), static_cast<int>(ReadStatus::Closed));
    }
}

TEST(NetworkDiscoveryTest, FindsListenersOfTheLoopbackSlash24Only)
{
    // Loopback only: the whole of 127.0.0.0/8 answers on this machine.
    LoopbackResponder first([](LoopbackResponder&, TcpSocket&) {}, "127.0.0.7", 0);
    // Checked before the port is read, because the other three responders are bound to the same
    // port on their own addresses.
    ASSERT_TRUE(first.started());
    const std::uint16_t port = first.port();
    LoopbackResponder second([](LoopbackResponder&, TcpSocket&) {}, "127.0.0.254", port);
    LoopbackResponder broadcast([](LoopbackResponder&, TcpSocket&) {}, "127.0.0.255", port);
    LoopbackResponder other_net([](LoopbackResponder&, TcpSocket&) {}, "127.0.1.7", port);
    // All must be listening, or a host missing from the result could mean a failed bind rather
    // than an address the scan leaves out.
    ASSERT_TRUE(second.started() && broadcast.started() && other_net.started());

    const auto t0 = std::chrono::steady_clock::now();
    const auto found = NetworkDiscovery::discover_servers_around("127.0.0.1", port, 5);
    // Spread over 254 addresses this is under 10 ms each, so the scan cannot afford to wait long
    // on them one by one.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    std::vector<QString> hosts;
    for (const auto& s : found) {
        hosts.push_back(s.host);
        EXPECT_EQ(s.port, port);
        EXPECT_EQ(s.status, "available");
    }
    std::sort(hosts.begin(), hosts.end());
    // An exact match also rules out duplicates, the .255 address and the neighbouring 127.0.1.7.
    // The extra parentheses keep the macro from splitting at the comma in the braces.
    EXPECT_EQ(hosts, (std::vector<QString>{"127.0.0.254", "127.0.0.7"}));

    // An empty or unreadable address gives an empty list, even though listeners are up on this
    // very port.
    EXPECT_TRUE(NetworkDiscovery::discover_servers_around("", port, 5).empty());
    EXPECT_TRUE(NetworkDiscovery::discover_servers_around("not-an-address", port, 5).empty());
}

TEST(NetworkDiscoveryTest, LocalAddressIsDottedIpv4WhenFound)
{
    const auto ip = NetworkDiscovery::_get_local_ip();
    // A machine without a network may have no address, so an empty result passes. The pattern
    // checks the dotted shape only, not that each number is at most 255.
    if (ip) EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+\.\d+$)")).match(*ip).hasMatch());
}
