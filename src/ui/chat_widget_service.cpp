// The chat window's calls to the support service: each runs off the GUI
// thread, one of a kind at a time, and leaves the one service state that the
// header and the contact details both show. Also the order list and an
// order's details.
#include "ui/chat_widget.h"

#include "core/translation_manager.h"
#include "services/chat/chat_api.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/logger_config.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

using core::translate_text;

namespace chat {

// Upper-cases a letter whenever the character before it is not a letter, and lower-cases the rest.
// Digits, spaces, underscores and apostrophes all start a new word, and nothing is replaced:
// "in_progress" becomes "In_Progress".
QString title_case(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool previous_letter = false;
    for (const QChar c : text) {
        out.append(previous_letter ? c.toLower() : c.toUpper());
        previous_letter = c.isLetter();
    }
    return out;
}

// Builds the CSS class that show_orders puts on an order's box. Any character outside a-z and the
// underscore becomes an underscore, so the result needs no HTML escaping there: "In Transit" gives
// "order-in_transit".
QString order_status_class(const QString& status)
{
    QString out = QStringLiteral("order-");
    for (const QChar c : status.toLower()) out += (c >= 'a' && c <= 'z') || c == '_' ? c : QChar('_');
    return out;
}

}  // namespace chat

namespace {

const logger_config::ModuleLogger logger("ui.chat_widget");


// A missing key and a null value both read "N/A". An empty string counts as a value and comes back
// empty.
QString value_or_na(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull()) return QStringLiteral("N/A");
    return v.toString();
}

// Takes plain text, not HTML: the text is escaped here, so error strings can be passed as they
// are. Only the opening tag goes through theme::style, which keeps theme names inside the message
// untouched.
QString grey(const QString& text)
{
    return theme::style("<p style='color: @text_faded;'>") + text.toHtmlEscaped() + "</p>";
}

}  // namespace

// A missing key outranks the outcome of any request. Online is what remains when no failure is on
// record, so it does not mean that the service has just been probed.
ChatWidget::ServiceState ChatWidget::service_state() const
{
    if (!chat_api_->has_api_key()) return ServiceState::NotConfigured;
    if (last_request_ok_ == false) return ServiceState::Unreachable;
    return ServiceState::Online;
}

// Writes both labels from one service_state() result, so they cannot disagree about the service.
// Without a current contact neither label is touched.
void ChatWidget::show_service_state()
{
    if (!current_contact_id) return;
    const ServiceState state = service_state();
    QString header;
    QString status;
    switch (state) {
    case ServiceState::NotConfigured:
        header = QString::fromUtf8("⚪ Support service not configured");
        status = QStringLiteral("Not configured");
        break;
    case ServiceState::Unreachable:
        header = QString::fromUtf8("🔴 Offline - the support service cannot be reached");
        status = QStringLiteral("Offline");
        break;
    case ServiceState::Online:
        header = QString::fromUtf8("🟢 Online - Typically replies in minutes");
        status = QStringLiteral("Available");
        break;
    }
    // Waiting replaces the header text only. The status in the contact details keeps the last
    // known state while a request is on its way.
    if (request_running()) header = QString::fromUtf8("⏳ Waiting for the support service...");
    contact_status_label->setText(translate_text(header));

    const QVariantMap contact = contacts.value(*current_contact_id);
    const QString name = contact.value("name").toString().isEmpty() ? QStringLiteral("Unknown")
                                                                     : contact.value("name").toString();
    const QString role = contact.value("role").toString().isEmpty() ? QStringLiteral("N/A")
                                                                     : contact.value("role").toString();
    // The label gets HTML, so the contact's values and the translations are escaped one by one
    // before they are joined.
    contact_details_label->setText("<p><b>" + translate_text("Name:").toHtmlEscaped() + "</b> " + name.toHtmlEscaped() +
                                   "</p><p><b>" + translate_text("Role:").toHtmlEscaped() + "</b> " +
                                   role.toHtmlEscaped() + "</p><p><b>" + translate_text("Status:").toHtmlEscaped() +
                                   "</b> " + translate_text(status).toHtmlEscaped() + "</p>");
}

// Requests of different kinds may overlap; a second one of the same kind is refused with a message
// box and false, and its `done` is never called. `done` runs after the service state has been
// updated, and it must cope with a contact that changed in the meantime.
bool ChatWidget::start_request(const QString& kind, const http_client::Request& request, bool fresh,
                               std::function<void(const http_client::Response&)> done)
{
    if (running_requests_.contains(kind)) {
        dialog_seam::information(this, translate_text("Chat Support"),
                                 translate_text(QString::fromUtf8("⏳ A request to the support service is still on "
                                                                  "its way. Please wait for its answer.")));
        return false;
    }
    // The kind is entered before the task starts, so a second call made while this one is pending
    // is turned away by the check above.
    running_requests_.insert(kind);
    show_service_state();
    // The request carries copies of the address, identity and key; the
    // connections it uses outlive this window if need be.
    const chat::ChatAPI::Transport send = fresh ? chat::ChatAPI::Transport(&chat::ChatAPI::send_fresh)
                                                : chat_api_->transport();
    // The first lambda does the sending and captures only copies, never `this`. Widget members are
    // touched in the second lambda alone, which receives the response.
    background_task::run<http_client::Response>(
        this, [send, request] { return send(request); },
        [this, kind, done = std::move(done)](http_client::Response response) {
            // Removed before `done` runs, so that `done` could start another request of the same
            // kind without being refused.
            running_requests_.remove(kind);
            // The state is shown before any box that `done` opens.
            last_request_ok_ = response.ok() && response.status < 500;
            show_service_state();
            done(response);
        });
    return true;
}

// Shows orders only while the order contact is selected; otherwise a hint takes their place. That
// condition is tested here and again when the answer comes, since the selection can change in
// between.
void ChatWidget::load_recent_orders()
{
    if (!current_contact_id || *current_contact_id != kOrdersId) {
        orders_browser->setHtml(grey(translate_text("Select 'Order Support' to view orders")));
        return;
    }
    // The list on its way shows when it comes.
    if (running_requests_.contains("orders")) return;
    // The loading text goes in before the request starts, because the answer's handler overwrites
    // it. The check for a running "orders" request above also keeps start_request from opening its
    // message box for a mere reload of the list.
    orders_browser->setHtml(grey(translate_text(QString::fromUtf8("⏳ Loading orders..."))));
    start_request("orders", chat_api_->orders_request(), true, [this](const http_client::Response& response) {
        // The practitioner may have left the order contact meanwhile.
        if (!current_contact_id || *current_contact_id != kOrdersId) {
            // Without this the loading text would stay in the browser, as no list is going to
            // replace it.
            orders_browser->setHtml(grey(translate_text("Select 'Order Support' to view orders")));
            return;
        }
        show_orders(chat::ChatAPI::to_reply(response));
    });
}

// Each failure ends in a grey message in place of the list: no answer, a status other than 200,
// then a body that is not a JSON array. The body is parsed only after the first two checks have
// passed.
void ChatWidget::show_orders(const chat::ChatAPI::Reply& reply)
{
    if (!reply.reached) {
        logger.error("Error loading orders: " + reply.error);
        orders_browser->setHtml(grey("Error: " + reply.error));
        return;
    }
    if (reply.status != 200) {
        orders_browser->setHtml(grey(translate_text("Error loading orders")));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        // A body such as {"detail": "x"} parses without error yet is no list. errorString() would
        // then report no error, so that case has its own text.
        const QString reason =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("reply is not a list of orders");
        logger.error("Error loading orders: " + reason);
        orders_browser->setHtml(grey("Error: " + reason));
        return;
    }

    // The reply is narrowed down here to the orders whose account number equals user_id, compared
    // as text. Without a user_id nothing matches and the "No orders found" text is shown. An entry
    // that is not an object turns into an empty map and drops out.
    QList<QVariantMap> mine;
    if (chat_api_->user_id) {
        for (const QVariant& entry : doc.toVariant().toList()) {
            const QVariantMap order = entry.toMap();
            if (order.contains("account_number") && order.value("account_number").toString() == *chat_api_->user_id)
                mine.append(order);
        }
    }
    if (mine.isEmpty()) {
        orders_browser->setHtml(theme::style("<p style='color: @text_faded; text-align: center;' align='center'>") +
                                translate_text("No orders found").toHtmlEscaped() + "</p>");
        return;
    }

    // The order-* rules pair with the names from order_status_class. A status without a rule here,
    // such as "shipped", keeps the plain order-item look.
    QString html = theme::style(
        "<style>"
        ".order-item { background-color: @surface_soft; border: 1px solid @group_border; border-radius: 5px;"
        " padding: 8px; margin-bottom: 6px; }"
        ".order-pending { border-left: 3px solid @order_pending; }"
        ".order-processing { border-left: 3px solid @order_processing; }"
        ".order-delivered { border-left: 3px solid @online; }"
        ".order-rejected { border-left: 3px solid @badge; }"
        ".order-item:hover { background-color: @order_hover; }"
        "a { text-decoration: none; color: @text_plain; }"
        "</style>");
    for (const QVariantMap& order : mine) {
        const QString reference = order.value("order_reference").toString();
        QString status = order.value("status").toString();
        // A missing or empty status is treated as pending for both the class and the visible
        // label.
        if (status.isEmpty()) status = QStringLiteral("pending");
        const QString created = order.value("created_at").toString();
        // Keeps what stands before the first 'T': "2024-03-05T10:20:00" gives "2024-03-05". A text
        // without a 'T' is kept whole.
        const QString date = created.section('T', 0, 0);
        // The reference travels as the path of an "order:" link, which handle_order_link takes
        // apart again. QUrl encodes characters such as spaces on the way out and path() decodes
        // them on the way back.
        QUrl link;
        link.setScheme("order");
        link.setPath(reference);
        html += "<div class='order-item " + chat::order_status_class(status) + "'>"
                // The link sits in quotes: its own quotes go percent-encoded.
                "<a href='" + link.toString(QUrl::FullyEncoded).replace('\'', "%27").toHtmlEscaped() + "'>"
                "<b>#" + reference.toHtmlEscaped() + "</b><br>" +
                translate_text("Status:").toHtmlEscaped() + " " + chat::title_case(status).toHtmlEscaped() + "<br>" +
                translate_text("Date:").toHtmlEscaped() + " " + date.toHtmlEscaped() + "<br>" +
                theme::style("<small style='color: @text_faded;'>") +
                translate_text("Click for details").toHtmlEscaped() + "</small></a></div>";
    }
    orders_browser->setHtml(html);
}

void ChatWidget::handle_order_link(const QUrl& link)
{
    // Links with any other scheme are ignored.
    if (link.scheme() == "order") show_order_details(link.path());
}

// A second click while details are still loading meets start_request's message box, because all
// orders share the kind "details". The reference is captured by value, as the answer arrives after
// this call has returned.
void ChatWidget::show_order_details(const QString& order_reference)
{
    start_request("details", chat_api_->order_details_request(order_reference), false,
                  [this, order_reference](const http_client::Response& response) {
                      show_order_record(order_reference, response);
                  });
}

// Puts the order into the conversation as a message, not into the order browser. Exceptions from
// reading the reply are caught here, logged and shown, so they do not escape into the code that
// delivers the answer.
void ChatWidget::show_order_record(const QString& order_reference, const http_client::Response& response)
{
    try {
        const std::optional<QVariantMap> order = chat_api_->read_order_details_reply(response);
        if (!order) return;

        // The raw text stays when it cannot be parsed, "N/A" included. A valid time is shortened
        // to minutes: "2024-03-05T10:20:00" becomes "2024-03-05 10:20".
        QString created = value_or_na(*order, "created_at");
        const QDateTime parsed = chat::parse_iso_datetime(created);
        if (parsed.isValid()) created = parsed.toString("yyyy-MM-dd HH:mm");

        // The key may be spelt "Zo" or "ZO". "ZO" is looked up only when "Zo" is absent, so a "Zo"
        // that is present but null still reads "N/A".
        auto eye_lines = [](const QVariantMap& eye) {
            QString zo = value_or_na(eye, "Zo");
            if (!eye.contains("Zo")) zo = value_or_na(eye, "ZO");
            return QString::fromUtf8("• P: ") + value_or_na(eye, "P") + "\n" + QString::fromUtf8("• M: ") +
                   value_or_na(eye, "M") + "\n" + QString::fromUtf8("• T: ") + value_or_na(eye, "T") + "\n" +
                   QString::fromUtf8("• S: ") + value_or_na(eye, "S") + "\n" + QString::fromUtf8("• ") +
                   translate_text("Diameter:") + " " + value_or_na(eye, "Diameter") + "\n" +
                   QString::fromUtf8("• ") + translate_text("Zo:") + " " + zo;
        };
        // An order without "OD" or "OS" yields an empty map for that eye, so its block still
        // appears with "N/A" on each line.
        const QString text =
            translate_text(QString::fromUtf8("📋 Order Details")) + " - #" + order_reference + "\n\n" +
            translate_text(QString::fromUtf8("📅 Created:")) + " " + created + "\n" +
            translate_text(QString::fromUtf8("👤 Account:")) + " " + value_or_na(*order, "account_number") + "\n" +
            translate_text(QString::fromUtf8("📊 Status:")) + " " + value_or_na(*order, "status").toUpper() + "\n\n" +
            translate_text(QString::fromUtf8("👁️ Right Eye (OD):")) + "\n" + eye_lines(order->value("OD").toMap()) +
            "\n\n" + translate_text(QString::fromUtf8("👁️ Left Eye (OS):")) + "\n" +
            eye_lines(order->value("OS").toMap());
        display_message(text, false);
    } catch (const std::exception& e) {
        logger.error("Error loading order details: " + QString::fromUtf8(e.what()));
        display_message(translate_text("Error loading order details:") + " " + QString::fromUtf8(e.what()), false);
    }
}

