// The chat window and the chat button driven offscreen against a scripted
// loopback service: what is shown, what is stored, the message boxes, the
// badge, and a damaged chat store.

#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "services/chat/chat_api.h"
#include "services/chat/chat_store.h"
#include "test_http_server.h"
#include "test_support.h"
#include "ui/chat_button.h"
#include "ui/chat_widget.h"
#include "ui/settings_dialog.h"
#include "utils/database.h"
#include "utils/secure_config.h"
#include "utils/sqlite_db.h"
#include "utils/translations.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <iterator>

#include <gtest/gtest.h>

using chat::ChatAPI;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace {

ScriptedReply reply(int status, const QByteArray& body = {})
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    return r;
}

struct Shown {
    QString text;
    bool mine;
    QString time;
};

// The bubbles of a window, top to bottom.
QList<Shown> shown_messages(const ChatWidget& w)
{
    QList<Shown> out;
    for (int i = 0; i < w.messages_layout->count(); ++i) {
        QWidget* row = w.messages_layout->itemAt(i)->widget();
        if (!row) continue;
        auto* bubble = row->findChild<QLabel*>("chatBubble");
        auto* time = row->findChild<QLabel*>("chatTime");
        if (bubble && time) out.append({bubble->text(), row->objectName() == "chatMessageMine", time->text()});
    }
    return out;
}

QStringList shown_texts(const ChatWidget& w)
{
    QStringList out;
    for (const Shown& s : shown_messages(w)) out << s.text;
    return out;
}

// Calls to the service run off the GUI thread: waits until none is on its way.
bool settled(const ChatWidget& w)
{
    return QTest::qWaitFor([&] { return !w.request_running(); }, 10000);
}

QString welcome() { return "Welcome! A support agent will respond to your message shortly."; }

void write_language(const QString& code)
{
    translations::save_language(code);
    core::translation_manager().set_current_language(code);
}

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_language("en");
        database::init_db();
        database::save_account_settings("1001", QVariant());
        QFile::remove(database::CHAT_DB_PATH());
        chat_store::prepare();

        const QString dir =
            QDir(test_support::test_workdir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        store = std::make_unique<secure_config::SecureConfig>(dir + "/secure_config.json",
                                                              std::make_shared<secure_config::NoCredentialStore>());
        api = std::make_unique<ChatAPI>(server.url("/api"), store.get());
        api->set_timeout_ms(2000);
    }
    void TearDown() override { QFile::remove(database::CHAT_DB_PATH()); }

    // A window on the lent client, with its delayed first load done.
    std::unique_ptr<ChatWidget> open_window()
    {
        auto w = std::make_unique<ChatWidget>(nullptr, api.get());
        QTest::qWait(150);
        EXPECT_TRUE(settled(*w));
        return w;
    }

    TestHttpServer server;
    std::unique_ptr<secure_config::SecureConfig> store;
    std::unique_ptr<ChatAPI> api;
};

TEST_F(ChatWindowTest, OpensOnTheSupportConversationWithOnlyTheWelcome)
{
    auto w = open_window();
    EXPECT_EQ(w->windowTitle(), "Arbelo Support - Live Chat");
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->current_contact_id.value_or(""), "arbelo_support");
    EXPECT_EQ(w->contact_name_label->text(), "Arbelo Support Team");
    EXPECT_EQ(api->user_id.value_or(""), "1001");
    EXPECT_TRUE(api->is_chat_open);
    EXPECT_EQ(shown_texts(*w), QStringList({welcome()}));
    EXPECT_TRUE(chat_store::conversation("1001", "arbelo_support").isEmpty());
    EXPECT_TRUE(w->contact_details_label->text().contains("Customer Support"));
    EXPECT_TRUE(w->left_panel->isHidden());
    emit api->connection_status_changed(true);
    EXPECT_EQ(w->connection_label->text(), QString::fromUtf8("● Online"));
    emit api->connection_status_changed(false);
    EXPECT_EQ(w->connection_label->text(), QString::fromUtf8("● Offline"));

    w->close();
    EXPECT_FALSE(api->is_chat_open);
}

TEST_F(ChatWindowTest, HeaderStatusSaysWhetherTheServiceAnswers)
{
    const QString not_configured = QString::fromUtf8("⚪ Support service not configured");
    const QString online = QString::fromUtf8("🟢 Online - Typically replies in minutes");
    const QString offline = QString::fromUtf8("🔴 Offline - the support service cannot be reached");
    // The contact details tell the same state as the header.
    auto details_status = [](const ChatWidget& w) {
        QTextDocument doc;
        doc.setHtml(w.contact_details_label->text());
        return doc.toPlainText().section("Status: ", 1).trimmed();
    };
    {
        auto w = open_window();
        EXPECT_EQ(w->contact_status_label->text(), not_configured);
        EXPECT_EQ(details_status(*w), "Not configured");
    }
    store->save_api_config("chat-key", server.url("/api/orders"));
    api->reload_credentials();
    auto w = open_window();
    EXPECT_EQ(w->contact_status_label->text(), online);
    EXPECT_EQ(details_status(*w), "Available");

    MessageRecorder boxes;
    server.queue(reply(500, "down"));
    w->message_input->setText("anyone?");
    w->send_button->click();
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(w->contact_status_label->text(), offline);
    EXPECT_EQ(details_status(*w), "Offline");
    // Selecting the conversation again does not pretend otherwise.
    w->on_conversation_selected(w->conversation_list->item(0));
    EXPECT_EQ(w->contact_status_label->text(), offline);
    EXPECT_EQ(details_status(*w), "Offline");

    server.queue(reply(201));
    w->send_button->click();
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(w->contact_status_label->text(), online);
    EXPECT_EQ(details_status(*w), "Available");
}

// A service that answers late, and one that never answers: the window keeps
// painting and says it is waiting, a second send meanwhile is refused and
// says why, and the outcome comes at the end. A window closed meanwhile gets
// nothing back and nothing breaks.
TEST_F(ChatWindowTest, RequestsRunOffTheGuiThread)
{
    store->save_api_config("chat-key", server.url("/api/orders"));
    api->reload_credentials();
    ScriptedReply late = reply(201);
    late.delay_ms = 400;
    ScriptedReply silent;
    silent.stall = true;
    struct Case {
        const char* what;
        ScriptedReply reply;
        int timeout_ms;  // the late answer comes well within its time-out, even on a loaded machine
        bool sent;
        QString status;
    };
    const Case cases[] = {
        {"late", late, 20000, true, QString::fromUtf8("🟢 Online - Typically replies in minutes")},
        {"silent", silent, 800, false, QString::fromUtf8("🔴 Offline - the support service cannot be reached")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->set_timeout_ms(c.timeout_ms);
        QFile::remove(database::CHAT_DB_PATH());
        chat_store::prepare();
        server.set_default_reply(c.reply);
        auto w = open_window();
        w->show();
        MessageRecorder boxes;
        int ticks_while_sending = 0;
        bool waiting_shown = true;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (!w->request_running()) return;
            waiting_shown = waiting_shown && w->contact_status_label->text() ==
                                                 QString::fromUtf8("⏳ Waiting for the support service...");
            if (++ticks_while_sending == 1) w->send_button->click();
        });
        ticker.start(20);
        w->message_input->setText("are you there?");
        w->send_button->click();
        ASSERT_TRUE(settled(*w));
        ticker.stop();

        // The window's timers kept firing while the request waited.
        EXPECT_GE(ticks_while_sending, 3);
        EXPECT_TRUE(waiting_shown);
        ASSERT_GE(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.messages()[0].title, "Chat Support");
        EXPECT_EQ(boxes.messages()[0].text,
                  QString::fromUtf8("⏳ A request to the support service is still on its way. Please wait for its answer."));
        EXPECT_EQ(boxes.messages().size(), c.sent ? 1u : 2u);
        EXPECT_EQ(chat_store::conversation("1001", "arbelo_support").size(), c.sent ? 1 : 0);
        EXPECT_EQ(shown_texts(*w).size(), c.sent ? 2 : 1);
        EXPECT_EQ(w->message_input->text(), c.sent ? QString() : QString("are you there?"));
        EXPECT_EQ(w->contact_status_label->text(), c.status);
        EXPECT_EQ(w->send_button->text(), QString::fromUtf8("➤"));
    }

    server.set_default_reply(late);
    MessageRecorder boxes;
    auto w = open_window();
    w->message_input->setText("leaving");
    w->send_button->click();
    w.reset();
    QTest::qWait(1000);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ChatWindowTest, BubblesAndHeaderShowTheirWholeText)
{
    const QString long_line = QString("A fairly long question about the lens parameters of my patient ").repeated(4);
    chat_store::insert("1001", "arbelo_support", long_line + "\nSecond line\nThird line");
    chat_store::insert("arbelo_support", "1001", QString::fromUtf8("短"));
    auto w = open_window();
    w->resize(800, 700);
    w->show();
    QApplication::processEvents();
    const QList<QLabel*> bubbles = w->findChildren<QLabel*>("chatBubble");
    ASSERT_EQ(bubbles.size(), 3);
    for (QLabel* bubble : bubbles) {
        SCOPED_TRACE(bubble->text().left(20).toStdString());
        const QRect room = bubble->contentsRect();
        const QRect needed = bubble->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                                Qt::TextWordWrap, bubble->text());
        EXPECT_LE(needed.height(), room.height());
        EXPECT_LE(bubble->width(), 400);
    }
    // The long message wraps onto more lines than it has.
    QLabel* longest = bubbles[1];
    EXPECT_GT(longest->height(), 4 * longest->fontMetrics().lineSpacing());

    for (QLabel* label : {w->contact_name_label, w->contact_status_label}) {
        EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
        EXPECT_LE(label->mapTo(w.get(), QPoint(0, label->height())).y(),
                  w->messages_area->mapTo(w.get(), QPoint(0, 0)).y());
    }
}

TEST_F(ChatWindowTest, StoredHistoryIsShownAndMarkedRead)
{
    chat_store::insert("1001", "arbelo_support", QString::fromUtf8("我的镜片 😀"));
    chat_store::insert("arbelo_support", "1001", "Reply from support");
    auto w = open_window();
    const auto shown = shown_messages(*w);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1].text, QString::fromUtf8("我的镜片 😀"));
    EXPECT_TRUE(shown[1].mine);
    EXPECT_TRUE(shown[1].time.endsWith(QString::fromUtf8(" ✓")));
    EXPECT_FALSE(shown[2].mine);
    EXPECT_EQ(chat_store::unread_count("1001"), 0);
}

TEST_F(ChatWindowTest, ContactsComeFromTheServiceList)
{
    server.queue(reply(200, R"([{"support_id": "agent_00005678", "last_message": "Hi there", "unread_count": 2},
                                {"support_id": "arbelo_support", "last_message": "dup"},
                                {"last_message": "no id"}])"));
    api->set_user_id("1001");
    auto w = open_window();
    ASSERT_EQ(w->conversation_list->count(), 2);
    EXPECT_EQ(w->conversation_list->item(1)->text(),
              QString::fromUtf8("● Support Agent 5678 (2)\nHi there..."));
    EXPECT_EQ(w->contacts.value("agent_00005678").value("role").toString(), "Support");
    EXPECT_EQ(server.requests().front().target, "/api/chat/conversations?user_id=1001&user_type=customer");
}

TEST_F(ChatWindowTest, BadConversationListsKeepTheSupportTeamOnly)
{
    api->set_user_id("1001");
    for (const ScriptedReply& bad : {reply(500, "[]"), reply(200, "[{oops"), reply(200, R"({"a": 1})")}) {
        server.queue(bad);
        auto w = open_window();
        EXPECT_EQ(w->conversation_list->count(), 1) << bad.body.toStdString();
        EXPECT_EQ(w->conversation_list->item(0)->text(), "Arbelo Support Team\nHow can we help you today?...");
    }
}

TEST_F(ChatWindowTest, SendingShowsStoresAndClearsAndTwiceStoresTwice)
{
    server.set_default_reply(reply(201));
    auto w = open_window();
    w->show();
    for (int i = 0; i < 2; ++i) {
        w->message_input->setText(QString::fromUtf8("  Need help 👁️  "));
        QTest::keyClick(w->message_input, Qt::Key_Return);
        ASSERT_TRUE(settled(*w));
    }
    EXPECT_TRUE(w->message_input->text().isEmpty());
    const auto shown = shown_messages(*w);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[2].text, QString::fromUtf8("Need help 👁️"));
    EXPECT_TRUE(shown[2].mine);
    const auto rows = chat_store::conversation("1001", "arbelo_support");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].sender_id, "1001");
    EXPECT_EQ(rows[1].message, QString::fromUtf8("Need help 👁️"));
    EXPECT_EQ(w->conversation_list->item(0)->text(), QString::fromUtf8("Arbelo Support Team\nNeed help 👁️..."));

    // Blank input sends nothing.
    const auto before = server.requests().size();
    w->message_input->setText("   ");
    w->send_button->click();
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ChatWindowTest, FailedSendWarnsAndKeepsTheText)
{
    MessageRecorder boxes;
    server.queue(reply(500, "down"));
    auto w = open_window();
    w->message_input->setText("lost?");
    w->send_button->click();
    ASSERT_TRUE(settled(*w));
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_EQ(boxes.last().text, "Failed to send message. Please check your connection.");
    EXPECT_EQ(w->message_input->text(), "lost?");
    EXPECT_TRUE(chat_store::conversation("1001", "arbelo_support").isEmpty());
    EXPECT_EQ(shown_texts(*w).size(), 1);
}

TEST_F(ChatWindowTest, ReceivedMessagesAreStoredOnceAndCountedForOtherContacts)
{
    auto w = open_window();
    const QVariantMap from_support{{"sender_id", "arbelo_support"}, {"message", "Same text"},
                                   {"timestamp", "2024-05-03T14:25:00"}};
    emit api->message_received(from_support);
    emit api->message_received(from_support);
    auto rows = chat_store::conversation("1001", "arbelo_support");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].read, 1);
    auto shown = shown_messages(*w);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1].time, "14:25");

    // From the order contact, not current: stored unread, counted, not shown.
    QListWidgetItem* orders_item = new ConversationItem("support_orders", "Order Support", "");
    w->conversation_list->addItem(orders_item);
    const QVariantMap order_msg{{"sender_id", "support_orders"},
                                {"message", "New order #A1 received. Status: pending"},
                                {"timestamp", "not a time"}};
    emit api->message_received(order_msg);
    emit api->message_received(order_msg);
    EXPECT_EQ(chat_store::unread_count("1001"), 1);
    EXPECT_EQ(orders_item->text(), QString::fromUtf8("● Order Support (2)\nNew order #A1 received. Status..."));
    EXPECT_EQ(shown_texts(*w).size(), 3);

    // Selecting it shows it, marks it read and clears the count.
    server.set_default_reply(reply(200, "[]"));
    w->on_conversation_selected(orders_item);
    ASSERT_TRUE(settled(*w));
    QStringList texts = shown_texts(*w);
    EXPECT_EQ(texts, QStringList({welcome(), "New order #A1 received. Status: pending"}));
    EXPECT_EQ(chat_store::unread_count("1001"), 0);
    EXPECT_EQ(orders_item->text(), "Order Support\nNew order #A1 received. Status...");
}

TEST_F(ChatWindowTest, UnreadableTimestampShowsTheCurrentTime)
{
    auto w = open_window();
    const QStringList allowed = {QDateTime::currentDateTime().toString("HH:mm"),
                                 QDateTime::currentDateTime().addSecs(60).toString("HH:mm")};
    for (const QString& bad : {QString("yesterday"), QString("2024-13-45T99:00"), QString()}) {
        w->display_message("x", false, bad);
        EXPECT_TRUE(allowed.contains(shown_messages(*w).last().time)) << bad.toStdString();
    }
    w->display_message("y", false, "2024-05-03T08:07:06.123456+02:00");
    EXPECT_EQ(shown_messages(*w).last().time, "08:07");
}

TEST_F(ChatWindowTest, MessageArrivingWhileTypingIsKeptAndShownWhenTypingEnds)
{
    auto w = open_window();
    w->show();
    w->message_input->setFocus();
    QTest::keyClicks(w->message_input, "typing");
    ASSERT_TRUE(w->is_typing);
    emit api->message_received({{"sender_id", "arbelo_support"}, {"message", "while you type"}});
    EXPECT_EQ(shown_texts(*w).size(), 1);
    EXPECT_EQ(chat_store::unread_count("1001"), 1);

    emit w->message_input->editingFinished();
    EXPECT_FALSE(w->is_typing);
    EXPECT_EQ(shown_texts(*w), QStringList({welcome(), "while you type"}));
    EXPECT_EQ(chat_store::unread_count("1001"), 0);

    // Emptying the input ends typing too.
    QTest::keyClicks(w->message_input, "more");
    emit api->message_received({{"sender_id", "arbelo_support"}, {"message", "second"}});
    EXPECT_EQ(shown_texts(*w).size(), 2);
    w->message_input->clear();
    EXPECT_EQ(shown_texts(*w).last(), "second");
}

TEST_F(ChatWindowTest, ClosingNoticeFollowsTheLanguageFile)
{
    struct Case {
        const char* language;
        QString notice;
    };
    const Case cases[] = {{"zh", QString::fromUtf8("技术支持已结束对话。")},
                          {"en", "Technical support has ended the conversation."},
                          {"fr", "Technical support has ended the conversation."}};
    for (const Case& c : cases) {
        QFile::remove(database::CHAT_DB_PATH());
        chat_store::prepare();
        auto w = open_window();
        translations::save_language(c.language);
        emit api->conversation_closed("arbelo_support");
        EXPECT_EQ(shown_texts(*w).last(), c.notice) << c.language;
        EXPECT_FALSE(w->message_input->isEnabled());
        const auto rows = chat_store::conversation("1001", "arbelo_support");
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].message, c.notice);
        EXPECT_EQ(rows[0].read, 1);
    }
    write_language("en");
}

TEST_F(ChatWindowTest, ClosingTheConversationAsksThenDeletesOnBothSides)
{
    chat_store::insert("1001", "arbelo_support", "mine");
    chat_store::insert("arbelo_support", "1001", "theirs");
    chat_store::insert("support_orders", "1001", "other conversation");
    auto w = open_window();
    MessageRecorder boxes;

    // No: nothing happens.
    boxes.answer_next(QMessageBox::No);
    w->close_conversation_button->click();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Question);
    EXPECT_EQ(boxes.last().default_button, QMessageBox::No);
    EXPECT_EQ(boxes.last().text,
              QString::fromUtf8("Are you sure you want to close this conversation with Arbelo Support Team?\n\n"
                                "⚠️ All messages will be permanently deleted from the server (PostgreSQL).\n"
                                "This action cannot be undone."));
    EXPECT_TRUE(server.requests().empty());

    // Yes, the service refuses: the store and the area stay.
    server.queue(reply(500));
    boxes.answer_next(QMessageBox::Yes);
    w->close_current_conversation();
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(boxes.last().text, "Failed to close the conversation. Please check your connection and try again.");
    EXPECT_EQ(chat_store::conversation("1001", "arbelo_support").size(), 2);
    EXPECT_EQ(shown_texts(*w).size(), 3);

    // Yes, accepted.
    server.queue(reply(200, R"({"deleted_count": 2})"));
    boxes.answer_next(QMessageBox::Yes);
    w->close_current_conversation();
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(server.requests().back().target, "/api/chat/close-conversation/1001_arbelo_support");
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(boxes.last().title, "Conversation Closed");
    EXPECT_EQ(boxes.last().text, "The conversation with Arbelo Support Team has been closed.\n\n"
                                 "All messages have been permanently deleted from the server.");
    EXPECT_TRUE(chat_store::conversation("1001", "arbelo_support").isEmpty());
    EXPECT_EQ(chat_store::conversation("1001", "support_orders").size(), 1);
    EXPECT_EQ(shown_texts(*w),
              QStringList({QString::fromUtf8("✅ Conversation closed. All messages have been deleted from the server.")}));
}

TEST_F(ChatWindowTest, InformationBoxes)
{
    auto w = open_window();
    MessageRecorder boxes;
    w->info_button->click();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Contact Information");
    EXPECT_EQ(boxes.last().text, "Name: Arbelo Support Team\nRole: Customer Support\nID: arbelo_support");
    w->new_conversation();
    EXPECT_EQ(boxes.last().text, "Select a contact from the list to start a conversation.");
    w->current_contact_id.reset();
    w->close_current_conversation();
    EXPECT_EQ(boxes.last().title, "No Conversation");
    EXPECT_EQ(boxes.last().text, "Please select a conversation first.");
}

TEST_F(ChatWindowTest, RecentOrdersListOnlyTheAccountsOrders)
{
    auto w = open_window();
    w->load_recent_orders();
    EXPECT_TRUE(w->orders_browser->toPlainText().contains("Select 'Order Support' to view orders"));

    w->current_contact_id = QStringLiteral("support_orders");
    const QByteArray orders = R"([
        {"order_reference": "A1", "account_number": "1001", "status": "in progress", "created_at": "2024-05-03T10:20:00Z"},
        {"order_reference": "<b>X</b>", "account_number": "1001", "created_at": "2024-06-01T00:00:00"},
        {"order_reference": "C3", "account_number": "2002", "status": "pending"}
    ])";
    struct Case {
        ScriptedReply reply;
        QStringList present;
        QStringList absent;
    };
    const Case cases[] = {
        {reply(200, orders), {"#A1", "Status: In Progress", "Date: 2024-05-03", "#<b>X</b>", "Click for details"}, {"C3"}},
        {reply(200, R"([{"order_reference": "C3", "account_number": "2002"}])"), {"No orders found"}, {"C3"}},
        {reply(503, "[]"), {"Error loading orders"}, {}},
        {reply(200, "[{bad"), {"Error: "}, {}},
    };
    for (const Case& c : cases) {
        server.queue(c.reply);
        w->load_recent_orders();
        ASSERT_TRUE(settled(*w));
        const QString text = w->orders_browser->toPlainText();
        for (const QString& p : c.present) EXPECT_TRUE(text.contains(p)) << p.toStdString() << " in " << text.toStdString();
        for (const QString& a : c.absent) EXPECT_FALSE(text.contains(a)) << a.toStdString();
    }
    server.queue(reply(200, orders));
    w->load_recent_orders();
    ASSERT_TRUE(settled(*w));
    EXPECT_TRUE(w->orders_browser->toHtml().contains("order:A1"));

    // Announced orders reload the list only while the order contact is current.
    const auto asked = server.requests().size();
    server.set_default_reply(reply(200, "[]"));
    emit api->orders_updated({});
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(server.requests().size(), asked + 1);
    w->current_contact_id = QStringLiteral("arbelo_support");
    emit api->orders_updated({});
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(server.requests().size(), asked + 1);
}

TEST_F(ChatWindowTest, OrderListKeepsServerTextOutOfItsMarkup)
{
    const std::pair<const char*, const char*> classes[] = {
        {"pending", "order-pending"},
        {"In Progress", "order-in_progress"},
        {"x' onclick='y", "order-x__onclick__y"},
        {"", "order-"},
    };
    for (const auto& [status, css] : classes) EXPECT_EQ(chat::order_status_class(status), css) << status;

    // A quote in the reference stays inside the link instead of closing it.
    auto w = open_window();
    w->current_contact_id = QStringLiteral("support_orders");
    server.queue(reply(200, R"([{"order_reference": "A1' title='x", "account_number": "1001",
                                 "status": "pending' style='color: red"}])"));
    w->load_recent_orders();
    ASSERT_TRUE(settled(*w));
    QStringList links;
    for (QTextBlock block = w->orders_browser->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) links << it.fragment().charFormat().anchorHref();
    links.removeDuplicates();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(QUrl(links.front()).path(), "A1' title='x");
    EXPECT_TRUE(w->orders_browser->toPlainText().contains("#A1' title='x"));
}

TEST_F(ChatWindowTest, OrderDetailsAreShownAsOneReceivedMessage)
{
    auto w = open_window();
    server.queue(reply(200, R"({"order_reference": "A1", "account_number": "1001", "status": "pending",
        "created_at": "2024-05-03T10:20:30Z",
        "OD": {"P": "45.00", "M": "0.50", "T": "0.00", "S": "43.25", "Diameter": "10.60", "Zo": "6mm"},
        "OS": {"P": "44.00", "S": "42.00", "ZO": "5mm"}})"));
    w->handle_order_link(QUrl("order:A1"));
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(server.requests().back().target, "/api/orders/A1");
    const auto shown = shown_messages(*w);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_FALSE(shown[1].mine);
    EXPECT_EQ(shown[1].text, QString::fromUtf8("📋 Order Details - #A1\n\n"
                                               "📅 Created: 2024-05-03 10:20\n"
                                               "👤 Account: 1001\n"
                                               "📊 Status: PENDING\n\n"
                                               "👁️ Right Eye (OD):\n"
                                               "• P: 45.00\n• M: 0.50\n• T: 0.00\n• S: 43.25\n"
                                               "• Diameter: 10.60\n• Zo: 6mm\n\n"
                                               "👁️ Left Eye (OS):\n"
                                               "• P: 44.00\n• M: N/A\n• T: N/A\n• S: 42.00\n"
                                               "• Diameter: N/A\n• Zo: 5mm"));

    server.queue(reply(404, "{}"));
    w->show_order_details("missing");
    ASSERT_TRUE(settled(*w));
    w->handle_order_link(QUrl("https://example.invalid/x"));
    EXPECT_EQ(shown_messages(*w).size(), 2);
}

TEST_F(ChatWindowTest, WindowWithItsOwnClientAsksNoConversationList)
{
    ChatWidget w;
    QTest::qWait(150);
    ASSERT_NE(w.chat_api(), nullptr);
    EXPECT_EQ(w.chat_api()->user_id.value_or(""), "1001");
    EXPECT_EQ(w.conversation_list->count(), 1);
    EXPECT_TRUE(w.chat_api()->is_chat_open);
}

TEST_F(ChatWindowTest, DamagedStoreLeavesAWorkingWindowAndButton)
{
    {
        QFile file(database::CHAT_DB_PATH());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'Z'));
    }
    auto w = open_window();
    EXPECT_EQ(shown_texts(*w), QStringList({welcome()}));
    server.queue(reply(200));
    w->message_input->setText("still sent");
    w->send_button->click();
    ASSERT_TRUE(settled(*w));
    EXPECT_EQ(shown_texts(*w).last(), "still sent");
    emit api->message_received({{"sender_id", "arbelo_support"}, {"message", "still shown"}});
    EXPECT_EQ(shown_texts(*w).last(), "still shown");
    w.reset();

    ChatButton button;
    button.update_badge(3);
    button.check_new_messages();
    EXPECT_EQ(button.unread_count, 3);  // a failed check leaves the badge as it was
    button.chat_api->is_chat_open = false;
    button._on_background_message({{"sender_id", "arbelo_support"}, {"message", "lost"}});
    button._on_conversation_closed("arbelo_support");
    EXPECT_EQ(button.unread_count, 3);
}

// ---------------------------------------------------------------- button

class ChatButtonTest : public ChatWindowTest {};

TEST_F(ChatButtonTest, BadgeSizesAndPlacement)
{
    ChatButton button;
    EXPECT_EQ(button.size(), QSize(60, 60));
    EXPECT_EQ(button.toolTip(), "Open Chat Support");
    // The installed icon, at the button's icon size; no emoji stands in.
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.iconSize(), QSize(44, 44));
    struct Case {
        int count;
        bool visible;
        QString text;
        QSize size;
    };
    const Case cases[] = {{0, false, {}, {}},          {-2, false, {}, {}},          {1, true, "1", {22, 22}},
                          {9, true, "9", {22, 22}},    {10, true, "10", {25, 22}},   {99, true, "99", {25, 22}},
                          {100, true, "99+", {28, 22}}, {0, false, {}, {}}};
    int emitted = 0;
    QObject::connect(&button, &ChatButton::unread_count_changed, [&](int) { ++emitted; });
    for (const Case& c : cases) {
        button.update_badge(c.count);
        EXPECT_EQ(button.unread_count, c.count);
        EXPECT_EQ(!button.badge->isHidden(), c.visible) << c.count;
        if (!c.visible) continue;
        EXPECT_EQ(button.badge->text(), c.text);
        EXPECT_EQ(button.badge->size(), c.size);
        EXPECT_EQ(button.badge->pos(), QPoint(60 - c.size.width() - 3, 3));
    }
    EXPECT_EQ(emitted, int(std::size(cases)));
}

TEST_F(ChatButtonTest, BackgroundMessagesAreStoredOnceAndOnlyWithoutWindow)
{
    ChatButton button;
    ASSERT_EQ(button.chat_api->user_id.value_or(""), "1001");
    EXPECT_EQ(button.unread_count, 0);
    const QVariantMap message{{"sender_id", "support_orders"}, {"message", "New order #A1 received. Status: pending"}};

    button.chat_api->is_chat_open = true;
    emit button.chat_api->message_received(message);
    EXPECT_EQ(chat_store::unread_count("1001"), 0);

    button.chat_api->is_chat_open = false;
    emit button.chat_api->message_received(message);
    emit button.chat_api->message_received(message);
    EXPECT_EQ(chat_store::unread_count("1001"), 1);
    EXPECT_EQ(button.unread_count, 1);

    emit button.chat_api->conversation_closed("arbelo_support");
    EXPECT_EQ(button.unread_count, 2);
    EXPECT_EQ(chat_store::conversation("1001", "arbelo_support").front().message,
              "Technical support has ended the conversation.");
}

TEST_F(ChatButtonTest, UserIdFollowsTheAccountTable)
{
    ChatButton button;
    EXPECT_EQ(button._get_user_id(), "1001");
    chat_store::insert("arbelo_support", "2002", "for the new account");

    database::save_account_settings("2002", QVariant());
    EXPECT_EQ(button._get_user_id(), "2002");
    button.check_new_messages();
    EXPECT_EQ(button.unread_count, 1);
    EXPECT_EQ(button.chat_api->user_id.value_or(""), "1001");  // the client keeps its identity

    database::save_account_settings(QVariant(), QVariant());
    EXPECT_EQ(button._get_user_id(), "guest");
    {
        sqlite_db::Connection db = database::connect_plain(database::DB_PATH());
        db.exec("DROP TABLE user_account");
    }
    EXPECT_EQ(button._get_user_id(), "default_user");
    database::init_db();
    database::save_account_settings("1001", QVariant());
}

TEST_F(ChatButtonTest, OpeningClearsTheBadgeAndTheWindowMarksRead)
{
    chat_store::insert("arbelo_support", "1001", "unread one");
    chat_store::insert("arbelo_support", "1001", "unread two");
    ChatButton button;
    button.chat_api->api_url = server.url("/api");
    server.set_default_reply(reply(200, "[]"));
    EXPECT_EQ(button.unread_count, 2);

    bool seen_window = false;
    int badge_while_open = -1;
    bool open_flag = false;
    QTimer::singleShot(300, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* w = qobject_cast<ChatWidget*>(top); w && w->isVisible()) {
                seen_window = true;
                badge_while_open = button.unread_count;
                open_flag = button.chat_api->is_chat_open;
                w->close();
            }
        }
    });
    button.click();
    EXPECT_TRUE(seen_window);
    EXPECT_EQ(badge_while_open, 0);
    EXPECT_TRUE(open_flag);
    EXPECT_FALSE(button.chat_api->is_chat_open);
    EXPECT_EQ(chat_store::unread_count("1001"), 0);
    button.check_new_messages();
    EXPECT_TRUE(button.badge->isHidden());
}

TEST_F(ChatButtonTest, MainWindowSettingsReloadTheChatCredentials)
{
    VYRNCalculator window;
    auto* button = qobject_cast<ChatButton*>(window.ui().chat_button.data());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->chat_api->api_url, chat::default_api_url());

    secure_config::instance().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
    secure_config::save_api_config("sk-main-window", "https://service.example.invalid/api/orders");
    auto dialog = window.modal_account_number();
    emit dialog->api_config_changed();
    EXPECT_EQ(button->chat_api->api_url, "https://service.example.invalid/api");
    EXPECT_TRUE(button->chat_api->has_api_key());
    QFile::remove(secure_config::instance().config_file());
}

}  // namespace
