/*
 * Stands between the chat client, the local message store and the unread badge. While no chat
 * window is open, messages from the client are written to the store as unread and the count is
 * then read back from the store; a 5-second timer repeats that count. The flag
 * chat_api->is_chat_open decides who stores: while it is true the slots here return at once, and
 * the open ChatWidget, connected to the same client, does the work.
 */
#include "ui/chat_button.h"

#include "core/translation_manager.h"
#include "services/chat/chat_api.h"
#include "services/chat/chat_store.h"
#include "services/chat/chat_texts.h"
#include "ui/chat_widget.h"
#include "ui/theme.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/sqlite_db.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <exception>

using core::translate_text;

namespace {

const logger_config::ModuleLogger logger("ui.chat_button");


QPixmap load_icon()
{
    const QPixmap pixmap(helpers::resource_path("assets/icons/chat_active.png"));
    // A null pixmap tells the constructor to show a text symbol instead. Scaling keeps the
    // proportions, so an 88x44 image becomes 44x22.
    if (pixmap.isNull()) return {};
    return pixmap.scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

ChatButton::ChatButton(QWidget* parent) : QPushButton(parent), parent_window_(parent)
{
    // The window is not the only writer: make sure the table exists before the
    // first count, so a new installation does not log a failure every 5 s.
    try {
        chat_store::prepare();
    } catch (const std::exception& e) {
        logger.error(QString::fromUtf8(e.what()));
    }

    // Signals are connected and the user is set before start(), so the first message already finds
    // its slot and its receiver.
    chat_api = new chat::ChatAPI(chat::default_api_url(), nullptr, this);
    connect(chat_api, &chat::ChatAPI::message_received, this, &ChatButton::_on_background_message);
    connect(chat_api, &chat::ChatAPI::conversation_closed, this, &ChatButton::_on_conversation_closed);
    chat_api->set_user_id(_get_user_id());
    chat_api->start();

    setFixedSize(60, 60);
    setToolTip(translate_text("Open Chat Support"));

    const QPixmap icon = load_icon();
    if (!icon.isNull()) {
        setIcon(QIcon(icon));
        setIconSize(icon.size());
    } else {
        setText(QString::fromUtf8("💬"));
    }
    setStyleSheet(theme::style(
        "QPushButton { background-color: @floating_button; border-radius: 30px; border: none; padding: 8px;"
        " font-size: 26px; }"
        " QPushButton:hover { background-color: @floating_button_hover; }"
        " QPushButton:pressed { background-color: @brand_dark; }"));

    badge = new QLabel(this);
    badge->setObjectName("chatBadge");
    badge->setFixedSize(22, 22);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(theme::style(
        "QLabel { background-color: @badge; color: white; font-weight: bold; font-size: 10px;"
        " border-radius: 11px; }"));
    badge->hide();

    connect(this, &QPushButton::clicked, this, &ChatButton::open_chat);
    check_timer = new QTimer(this);
    connect(check_timer, &QTimer::timeout, this, &ChatButton::check_new_messages);
    check_timer->start(5000);
    check_new_messages();
}

ChatButton::~ChatButton() = default;

QString ChatButton::_get_user_id() const
{
    try {
        {
            // The inner block ends this connection before the account settings are read below.
            sqlite_db::Connection db = database::connect_plain(database::DB_PATH());
            if (!sqlite_db::table_exists(db, "user_account")) return QStringLiteral("default_user");
        }
        const QString account = database::get_account_settings().value("account_number").toString();
        if (!account.isEmpty()) return account;
    } catch (const std::exception& e) {
        logger.error("Error reading the account number: " + QString::fromUtf8(e.what()));
    }
    return QStringLiteral("guest");
}

void ChatButton::place_badge()
{
    // Top right corner with a gap of 3 px: on the 60 px button a 22 px badge lands at x = 60 - 22
    // - 3 = 35. The null check covers a resize that comes while there is no badge yet.
    if (badge) badge->move(width() - badge->width() - 3, 3);
}

void ChatButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    place_badge();
}

void ChatButton::update_badge(int count)
{
    // The signal goes out on every call, even when the count has not changed. The badge widens
    // with its text: 9 gives 22 px, 42 gives 25 px, and 100 shows 99+ in 28 px with a smaller
    // font. Its place depends on that width, so it is moved after the resize.
    unread_count = count;
    emit unread_count_changed(count);
    if (count <= 0) {
        badge->hide();
        return;
    }
    QString font_size = QStringLiteral("10px");
    if (count <= 9) {
        badge->setText(QString::number(count));
        badge->setFixedSize(22, 22);
    } else if (count <= 99) {
        badge->setText(QString::number(count));
        badge->setFixedSize(25, 22);
    } else {
        badge->setText(QStringLiteral("99+"));
        badge->setFixedSize(28, 22);
        font_size = QStringLiteral("9px");
    }
    badge->setStyleSheet(theme::style("QLabel { background-color: @badge; color: white; font-weight: bold;") +
                         " font-size: " + font_size + "; border-radius: 11px; }");
    place_badge();
    badge->show();
    badge->raise();
}

void ChatButton::check_new_messages()
{
    try {
        // When the store cannot be read, the badge keeps its last count until the next tick. The
        // user is looked up each time, so a changed account number is followed without a restart.
        update_badge(chat_store::unread_count(_get_user_id()));
    } catch (const std::exception& e) {
        logger.error("Error checking new messages: " + QString::fromUtf8(e.what()));
    }
}

void ChatButton::_on_background_message(const QVariantMap& message)
{
    if (chat_api->is_chat_open) return;
    const QString sender = message.value("sender_id").toString();
    const QString text = message.value("message").toString();
    const QString user = chat_api->user_or_guest();
    try {
        // The same sender, receiver and text count as a message already stored, which is not
        // written a second time.
        if (chat_store::contains(sender, user, text)) return;
        chat_store::insert(sender, user, text, 0);
    } catch (const std::exception& e) {
        logger.error("Error storing background message: " + QString::fromUtf8(e.what()));
        return;
    }
    check_new_messages();
}

void ChatButton::_on_conversation_closed(const QString& support_id)
{
    if (chat_api->is_chat_open) return;
    const QString notice = chat_texts::get_chat_text("conversation_closed", core::load_language());
    try {
        // Stored as unread, so the count that follows makes the badge announce the closing.
        chat_store::insert(support_id, chat_api->user_or_guest(), notice, 0);
    } catch (const std::exception& e) {
        logger.error("Error storing closing notice: " + QString::fromUtf8(e.what()));
        return;
    }
    check_new_messages();
}

void ChatButton::open_chat()
{
    update_badge(0);
    // Set before ChatWidget is built, because exec() runs its own event loop in which the client's
    // signals and the timer go on; from here on the slots above leave messages to the window. It
    // is cleared when exec() returns.
    chat_api->is_chat_open = true;
    ChatWidget window(parent_window_, chat_api);
    auto* shadow = new QGraphicsDropShadowEffect(&window);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 5);
    shadow->setColor(theme::colour(theme::kShadow, 80));
    window.setGraphicsEffect(shadow);
    window.exec();
    chat_api->is_chat_open = false;
}
