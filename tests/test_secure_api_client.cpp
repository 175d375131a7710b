// The order client against a scripted loopback server: what it sends, its
// retry table with the exact messages, payload checks, settings sources and
// the connection test.

#include "utils/secure_api_client.h"

#include "core/translation_manager.h"

#include "utils/embedded_config.h"
#include "utils/fernet.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include "test_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

using json_file::Json;
using secure_api_client::ApiResult;
using secure_api_client::SecureAPIClient;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace {

// Shared by the stored settings, the header check and the log check, so the key searched for in
// the log is the one that was sent.
const QString kApiKey = QStringLiteral("test-api-key-0123456789abcdef0123456789");

// The base order that the payload tests alter. It has one eye only, and Zo carries no unit, since
// "6mm" would be refused before sending. Each call returns a new object, so changes stay within
// one case.
Json valid_order()
{
    return Json::parse(R"({"order_reference": "ZR-77_Jean Dupont_20261217", "account_number": "ZR-77",
                           "OD": {"P": "45.00", "M": "1.00", "S": "44.50", "Diameter": "10.80", "Zo": "5"}})");
}

ScriptedReply reply(int status, const QByteArray& body = {})
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    return r;
}

// 1500 ms is three times the fixture's default time-out of 500 ms, so the client gives up first.
// With a longer time-out this would be an ordinary reply.
ScriptedReply too_slow()
{
    ScriptedReply r;
    r.delay_ms = 1500;
    return r;
}

// The connection is accepted and then dropped, which the client reports as a connection failure
// and not as a time-out.
ScriptedReply hang_up()
{
    ScriptedReply r;
    r.close_without_reply = true;
    return r;
}

// Gives every test its own server, settings store and list of waits. Clients are built on demand,
// after configure() has stored the address to use, and hold pointers into the fixture, so they
// must not outlive it.
class OrderClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random folder name per test keeps settings saved by one test from being found by the
        // next.
        const QString dir = QDir(test_support::test_workdir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        store = std::make_unique<secure_config::SecureConfig>(dir + "/secure_config.json",
                                                              std::make_shared<secure_config::NoCredentialStore>());
    }

    // Time-out cases wait out a 1.5 s reply; the TLS handshakes get more room
    // so a loaded machine does not turn them into time-outs.
    SecureAPIClient client(const embedded_config::EmbeddedAPIConfig* embedded = nullptr, int timeout_ms = 500)
    {
        SecureAPIClient::Options options;
        // Without a slot from the caller, an unconfigured one is passed, so the client falls back
        // on the stored settings and the built-in slot of the program plays no part.
        options.embedded = embedded ? embedded : &unconfigured;
        options.store = store.get();
        options.timeout_ms = timeout_ms;
        // Records the pause instead of sleeping, so a run with waits of 4 and 8 seconds costs no
        // real time and the schedule can be compared exactly.
        options.wait = [this](int seconds) { waits.push_back(seconds); };
        return SecureAPIClient(options);
    }
    void configure(const QString& url, const QString& account = QStringLiteral("ZR-77"))
    {
        store->save_api_config(kApiKey, url, account);
    }

    TestHttpServer server;
    std::unique_ptr<secure_config::SecureConfig> store;
    embedded_config::EmbeddedAPIConfig unconfigured;
    // Grows over the whole test; a test that sends several orders must clear it to judge one of
    // them.
    std::vector<int> waits;
};

}  // namespace

TEST_F(OrderClientTest, PostsThePayloadWithTheServiceHeaders)
{
    configure(server.url("/api/orders"));
    server.queue(reply(201, "created"));
    const ApiResult result = client().send_order(valid_order());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.text(), QStringLiteral("Commande envoyée avec succès"));

    const auto requests = server.requests();
    // Must hold before the first request is indexed below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].target, QByteArray("/api/orders"));
    EXPECT_EQ(Json::parse(requests[0].body.toStdString()), valid_order());
    QList<QPair<QByteArray, QByteArray>> sent;
    // Host depends on the server's port and Content-Length on the body, so both are left out. The
    // rest is compared as a list, which fixes the order of the headers as well as their values.
    for (const auto& h : requests[0].headers)
        if (h.first != "Host" && h.first != "Content-Length") sent << h;
    EXPECT_EQ(sent, (QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "application/json"},
                                                           {"X-API-KEY", kApiKey.toUtf8()},
                                                           {"User-Agent", "Mirelune/1.0"},
                                                           {"Accept", "application/json"}}));
}

TEST_F(OrderClientTest, ReplyTable)
{
    configure(server.url("/api/orders"));
    // The target of the redirect case. It has to stay without a connection, or the order and its
    // key would have gone to another origin.
    TestHttpServer elsewhere;
    ScriptedReply cross_origin = reply(302);
    cross_origin.headers = {{"Location", elsewhere.url("/api/orders").toUtf8()}};

    const struct {
        const char* what;
        std::vector<ScriptedReply> replies;
        bool success;
        // Held as Json because a JSON reply body becomes the message itself: an object stays an
        // object, and the body "fine" in quotes becomes that text. An accepted reply that is empty
        // or not JSON gives the standard sentence.
        Json message;
        std::size_t requests;
        // The pause follows a failed attempt only when another one comes, so three attempts give
        // two entries, 4 and 8, and success on the second gives just 4.
        std::vector<int> waits;
    } cases[] = {
        {"5xx then accepted", {reply(503), reply(201, "ok")}, true,
         "Commande envoyée avec succès (après 2 tentatives)", 2, {4}},
        {"5xx every time", {reply(500), reply(502), reply(500)}, false, "Erreur serveur API après 3 tentatives", 3, {4, 8}},
        {"accepted with JSON", {reply(201, R"({"id": 12, "status": "received"})")}, true,
         Json::parse(R"({"id": 12, "status": "received"})"), 1, {}},
        {"200 without body", {reply(200)}, true, "Commande envoyée avec succès", 1, {}},
        {"key refused", {reply(401, R"({"error": "bad key"})")}, false,
         "Erreur d'authentification API. Vérifiez votre clé API.", 1, {}},
        {"not found", {reply(404)}, false, "Erreur API: 404", 1, {}},
        {"400 with error", {reply(400, R"({"error": "Diameter out of range"})")}, false,
         "Erreur de validation: Diameter out of range", 1, {}},
        {"400 object without error", {reply(400, R"({"detail": "x"})")}, false,
         "Erreur de validation: Données de commande invalides", 1, {}},
        {"400 not JSON", {reply(400, "<html>bad</html>")}, false, "Données de commande invalides", 1, {}},
        {"400 JSON list", {reply(400, "[1, 2]")}, false, "Données de commande invalides", 1, {}},
        {"read time-out every time", {too_slow(), too_slow(), too_slow()}, false,
         "Timeout après 3 tentatives: Impossible de joindre l'API", 3, {4, 8}},
        {"time-out then accepted", {too_slow(), reply(200, R"("fine")")}, true, "fine", 2, {4}},
        {"hang-up every time", {hang_up(), hang_up(), hang_up()}, false,
         "Impossible de se connecter à l'API après 3 tentatives", 3, {4, 8}},
        {"redirect to another origin", {cross_origin}, false, "Erreur API: 302", 1, {}},
    };
    for (const auto& c : cases) {
        // A new server per case starts its request count at zero and cannot hand out a reply left
        // over from the case before.
        TestHttpServer fresh;
        for (const auto& r : c.replies) fresh.queue(r);
        configure(fresh.url("/api/orders"));
        // The list belongs to the fixture, so the pauses of the previous case would otherwise be
        // counted again.
        waits.clear();
        const ApiResult result = client().send_order(valid_order());
        EXPECT_EQ(result.success, c.success) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what << ": " << result.text().toStdString();
        EXPECT_EQ(fresh.requests().size(), c.requests) << c.what;
        EXPECT_EQ(waits, c.waits) << c.what;
    }
    EXPECT_EQ(elsewhere.connection_count(), 0);
}

TEST_F(OrderClientTest, TransportFailures)
{
    // Certificate failure: never retried.
    TestHttpServer tls(TestHttpServer::Mode::Tls);
    configure(tls.url("/api/orders"));
    ApiResult result = client(nullptr, 10000).send_order(valid_order());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.text(), QStringLiteral("Erreur de certificat SSL. Vérifiez la connexion sécurisée."));
    // One connection and no recorded wait together show that the order was given up after the
    // first handshake.
    EXPECT_EQ(tls.connection_count(), 1);
    EXPECT_TRUE(waits.empty());

    // The same service with its certificate trusted: the order goes through.
    tls.queue(reply(201));
    // Built with the usual options, then given new ones, which shows that set_options also takes
    // effect on an existing client.
    SecureAPIClient trusting = client(nullptr, 10000);
    SecureAPIClient::Options options;
    options.embedded = &unconfigured;
    options.store = store.get();
    options.ca_bundle = tls.certificate_file();
    // The options are passed as a whole, so embedded and store are named again. timeout_ms and
    // wait are left at their defaults here.
    trusting.set_options(options);
    EXPECT_TRUE(trusting.send_order(valid_order()).success);

    // Refused: retried like any connection failure.
    configure(QStringLiteral("http://127.0.0.1:%1/api/orders").arg(test_support::unused_port()));
    result = client().send_order(valid_order());
    EXPECT_EQ(result.text(), QStringLiteral("Impossible de se connecter à l'API après 3 tentatives"));
    EXPECT_EQ(waits, (std::vector<int>{4, 8}));

    // An endpoint that is no http(s) URL at all.
    configure(QStringLiteral("file:///etc/passwd"));
    result = client().send_order(valid_order());
    EXPECT_FALSE(result.success);
    // Only the start is fixed; the detail after the colon is left open.
    EXPECT_TRUE(result.text().startsWith("Erreur inattendue: ")) << result.text().toStdString();
}

TEST_F(OrderClientTest, AttemptCountShapesTheMessages)
{
    configure(server.url("/api/orders"));
    // Answers every request for which nothing is queued, so the number of attempts is limited by
    // the client alone.
    server.set_default_reply(reply(500));
    // With zero attempts nothing is sent, and the message is a general one, since there is no
    // server error to report.
    EXPECT_EQ(client().send_order(valid_order(), 0).text(), QStringLiteral("Échec de l'envoi après 0 tentatives"));
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(client().send_order(valid_order(), 1).text(), QStringLiteral("Erreur serveur API après 1 tentatives"));
    // Still one in total, which confirms that the call with zero attempts added none.
    EXPECT_EQ(server.requests().size(), 1u);
    // A single attempt has no successor, so its failure causes no pause.
    EXPECT_TRUE(waits.empty());
}

// The client's refusals are shown in the interface language, counts and
// details kept; the source-text setting shows them as written.
TEST(OrderClientReasons, ShownInTheInterfaceLanguage)
{
    // A reason is a fixed French sentence, with or without a variable part. The count 12 is
    // carried over as it is. After a colon, "Clé API invalide" is translated too because it is a
    // known text, while "field P" stays as it came.
    struct Case {
        const char* language;
        const char* reason;
        const char* shown;
    } cases[] = {
        {"en", "Impossible de se connecter à l'API après 3 tentatives", "Cannot connect to the API after 3 attempts"},
        {"zh", "Impossible de se connecter à l'API après 3 tentatives", "尝试 3 次后仍无法连接到 API"},
        {"en", "Erreur serveur API après 12 tentatives", "API server error after 12 attempts"},
        {"en", "Erreur API: 418", "API error: 418"},
        {"en", "Authentification échouée: Clé API invalide", "Authentication failed: Invalid API key"},
        {"zh", "Erreur de certificat SSL. Vérifiez la connexion sécurisée.", "SSL 证书错误。请检查安全连接。"},
        {"en", "Erreur de validation: field P", "Validation error: field P"},
        // Not one of the client's own: as it came.
        {"en", "Quota exceeded", "Quota exceeded"},
        {"fr", "Erreur API: 418", "Erreur API: 418"},
    };
    for (const Case& c : cases) {
        core::translation_manager().set_current_language(c.language);
        EXPECT_EQ(secure_api_client::reason_text(QString::fromUtf8(c.reason)), QString::fromUtf8(c.shown))
            << c.language << " " << c.reason;
    }
    // The translation manager is shared by the whole process, so the language must not stay on the
    // last case.
    core::translation_manager().set_current_language("fr");
}

TEST_F(OrderClientTest, InvalidPayloadsAreNeverSent)
{
    configure(server.url("/api/orders"));
    // Takes a JSON pointer, so "/OD/Zo" reaches into the eye. It replaces the value in a fresh
    // copy of the valid order, which leaves each case with exactly one deviation.
    auto with = [](const char* pointer, const Json& value) {
        Json order = valid_order();
        order[Json::json_pointer(pointer)] = value;
        return order;
    };
    // Removes top-level keys only; a pointer such as "/OD/P" would not be followed here.
    auto without = [](std::initializer_list<const char*> keys) {
        Json order = valid_order();
        for (const char* k : keys) order.erase(k);
        return order;
    };
    const struct {
        const char* what;
        Json payload;
    } refused[] = {
        {"not an object", Json::array({1, 2})},
        {"no reference", without({"order_reference"})},
        {"empty account number", with("/account_number", "")},
        {"no eye", without({"OD"})},
        {"Zo with unit", with("/OD/Zo", "6mm")},
        {"decimal comma", with("/OD/P", "45,00")},
        {"not a number", with("/OD/S", "abc")},
        {"boolean value", with("/OD/M", true)},
        {"eye is null", with("/OD", nullptr)},
        {"eye is a text", with("/OD", "45.00")},
    };
    for (const auto& c : refused) {
        const ApiResult result = client().send_order(c.payload);
        EXPECT_FALSE(result.success) << c.what;
        // A 400 reply without JSON produces the same sentence, so the text alone does not prove a
        // local refusal. The connection count after the loop does.
        EXPECT_EQ(result.text(), QStringLiteral("Données de commande invalides")) << c.what;
    }
    EXPECT_EQ(server.connection_count(), 0);

    // The counterparts to the refusals: an empty Zo and a null T pass although a null eye does
    // not, blanks around a number are tolerated, and real numbers are as good as text. The last
    // case shows that one eye with P alone is enough.
    const struct {
        const char* what;
        Json payload;
    } accepted[] = {
        {"empty Zo", with("/OD/Zo", "")},
        {"null T", with("/OD/T", nullptr)},
        {"blanks around a number", with("/OD/P", " 45.00 ")},
        {"numbers", with("/OD/S", 44.5)},
        {"left eye only", Json::parse(R"({"order_reference": "r", "account_number": "a", "OS": {"P": "44.00"}})")},
    };
    // The accepted orders do reach the server, so each of them needs a reply.
    server.set_default_reply(reply(201));
    for (const auto& c : accepted) EXPECT_TRUE(client().send_order(c.payload).success) << c.what;
}

TEST_F(OrderClientTest, SettingsSources)
{
    // Nothing stored.
    ApiResult result = client().send_order(valid_order());
    EXPECT_EQ(result.text(), QStringLiteral("Configuration API manquante. Configurez l'API dans les paramètres."));
    // An address without a key still counts as missing configuration, and the order is not sent.
    store->save_api_config(QString(), server.url("/api/orders"));
    EXPECT_TRUE(client().send_order(valid_order()).text().startsWith("Configuration API manquante"));
    EXPECT_EQ(server.connection_count(), 0);

    // A built-in slot with a key wins over the stored settings.
    configure(QStringLiteral("http://127.0.0.1:%1/unused").arg(test_support::unused_port()));
    const QByteArray slot_key = fernet::generate_key();
    // The slot takes the API key encrypted, together with the Fernet key that opens it. The header
    // check below expects the decrypted text.
    const embedded_config::EmbeddedAPIConfig slot(slot_key, fernet::Fernet(slot_key).encrypt("slot-key"),
                                                  server.url("/slot/orders"));
    server.queue(reply(201));
    EXPECT_TRUE(client(&slot).send_order(valid_order()).success);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/slot/orders"));
    EXPECT_EQ(server.requests()[0].header("X-API-KEY"), QByteArray("slot-key"));
}

TEST_F(OrderClientTest, NeitherKeyNorQueryReachesTheLog)
{
    // The address carries a query so that the test can tell whether the log cuts it off.
    configure(server.url("/api/orders?token=query-secret"));
    server.queue(reply(400, "line one\r\nline two"));
    client().send_order(valid_order());
    auto log = logger_config::get_logger("utils.secure_api_client");
    // Lines still held in a buffer would be missing from the file read below.
    log->flush();
    QFile file(logger_config::current_log_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The address is logged without its query, and the order only by the names of its top-level
    // keys. Finding this line also proves that the right file was read; otherwise the absence
    // checks below would pass on an unrelated log.
    EXPECT_TRUE(text.contains("API Request: POST " + server.url("/api/orders").toUtf8()
                              + "... Data keys: ['order_reference', 'account_number', 'OD']"));
    EXPECT_TRUE(text.contains("API Response: 400 - Content-Length: "));
    // In the raw string, \r and \n are a backslash and a letter. The server's line break must be
    // logged in that escaped form, so that a reply cannot start a log line of its own.
    EXPECT_TRUE(text.contains(R"(API Error Response: line one\r\nline two)")) << "server text stays on one line";
    EXPECT_FALSE(text.contains(kApiKey.toUtf8()));
    EXPECT_FALSE(text.contains("query-secret"));
    // This is the S value of the valid order, so lens values must not be logged either.
    EXPECT_FALSE(text.contains("44.50"));
}

TEST_F(OrderClientTest, ConnectionTest)
{
    // Success here means that the key was accepted, not that the order was. A 400 whose error says
    // "Validation failed" therefore counts as a working connection, while a 400 with another error
    // does not.
    const struct {
        const char* what;
        ScriptedReply reply;
        bool success;
        const char* message;
    } cases[] = {
        {"accepted", reply(200), true, "Connexion réussie! Credentials valides."},
        {"created", reply(201), true, "Connexion réussie! Credentials valides."},
        {"key refused with reason", reply(401, R"({"error": "Revoked key"})"), false, "Authentification échouée: Revoked key"},
        {"key refused without JSON", reply(401, "nope"), false, "Authentification échouée: Clé API invalide"},
        {"validation error", reply(400, R"({"error": "Validation failed: OD"})"), true,
         "Connexion OK (authentification validée)"},
        {"other 400", reply(400, R"({"error": "Bad account"})"), false, "Erreur de validation: vérifiez la configuration"},
        {"server error", reply(503), false, "Erreur serveur: 503"},
        {"read time-out", too_slow(), false, "Timeout: le serveur ne répond pas"},
        {"hang-up", hang_up(), false, "Impossible de joindre le serveur. Vérifiez l'URL et votre connexion."},
    };
    // One server serves all rows, unlike in the reply table. This works because each row queues
    // one reply and test_connection uses exactly one; a retry would take the next row's reply or
    // raise the total above nine.
    configure(server.url("/api/orders"));
    for (const auto& c : cases) {
        server.queue(c.reply);
        const ApiResult result = client().test_connection();
        EXPECT_EQ(result.success, c.success) << c.what;
        EXPECT_EQ(result.text(), QString::fromUtf8(c.message)) << c.what;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases)) << "one attempt each, no retry";
    const Json sent = Json::parse(server.requests()[0].body.toStdString());
    // The reference is built at run time, so only its form is checked: the prefix, eight digits,
    // an underscore and six digits.
    EXPECT_TRUE(QString::fromStdString(sent["order_reference"].get<std::string>())
                    .contains(QRegularExpression("^TEST_CONNECTION_\\d{8}_\\d{6}$")));
    EXPECT_EQ(sent["account_number"], "ZR-77");
    // The trial order is complete and well formed, with Zo as a bare number, and it uses the
    // account number from the settings.
    EXPECT_EQ(sent["OD"], Json::parse(R"({"P": "45.00", "M": "0.00", "T": "0.00", "S": "45.00",
                                          "Diameter": "11.00", "Zo": "5"})"));

    TestHttpServer tls(TestHttpServer::Mode::Tls);
    configure(tls.url("/api/orders"));
    // A certificate failure gets the general message for an unreachable server here, whereas
    // send_order names the certificate.
    EXPECT_EQ(client().test_connection().text(),
              QStringLiteral("Impossible de joindre le serveur. Vérifiez l'URL et votre connexion."));
}

TEST_F(OrderClientTest, ConnectionTestNeedsAllThreeSettings)
{
    // The settings are checked in the order address, key, account number. Each step below supplies
    // what the previous message asked for, so the next gap is reported.
    EXPECT_EQ(client().test_connection().text(), QStringLiteral("URL API non configurée"));
    store->save_api_config(QString(), server.url());
    EXPECT_EQ(client().test_connection().text(), QStringLiteral("Clé API non configurée"));
    // The empty account replaces the fixture's default one, which leaves the account number as the
    // only gap.
    configure(server.url(), QString());
    EXPECT_EQ(client().test_connection().text(), QStringLiteral("Numéro de compte non configuré"));
    EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(OrderClientTest, ProcessWideClientTakesInjectedSources)
{
    configure(server.url("/api/orders"));
    server.queue(reply(503));
    server.queue(reply(201));
    SecureAPIClient::Options options;
    options.embedded = &unconfigured;
    options.store = store.get();
    options.wait = [this](int seconds) { waits.push_back(seconds); };
    // From here on the shared client points at this fixture's store and slot and calls back into
    // its list of waits.
    secure_api_client::instance().set_options(options);
    const ApiResult result = secure_api_client::send_order(valid_order());
    // The shared client lives longer than the fixture, so the pointers and the callback must be
    // taken out before the test ends. This is done before the checks and so does not depend on
    // their outcome.
    secure_api_client::instance().set_options({});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(waits, std::vector<int>{4});
}

TEST(BuiltInSlot, UnconfiguredUnlessAValidKeyAndTokenAreSupplied)
{
    // The slot compiled into the program has an address but no usable key, so is_configured() is
    // false even though get_api_url() answers.
    const auto& slot = embedded_config::instance();
    EXPECT_FALSE(slot.is_configured());
    EXPECT_FALSE(slot.get_api_key().has_value());
    EXPECT_TRUE(slot.get_api_url().endsWith("/api/orders"));
    EXPECT_TRUE(slot.get_api_url().startsWith("https://"));
    // The .invalid top-level domain is reserved and does not resolve in public DNS.
    EXPECT_TRUE(QUrl(slot.get_api_url()).host().endsWith(".invalid"));

    const QByteArray key = fernet::generate_key();
    const embedded_config::EmbeddedAPIConfig good(key, fernet::Fernet(key).encrypt("k-123"));
    EXPECT_TRUE(good.is_configured());
    // value_or turns a missing key into a plain mismatch instead of an access to an empty
    // optional.
    EXPECT_EQ(good.get_api_key().value_or("<none>"), QStringLiteral("k-123"));
    // The token was made with a different key. Fernet authenticates a token before decrypting it,
    // so this gives no API key at all rather than garbled text.
    const embedded_config::EmbeddedAPIConfig wrong_key(fernet::generate_key(), fernet::Fernet(key).encrypt("k-123"));
    EXPECT_FALSE(wrong_key.is_configured());
    const embedded_config::EmbeddedAPIConfig no_key(QString(), "gAAAAA");
    EXPECT_FALSE(no_key.get_api_key().has_value());
}
