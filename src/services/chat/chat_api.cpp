/*
 * Talks to the chat and order server over HTTP and turns its JSON replies into Qt values and
 * signals. Most operations come in three parts: a const method builds the request, a client sends
 * it, and a reader checks transport failure, then status, then body. The send_message() kind of
 * call runs all three over the shared client, while a caller may instead pair the builders and
 * readers with transport(). The credentials and base URL are loaded on construction and again by
 * reload_credentials(), and each request takes the URL held at the moment it is built.
 */
#include "services/chat/chat_api.h"

#include "utils/embedded_config.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <exception>

namespace chat {

namespace {

const logger_config::ModuleLogger logger("services.chat.chat_api");


// The JSON body of a reply, or nothing with *error set.
std::optional<QVariant> parse_json(const QByteArray& body, QString* error)
{
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        *error = "invalid JSON reply: " + parse_error.errorString();
        return std::nullopt;
    }
    // An object arrives as a QVariantMap and an array as a QVariantList; callers that need one of
    // them test the type, since any valid JSON gets this far.
    return doc.toVariant();
}

QString describe_failure(const http_client::Response& response)
{
    return http_client::error_kind_name(response.error) + ": " + response.error_text;
}

}  // namespace

QString default_api_url()
{
    QString url = QString::fromLatin1(embedded_config::kDefaultApiUrl);
    // The paths added later bring their own "/orders", so a base ending in "/api/orders" is cut to
    // "/api". Left in, it would produce "/api/orders/orders".
    url.remove("/orders");
    return url;
}

// Sorting the two ids gives both sides the same key: "1001" and "support_orders" make
// "1001_support_orders" in either order, because '1' sorts before 's'. An empty user counts as
// "guest".
QString conversation_id(const QString& user_id, const QString& contact_id)
{
    const QString user = user_id.isEmpty() ? QStringLiteral("guest") : user_id;
    // QString's operator< compares UTF-16 code units, which for the ids in use
    // (ASCII account numbers and contact names) is code-point order.
    return user < contact_id ? user + "_" + contact_id : contact_id + "_" + user;
}

QString local_iso_timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    // Seconds and fraction come from one clock reading, so they can't disagree. A count ending in
    // 5004321 microseconds gives the fraction 004321; the padding keeps its leading zeros. The
    // text is local time without a zone offset.
    return local.toString("yyyy-MM-ddTHH:mm:ss.") + QString("%1").arg(micros % 1000000, 6, 10, QChar('0'));
}

ChatAPI::ChatAPI(const QString& url, secure_config::SecureConfig* store, QObject* parent)
    : QThread(parent), api_url(url), store_(store)
{
    load_credentials();
}

ChatAPI::~ChatAPI()
{
    // The thread ends at once when started; wait so it is never destroyed running.
    wait();
}

// An unset id and an empty one are treated alike here, whereas send_message_request() sends them
// as they are.
QString ChatAPI::user_or_guest() const
{
    return user_id && !user_id->isEmpty() ? *user_id : QStringLiteral("guest");
}

// The thread does no network work of its own; requests run on whichever thread calls the methods.
void ChatAPI::run() { running = false; }

void ChatAPI::load_credentials()
{
    try {
        // A null store falls back to the module-wide loader. A given store is kept as a plain
        // pointer and used again on every reload, so it must outlive those calls.
        const secure_config::ApiConfig config =
            store_ ? store_->load_api_config() : secure_config::load_api_config();
        api_key_ = config.api_key;
        // A configuration without a URL leaves the current one in place, while the key above is
        // replaced even by an empty one.
        if (config.api_url && !config.api_url->isEmpty()) {
            QString base = *config.api_url;
            base.remove("/orders");
            api_url = base;
        }
    } catch (const std::exception& e) {
        // The exception stops here because the constructor also runs this; if loading throws, the
        // key and URL keep their previous values.
        logger.warn(" Could not load API credentials: " + QString::fromUtf8(e.what()));
    }
}

void ChatAPI::reload_credentials()
{
    load_credentials();
    // The log tells only whether a key is present, never the key itself.
    logger.info("Chat API credentials reloaded - URL: " + api_url + ", API key: " +
             (api_key_ && !api_key_->isEmpty() ? "OK" : "VIDE"));
}

// The path is appended as it stands, so callers must percent-encode any variable part first. The
// same limit applies separately to connecting and to reading, so a request can take longer than
// timeout_ms_.
http_client::Request ChatAPI::make_request(const QByteArray& method, const QString& path) const
{
    http_client::Request request;
    request.method = method;
    request.url = api_url + path;
    request.connect_timeout_ms = timeout_ms_;
    request.read_timeout_ms = timeout_ms_;
    return request;
}

void ChatAPI::add_key_header(http_client::Request& request) const
{
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (api_key_ && !api_key_->isEmpty()) request.headers.append(qMakePair(QByteArray("X-API-Key"), api_key_->toUtf8()));
}

// Blocks until the server answers. A failed transport or an unusable body is logged, but a status
// other than 200 ends the check silently and emits nothing.
void ChatAPI::check_recent_orders()
{
    const http_client::Response response = http_->send(make_request("GET", "/orders"));
    if (!response.ok()) {
        logger.error("Error checking orders: " + describe_failure(response));
        return;
    }
    if (response.status != 200) return;

    QString error;
    const auto parsed = parse_json(response.body, &error);
    if (!parsed || parsed->type() != QVariant::List) {
        logger.error("Error checking orders: " + (parsed ? QStringLiteral("reply is not a list of orders") : error));
        return;
    }
    const QVariantList orders = parsed->toList();
    // The whole list goes out before the filtering below, so listeners get it even when no user is
    // set.
    emit orders_updated(orders);

    if (!user_id) return;
    for (const QVariant& item : orders) {
        const QVariantMap order = item.toMap();
        // A missing account number reads as an empty string and would match an empty user_id,
        // hence the contains() test.
        if (order.value("account_number").toString() != *user_id || !order.contains("account_number")) continue;
        const QString reference = order.value("order_reference").toString();
        // The reference is what prevents repeats, so an order without one is never announced.
        if (reference.isEmpty() || notified_orders_.contains(reference)) continue;
        const QString status = order.value("status").toString();
        // An order skipped here isn't recorded, so it is still announced if a later check finds it
        // pending.
        if (status != "pending") continue;

        QVariantMap message;
        message["sender_id"] = QStringLiteral("support_orders");
        message["message"] = "New order #" + reference + " received. Status: " + status;
        const QString created = order.value("created_at").toString();
        message["timestamp"] = created.isEmpty() ? local_iso_timestamp() : created;
        message["order_data"] = order;
        message["conversation_id"] = conversation_id(user_or_guest(), "support_orders");
        emit message_received(message);
        // Recorded so that the next check, which gets the same order again while it is pending,
        // doesn't emit a second message.
        notified_orders_.insert(reference);
    }
}

bool ChatAPI::send_message(const QString& message, const QString& receiver_id)
{
    return read_send_reply(message, http_->send(send_message_request(message, receiver_id)));
}

http_client::Request ChatAPI::send_message_request(const QString& message, const QString& receiver_id) const
{
    json_file::Json body = json_file::Json::object();
    // Without a user the field is sent as JSON null rather than left out or replaced by "guest".
    if (user_id)
        body["sender_id"] = user_id->toStdString();
    else
        body["sender_id"] = nullptr;
    body["sender_type"] = "customer";
    body["receiver_id"] = receiver_id.toStdString();
    body["message"] = message.toStdString();

    http_client::Request request = make_request("POST", "/chat/send");
    add_key_header(request);
    request.body = QByteArray::fromStdString(json_file::dump(body, -1, false));
    return request;
}

// The server's status alone decides success, 200 or 201, and the body isn't parsed. It is only
// quoted in the log on failure, cut to 500 bytes.
bool ChatAPI::read_send_reply(const QString& message, const http_client::Response& response) const
{
    if (!response.ok()) {
        logger.error("Error sending message: " + describe_failure(response));
        return false;
    }
    if (response.status == 200 || response.status == 201) {
        logger.info("Message sent: " + message.left(50));
        return true;
    }
    logger.error(" Erreur envoi message: " + QString::number(response.status) + " - " +
              QString::fromUtf8(response.body.left(500)));
    return false;
}

bool ChatAPI::close_conversation(const QString& id)
{
    return read_close_reply(id, http_->send(close_conversation_request(id)));
}

http_client::Request ChatAPI::close_conversation_request(const QString& id) const
{
    http_client::Request request =
        make_request("DELETE", "/chat/close-conversation/" + QString::fromUtf8(QUrl::toPercentEncoding(id)));
    add_key_header(request);
    return request;
}

// Stricter than read_send_reply(): 200 is the only good status, and the body must also be valid
// JSON.
bool ChatAPI::read_close_reply(const QString& id, const http_client::Response& response) const
{
    if (!response.ok()) {
        logger.error("Error closing conversation: " + describe_failure(response));
        return false;
    }
    if (response.status != 200) {
        logger.error("Error closing conversation: status " + QString::number(response.status));
        return false;
    }
    QString error;
    const auto parsed = parse_json(response.body, &error);
    if (!parsed) {
        logger.error("Error closing conversation: " + error);
        return false;
    }
    // Used for the log only; a reply without the count, or one that isn't an object, gives 0 and
    // the close still succeeds.
    const int deleted = parsed->toMap().value("deleted_count", 0).toInt();
    logger.info("Conversation " + id + " closed, " + QString::number(deleted) + " messages deleted");
    return true;
}

std::optional<QVariantMap> ChatAPI::get_order_details(const QString& order_reference)
{
    return read_order_details_reply(http_->send(order_details_request(order_reference)));
}

http_client::Request ChatAPI::order_details_request(const QString& order_reference) const
{
    return make_request("GET", "/orders/" + QString::fromUtf8(QUrl::toPercentEncoding(order_reference)));
}

// An empty result covers a transport failure, another status and a bad body alike; of these, only
// the status case leaves no log line.
std::optional<QVariantMap> ChatAPI::read_order_details_reply(const http_client::Response& response) const
{
    if (!response.ok()) {
        logger.error("Error getting order details: " + describe_failure(response));
        return std::nullopt;
    }
    if (response.status != 200) return std::nullopt;
    QString error;
    const auto parsed = parse_json(response.body, &error);
    if (!parsed || parsed->type() != QVariant::Map) {
        logger.error("Error getting order details: " + (parsed ? QStringLiteral("reply is not an order") : error));
        return std::nullopt;
    }
    return parsed->toMap();
}

// `reached` speaks of the transport, not of success: a 404 answer has it true, with no error text,
// so callers must test the status too.
ChatAPI::Reply ChatAPI::to_reply(const http_client::Response& response)
{
    Reply reply;
    reply.reached = response.ok();
    reply.status = response.status;
    reply.body = response.body;
    if (!response.ok()) reply.error = describe_failure(response);
    return reply;
}

// Uses the guest fallback, so the query always carries a user_id value.
http_client::Request ChatAPI::conversations_request() const
{
    QUrlQuery query;
    query.addQueryItem("user_id", user_or_guest());
    query.addQueryItem("user_type", "customer");
    return make_request("GET", "/chat/conversations?" + query.toString(QUrl::FullyEncoded));
}

http_client::Request ChatAPI::orders_request() const { return make_request("GET", "/orders"); }

// This and request_orders() go through send_fresh(), so neither uses the shared client.
ChatAPI::Reply ChatAPI::request_conversations() const { return to_reply(send_fresh(conversations_request())); }

ChatAPI::Reply ChatAPI::request_orders() const { return to_reply(send_fresh(orders_request())); }

ChatAPI::Transport ChatAPI::transport() const
{
    // The returned function holds its own share of the client, not a pointer to this object, so it
    // stays usable after the ChatAPI is destroyed.
    std::shared_ptr<http_client::Client> client = http_;
    return [client](const http_client::Request& request) { return client->send(request); };
}

http_client::Response ChatAPI::send_fresh(const http_client::Request& request)
{
    // The client lives for this one call, so nothing carries over between calls and http_ is left
    // alone, even if another thread is using it.
    http_client::Client client;
    return client.send(request);
}

}  // namespace chat
