#pragma once
// Client of the ordering service's support chat: sends the practitioner's
// messages, closes conversations, lists orders and fetches one order.
//
// Each call is also offered in three steps, so that a window can keep
// painting while the service answers: the request is built on the GUI
// thread (it copies the address, identity and key), sent on a worker through
// transport(), and its reply read back on the GUI thread. The one-call forms
// run on their caller's thread and block it for at most the time-out. The
// QThread base is kept for the owners that start the client; its thread ends
// at once and touches nothing.
//
// The API key is sent only in the "X-API-Key" header and never logged.

#include "utils/http_client.h"

#include <QSet>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace secure_config {
class SecureConfig;
}

namespace chat {

// Base address of the chat endpoints when no settings are stored: the default
// order endpoint without its "/orders".
QString default_api_url();

// The two participants' ids sorted as texts and joined by "_"; an empty
// user id stands for "guest".
QString conversation_id(const QString& user_id, const QString& contact_id);

// Local time in ISO 8601 extended form with microseconds, as the store keeps it.
QString local_iso_timestamp();

class ChatAPI : public QThread {
    Q_OBJECT
public:
    // Outcome of a call made for the chat window outside the kept connections.
    struct Reply {
        bool reached = false;  // a status line arrived
        int status = 0;
        QByteArray body;
        QString error;  // transport failure text when not reached
    };

    // store: settings source; null means the process-wide one.
    explicit ChatAPI(const QString& api_url = default_api_url(), secure_config::SecureConfig* store = nullptr,
                     QObject* parent = nullptr);
    ~ChatAPI() override;

    QString api_url;
    std::optional<QString> user_id;
    bool running = false;
    bool is_chat_open = false;

    bool has_api_key() const { return api_key_.has_value(); }
    // Per-request time-out (connect and read), 5 s; tests shorten it.
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    int timeout_ms() const { return timeout_ms_; }

    void set_user_id(const QString& id) { user_id = id; }
    // The user id, or "guest" when there is none.
    QString user_or_guest() const;

    void stop() { running = false; }

    void check_recent_orders();
    bool send_message(const QString& message, const QString& receiver_id);
    bool close_conversation(const QString& conversation_id);
    std::optional<QVariantMap> get_order_details(const QString& order_reference);

    // The chat window's own calls, each on a fresh connection.
    Reply request_conversations() const;
    Reply request_orders() const;

    // The calls in steps (see above).
    http_client::Request send_message_request(const QString& message, const QString& receiver_id) const;
    bool read_send_reply(const QString& message, const http_client::Response& response) const;
    http_client::Request close_conversation_request(const QString& conversation_id) const;
    bool read_close_reply(const QString& conversation_id, const http_client::Response& response) const;
    http_client::Request order_details_request(const QString& order_reference) const;
    std::optional<QVariantMap> read_order_details_reply(const http_client::Response& response) const;
    http_client::Request conversations_request() const;
    http_client::Request orders_request() const;
    static Reply to_reply(const http_client::Response& response);

    // Sends a request on the client's kept connections, from any thread;
    // the connections stay alive while a call through them runs, even when
    // the client is gone meanwhile.
    using Transport = std::function<http_client::Response(const http_client::Request&)>;
    Transport transport() const;
    // The same on a fresh connection (the window's own calls).
    static http_client::Response send_fresh(const http_client::Request& request);

public slots:
    void reload_credentials();

signals:
    void message_received(const QVariantMap& message);
    void connection_status_changed(bool connected);
    void orders_updated(const QVariantList& orders);
    void conversation_closed(const QString& support_id);

protected:
    void run() override;

private:
    void load_credentials();
    http_client::Request make_request(const QByteArray& method, const QString& path) const;
    void add_key_header(http_client::Request& request) const;

    std::optional<QString> api_key_;
    secure_config::SecureConfig* store_ = nullptr;
    int timeout_ms_ = 5000;
    QSet<QString> notified_orders_;
    std::shared_ptr<http_client::Client> http_ = std::make_shared<http_client::Client>();
};

}  // namespace chat
