/*
 * Serves the update offer's wording from one constant in-memory table. is_chinese turns a language
 * text into the flag that text_for takes, so the choice of language is kept apart from the lookup.
 * A key is an identifier and not always the English text: "Changelog" reads "What's New" in
 * English.
 */
#include "utils/update_texts.h"

#include <QMap>

namespace update_texts {

namespace {

struct Text {
    const char* en;
    const char* zh;
};

const QMap<QString, Text>& table()
{
    // Built once, on the first call, then shared by reference. QMap holds its keys in order, which
    // is what makes keys() sorted without a sort of its own.
    static const QMap<QString, Text> rows{
        {"Update Available", {"Update Available", "可用更新"}},
        {"Current Version", {"Current Version", "当前版本"}},
        {"New Version", {"New Version", "新版本"}},
        {"Release Date", {"Release Date", "发布日期"}},
        {"Size", {"Size", "大小"}},
        {"Changelog", {"What's New", "更新内容"}},
        {"Download", {"Download Update", "下载更新"}},
        {"Install", {"Install and Restart", "安装并重启"}},
        {"Later", {"Remind Me Later", "稍后提醒"}},
        {"Downloading", {"Downloading...", "正在下载..."}},
        {"Downloaded", {"Download Complete", "下载完成"}},
        {"Verifying", {"Verifying checksum...", "正在验证校验和..."}},
        {"Ready", {"Ready to install", "准备安装"}},
        {"Error", {"Error", "错误"}},
        {"Download Failed", {"Download failed. Please try again.", "下载失败，请重试。"}},
        {"Checksum Failed",
         {"Checksum verification failed. The download may be corrupted.", "校验和验证失败，下载可能已损坏。"}},
    };
    return rows;
}

}  // namespace

bool is_chinese(const QString& language)
{
    return language == "zh" || language == "zh_CN" || language == "zh-CN" || language == "chinese";
}

QString text_for(const QString& key, bool chinese)
{
    const auto it = table().constFind(key);
    if (it == table().constEnd()) return key;
    return QString::fromUtf8(chinese ? it->zh : it->en);
}

QStringList keys() { return table().keys(); }

}  // namespace update_texts
