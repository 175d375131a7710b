// The HTTP layer against a scripted loopback server: what is sent, how each
// kind of failure is reported, redirects, size caps and downloads.

#include "utils/http_client.h"

#include "test_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using http_client::Client;
using http_client::ErrorKind;
using http_client::Request;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace http_client {
// GoogleTest finds this through argument-dependent lookup, so it must sit in the namespace of
// ErrorKind. Failed comparisons then print the name of the kind.
void PrintTo(ErrorKind kind, std::ostream* os) { *os << error_kind_name(kind).toStdString(); }
}  // namespace http_client

namespace {

// One value serves as both connect and read time-out. The method is left at its default, and tests
// that need another set it on the returned request.
Request get(const QString& url, int timeout_ms = 2000)
{
    Request r;
    r.url = url;
    r.connect_timeout_ms = timeout_ms;
    r.read_timeout_ms = timeout_ms;
    return r;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // The marker keeps a missing file apart from an empty one, so a comparison with expected
    // content fails visibly in both cases.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& data)
{
    // WriteOnly truncates what was there, and the destructor closes the file, so the data can be
    // read back once this returns.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

}  // namespace

TEST(HttpClient, PostsHeadersInOrderAndReadsTheReply)
{
    TestHttpServer server;
    // The reply is queued before the request is sent, so the server has its answer ready when the
    // request arrives.
    server.queue({201, R"({"id": 7})", {{"X-Reply", "yes"}}});
    Client client;
    Request r = get(server.url("/api/orders"));
    r.method = "POST";
    r.headers = {{"Content-Type", "application/json"}, {"X-API-KEY", "k"}, {"User-Agent", "Mirelune/1.0"},
                 {"Accept", "application/json"}};
    r.body = R"({"a": 1})";
    const auto response = client.send(r);

    ASSERT_TRUE(response.ok()) << response.error_text.toStdString();
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, QByteArray(R"({"id": 7})"));
    // The server sent "X-Reply"; asking for it in lower case shows that header lookup ignores
    // case.
    EXPECT_EQ(response.header("x-reply"), QByteArray("yes"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].target, QByteArray("/api/orders"));
    EXPECT_EQ(requests[0].body, r.body);
    // Host and Content-Length are left out because the test did not set them. Any other header the
    // client added by itself would show up in the list and fail the comparison, as would a changed
    // order.
    QList<QByteArray> names;
    for (const auto& h : requests[0].headers)
        if (h.first != "Host" && h.first != "Content-Length") names << h.first;
    EXPECT_EQ(names, (QList<QByteArray>{"Content-Type", "X-API-KEY", "User-Agent", "Accept"}));
    EXPECT_EQ(requests[0].header("X-API-KEY"), QByteArray("k"));
    // An Expect header would ask the server for an interim answer before the body is sent, which
    // costs a round trip or a wait.
    EXPECT_TRUE(requests[0].header("Expect").isEmpty());
}

TEST(HttpClient, ErrorStatusesAreRepliesNotFailures)
{
    TestHttpServer server;
    server.queue({503, "down"});
    Client client;
    const auto response = client.send(get(server.url()));
    // ok() tells only whether a reply arrived, not whether the server was content; callers have to
    // look at the status as well.
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, QByteArray("down"));
}

TEST(HttpClient, FailureKindsAreKeptApart)
{
    TestHttpServer plain;
    TestHttpServer tls(TestHttpServer::Mode::Tls);
    ScriptedReply slow;
    // The reply comes after 1500 ms, well past the 400 ms time-out of its row.
    slow.delay_ms = 1500;
    ScriptedReply silent_body;
    silent_body.body = "0123456789";
    // Three of the ten bytes are sent before the silence, so this time-out strikes after the reply
    // has begun.
    silent_body.stall_after_bytes = 3;
    ScriptedReply hang_up;
    hang_up.close_without_reply = true;
    ScriptedReply no_handshake;
    no_handshake.stall = true;

    const struct {
        const char* what;
        // Null for the rows that need no scripted reply: nothing listens there, or the URL is
        // turned down.
        TestHttpServer* server;
        ScriptedReply reply;
        QString url;
        ErrorKind expected;
        // A full TLS handshake may take longer than 400 ms on a loaded
        // machine; only the cases about time-outs need the short one.
        int timeout_ms = 400;
    } cases[] = {
        {"nothing listening", nullptr, {}, QStringLiteral("http://127.0.0.1:%1/").arg(test_support::unused_port()),
         ErrorKind::Refused},
        {"reply too late", &plain, slow, plain.url(), ErrorKind::ReadTimeout},
        {"silent in the middle of the body", &plain, silent_body, plain.url(), ErrorKind::ReadTimeout},
        {"closed without reply", &plain, hang_up, plain.url(), ErrorKind::Connection},
        {"TLS handshake never answered", &tls, no_handshake, tls.url(), ErrorKind::ConnectTimeout},
        {"self-signed certificate", &tls, {}, tls.url(), ErrorKind::Tls, 5000},
        {"other scheme", nullptr, {}, QStringLiteral("ftp://127.0.0.1/x"), ErrorKind::InvalidUrl},
        {"local file", nullptr, {}, QStringLiteral("file:///etc/passwd"), ErrorKind::InvalidUrl},
        {"not a URL", nullptr, {}, QStringLiteral("orders"), ErrorKind::InvalidUrl},
    };
    // One client serves every row, so a failure must not spoil the request that follows it.
    Client client;
    for (const auto& c : cases) {
        if (c.server) c.server->queue(c.reply);
        QElapsedTimer timer;
        timer.start();
        const auto response = client.send(get(c.url, c.timeout_ms));
        // A handshake that is never answered counts as a connect time-out even though the server
        // accepts TCP connections, because the connection is not ready for use until TLS is up.
        EXPECT_EQ(response.error, c.expected) << c.what << ": " << response.error_text.toStdString();
        EXPECT_FALSE(response.error_text.isEmpty()) << c.what;
        // For the late reply the limit is 400 + 1000 = 1400 ms, less than its 1500 ms delay, so a
        // client that sat waiting for the reply would fail here.
        EXPECT_LT(timer.elapsed(), c.timeout_ms + 1000) << c.what << " waited past its time-out";
    }
}

TEST(HttpClient, TrustedCertificateConnects)
{
    TestHttpServer tls(TestHttpServer::Mode::Tls);
    tls.queue({200, "secure"});
    Client client;
    // The server's own certificate becomes the trust anchor. It must be set before sending;
    // without it the self-signed certificate ends in ErrorKind::Tls, as in the table above.
    client.set_ca_bundle(tls.certificate_file());
    const auto response = client.send(get(tls.url()));
    ASSERT_TRUE(response.ok()) << response.error_text.toStdString();
    EXPECT_EQ(response.body, QByteArray("secure"));
}

TEST(HttpClient, RepliesOverTheCapAreRefused)
{
    TestHttpServer server;
    // 5000 bytes against a cap of 1000. This variant can be refused from its Content-Length alone,
    // whereas the streamed one gives no length and has to be counted as it arrives.
    ScriptedReply announced{200, QByteArray(5000, 'x')};
    ScriptedReply streamed = announced;
    streamed.no_content_length = true;
    Client client;
    for (const auto& reply : {announced, streamed}) {
        server.queue(reply);
        Request r = get(server.url());
        r.max_body_bytes = 1000;
        const auto response = client.send(r);
        EXPECT_EQ(response.error, ErrorKind::TooLarge);
        // Even the part received below the cap is withheld, so a caller cannot mistake a cut-off
        // body for a whole one.
        EXPECT_TRUE(response.body.isEmpty());
    }
    // A HEAD reply announces the length of a body it does not carry.
    server.queue(announced);
    Request head = get(server.url());
    head.method = "HEAD";
    head.max_body_bytes = 1000;
    const auto response = client.send(head);
    // The announced 5000 exceeds the cap of 1000, yet the reply must pass: for HEAD the length
    // alone is no reason to refuse.
    EXPECT_TRUE(response.ok()) << response.error_text.toStdString();
    EXPECT_EQ(response.header("Content-Length"), QByteArray("5000"));
}

TEST(HttpClient, RedirectsStayOnTheSameOrigin)
{
    TestHttpServer server;
    TestHttpServer elsewhere;
    Client client;

    // Not followed by default.
    server.queue({302, "", {{"Location", "/moved"}}});
    auto response = client.send(get(server.url("/start")));
    EXPECT_EQ(response.status, 302);
    // A single request shows that /moved was never asked for; the caller gets the 302 itself.
    EXPECT_EQ(server.requests().size(), 1u);

    // Same origin: 307 repeats the POST with its headers, 302 turns into a GET.
    server.queue({307, "", {{"Location", "/second"}}});
    // This Location is an absolute URL while the one before is a bare path; both must resolve to
    // the same origin.
    server.queue({302, "", {{"Location", server.url("/third").toUtf8()}}});
    server.queue({200, "done"});
    Request post = get(server.url("/first"));
    post.method = "POST";
    post.body = "payload";
    post.headers = {{"X-API-KEY", "secret"}};
    post.redirects = http_client::Redirects::SameOrigin;
    response = client.send(post);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("done"));
    auto requests = server.requests();
    // One request from the unfollowed redirect plus three hops, so the hops have indexes 1 to 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].method + " " + requests[2].target + " " + requests[2].body, QByteArray("POST /second payload"));
    EXPECT_EQ(requests[3].method + " " + requests[3].target, QByteArray("GET /third"));
    EXPECT_TRUE(requests[3].body.isEmpty());

    // Another port is another origin: the key must never get there.
    server.queue({307, "", {{"Location", elsewhere.url("/steal").toUtf8()}}});
    // The same POST is sent again, key included. The refused redirect is handed back as a plain
    // 307 reply, and zero connections is stricter than zero requests: the other server is not even
    // contacted.
    response = client.send(post);
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(elsewhere.connection_count(), 0);
}

TEST(HttpClient, DownloadReplacesTheTargetOnlyWhenComplete)
{
    TestHttpServer server;
    Client client;
    const QString target = QDir(test_support::test_workdir()).filePath("downloads/package.bin");
    const QByteArray payload(200000, 'p');

    server.queue({200, payload});
    // Updated by each progress call, so after the download it holds the last count reported, which
    // must be the full 200000.
    qint64 last_seen = 0;
    auto response = client.download(get(server.url("/package")), target, [&](qint64 received, qint64 total) {
        last_seen = received;
        EXPECT_EQ(total, payload.size());
        // Returning true lets the transfer go on; the "cancelled" row below returns false and ends
        // with ErrorKind::Cancelled.
        return true;
    });
    ASSERT_TRUE(response.ok()) << response.error_text.toStdString();
    EXPECT_EQ(read_file(target), payload);
    EXPECT_EQ(last_seen, payload.size());
    // A download puts the content in the file and leaves the body of the response empty.
    EXPECT_TRUE(response.body.isEmpty());

    // Known old content lets every case below prove that an unsuccessful download leaves the
    // target untouched.
    write_file(target, "previous");
    ScriptedReply streamed{200, payload};
    streamed.no_content_length = true;
    Request capped = get(server.url("/package"));
    capped.max_body_bytes = 1000;
    ScriptedReply broken{200, payload};
    // The reply stops after 100 of 200000 bytes, so data has already arrived when the 300 ms
    // time-out of its row strikes.
    broken.stall_after_bytes = 100;

    const struct {
        const char* what;
        ScriptedReply reply;
        Request request;
        http_client::Progress progress;
        ErrorKind error;
        // Failures after the headers keep the status 200 beside their error, so status alone does
        // not prove success. The 404 is the reverse: no error, yet its body must not replace the
        // target.
        int status;
    } cases[] = {
        {"not found", {404, "no such file"}, get(server.url()), {}, ErrorKind::None, 404},
        {"over the cap (announced)", {200, payload}, capped, {}, ErrorKind::TooLarge, 200},
        {"over the cap (streamed)", streamed, capped, {}, ErrorKind::TooLarge, 200},
        {"cancelled", {200, payload}, get(server.url()), [](qint64, qint64) { return false; }, ErrorKind::Cancelled, 200},
        {"stalled", broken, get(server.url(), 300), {}, ErrorKind::ReadTimeout, 200},
    };
    for (const auto& c : cases) {
        server.queue(c.reply);
        response = client.download(c.request, target, c.progress);
        EXPECT_EQ(response.error, c.error) << c.what;
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(read_file(target), QByteArray("previous")) << c.what;
    }
    // Hidden files are listed too, since a temporary file could have a name that starts with a
    // dot.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"package.bin"})
        << "no temporary file is left behind";
}

TEST(HttpClient, ReusesItsConnection)
{
    TestHttpServer server;
    // Needed for the single connection expected below: a server that closes after each reply would
    // force a second one.
    server.set_keep_alive(true);
    server.queue({200, "one"});
    server.queue({200, "two"});
    Client client;
    EXPECT_EQ(client.send(get(server.url("/1"))).body, QByteArray("one"));
    EXPECT_EQ(client.send(get(server.url("/2"))).body, QByteArray("two"));
    EXPECT_EQ(server.requests().size(), 2u);
    // Two requests over one connection. Both go through the same Client, which has to keep the
    // connection open between calls.
    EXPECT_EQ(server.connection_count(), 1);
}
