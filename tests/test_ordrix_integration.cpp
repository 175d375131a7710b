// The Ordrix road: its settings row (key enciphered), orders in the desktop
// form against a loopback service, and its settings dialog.
#include "ui/ordrix_config_dialog.h"
#include "services/ordrix_integration.h"
#include "utils/json_file.h"

#include "core/translation_manager.h"
#include "test_http_server.h"
#include "test_support.h"
#include "utils/fernet.h"
#include "utils/secure_config.h"
#include "utils/sqlite_db.h"

#include <QDir>
#include <QLineEdit>
#include <QUuid>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

using json_file::Json;
using ordrix_integration::OrdrixConfig;
using ordrix_integration::OrdrixIntegration;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

// The tests search the raw database column and the captured console output for this text, so it
// has to be long and distinctive enough never to turn up there by chance.
const QString kKey = QStringLiteral("ordrix-key-0123456789abcdef0123456789");

// Each test gets a database path of its own. Settings pass from one OrdrixIntegration to the next
// only through that file, which is why the tests keep building new objects on the same db_path to
// see what was really stored.
class Ordrix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare message texts exactly, so the language is fixed both in the stored
        // setting and in the live translation manager.
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
        secure_config::instance().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
        // Only a name is chosen here. The random part keeps a row saved by one test out of sight
        // of the others.
        db_path = QDir(test_support::test_workdir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
    }
    // The account number comes back in the order test, where references must start with
    // "ZR-ACC-1-".
    OrdrixConfig enabled_config(const QString& url) const { return {url, "ACC-1", kKey, true}; }
    static ScriptedReply reply(int status, const QByteArray& body)
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        return r;
    }
    // Reads the column over a separate connection, past OrdrixIntegration, so the value is seen as
    // it lies in the table. Row 1 must exist already, because front() on an empty result is
    // undefined. The column name is spliced into the SQL since a bound parameter can stand only
    // for a value.
    QVariant stored(const char* column) const
    {
        sqlite_db::Connection db(db_path);
        return db.query(QString("SELECT %1 FROM ordrix_config WHERE id = 1").arg(column)).front().value(0);
    }

    QString db_path;
};

TEST_F(Ordrix, SettingsRowRoundTripWithTheKeyEnciphered)
{
    {
        OrdrixIntegration fresh(db_path);
        // With no row saved yet, loading must give exactly the default settings.
        EXPECT_EQ(fresh.config.to_json(), OrdrixConfig{}.to_json());
        ASSERT_TRUE(fresh.save_config(enabled_config("https://o.example.invalid")));
        ASSERT_TRUE(fresh.save_config({"https://o2.example.invalid", "ACC-2", kKey, false}));  // update, not a 2nd row
    }
    // Two checks on the raw value: the key must not be readable in it, and it must have the shape
    // of a token, so a key that was merely dropped or altered would fail too.
    const QString raw_key = stored("api_key").toString();
    EXPECT_FALSE(raw_key.contains(kKey));
    EXPECT_TRUE(raw_key.startsWith("gAAAAA")) << "a Fernet token";
    EXPECT_EQ(stored("enabled").toInt(), 0);

    OrdrixIntegration reloaded(db_path);
    // Comparing the compact dump as text checks the order and names of the fields along with their
    // values, and shows the key deciphered again.
    EXPECT_EQ(json_file::dump(reloaded.config.to_json(), -1),
              R"({"api_url":"https://o2.example.invalid","account_number":"ACC-2","api_key":")" + kKey.toStdString() +
                  R"(","enabled":false})");
}

TEST_F(Ordrix, StoredKeysThatAreNoTokenOrDoNotOpen)
{
    {
        sqlite_db::Connection db(db_path);
        // This object is built for its side effect: constructing it creates the table that the
        // INSERT below needs.
        OrdrixIntegration make_table(db_path);
        // The row is written by hand with a key that is no token, which must load as it stands.
        // Storing 7 in enabled shows that a non-zero number other than 1 also reads as true.
        db.run("INSERT INTO ordrix_config (id, api_url, account_number, api_key, enabled) VALUES (1, ?, ?, ?, 7)",
               {"u", "a", "plain-old-key"});
    }
    OrdrixIntegration plain(db_path);
    EXPECT_EQ(plain.config.api_key, "plain-old-key");
    EXPECT_TRUE(plain.config.enabled);

    // A token made under another key: unusable, never passed on as the key.
    const QByteArray other = fernet::generate_key();
    // This value is a well-formed token, so unlike "plain-old-key" it is recognised as enciphered
    // and then fails to open.
    const QString foreign = secure_config::instance()._encrypt_value(kKey, QString::fromLatin1(other));
    {
        sqlite_db::Connection db(db_path);
        db.run("UPDATE ordrix_config SET api_key = ? WHERE id = 1", {foreign});
    }
    OrdrixIntegration lost(db_path);
    // The result must be empty: handing back the token text would send it to the service as if it
    // were the key.
    EXPECT_TRUE(lost.config.api_key.isEmpty());
}

TEST_F(Ordrix, BrokenDatabaseGivesDefaultsAndRefusesTheSave)
{
    const QString folder = QDir(test_support::test_workdir()).filePath("not-a-db-" + QUuid::createUuid().toString());
    QDir().mkpath(folder);  // a folder where the database file should be
    // Capturing starts before the object is built, because the load error is printed during
    // construction.
    testing::internal::CaptureStdout();
    OrdrixIntegration broken(folder);
    EXPECT_FALSE(broken.save_config(enabled_config("https://x")));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Erreur chargement config Ordrix: "), std::string::npos);
    EXPECT_NE(out.find("Erreur sauvegarde config Ordrix: "), std::string::npos);
    // The failed save had the key in hand, so its error output is searched for it.
    EXPECT_EQ(out.find(kKey.toStdString()), std::string::npos);
    // The refused settings had enabled set to true; a failed save must not leave them in the
    // object.
    EXPECT_FALSE(broken.config.enabled);
}

TEST_F(Ordrix, SendPostsTheDesktopFormAndOnlyA201Succeeds)
{
    TestHttpServer server;
    OrdrixIntegration integration(db_path);
    // The order is incomplete on purpose: OD lacks M and Diameter, and OS is missing altogether.
    const Json pivot = Json::parse(R"({"OD": {"P": "45.00", "S": "44.00", "T": "0.00", "Zo": "5"}})");

    // Nothing is sent while disabled or incomplete.
    OrdrixConfig disabled = enabled_config(server.url("/"));
    disabled.enabled = false;
    ASSERT_TRUE(integration.save_config(disabled));
    auto result = integration.send_order(pivot, "Jean Dupont");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Ordrix integration is not enabled");
    ASSERT_TRUE(integration.save_config({server.url(""), "", kKey, true}));
    EXPECT_EQ(integration.send_order(pivot).message, "Ordrix configuration is incomplete");
    // The messages alone would not prove that nothing left the program, so the server's own record
    // is checked as well.
    EXPECT_TRUE(server.requests().empty());

    // Base with a trailing slash: one slash before the path.
    ASSERT_TRUE(integration.save_config(enabled_config(server.url("/"))));
    // The reply is queued first because send_order returns only once the exchange is over.
    server.queue(reply(201, R"({"id": 321, "status": "new"})"));
    result = integration.send_order(pivot, "Jean Dupont");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Order sent successfully to Ordrix");
    EXPECT_EQ(result.order_id, 321);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/orders");
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey.toUtf8());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const Json body = Json::parse(requests[0].body.toStdString());
    const std::string reference = body["order_reference"];
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the reference is not fixed.
    EXPECT_EQ(reference.rfind("ZR-ACC-1-", 0), 0u);
    Json expected = Json::parse(R"({"account_number":"ACC-1","order_reference":"","patient_name":"Jean Dupont",
        "OD":{"P":"45.00","M":"","S":"44.00","T":"0.00","Diameter":"","Zo":"5"},
        "OS":{"P":"","M":"","S":"","T":"","Diameter":"","Zo":""}})");
    // The reference is copied from the request so that the whole body can be compared as one text.
    // The gaps in the order must arrive as empty strings: M and Diameter for OD, all six fields
    // for OS.
    expected["order_reference"] = reference;
    EXPECT_EQ(json_file::dump(body, -1), json_file::dump(expected, -1));

    struct Case {
        ScriptedReply reply;
        QString message;
    };
    // Success needs both status 201 and a JSON body. A 200 that carries an id is still an error,
    // and so is a 201 whose body cannot be parsed.
    const Case failures[] = {
        {reply(200, R"({"id": 1})"), R"(Error: 200 - {"id": 1})"},
        {reply(400, "bad"), "Error: 400 - bad"},
        {reply(201, "not json"), "Unexpected error: reply is not JSON"},
    };
    for (const Case& c : failures) {
        server.queue(c.reply);
        result = integration.send_order(pivot);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        // The first case is the telling one: its body holds id 1, yet no order id may be reported.
        EXPECT_TRUE(result.order_id.is_null());
    }
}

TEST_F(Ordrix, SendTransportFailures)
{
    TestHttpServer server;
    OrdrixIntegration::Options options;
    // The slow reply below waits 2000 ms, far beyond this 300 ms limit, so the timeout is certain
    // to strike first and the test stays short.
    options.order_timeout_ms = 300;
    OrdrixIntegration integration(db_path, options);

    // Nothing listens on this port, so the connection is refused at once, which must be told apart
    // from a timeout.
    ASSERT_TRUE(integration.save_config(enabled_config("http://127.0.0.1:" + QString::number(test_support::unused_port()))));
    EXPECT_EQ(integration.send_order(Json::object()).message, "Cannot connect to Ordrix server. Check the API URL.");

    ScriptedReply slow;
    slow.delay_ms = 2000;
    server.queue(slow);
    ASSERT_TRUE(integration.save_config(enabled_config(server.url(""))));
    EXPECT_EQ(integration.send_order(Json::object()).message, "Connection timeout. Check your network and API URL.");
}

TEST_F(Ordrix, DialogTestsReachabilityWithoutTheKey)
{
    TestHttpServer server;
    OrdrixIntegration integration(db_path);
    ordrix_integration::OrdrixConfigDialog dialog(nullptr, integration);
    EXPECT_EQ(dialog.key_input->echoMode(), QLineEdit::Password);

    struct Case {
        QString url;
        // Empty for the cases that must never reach the test server.
        std::optional<ScriptedReply> reply;
        dialog_seam::MessageKind kind;
        QString title;
        QString text;
    };
    // Only the 200 and 503 rows reach the server, hence the two requests counted at the end. A
    // blank address is refused before any connection. Texts are compared by their beginning, since
    // the last one goes on with details that vary.
    const Case cases[] = {
        {"  ", std::nullopt, dialog_seam::MessageKind::Warning, "Error", "Please enter an API URL"},
        {server.url(""), reply(200, ""), dialog_seam::MessageKind::Information, "Success",
         QString::fromUtf8("✅ Connected successfully to Ordrix API!")},
        {server.url("/"), reply(503, ""), dialog_seam::MessageKind::Warning, "Connection Failed",
         "Server responded with status code: 503"},
        {"http://127.0.0.1:" + QString::number(test_support::unused_port()), std::nullopt,
         dialog_seam::MessageKind::Warning, "Connection Failed", "Cannot connect to server. Check the API URL."},
        {"ftp://example.invalid", std::nullopt, dialog_seam::MessageKind::Warning, "Error", "Unexpected error: "},
    };
    // The key is filled in so that its absence from the requests means something.
    dialog.key_input->setText(kKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // A reply queued for a case that makes no request would stay behind and answer a later
        // one.
        if (c.reply) server.queue(*c.reply);
        dialog.url_input->setText(c.url);
        MessageRecorder boxes;
        dialog.test_connection();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, c.kind);
        EXPECT_EQ(boxes.last().title, c.title);
        EXPECT_TRUE(boxes.last().text.startsWith(c.text)) << boxes.last().text.toStdString();
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        // Addresses with and without a trailing slash must both end up asking for "/".
        EXPECT_EQ(r.target, "/");
        EXPECT_TRUE(r.header("X-API-KEY").isEmpty());
    }
}

TEST_F(Ordrix, DialogSaveNeedsEveryFieldAndEnables)
{
    OrdrixIntegration integration(db_path);
    ordrix_integration::OrdrixConfigDialog dialog(nullptr, integration);
    // The blanks around the address must be gone from the stored value checked at the end. The
    // account number is left empty for the first attempt.
    dialog.url_input->setText(" https://o.example.invalid ");
    dialog.key_input->setText(kKey);
    {
        MessageRecorder boxes;
        dialog.save_config();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Incomplete Configuration");
        EXPECT_EQ(boxes.last().text, "Please fill in all fields.");
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // A new object reads the file again, which shows that the refused save wrote nothing.
        EXPECT_TRUE(OrdrixIntegration(db_path).config.api_url.isEmpty());
    }
    dialog.account_input->setText("ACC-3");
    {
        MessageRecorder boxes;
        dialog.save_config();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().text, QString::fromUtf8("✅ Ordrix configuration saved successfully!"));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    const OrdrixConfig saved = OrdrixIntegration(db_path).config;
    EXPECT_EQ(saved.api_url, "https://o.example.invalid");
    EXPECT_EQ(saved.account_number, "ACC-3");
    EXPECT_EQ(saved.api_key, kKey);
    EXPECT_TRUE(saved.enabled);
}

TEST_F(Ordrix, DialogFailedSaveStaysOpen)
{
    const QString folder = QDir(test_support::test_workdir()).filePath("dir-" + QUuid::createUuid().toString());
    QDir().mkpath(folder);
    // The path is a folder, so the database cannot be opened. All three fields are filled below so
    // that the refusal comes from the save and not from the check for empty fields.
    OrdrixIntegration integration(folder);
    ordrix_integration::OrdrixConfigDialog dialog(nullptr, integration);
    dialog.url_input->setText("https://o.example.invalid");
    dialog.account_input->setText("A");
    dialog.key_input->setText(kKey);
    MessageRecorder boxes;
    dialog.save_config();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "Failed to save configuration. Check the database.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

}  // namespace
