#pragma once
// The local copy of the support conversations in chat.sqlite (`messages`),
// shared by the chat window and the chat button. Each operation opens its
// own connection and closes it; every value is bound.
//
// A row's identity is its sender, receiver and text: incoming messages are
// kept once, the practitioner's own every time they are sent.

#include <QList>
#include <QString>

#include <stdexcept>

namespace chat_store {

// A store failure, with a message that names the file and the cause.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredMessage {
    QString sender_id;
    QString receiver_id;
    QString message;
    QString timestamp;
    int read = 0;
};

// Creates the chat tables (`messages`, `conversations`, `contacts`) when missing.
void prepare();

bool contains(const QString& sender_id, const QString& receiver_id, const QString& message);
// Inserts one row stamped with the local time; returns that time.
QString insert(const QString& sender_id, const QString& receiver_id, const QString& message, int read = 0);
// Sets `read` = 1 on the rows with exactly that sender, receiver and text.
void mark_read(const QString& sender_id, const QString& receiver_id, const QString& message);
// Sets `read` = 1 on every row from contact to user.
void mark_conversation_read(const QString& contact_id, const QString& user_id);
// Every row between the two, either direction, oldest first.
QList<StoredMessage> conversation(const QString& user_id, const QString& contact_id);
// Deletes every row between the two, either direction; returns the count.
int delete_conversation(const QString& user_id, const QString& contact_id);
// Rows to that receiver not yet shown.
int unread_count(const QString& receiver_id);

}  // namespace chat_store
