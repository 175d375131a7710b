// The local chat store: round trips of every kind of text, conversation
// order and direction, read marks, deletion, and a damaged chat.sqlite.

#include "services/chat/chat_store.h"
#include "utils/database.h"
#include "utils/sqlite_db.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

class ChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(database::CHAT_DB_PATH());
        chat_store::prepare();
    }
    void TearDown() override { QFile::remove(database::CHAT_DB_PATH()); }

    static void insert_at(const QString& sender, const QString& receiver, const QString& text, const QString& ts)
    {
        sqlite_db::Connection db = database::connect_plain(database::CHAT_DB_PATH());
        db.run("INSERT INTO messages (sender_id, receiver_id, message, timestamp) VALUES (?, ?, ?, ?)",
               {sender, receiver, text, ts});
    }
};

TEST_F(ChatStoreTest, TextsComeBackUnchangedInTheOrderWritten)
{
    const QStringList texts = {
        "Hello",
        QString::fromUtf8("您好，请问这副镜片的参数？"),
        QString::fromUtf8("👍😀 ok 👁️"),
        "it's \"quoted\"; DROP TABLE messages; --",
        "two\nlines",
        QString(5000, QChar('x')),
    };
    for (int i = 0; i < texts.size(); ++i) {
        const bool mine = i % 2 == 0;
        chat_store::insert(mine ? "1001" : "arbelo_support", mine ? "arbelo_support" : "1001", texts[i]);
    }
    chat_store::insert("other_agent", "1001", "not in this conversation");
    chat_store::insert("1001", "other_agent", "nor this one");

    const auto rows = chat_store::conversation("1001", "arbelo_support");
    ASSERT_EQ(rows.size(), texts.size());
    const QRegularExpression iso("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}$");
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(rows[i].message, texts[i]) << i;
        EXPECT_EQ(rows[i].sender_id, i % 2 == 0 ? "1001" : "arbelo_support");
        EXPECT_EQ(rows[i].read, 0);
        EXPECT_TRUE(iso.match(rows[i].timestamp).hasMatch()) << rows[i].timestamp.toStdString();
    }
    // Identity is sender, receiver and text: the direction matters.
    EXPECT_TRUE(chat_store::contains("arbelo_support", "1001", texts[1]));
    EXPECT_FALSE(chat_store::contains("1001", "arbelo_support", texts[1]));
    EXPECT_TRUE(chat_store::contains("1001", "arbelo_support", texts[2]));
}

TEST_F(ChatStoreTest, ConversationIsSortedByTimestamp)
{
    insert_at("arbelo_support", "1001", "third", "2024-05-03T10:00:02.000000");
    insert_at("1001", "arbelo_support", "first", "2024-05-03T09:59:59.999999");
    insert_at("arbelo_support", "1001", "second", "2024-05-03T10:00:00.000001");
    QStringList order;
    for (const auto& row : chat_store::conversation("1001", "arbelo_support")) order << row.message;
    EXPECT_EQ(order, QStringList({"first", "second", "third"}));
}

TEST_F(ChatStoreTest, ReadMarksUnreadCountsAndDeletion)
{
    chat_store::insert("arbelo_support", "1001", "a");
    chat_store::insert("arbelo_support", "1001", "b");
    chat_store::insert("support_orders", "1001", "New order #A1 received. Status: pending");
    chat_store::insert("1001", "arbelo_support", "mine");
    chat_store::insert("arbelo_support", "2002", "for someone else");
    EXPECT_EQ(chat_store::unread_count("1001"), 3);

    chat_store::mark_read("arbelo_support", "1001", "a");
    EXPECT_EQ(chat_store::unread_count("1001"), 2);
    chat_store::mark_conversation_read("arbelo_support", "1001");
    EXPECT_EQ(chat_store::unread_count("1001"), 1);
    EXPECT_EQ(chat_store::unread_count("2002"), 1);

    EXPECT_EQ(chat_store::delete_conversation("1001", "arbelo_support"), 3);
    EXPECT_TRUE(chat_store::conversation("1001", "arbelo_support").isEmpty());
    EXPECT_EQ(chat_store::conversation("1001", "support_orders").size(), 1);
    EXPECT_EQ(chat_store::unread_count("2002"), 1);
}

TEST_F(ChatStoreTest, PrepareMakesTheContactsTableAndIsRepeatable)
{
    chat_store::insert("arbelo_support", "1001", "kept");
    chat_store::prepare();
    sqlite_db::Connection db = database::connect_plain(database::CHAT_DB_PATH());
    EXPECT_EQ(sqlite_db::table_columns(db, "contacts"), QStringList({"id", "name", "email", "role", "last_seen"}));
    EXPECT_TRUE(sqlite_db::table_exists(db, "conversations"));
    EXPECT_EQ(chat_store::conversation("1001", "arbelo_support").size(), 1);
}

TEST_F(ChatStoreTest, DamagedFileGivesAClearErrorForEveryStep)
{
    {
        QFile file(database::CHAT_DB_PATH());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("this is not an sqlite database at all, just text").repeated(200));
    }
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"prepare", [] { chat_store::prepare(); }},
        {"contains", [] { chat_store::contains("a", "b", "c"); }},
        {"insert", [] { chat_store::insert("a", "b", "c"); }},
        {"mark_read", [] { chat_store::mark_read("a", "b", "c"); }},
        {"conversation", [] { chat_store::conversation("a", "b"); }},
        {"delete", [] { chat_store::delete_conversation("a", "b"); }},
        {"unread", [] { chat_store::unread_count("a"); }},
    };
    for (const auto& [name, step] : steps) {
        try {
            step();
            ADD_FAILURE() << name << " did not fail";
        } catch (const chat_store::StoreError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains("chat.sqlite")) << name << ": " << e.what();
            EXPECT_TRUE(message.contains("not a database")) << name << ": " << e.what();
        }
    }
}

}  // namespace
