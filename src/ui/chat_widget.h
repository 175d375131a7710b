#pragma once
// The support chat window: a modal dialog on the conversation with the
// support team, drawn as message bubbles from the local store, with the
// contact's details and, for the order-announcement contact, the
// practitioner's recent orders.
//
// Texts from the service or the practitioner are shown as plain text (or
// escaped inside rich text), never interpreted as markup.

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QListWidgetItem>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QVBoxLayout;
class QWidget;

#include "services/chat/chat_api.h"

// One entry of the conversation list.
class ConversationItem : public QListWidgetItem {
public:
    ConversationItem(const QString& contact_id, const QString& contact_name, const QString& last_message,
                     int unread_count = 0);

    QString contact_id;
    QString contact_name;
    QString last_message;
    int unread_count = 0;

    // Redraws the text from the fields above.
    void update_display();
};

class ChatWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kSupportId = "arbelo_support";
    static constexpr const char* kOrdersId = "support_orders";

    explicit ChatWidget(QWidget* parent = nullptr, chat::ChatAPI* shared_chat_api = nullptr);
    ~ChatWidget() override;

    chat::ChatAPI* chat_api() const { return chat_api_; }
    std::optional<QString> current_contact_id;
    QString current_contact_name;
    QMap<QString, QVariantMap> contacts;
    bool is_typing = false;

    // The practitioner's identity: the client's user id, or "guest".
    QString user_id() const;

    void send_message();
    bool save_message(const QString& sender_id, const QString& receiver_id, const QString& text,
                      const QString& timestamp = QString(), bool force_save = false);
    void load_messages(const QString& contact_id);
    void load_messages_from_local_db(const QString& contact_id);
    void display_message(const QString& text, bool is_me, const QString& timestamp = QString());

    void on_conversation_selected(QListWidgetItem* item);
    void close_current_conversation();
    void new_conversation();
    void update_unread_count(const QString& contact_id);
    void update_conversation_list(const QString& contact_id, const QString& last_message);

    void show_contact_info();
    void update_contact_info();
    void load_recent_orders();
    void handle_order_link(const QUrl& link);
    void show_order_details(const QString& order_reference);
    void show_notification(const QString& sender_id, const QString& text);

    void center_on_parent();

    // Whether a call to the service is on its way (they run off the GUI thread).
    bool request_running() const { return !running_requests_.isEmpty(); }

    // Widgets read by the button and the tests.
    QListWidget* conversation_list = nullptr;
    QLabel* connection_label = nullptr;
    QLabel* contact_name_label = nullptr;
    QLabel* contact_status_label = nullptr;
    QScrollArea* messages_area = nullptr;
    QVBoxLayout* messages_layout = nullptr;
    QLineEdit* message_input = nullptr;
    QPushButton* send_button = nullptr;
    QPushButton* close_conversation_button = nullptr;
    QPushButton* info_button = nullptr;
    QPushButton* new_conversation_button = nullptr;
    QLabel* contact_details_label = nullptr;
    QTextBrowser* orders_browser = nullptr;
    QWidget* left_panel = nullptr;

public slots:
    void on_message_received(const QVariantMap& message);
    void on_connection_status_changed(bool connected);
    void on_orders_updated(const QVariantList& orders);
    void on_conversation_closed(const QString& support_id);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setup_ui();
    QWidget* build_left_panel();
    QWidget* build_center_panel();
    QWidget* build_right_panel();
    void load_contacts();
    void add_contact(const QVariantMap& contact);
    void prepare_store();
    void load_user();
    void open_support_conversation();
    void clear_message_widgets();
    void show_held_messages();
    ConversationItem* item_for(const QString& contact_id) const;
    void add_listed_contacts(const chat::ChatAPI::Reply& reply);
    void conversation_closed_on_server(const QString& user, const QString& contact, const QString& name);
    void show_orders(const chat::ChatAPI::Reply& reply);
    void show_order_record(const QString& order_reference, const http_client::Response& response);

    // One state of the service, shown alike by the header's status line and
    // the contact details: not configured without an API key, offline when
    // the last request did not go through, else online.
    enum class ServiceState { NotConfigured, Unreachable, Online };
    ServiceState service_state() const;
    void show_service_state();
    // Sends the request on a worker and hands its reply to `done` here (not
    // at all once the window is gone). While one of the same kind is on its
    // way, a box says so and false is returned.
    bool start_request(const QString& kind, const http_client::Request& request, bool fresh,
                       std::function<void(const http_client::Response&)> done);

    QPointer<QWidget> parent_window_;
    chat::ChatAPI* chat_api_ = nullptr;
    std::unique_ptr<chat::ChatAPI> own_chat_api_;
    // Messages of the current contact that arrived while the practitioner
    // was typing: stored at once, shown when typing ends.
    QList<QPair<QString, QString>> held_messages_;
    // Whether the last request to the service went through: answered, and
    // not with a server error (none yet: nothing).
    std::optional<bool> last_request_ok_;
    // Kinds of request on their way ("send", "close", "orders"...).
    QSet<QString> running_requests_;
};

namespace chat {
// A text read as an ISO 8601 date or date-time ("Z" read as +00:00), or an
// invalid date-time.
QDateTime parse_iso_datetime(const QString& text);
// First letter of each word upper case, the others lower case.
QString title_case(const QString& text);
// The order list's class for a status: "order-" and the status in lower
// case, every character outside a-z and "_" turned into "_".
QString order_status_class(const QString& status);
}  // namespace chat
