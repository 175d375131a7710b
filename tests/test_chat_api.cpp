// The support chat client against a scripted loopback server: endpoints,
// headers and bodies, status handling, time-outs, bad replies, the order
// announcements and the secrecy of the API key.

#include "services/chat/chat_api.h"
#include "test_http_server.h"
#include "test_support.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

using chat::ChatAPI;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace {

// Used both as the stored credential and as the search text when the log is checked for leaks, so
// it must be distinctive enough not to occur there by chance.
const QString kApiKey = QStringLiteral("sk-chat-7f3e9a1c-secret");

ScriptedReply reply(int status, const QByteArray& body = {})
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    return r;
}

// The delay has to exceed the client's time-out for the call to fail; the body itself would be a
// valid empty list.
ScriptedReply slow_reply(int delay_ms)
{
    ScriptedReply r = reply(200, "[]");
    r.delay_ms = delay_ms;
    return r;
}

// Each test gets its own server and settings store. Clients hold a plain pointer to the store, so
// they must not outlive the fixture; the tests keep them as locals, which are gone before the
// members are destroyed.
class ChatApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory name for each test keeps settings saved by one test from being read by
        // another.
        const QString dir =
            QDir(test_support::test_workdir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        store = std::make_unique<secure_config::SecureConfig>(dir + "/secure_config.json",
                                                              std::make_shared<secure_config::NoCredentialStore>());
    }

    // A client on the loopback server without stored settings.
    std::unique_ptr<ChatAPI> plain_client(int timeout_ms = 2000)
    {
        auto api = std::make_unique<ChatAPI>(server.url("/api"), store.get());
        // The time-out is shortened so that a test expecting no answer does not wait long; callers
        // pass a smaller value when the server is slow on purpose.
        api->set_timeout_ms(timeout_ms);
        return api;
    }
    // A client whose settings point at the loopback server's order endpoint.
    std::unique_ptr<ChatAPI> configured_client()
    {
        // The settings must be saved before the client is built, because the constructor reads
        // them. The default address passed next is then replaced by the one derived from the
        // stored order endpoint.
        store->save_api_config(kApiKey, server.url("/api/orders"), QStringLiteral("1001"));
        auto api = std::make_unique<ChatAPI>(chat::default_api_url(), store.get());
        api->set_timeout_ms(2000);
        return api;
    }

    TestHttpServer server;
    std::unique_ptr<secure_config::SecureConfig> store;
};

TEST(ChatConversationId, SortsIdsAsTextsAndStandsGuestForNoUser)
{
    struct Case {
        QString user, contact, expected;
    };
    const Case cases[] = {
        {"1001", "arbelo_support", "1001_arbelo_support"},
        {"ACC-9", "support_orders", "ACC-9_support_orders"},
        {"zeta", "alpha", "alpha_zeta"},
        {"", "arbelo_support", "arbelo_support_guest"},
        {"", "support_orders", "guest_support_orders"},
    };
    for (const Case& c : cases) EXPECT_EQ(chat::conversation_id(c.user, c.contact), c.expected) << c.user.toStdString();
}

TEST_F(ChatApiTest, SettingsGiveTheChatBaseAndTheKeyHeader)
{
    auto api = configured_client();
    // The stored address ends in /api/orders; the client drops the last part to get the base for
    // its chat calls.
    EXPECT_EQ(api->api_url, server.url("/api"));
    api->set_user_id("1001");
    // Replies are queued before the call, since send_message() returns only once the outcome is
    // known.
    server.queue(reply(200, "{}"));
    ASSERT_TRUE(api->send_message(QString::fromUtf8("Bonjour, 镜片 😀"), "arbelo_support"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/chat/send");
    EXPECT_EQ(requests[0].header("X-API-Key"), kApiKey.toUtf8());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The body is compared as text, so the order of the keys and the unescaped UTF-8 characters
    // are fixed as well.
    EXPECT_EQ(QString::fromUtf8(requests[0].body),
              QString::fromUtf8(R"({"sender_id":"1001","sender_type":"customer","receiver_id":"arbelo_support",)"
                                R"("message":"Bonjour, 镜片 😀"})"));
}

TEST_F(ChatApiTest, WithoutSettingsTheDefaultBaseStaysAndNoKeyIsSent)
{
    ChatAPI defaults(chat::default_api_url(), store.get());
    EXPECT_EQ(defaults.api_url, chat::default_api_url());
    EXPECT_FALSE(defaults.api_url.contains("/orders"));
    EXPECT_TRUE(defaults.api_url.endsWith("/api"));
    EXPECT_FALSE(defaults.has_api_key());

    auto api = plain_client();
    // An empty body with 201 is enough for a sent message; the reply is not parsed for success.
    server.queue(reply(201));
    ASSERT_TRUE(api->send_message("hello", "arbelo_support"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].header("X-API-Key").isEmpty());
    // No user id: the sender is a JSON null.
    EXPECT_EQ(requests[0].body,
              R"({"sender_id":null,"sender_type":"customer","receiver_id":"arbelo_support","message":"hello"})");
}

TEST_F(ChatApiTest, ReloadPicksUpChangedSettings)
{
    auto api = plain_client();
    EXPECT_FALSE(api->has_api_key());
    // Saving alone does not touch the existing client: it keeps what it read when it was built
    // until reload_credentials() is called. No request is sent here, so the address need not
    // resolve.
    store->save_api_config(kApiKey, "https://chat.example.invalid/api/orders");
    api->reload_credentials();
    EXPECT_TRUE(api->has_api_key());
    EXPECT_EQ(api->api_url, "https://chat.example.invalid/api");
}

TEST_F(ChatApiTest, StatusCodesOfSendAndClose)
{
    auto api = plain_client();
    struct Case {
        const char* what;
        ScriptedReply reply;
        bool send_ok;
        bool close_ok;
    };
    // Sending looks at the status alone and accepts 200 and 201 whatever the body holds. Closing
    // demands 200 and a body that is JSON; the deleted count may be missing.
    const Case cases[] = {
        {"200 with a count", reply(200, R"({"deleted_count": 3})"), true, true},
        {"200 without a count", reply(200, "{}"), true, true},
        {"201", reply(201, R"({"deleted_count": 1})"), true, false},
        {"204", reply(204), false, false},
        {"200 not JSON", reply(200, "<html>ok</html>"), true, false},
        {"400", reply(400, R"({"error": "bad"})"), false, false},
        {"500", reply(500, "boom"), false, false},
    };
    for (const Case& c : cases) {
        // Each call uses up one queued reply, so the same reply is queued again for the closing
        // call.
        server.queue(c.reply);
        EXPECT_EQ(api->send_message("x", "arbelo_support"), c.send_ok) << c.what;
        server.queue(c.reply);
        EXPECT_EQ(api->close_conversation("1001_arbelo_support"), c.close_ok) << c.what;
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Closing is the second call of each round, so the last request recorded must be the DELETE
    // with the conversation id in its path.
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().target, "/api/chat/close-conversation/1001_arbelo_support");
}

TEST_F(ChatApiTest, TimeoutsAndUnreachableServiceGiveFailureNotErrors)
{
    // 300 ms against a reply held back for 1500 ms makes each call below time out. It is set as
    // the default reply because several calls follow.
    auto api = plain_client(300);
    server.set_default_reply(slow_reply(1500));
    QSignalSpy orders(api.get(), &ChatAPI::orders_updated);

    EXPECT_FALSE(api->send_message("x", "arbelo_support"));
    EXPECT_FALSE(api->close_conversation("a_b"));
    EXPECT_FALSE(api->get_order_details("R1").has_value());
    api->check_recent_orders();
    // A failed check must not emit an empty list, which a listener could take for having no
    // orders.
    EXPECT_EQ(orders.count(), 0);
    EXPECT_FALSE(api->request_orders().reached);

    // With nothing listening on the port the connection itself fails, a different path from a slow
    // answer, but it too ends in a plain failure with an error text.
    ChatAPI nobody(QString("http://127.0.0.1:%1/api").arg(test_support::unused_port()), store.get());
    EXPECT_FALSE(nobody.send_message("x", "arbelo_support"));
    const ChatAPI::Reply r = nobody.request_conversations();
    EXPECT_FALSE(r.reached);
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_F(ChatApiTest, OrderDetailsReadOneRecordAndRefuseBadReplies)
{
    auto api = plain_client();
    // The space in the reference must be escaped in the path, as %20, while the record keeps it
    // unchanged.
    server.queue(reply(200, R"({"order_reference": "R 7", "status": "pending", "OD": {"P": "45.00"}})"));
    const auto order = api->get_order_details("R 7");
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->value("status").toString(), "pending");
    EXPECT_EQ(order->value("OD").toMap().value("P").toString(), "45.00");
    EXPECT_EQ(server.requests().back().target, "/api/orders/R%207");

    // Three ways to have no usable record: a wrong status, text that is not JSON, and valid JSON
    // that is a list where an object is needed.
    for (const ScriptedReply& bad : {reply(404, "{}"), reply(200, "{not json"), reply(200, "[1, 2]")}) {
        server.queue(bad);
        EXPECT_FALSE(api->get_order_details("R1").has_value()) << bad.body.toStdString();
    }
}

TEST_F(ChatApiTest, PendingOrdersOfThePractitionerAreAnnouncedOnce)
{
    auto api = plain_client();
    api->set_user_id("1001");
    // Only A1 and D4 qualify. B2 is not pending, C3 belongs to another account, and the fourth row
    // has no reference by which it could be remembered as announced.
    const QByteArray orders = R"([
        {"order_reference": "A1", "account_number": "1001", "status": "pending", "created_at": "2024-05-03T10:20:00Z"},
        {"order_reference": "B2", "account_number": "1001", "status": "processing"},
        {"order_reference": "C3", "account_number": "2002", "status": "pending"},
        {"order_reference": "", "account_number": "1001", "status": "pending"},
        {"order_reference": "D4", "account_number": "1001", "status": "pending"}
    ])";
    // A default reply, so that both checks below receive the identical list and the second one can
    // show that nothing is repeated.
    server.set_default_reply(reply(200, orders));
    QSignalSpy messages(api.get(), &ChatAPI::message_received);
    QSignalSpy updates(api.get(), &ChatAPI::orders_updated);

    api->check_recent_orders();
    api->check_recent_orders();

    // The list is passed on at every check and unfiltered, all five rows, while the messages stay
    // at one for each qualifying order over both checks.
    ASSERT_EQ(updates.count(), 2);
    EXPECT_EQ(updates.at(0).at(0).toList().size(), 5);
    ASSERT_EQ(messages.count(), 2);
    const QVariantMap first = messages.at(0).at(0).toMap();
    EXPECT_EQ(first.value("sender_id").toString(), "support_orders");
    EXPECT_EQ(first.value("message").toString(), "New order #A1 received. Status: pending");
    EXPECT_EQ(first.value("timestamp").toString(), "2024-05-03T10:20:00Z");
    // The same sorted id as conversation_id() gives for this user and the orders contact, so the
    // message lands in that conversation.
    EXPECT_EQ(first.value("conversation_id").toString(), "1001_support_orders");
    EXPECT_EQ(first.value("order_data").toMap().value("order_reference").toString(), "A1");
    const QVariantMap second = messages.at(1).at(0).toMap();
    EXPECT_EQ(second.value("message").toString(), "New order #D4 received. Status: pending");
    // No created_at: the local time in ISO 8601.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}$")
                    .match(second.value("timestamp").toString())
                    .hasMatch());
    EXPECT_EQ(server.requests().front().target, "/api/orders");

    // An order that becomes pending later is still announced.
    server.set_default_reply(reply(200, R"([{"order_reference": "B2", "account_number": "1001", "status": "pending"}])"));
    // B2 was seen earlier while processing but not marked as announced, so its change to pending
    // adds a third message.
    api->check_recent_orders();
    EXPECT_EQ(messages.count(), 3);
}

TEST_F(ChatApiTest, OrdersWithoutUserOrWithBadRepliesAnnounceNothing)
{
    auto api = plain_client();
    QSignalSpy messages(api.get(), &ChatAPI::message_received);
    QSignalSpy updates(api.get(), &ChatAPI::orders_updated);

    // Without a user id no order can be matched to an account: the list is still passed on, but
    // nothing is announced.
    server.queue(reply(200, R"([{"order_reference": "A1", "account_number": "1001", "status": "pending"}])"));
    api->check_recent_orders();
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(messages.count(), 0);

    // The user id is set now so that silence in the next checks is due to the bad replies and not
    // to a missing user.
    api->set_user_id("1001");
    for (const ScriptedReply& bad : {reply(500, "[]"), reply(200, "[{broken"), reply(200, R"({"orders": []})")}) {
        server.queue(bad);
        api->check_recent_orders();
    }
    // Still 1 from the good reply above: a wrong status, broken JSON and an object in place of a
    // list must not emit anything.
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(messages.count(), 0);
}

TEST_F(ChatApiTest, WindowCallsUseTheirOwnConnection)
{
    // The server offers to keep connections open, so two connections for two requests show that
    // the client did not reuse one. With a closing server the count would prove nothing.
    server.set_keep_alive(true);
    auto api = plain_client();
    api->set_user_id("1001");
    server.set_default_reply(reply(200, "[]"));
    ASSERT_TRUE(api->request_conversations().reached);
    ASSERT_EQ(api->request_orders().status, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/chat/conversations?user_id=1001&user_type=customer");
    EXPECT_EQ(requests[1].target, "/api/orders");
    EXPECT_EQ(server.connection_count(), 2);
}

TEST_F(ChatApiTest, TheApiKeyNeverReachesTheLog)
{
    auto api = configured_client();
    api->reload_credentials();
    // The key could slip into the log on an error path, so both a refused request and a timed-out
    // one are provoked after the settings have been loaded twice.
    server.queue(reply(500, "server said no"));
    EXPECT_FALSE(api->send_message("x", "arbelo_support"));
    ChatAPI broken(server.url("/api"), store.get());
    broken.set_timeout_ms(200);
    server.queue(slow_reply(800));
    EXPECT_FALSE(broken.close_conversation("a_b"));

    // Lines may still sit in the logger's buffer; without the flush the file could be read before
    // they arrive.
    logger_config::get_logger("services.chat.chat_api")->flush();
    QFile file(logger_config::current_log_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // These two lines prove that the client's messages did reach this file; without them, the
    // missing key would also pass on an empty log.
    EXPECT_TRUE(log.contains("API key: OK"));
    EXPECT_TRUE(log.contains("Erreur envoi message: 500"));
    EXPECT_FALSE(log.contains(kApiKey.toUtf8()));
}

TEST_F(ChatApiTest, StartedThreadEndsAtOnce)
{
    auto api = plain_client();
    // The flag is set by hand first, so finding it false after the thread has ended shows that it
    // was cleared along the way. wait() returns false if the thread is still going after two
    // seconds.
    api->running = true;
    api->start();
    ASSERT_TRUE(api->wait(2000));
    EXPECT_FALSE(api->running);
}

}  // namespace
