#pragma once
// The round floating button that opens the support chat. It owns the one
// long-lived chat client, keeps in the local store what that client
// receives while no chat window is open, and shows the unread support
// messages in a red badge refreshed from the store every 5 s.

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariantMap>

class QLabel;
class QTimer;

namespace chat {
class ChatAPI;
}

class ChatButton : public QPushButton {
    Q_OBJECT
public:
    explicit ChatButton(QWidget* parent = nullptr);
    ~ChatButton() override;

    int unread_count = 0;
    chat::ChatAPI* chat_api = nullptr;
    QLabel* badge = nullptr;
    QTimer* check_timer = nullptr;

    void update_badge(int count);
    void check_new_messages();
    void open_chat();

    // "guest" by default; the first account number of the main database; "default_user"
    // when that database has no account table.
    QString _get_user_id() const;

public slots:
    void _on_background_message(const QVariantMap& message);
    void _on_conversation_closed(const QString& support_id);

signals:
    void unread_count_changed(int count);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_badge();
    QPointer<QWidget> parent_window_;
};
