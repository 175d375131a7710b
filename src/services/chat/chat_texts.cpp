#include "services/chat/chat_texts.h"

namespace chat_texts {

namespace {

struct Row {
    const char* key;
    const char* en;
    const char* zh;
};

const Row kRows[] = {
    // Stored as the support's last message when it closes the conversation.
    {"conversation_closed", "Technical support has ended the conversation.", "技术支持已结束对话。"},
};

}  // namespace

QString get_chat_text(const QString& key, const QString& language)
{
    for (const Row& row : kRows)
        if (key == QLatin1String(row.key)) return QString::fromUtf8(language == QLatin1String("zh") ? row.zh : row.en);
    return key;
}

QStringList chat_text_keys()
{
    QStringList keys;
    for (const Row& row : kRows) keys << QString::fromLatin1(row.key);
    return keys;
}

}  // namespace chat_texts
