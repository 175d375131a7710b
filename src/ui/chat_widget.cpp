/*
 * Runs the support chat window on top of a chat client that is either shared by the caller or
 * owned here. Signals from the client and replies to requests meet in two places: chat_store,
 * which holds the history, and messages_layout, which holds the bubbles of the current
 * conversation. current_contact_id decides what is shown, so callbacks that finish later compare
 * it with the contact they were started for. Messages arriving while the user types are stored
 * unread and queued in held_messages_ until the typing ends. The widgets must exist before
 * anything is loaded, which fixes the order in the constructor.
 */
#include "ui/chat_widget.h"

#include "core/translation_manager.h"
#include "services/chat/chat_api.h"
#include "services/chat/chat_store.h"
#include "services/chat/chat_texts.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using core::translate_text;

namespace chat {

// Returns an invalid QDateTime for anything that does not match as a whole or names an impossible
// date or time, such as February 30 or hour 25; callers test isValid(). A date alone means
// midnight local time, and a zone is accepted only after a time.
QDateTime parse_iso_datetime(const QString& raw)
{
    static const QRegularExpression pattern(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?)?$");
    const QRegularExpressionMatch m = pattern.match(raw.trimmed());
    if (!m.hasMatch()) return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return {};
    int msec = 0;
    // The fraction is padded and cut to three digits: "5" becomes "500" and gives 500 ms, "05"
    // becomes "0500" and gives 50 ms, "123456" gives 123 ms. Digits past the milliseconds are
    // dropped, not rounded.
    if (!m.captured(7).isEmpty()) msec = (m.captured(7) + "00").left(3).toInt();
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(),
                     m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), msec);
    if (!time.isValid()) return {};
    const QString zone = m.captured(8);
    // A stamp without a zone is taken as local time; one with Z or an offset keeps that offset in
    // the result.
    if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime);
    if (zone == "Z") return QDateTime(date, time, Qt::OffsetFromUTC, 0);
    // Sign and colon are removed, so both spellings of an offset read alike: "+05:30" and "+0530"
    // become "0530" and give 5 * 3600 + 30 * 60 = 19800 seconds, and a leading minus makes that
    // -19800.
    QString digits = zone.mid(1);
    digits.remove(':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.mid(2, 2).toInt();
    if (hours > 23 || minutes > 59) return {};
    const int sign = zone.startsWith('-') ? -1 : 1;
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
}

}  // namespace chat

namespace {

const logger_config::ModuleLogger logger("ui.chat_widget");


// An aligned item of a layout gets its size hint, and a word-wrapped
// label's hint is one guess at a shape: the bubble is given the width its
// text needs (at most max_width) and the height of its wrapped text there.
void fit_bubble(QLabel* bubble, int max_width)
{
    // Applies the style sheet now, since the font and margins measured below come from it. The
    // caller must therefore have set text and style already.
    bubble->ensurePolished();
    const QMargins margins = bubble->contentsMargins();
    const int frame = margins.left() + margins.right() + 2 * bubble->frameWidth() + 2 * bubble->margin();
    int widest = 0;
    const QFontMetrics metrics(bubble->font());
    // Each line of the text is measured by itself, because only the longest one decides the width.
    // With a widest line of 120 px and a frame of 30 px the bubble gets 151 px; a line of 900 px
    // is held to max_width and wraps.
    for (const QString& line : bubble->text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = std::min(max_width, widest + frame + 1);
    bubble->setFixedWidth(width);
    bubble->setFixedHeight(bubble->heightForWidth(width));
}

}  // namespace

// ---------------------------------------------------------------- ConversationItem

ConversationItem::ConversationItem(const QString& id, const QString& name, const QString& last, int unread)
    : contact_id(id), contact_name(name), last_message(last), unread_count(unread)
{
    update_display();
}

void ConversationItem::update_display()
{
    // The entry's text is built from the fields and does not follow them, so whoever changes
    // last_message or unread_count must call this afterwards. The preview takes at most 30
    // characters and ends in dots even when nothing was cut.
    const QString preview = last_message.left(30) + "...";
    if (unread_count > 0)
        setText(QString::fromUtf8("● ") + contact_name + " (" + QString::number(unread_count) + ")\n" + preview);
    else
        setText(contact_name + "\n" + preview);
}

// ---------------------------------------------------------------- ChatWidget

ChatWidget::ChatWidget(QWidget* parent, chat::ChatAPI* shared_chat_api) : QDialog(parent), parent_window_(parent)
{
    // A shared client belongs to the caller and is only borrowed; without one the dialog makes its
    // own and keeps it in own_chat_api_. The rest of the class goes through chat_api_ and needs
    // the difference only in load_user(), which starts an owned client.
    if (shared_chat_api) {
        chat_api_ = shared_chat_api;
    } else {
        own_chat_api_ = std::make_unique<chat::ChatAPI>();
        chat_api_ = own_chat_api_.get();
    }
    connect(chat_api_, &chat::ChatAPI::message_received, this, &ChatWidget::on_message_received);
    connect(chat_api_, &chat::ChatAPI::connection_status_changed, this, &ChatWidget::on_connection_status_changed);
    connect(chat_api_, &chat::ChatAPI::orders_updated, this, &ChatWidget::on_orders_updated);
    connect(chat_api_, &chat::ChatAPI::conversation_closed, this, &ChatWidget::on_conversation_closed);

    // The order matters: the loading steps write into widgets made by setup_ui(), the store is
    // prepared before messages are read from it, and load_user() sets the identity under which
    // open_support_conversation() later looks up the history.
    setup_ui();
    load_contacts();
    prepare_store();
    load_user();
    chat_api_->is_chat_open = true;
    open_support_conversation();
    center_on_parent();
}

ChatWidget::~ChatWidget()
{
    if (chat_api_) {
        // Disconnected first, so no signal of a client that lives on reaches a half-destroyed
        // dialog. Clearing the flag covers a dialog that ends without a close event.
        disconnect(chat_api_, nullptr, this, nullptr);
        chat_api_->is_chat_open = false;
    }
}

QString ChatWidget::user_id() const { return chat_api_->user_or_guest(); }

void ChatWidget::setup_ui()
{
    setWindowTitle(translate_text("Arbelo Support - Live Chat"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    resize(800, 700);
    setStyleSheet("QDialog { background-color: white; }");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(build_left_panel());
    splitter->addWidget(build_center_panel());
    splitter->addWidget(build_right_panel());
    splitter->setSizes({250, 400, 250});
    layout->addWidget(splitter);
    // The panel is hidden but still built, because the conversation list and the connection label
    // in it are used by other methods: item_for() searches the list, and unread counts and
    // previews are kept in its entries.
    left_panel->hide();
    // Return in the input sends through returnPressed; no button of the
    // dialog may take that key as well and send (or delete) a second time.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

QWidget* ChatWidget::build_left_panel()
{
    left_panel = new QWidget(this);
    left_panel->setMinimumWidth(250);
    left_panel->setStyleSheet(theme::style("background-color: @surface_soft;"));
    auto* layout = new QVBoxLayout(left_panel);

    auto* title = new QLabel(translate_text("Conversations"), left_panel);
    title->setStyleSheet("font-size: 18px; font-weight: bold;");
    layout->addWidget(title);

    connection_label = new QLabel(translate_text(QString::fromUtf8("● Offline")), left_panel);
    connection_label->setStyleSheet(theme::style("font-size: 12px; color: @text_faded;"));
    layout->addWidget(connection_label);

    conversation_list = new QListWidget(left_panel);
    connect(conversation_list, &QListWidget::itemClicked, this, &ChatWidget::on_conversation_selected);
    layout->addWidget(conversation_list);

    new_conversation_button = new QPushButton(translate_text("+ New Conversation"), left_panel);
    new_conversation_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @floating_button; color: white; }"));
    connect(new_conversation_button, &QPushButton::clicked, this, &ChatWidget::new_conversation);
    layout->addWidget(new_conversation_button);
    return left_panel;
}

QWidget* ChatWidget::build_center_panel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QWidget(panel);
    // At least 70 px: the name and the status line below it must fit whole.
    header->setMinimumHeight(70);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(20, 15, 20, 15);
    auto* avatar = new QLabel(QString::fromUtf8("👤"), header);
    avatar->setFixedSize(45, 45);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(theme::style(
        "background-color: @floating_button; color: white; border-radius: 22px; font-size: 20px;"));
    header_layout->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    contact_name_label = new QLabel(translate_text("Select a conversation"), header);
    contact_name_label->setStyleSheet("font-size: 16px; font-weight: 600;");
    contact_status_label = new QLabel(translate_text("Click on a conversation to start"), header);
    contact_status_label->setStyleSheet(theme::style("font-size: 13px; color: @text_muted;"));
    names->addWidget(contact_name_label);
    names->addWidget(contact_status_label);
    header_layout->addLayout(names);
    header_layout->addStretch();

    close_conversation_button = new QPushButton(QString::fromUtf8("🗑️"), header);
    close_conversation_button->setFixedSize(40, 40);
    close_conversation_button->setToolTip(translate_text("Close conversation and delete messages from server"));
    close_conversation_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @warning_fill; border: none; border-radius: 20px; font-size: 16px; }"
        " QPushButton:hover { background-color: @warning; }"));
    connect(close_conversation_button, &QPushButton::clicked, this, &ChatWidget::close_current_conversation);
    header_layout->addWidget(close_conversation_button);

    info_button = new QPushButton(QString::fromUtf8("ℹ️"), header);
    info_button->setFixedSize(40, 40);
    info_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @surface_soft; border: none; border-radius: 20px; font-size: 16px; }"
        " QPushButton:hover { background-color: @field_border; }"));
    connect(info_button, &QPushButton::clicked, this, &ChatWidget::show_contact_info);
    header_layout->addWidget(info_button);
    layout->addWidget(header);

    // Message area: messages go before the trailing stretch, so they stack from the top.
    messages_area = new QScrollArea(panel);
    // Lets the container grow to the width and height of the area; the stretch at the end of its
    // layout takes up the free space below the messages.
    messages_area->setWidgetResizable(true);
    messages_area->setStyleSheet(theme::style("QScrollArea { background-color: @chat_fill; border: none; }"));
    auto* container = new QWidget(messages_area);
    container->setStyleSheet(theme::style("background-color: @chat_fill;"));
    messages_layout = new QVBoxLayout(container);
    messages_layout->setSpacing(10);
    messages_layout->setContentsMargins(20, 20, 20, 20);
    messages_layout->addStretch();
    messages_area->setWidget(container);
    layout->addWidget(messages_area, 1);

    // Input bar.
    auto* input_bar = new QWidget(panel);
    input_bar->setFixedHeight(80);
    auto* input_layout = new QHBoxLayout(input_bar);
    input_layout->setContentsMargins(20, 15, 20, 15);
    input_layout->setSpacing(15);
    auto* field = new QWidget(input_bar);
    field->setObjectName("chatInputField");
    field->setStyleSheet(theme::style(
        "QWidget#chatInputField { background-color: @surface_soft; border-radius: 25px; }"));
    auto* field_layout = new QHBoxLayout(field);
    field_layout->setContentsMargins(10, 0, 10, 0);
    auto* emoji_button = new QPushButton(QString::fromUtf8("😊"), field);
    emoji_button->setFlat(true);
    field_layout->addWidget(emoji_button);
    message_input = new QLineEdit(field);
    message_input->setPlaceholderText(translate_text("Type a message..."));
    message_input->setStyleSheet("QLineEdit { border: none; background: transparent; font-size: 15px; }");
    field_layout->addWidget(message_input, 1);
    auto* attach_button = new QPushButton(QString::fromUtf8("📎"), field);
    attach_button->setFlat(true);
    field_layout->addWidget(attach_button);
    input_layout->addWidget(field, 1);

    send_button = new QPushButton(QString::fromUtf8("➤"), input_bar);
    send_button->setFixedSize(45, 45);
    send_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @floating_button; color: white; border: none; border-radius: 22px;"
        " font-size: 18px; }"
        " QPushButton:hover { background-color: @floating_button_hover; }"
        " QPushButton:pressed { background-color: @brand_dark; }"));
    input_layout->addWidget(send_button);
    layout->addWidget(input_bar);

    connect(send_button, &QPushButton::clicked, this, &ChatWidget::send_message);
    connect(message_input, &QLineEdit::returnPressed, this, &ChatWidget::send_message);
    // An emptied input (after a send) is not typing: held messages show at once.
    connect(message_input, &QLineEdit::textChanged, this, [this](const QString& text) {
        is_typing = !text.isEmpty();
        if (!is_typing) show_held_messages();
    });
    // editingFinished comes on Return and when the input loses focus, so leaving the field with a
    // half-written text also releases the held messages.
    connect(message_input, &QLineEdit::editingFinished, this, [this] {
        is_typing = false;
        show_held_messages();
    });
    return panel;
}

QWidget* ChatWidget::build_right_panel()
{
    auto* panel = new QWidget(this);
    panel->setMinimumWidth(250);
    panel->setStyleSheet(theme::style("background-color: @surface_soft;"));
    auto* layout = new QVBoxLayout(panel);

    auto* title = new QLabel(translate_text("Information"), panel);
    title->setStyleSheet("font-size: 16px; font-weight: bold;");
    layout->addWidget(title);

    auto* details_group = new QGroupBox(translate_text("Contact Details"), panel);
    auto* details_layout = new QVBoxLayout(details_group);
    contact_details_label = new QLabel(translate_text("No contact selected"), details_group);
    contact_details_label->setWordWrap(true);
    // Whatever is put into this label is parsed as HTML, so plain values need escaping before they
    // are set.
    contact_details_label->setTextFormat(Qt::RichText);
    details_layout->addWidget(contact_details_label);
    layout->addWidget(details_group);

    auto* orders_group = new QGroupBox(translate_text("Recent Orders"), panel);
    auto* orders_layout = new QVBoxLayout(orders_group);
    orders_browser = new QTextBrowser(orders_group);
    orders_browser->setMaximumHeight(400);
    orders_browser->setOpenExternalLinks(false);
    // The browser must not follow links itself, or a click would replace the order list with the
    // link's target. With both settings off a click only emits anchorClicked, and
    // handle_order_link() decides what happens.
    orders_browser->setOpenLinks(false);
    connect(orders_browser, &QTextBrowser::anchorClicked, this, &ChatWidget::handle_order_link);
    orders_layout->addWidget(orders_browser);
    layout->addWidget(orders_group);
    layout->addStretch();
    return panel;
}

// ---------------------------------------------------------------- construction steps

void ChatWidget::add_contact(const QVariantMap& contact)
{
    // Fills the contacts map and the visible list together under the same id: show_contact_info()
    // reads the map, item_for() the list. The list widget takes ownership of the new item. A
    // contact given without an unread count starts at 0.
    const QString id = contact.value("id").toString();
    contacts.insert(id, contact);
    conversation_list->addItem(new ConversationItem(id, contact.value("name").toString(),
                                                    contact.value("last_message").toString(),
                                                    contact.value("unread_count", 0).toInt()));
}

void ChatWidget::load_contacts()
{
    // The support contact is added before the request, so the list has an entry even without an
    // identity or an answer from the service.
    add_contact({{"id", kSupportId},
                 {"name", translate_text("Arbelo Support Team")},
                 {"role", translate_text("Customer Support")},
                 {"last_message", translate_text("How can we help you today?")}});
    if (!chat_api_->user_id) return;
    // Built now, with the identity the client has before load_user().
    start_request("contacts", chat_api_->conversations_request(), true,
                  [this](const http_client::Response& response) { add_listed_contacts(chat::ChatAPI::to_reply(response)); });
}

void ChatWidget::add_listed_contacts(const chat::ChatAPI::Reply& reply)
{
    // Three outcomes leave the list as it is: no connection and an unreadable body are logged,
    // while a status other than 200 is passed over silently.
    if (!reply.reached) {
        logger.error("Error loading conversations: " + reply.error);
        return;
    }
    if (reply.status != 200) return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    // Valid JSON of another shape, for instance an object, is refused too; in that case the parser
    // has no error text and "not a list" is logged instead.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        logger.error("Error loading conversations: " +
                  (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list")));
        return;
    }
    for (const QVariant& entry : doc.toVariant().toList()) {
        const QVariantMap conv = entry.toMap();
        QString id = conv.value("support_id").toString();
        // An entry without a support id stands for the general support contact. load_contacts()
        // has already added that one, so the check below skips the entry, as it skips an id listed
        // twice.
        if (id.isEmpty()) id = kSupportId;
        if (contacts.contains(id)) continue;
        add_contact({{"id", id},
                     {"name", "Support Agent " + id.right(4)},
                     {"role", "Support"},
                     {"last_message", conv.value("last_message").toString()},
                     {"unread_count", conv.value("unread_count", 0).toInt()}});
    }
}

void ChatWidget::prepare_store()
{
    try {
        // A failure is only logged: the window still opens, and the later store calls in this file
        // catch their own errors.
        chat_store::prepare();
    } catch (const std::exception& e) {
        logger.error(QString::fromUtf8(e.what()));
    }
}

void ChatWidget::load_user()
{
    QString account;
    try {
        // A failed read leaves the account empty and is then treated like a missing one: the
        // client keeps whatever identity it had.
        account = database::get_account_settings().value("account_number").toString();
    } catch (const std::exception& e) {
        logger.error("Error loading user account: " + QString::fromUtf8(e.what()));
    }
    if (account.isEmpty()) {
        logger.warn("No account number set; the chat keeps its identity " + user_id());
        return;
    }
    chat_api_->set_user_id(account);
    // A shared client is left to its owner to start; only one made by this dialog is started here,
    // once its user is known.
    if (own_chat_api_) chat_api_->start();
}

void ChatWidget::open_support_conversation()
{
    current_contact_id = QString::fromLatin1(kSupportId);
    current_contact_name = translate_text("Arbelo Support Team");
    contact_name_label->setText(current_contact_name);
    show_service_state();
    const QString contact = *current_contact_id;
    // The history is loaded shortly after construction instead of inside it. By then another
    // conversation may have been picked, so the captured contact is compared first; without that
    // check the wrong history would replace the one on screen. With the dialog as context, the
    // timer is dropped if the dialog is destroyed before it fires.
    QTimer::singleShot(100, this, [this, contact] {
        if (current_contact_id == contact) load_messages(contact);
    });
    update_contact_info();
}

void ChatWidget::center_on_parent()
{
    if (!parent_window_) return;
    const QRect pg = parent_window_->geometry();
    // Half the difference of the sizes centres the dialog: over a parent at x = 100 that is 1000
    // px wide, an 800 px dialog starts at 100 + 200 / 2 = 200. The result may be negative or off
    // the screen and is corrected below.
    int x = pg.x() + (pg.width() - width()) / 2;
    int y = pg.y() + (pg.height() - height()) / 2;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // A position beyond an edge is pulled back to 50 px inside it: with the screen starting at
        // 0, x = -600 becomes 50. Right and bottom are tested after left and top, so they have the
        // last word for a dialog that does not fit.
        if (x < area.left()) x = area.left() + 50;
        if (y < area.top()) y = area.top() + 50;
        if (x + width() > area.right()) x = area.right() - width() - 50;
        if (y + height() > area.bottom()) y = area.bottom() - height() - 50;
    }
    move(x, y);
}

// ---------------------------------------------------------------- messages

void ChatWidget::display_message(const QString& text, bool is_me, const QString& timestamp)
{
    // The current time is the fallback for a message without a time stamp and for one that cannot
    // be parsed, so a bad stamp never keeps a message from being shown.
    QString time_text = QDateTime::currentDateTime().toString("HH:mm");
    if (!timestamp.isEmpty()) {
        const QDateTime parsed = chat::parse_iso_datetime(timestamp);
        if (parsed.isValid()) time_text = parsed.toString("HH:mm");
    }

    auto* row = new QWidget;
    row->setObjectName(is_me ? "chatMessageMine" : "chatMessageTheirs");
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(2);

    auto* bubble = new QLabel(row);
    bubble->setObjectName("chatBubble");
    // Messages are shown literally, so markup typed by either side appears as text and is not
    // interpreted.
    bubble->setTextFormat(Qt::PlainText);
    bubble->setText(text);
    bubble->setWordWrap(true);
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (is_me)
        bubble->setStyleSheet(theme::style(
            "QLabel { background-color: @floating_button; color: white; padding: 10px 15px;"
            " border-radius: 18px; font-size: 14px; }"));
    else
        bubble->setStyleSheet(theme::style(
            "QLabel { background-color: white; color: @text_plain; border: 1px solid @field_border;"
            " padding: 10px 15px; border-radius: 18px; font-size: 14px; }"));

    auto* time_label = new QLabel(is_me ? time_text + QString::fromUtf8(" ✓") : time_text, row);
    time_label->setObjectName("chatTime");
    time_label->setStyleSheet(theme::style("color: @text_faded; font-size: 11px;"));
    const Qt::Alignment side = is_me ? Qt::AlignRight : Qt::AlignLeft;
    // Called after text and style are set, since it measures both; 400 px is the widest a bubble
    // may get.
    fit_bubble(bubble, 400);
    row_layout->addWidget(bubble, 0, side);
    row_layout->addWidget(time_label, 0, side);

    if (messages_layout->count() == 0) {
        messages_layout->addWidget(row);
        messages_layout->addStretch();
    } else {
        // Inserted just before the last item, which is the stretch: with two messages and the
        // stretch the count is 3, and the new row goes in at index 2. Appending it would leave the
        // gap between the messages.
        messages_layout->insertWidget(messages_layout->count() - 1, row);
    }
    QPointer<QScrollArea> area = messages_area;
    // The scroll bar's maximum grows only after the layout has taken in the new row, so scrolling
    // down at once would stop short of it. The guarded pointer covers an area that is gone when
    // the timer fires.
    QTimer::singleShot(100, this, [area] {
        if (area) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
}

void ChatWidget::clear_message_widgets()
{
    // Goes backwards, because takeAt() shifts the items behind the removed one and a forward loop
    // would skip some. The stretch has no widget and stays, which display_message() relies on. The
    // layout item is deleted here and its widget by the event loop, so a widget still handling an
    // event is not pulled away.
    for (int i = messages_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = messages_layout->itemAt(i);
        if (item->widget()) {
            QLayoutItem* taken = messages_layout->takeAt(i);
            taken->widget()->deleteLater();
            delete taken;
        }
    }
}

void ChatWidget::load_messages(const QString& contact_id)
{
    clear_message_widgets();
    // Held messages are already in the store as unread and come back with the history below;
    // keeping the queue would show them twice, or in the wrong conversation after a switch.
    held_messages_.clear();
    display_message(translate_text("Welcome! A support agent will respond to your message shortly."), false);
    load_messages_from_local_db(contact_id);
}

void ChatWidget::load_messages_from_local_db(const QString& contact_id)
{
    // One identity is used for the query, for choosing the side of each bubble and for marking as
    // read. A row goes to the right when its sender is this user, to the left otherwise.
    const QString user = user_id();
    try {
        for (const chat_store::StoredMessage& row : chat_store::conversation(user, contact_id))
            display_message(row.message, row.sender_id == user, row.timestamp);
        // Marked read only after all rows have been displayed; if reading the history throws, this
        // step is skipped and the messages stay unread.
        chat_store::mark_conversation_read(contact_id, user);
    } catch (const std::exception& e) {
        logger.error("Error loading messages for " + contact_id + ": " + QString::fromUtf8(e.what()));
    }
}

bool ChatWidget::save_message(const QString& sender_id, const QString& receiver_id, const QString& text,
                              const QString& /*timestamp*/, bool force_save)
{
    // The stored time is always the local time of writing, never the service's.
    try {
        // Without force_save an equal text between the same two parties is taken for a repeat and
        // not stored. send_message() forces the save, because a user may well send "ok" twice. The
        // result is true only when a row was written.
        if (!force_save && chat_store::contains(sender_id, receiver_id, text)) {
            logger.warn(QString::fromUtf8(" Message déjà existant (ignoré): ") + text.left(30));
            return false;
        }
        chat_store::insert(sender_id, receiver_id, text);
        return true;
    } catch (const std::exception& e) {
        logger.error("Error saving message: " + QString::fromUtf8(e.what()));
        return false;
    }
}

void ChatWidget::send_message()
{
    const QString text = message_input->text().trimmed();
    if (text.isEmpty() || !current_contact_id) return;
    // The contact is copied now, since another conversation may be selected before the reply
    // arrives; the reply then still belongs to this one.
    const QString contact = *current_contact_id;
    const bool started = start_request(
        "send", chat_api_->send_message_request(text, contact), false,
        [this, text, contact](const http_client::Response& response) {
            send_button->setText(QString::fromUtf8("➤"));
            const bool sent = chat_api_->read_send_reply(text, response);
            // The input is cleared only after success, so a text that could not be sent is still
            // there for another try.
            if (!sent) {
                dialog_seam::warning(this, translate_text("Error"),
                                     translate_text("Failed to send message. Please check your connection."));
                return;
            }
            // Stored even if its conversation is no longer on screen; the history will show it
            // when that conversation is opened again.
            save_message(user_id(), contact, text, QString(), true);
            // Shown in its own conversation only; what was typed meanwhile stays.
            if (current_contact_id == contact) display_message(text, true);
            // Cleared only if it still holds what was sent: after sending "hello", a field that
            // now reads "hello again" is left alone. Clearing it fires textChanged, which releases
            // the held messages, so they appear below the message just sent.
            if (message_input->text().trimmed() == text) message_input->clear();
            update_conversation_list(contact, text);
        });
    // The hourglass is shown only for a request that really started, because the reply handler is
    // what restores the arrow.
    if (started) send_button->setText(QString::fromUtf8("⏳"));
}

void ChatWidget::on_message_received(const QVariantMap& message)
{
    const QString sender = message.value("sender_id").toString();
    const QString text = message.value("message").toString();
    const QString timestamp = message.value("timestamp").toString();
    const QString user = user_id();

    // Three cases follow. A message of the open conversation is shown at once and stored as read,
    // or held and stored as unread while the user is typing; one from another sender is stored as
    // unread and counted in its list entry.
    if (current_contact_id && sender == *current_contact_id) {
        if (!is_typing) {
            try {
                // The message may be in the store already, for example as unread from the time
                // before the window opened; it is then marked as read instead of being stored
                // twice.
                if (!chat_store::contains(sender, user, text))
                    chat_store::insert(sender, user, text, 1);
                else
                    chat_store::mark_read(sender, user, text);
            } catch (const std::exception& e) {
                logger.error("Error storing received message: " + QString::fromUtf8(e.what()));
            }
            // Outside the try block, so the message is shown even when it could not be stored.
            display_message(text, false, timestamp);
        } else {
            // Kept unread and shown once typing ends, so nothing is lost.
            try {
                if (!chat_store::contains(sender, user, text)) chat_store::insert(sender, user, text, 0);
            } catch (const std::exception& e) {
                logger.error("Error storing received message: " + QString::fromUtf8(e.what()));
            }
            // Text and time stamp are queued as a pair, so the bubble later shows the message's
            // own time and not the moment the typing ended.
            held_messages_.append({text, timestamp});
        }
    } else {
        try {
            if (!chat_store::contains(sender, user, text)) chat_store::insert(sender, user, text, 0);
        } catch (const std::exception& e) {
            logger.error("Error storing received message: " + QString::fromUtf8(e.what()));
        }
        update_unread_count(sender);
        show_notification(sender, text);
    }
    // Runs for all three cases and changes only the preview; a sender without a list entry is
    // passed over.
    update_conversation_list(sender, text);
}

void ChatWidget::show_held_messages()
{
    // Called whenever the input is emptied or left, so it is often entered with nothing held.
    if (held_messages_.isEmpty() || !current_contact_id) return;
    const QList<QPair<QString, QString>> held = held_messages_;
    // The queue is copied and emptied before the loop, so a call coming in meanwhile does not show
    // the same messages again.
    held_messages_.clear();
    const QString contact = *current_contact_id;
    const QString user = user_id();
    for (const auto& entry : held) {
        try {
            // Entries are queued only for the open conversation, and load_messages() drops them on
            // a switch, so the current contact is their sender. A failure to mark one is logged
            // and the message is shown all the same.
            chat_store::mark_read(contact, user, entry.first);
        } catch (const std::exception& e) {
            logger.error("Error marking message read: " + QString::fromUtf8(e.what()));
        }
        display_message(entry.first, false, entry.second);
    }
}

void ChatWidget::on_conversation_closed(const QString& support_id)
{
    const QString notice = chat_texts::get_chat_text("conversation_closed", core::load_language());
    try {
        // Stored as read, in contrast to ChatButton, which stores the same notice as unread while
        // no window is open.
        chat_store::insert(support_id, user_id(), notice, 1);
    } catch (const std::exception& e) {
        logger.error("Error storing closing notice: " + QString::fromUtf8(e.what()));
    }
    // Only the conversation on screen gets the notice as a bubble and has its input blocked; for
    // another one the notice waits in the store.
    if (current_contact_id && *current_contact_id == support_id) {
        display_message(notice, false);
        message_input->setEnabled(false);
        message_input->setPlaceholderText(translate_text("This conversation is closed"));
    }
}

void ChatWidget::on_connection_status_changed(bool connected)
{
    last_request_ok_ = connected;
    show_service_state();
    if (connected) {
        connection_label->setText(translate_text(QString::fromUtf8("● Online")));
        connection_label->setStyleSheet(theme::style("font-size: 12px; color: @online;"));
    } else {
        connection_label->setText(translate_text(QString::fromUtf8("● Offline")));
        connection_label->setStyleSheet(theme::style("font-size: 12px; color: @text_faded;"));
    }
}

void ChatWidget::on_orders_updated(const QVariantList&)
{
    // The list that comes with the signal is not used; it only triggers a reload, and only while
    // the orders contact is open.
    if (current_contact_id && *current_contact_id == kOrdersId) load_recent_orders();
}

// ---------------------------------------------------------------- conversations

ConversationItem* ChatWidget::item_for(const QString& contact_id) const
{
    // A linear search through the visible list. Null means the contact has no entry, which the
    // callers take as nothing to update.
    for (int i = 0; i < conversation_list->count(); ++i) {
        auto* item = dynamic_cast<ConversationItem*>(conversation_list->item(i));
        if (item && item->contact_id == contact_id) return item;
    }
    return nullptr;
}

void ChatWidget::on_conversation_selected(QListWidgetItem* list_item)
{
    auto* item = dynamic_cast<ConversationItem*>(list_item);
    if (!item) return;
    // The current contact must change before load_messages(), so that later messages and replies
    // are already judged against the new conversation.
    current_contact_id = item->contact_id;
    current_contact_name = item->contact_name;
    contact_name_label->setText(item->contact_name);
    load_messages(item->contact_id);
    update_contact_info();
    // Loading has marked the stored messages as read, so the entry's count goes back to 0 with
    // them.
    item->unread_count = 0;
    item->update_display();
}

void ChatWidget::update_unread_count(const QString& contact_id)
{
    if (ConversationItem* item = item_for(contact_id)) {
        item->unread_count += 1;
        item->update_display();
    }
}

void ChatWidget::update_conversation_list(const QString& contact_id, const QString& last_message)
{
    if (ConversationItem* item = item_for(contact_id)) {
        // Keeps 50 characters, of which update_display() shows the first 30.
        item->last_message = last_message.left(50);
        item->update_display();
    }
}

void ChatWidget::close_current_conversation()
{
    if (!current_contact_id) {
        dialog_seam::warning(this, translate_text("No Conversation"), translate_text("Please select a conversation first."));
        return;
    }
    // Contact and name are copied before the question and the request, so the answer is applied to
    // the conversation the user confirmed even if another is open by then.
    const QString contact = *current_contact_id;
    const QString name = current_contact_name;
    const QString question = translate_text("Are you sure you want to close this conversation with") + " " + name +
                             "?\n\n" +
                             translate_text(QString::fromUtf8(
                                 "⚠️ All messages will be permanently deleted from the server (PostgreSQL).")) +
                             "\n" + translate_text("This action cannot be undone.");
    if (dialog_seam::question(this, translate_text("Close Conversation"), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    const QString user = user_id();
    // The user is fixed here too: the id sent to the server and the local deletion must speak of
    // the same pair even if the identity changes before the reply.
    const QString id = chat::conversation_id(user, contact);
    const bool started = start_request(
        "close", chat_api_->close_conversation_request(id), false,
        [this, id, user, contact, name](const http_client::Response& response) {
            close_conversation_button->setText(QString::fromUtf8("🗑️"));
            // The local copy is touched only after the server's reply has been accepted; on
            // failure the messages stay on both sides and the user can try again.
            if (!chat_api_->read_close_reply(id, response)) {
                dialog_seam::critical(
                    this, translate_text("Error"),
                    translate_text("Failed to close the conversation. Please check your connection and try again."));
                return;
            }
            conversation_closed_on_server(user, contact, name);
        });
    if (started) close_conversation_button->setText(QString::fromUtf8("⏳"));
}

void ChatWidget::conversation_closed_on_server(const QString& user, const QString& contact, const QString& name)
{
    try {
        // The server side is already gone at this point, so a failure of the local deletion is
        // logged and the closing is still reported.
        const int deleted = chat_store::delete_conversation(user, contact);
        logger.info("Local conversation with " + contact + " deleted (" + QString::number(deleted) + " messages)");
    } catch (const std::exception& e) {
        logger.error("Error deleting local messages: " + QString::fromUtf8(e.what()));
    }
    // Bubbles and held messages are cleared only if that conversation is still the one shown;
    // another one opened meanwhile keeps its content.
    if (current_contact_id == contact) {
        clear_message_widgets();
        held_messages_.clear();
        display_message(translate_text(QString::fromUtf8(
                            "✅ Conversation closed. All messages have been deleted from the server.")),
                        false);
    }
    dialog_seam::information(this, translate_text("Conversation Closed"),
                             translate_text("The conversation with") + " " + name + " " +
                                 translate_text("has been closed.") + "\n\n" +
                                 translate_text("All messages have been permanently deleted from the server."));
}

void ChatWidget::new_conversation()
{
    dialog_seam::information(this, translate_text("New Conversation"),
                             translate_text("Select a contact from the list to start a conversation."));
}

// ---------------------------------------------------------------- information

void ChatWidget::show_contact_info()
{
    if (!current_contact_id) return;
    // An id that is not in the map gives an empty record, which the fallbacks below turn into
    // "Unknown" and "N/A".
    const QVariantMap contact = contacts.value(*current_contact_id);
    const QString name = contact.value("name").toString().isEmpty() ? QStringLiteral("Unknown")
                                                                     : contact.value("name").toString();
    const QString role = contact.value("role").toString().isEmpty() ? QStringLiteral("N/A")
                                                                     : contact.value("role").toString();
    dialog_seam::information(this, translate_text("Contact Information"),
                             translate_text("Name:") + " " + name + "\n" + translate_text("Role:") + " " + role +
                                 "\n" + translate_text("ID:") + " " + *current_contact_id);
}

void ChatWidget::update_contact_info()
{
    if (!current_contact_id) return;
    show_service_state();
    if (*current_contact_id == kOrdersId) load_recent_orders();
}

void ChatWidget::show_notification(const QString& sender_id, const QString& text)
{
    // Writes a debug line with the first 50 characters of the text and opens no window, so it can
    // be called for each message without disturbing the user.
    logger.debug("New message from " + sender_id + ": " + text.left(50));
}

void ChatWidget::closeEvent(QCloseEvent* event)
{
    // From here on ChatButton stores incoming messages itself as unread; with the flag left set
    // its slots would return without storing them.
    chat_api_->is_chat_open = false;
    QDialog::closeEvent(event);
}
