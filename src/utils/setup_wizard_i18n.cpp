/*
 * Supplies the setup wizard's texts in English and Chinese from tables compiled into the program.
 * The tables are built once, on the first lookup, and are only read afterwards. A lookup picks the
 * table of the language, searches it for the key and passes the text found to
 * translations::fill_placeholders(). An unknown language falls back to English, and an unknown key
 * comes back as its own text, so a lookup has no failure to report.
 */
#include "utils/setup_wizard_i18n.h"

#include "utils/translations.h"

namespace setup_wizard_i18n {

namespace {

// Converts the literals from UTF-8, so this source file must be saved and compiled as UTF-8 or the
// Chinese texts and the symbols would be garbled. Rows keep their order and duplicates are not
// rejected: get_text() would return the first of two rows with the same key.
TextTable make_table(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    TextTable table;
    table.reserve(rows.size());
    for (const auto& row : rows) table.emplace_back(QString::fromUtf8(row.first), QString::fromUtf8(row.second));
    return table;
}

// Both tables hold the same keys in the same order. A new key has to be added to each of them,
// because get_text() falls back to English for a whole language, not for a single missing key.
QMap<QString, TextTable> build()
{
    QMap<QString, TextTable> t;
    // Names in braces, such as {ip}, {message} and {error}, are placeholders and must be spelled
    // alike in every language. The port number is plain text inside server_info, so changing it
    // means editing both tables. Literals that follow each other without a comma join into one
    // value, and a stray comma between them would break the row.
    t.insert(QStringLiteral("en"), make_table({
        {"language_title", "Language Selection"},
        {"language_subtitle", "Choose your language / 选择您的语言"},
        {"language_english", "🇬🇧 English"},
        {"language_chinese", "🇨🇳 中文 (Simplified)"},
        {"language_description", "This language will be used for the entire application."},
        {"welcome_title", "Welcome to Cadrelle Dozevudive"},
        {"welcome_subtitle", "Network System Initial Setup"},
        {"welcome_intro", "This wizard will help you configure your application.\n"
                          "\n"
                          "This configuration will only be asked once.\n"
                          "Then, the application will start automatically in the right mode."},
        {"mode_title", "Installation Type"},
        {"mode_subtitle", "Choose this computer's role in the network"},
        {"mode_server", "🖥️  MAIN SERVER"},
        {"mode_server_desc", "Choose this option if this computer should:\n"
                             "• Store the central database\n"
                             "• Be always on during working hours\n"
                             "• Serve as connection point for other PCs\n"
                             "\n"
                             "⚠️  Only one server per office!"},
        {"mode_client", "💻  CLIENT"},
        {"mode_client_desc", "Choose this option if this computer should:\n"
                             "• Connect to an existing server\n"
                             "• Access shared data\n"
                             "• Synchronize with other clients"},
        {"mode_error", "Please select a mode"},
        {"server_title", "Server Configuration"},
        {"server_subtitle", "Server parameters validation"},
        {"server_info", "✅ This computer will be configured as SERVER\n"
                        "\n"
                        "Detected parameters:\n"
                        "• IP Address: {ip}\n"
                        "• Network port: 8888\n"
                        "\n"
                        "📋 Information for clients:\n"
                        "Other computers should connect to:\n"},
        {"server_warning", "\n⚠️  Write down this address for client configuration!"},
        {"client_title", "Client Configuration"},
        {"client_subtitle", "Connection to main server"},
        {"client_instruction", "Enter the main server's IP address:\n"
                               "(This information was provided during server installation)"},
        {"client_ip_label", "Server IP address:"},
        {"client_ip_placeholder", "Ex: 192.168.1.100"},
        {"client_test_button", "🔍 Test connection"},
        {"client_testing", "⏳ Testing connection..."},
        {"client_success", "✅ {message}"},
        {"client_error", "❌ {message}"},
        {"client_ip_required", "Please enter an IP address"},
        {"client_test_required", "Please test the connection successfully first before continuing"},
        {"button_next", "Next →"},
        {"button_back", "← Back"},
        {"button_finish", "Finish"},
        {"button_cancel", "Cancel"},
        {"config_error", "Cannot save configuration:\n{error}"},
        {"error_title", "Error"},
        {"mode_required_title", "Required"},
        {"test_required_title", "Test Required"},
        {"client_token_label", "Network Token"},
        {"client_token_placeholder", "Paste the token provided by the server"},
        {"token_required_title", "Token required"},
        {"token_required", "Please enter the network token (copied from the server's network_token.key)."},
        {"test_succeeded", "Connection successful!"},
        {"test_refused", "The server refused the connection"},
        {"test_no_reply", "No reply from the server"},
        {"test_timeout", "Timeout: the server does not answer"},
        {"test_nobody_listening", "Connection refused: no server is listening on this port"},
        {"test_error", "Error: {error}"},
    }));
    // The placeholders stay untranslated here, and the line breaks at the end of server_info and
    // the start of server_warning match the English ones, so a screen can lay out either language
    // in the same way. language_subtitle is bilingual and identical in both tables.
    t.insert(QStringLiteral("zh"), make_table({
        {"language_title", "语言选择"},
        {"language_subtitle", "Choose your language / 选择您的语言"},
        {"language_english", "🇬🇧 英语"},
        {"language_chinese", "🇨🇳 中文（简体）"},
        {"language_description", "此语言将用于整个应用程序。"},
        {"welcome_title", "欢迎使用 Cadrelle 计算器"},
        {"welcome_subtitle", "网络系统初始设置"},
        {"welcome_intro", "此向导将帮助您配置应用程序。\n"
                          "\n"
                          "此配置仅需要一次。\n"
                          "之后，应用程序将自动以正确的模式启动。"},
        {"mode_title", "安装类型"},
        {"mode_subtitle", "选择此计算机在网络中的角色"},
        {"mode_server", "🖥️  主服务器"},
        {"mode_server_desc", "如果此计算机应该：\n"
                             "• 存储中央数据库\n"
                             "• 在工作时间始终开机\n"
                             "• 作为其他PC的连接点\n"
                             "\n"
                             "⚠️  每个办公室只能有一台服务器！"},
        {"mode_client", "💻  客户端"},
        {"mode_client_desc", "如果此计算机应该：\n"
                             "• 连接到现有服务器\n"
                             "• 访问共享数据\n"
                             "• 与其他客户端同步"},
        {"mode_error", "请选择一个模式"},
        {"server_title", "服务器配置"},
        {"server_subtitle", "服务器参数验证"},
        {"server_info", "✅ 此计算机将配置为服务器\n"
                        "\n"
                        "检测到的参数：\n"
                        "• IP 地址：{ip}\n"
                        "• 网络端口：8888\n"
                        "\n"
                        "📋 客户端信息：\n"
                        "其他计算机应连接到：\n"},
        {"server_warning", "\n⚠️  请记下此地址以配置客户端！"},
        {"client_title", "客户端配置"},
        {"client_subtitle", "连接到主服务器"},
        {"client_instruction", "输入主服务器的 IP 地址：\n"
                               "（此信息在服务器安装期间提供）"},
        {"client_ip_label", "服务器 IP 地址："},
        {"client_ip_placeholder", "例如：192.168.1.100"},
        {"client_test_button", "🔍 测试连接"},
        {"client_testing", "⏳ 正在测试连接..."},
        {"client_success", "✅ {message}"},
        {"client_error", "❌ {message}"},
        {"client_ip_required", "请输入 IP 地址"},
        {"client_test_required", "请先成功测试连接后再继续"},
        {"button_next", "下一步 →"},
        {"button_back", "← 返回"},
        {"button_finish", "完成"},
        {"button_cancel", "取消"},
        {"config_error", "无法保存配置：\n{error}"},
        {"error_title", "错误"},
        {"mode_required_title", "需要选择"},
        {"test_required_title", "需要测试"},
        {"client_token_label", "网络令牌"},
        {"client_token_placeholder", "粘贴服务器提供的令牌"},
        {"token_required_title", "需要令牌"},
        {"token_required", "请输入网络令牌（从服务器的 network_token.key 复制）。"},
        {"test_succeeded", "连接成功！"},
        {"test_refused", "服务器拒绝了连接"},
        {"test_no_reply", "服务器无响应"},
        {"test_timeout", "超时：服务器没有响应"},
        {"test_nobody_listening", "连接被拒绝：此端口上没有服务器在监听"},
        {"test_error", "错误：{error}"},
    }));
    return t;
}

}  // namespace

const QMap<QString, TextTable>& TRANSLATIONS()
{
    // Initialised on the first call, which C++ guarantees to happen once even with several
    // threads. The returned reference stays valid until the program's static objects are
    // destroyed.
    static const QMap<QString, TextTable> table = build();
    return table;
}

// Example: "test_error" with language "fr" finds no French table, takes the English one and gets
// "Error: {error}" before the placeholders are filled. With language "zh" and a key that no row
// holds, the result is the key itself, which makes a forgotten text visible on screen.
QString get_text(const QString& key, const QString& lang, const QMap<QString, QString>& values)
{
    const auto& all = TRANSLATIONS();
    // The const operator[] of QMap returns a copy and inserts nothing. Binding that copy to a
    // const reference keeps it alive until the function returns, so the loop below can use it.
    const TextTable& table = all.contains(lang) ? all[lang] : all[QStringLiteral("en")];
    QString text = key;
    // A linear search is enough for tables of this size, and it keeps them as plain ordered lists.
    for (const auto& row : table) {
        if (row.first == key) {
            text = row.second;
            break;
        }
    }
    // Also applied when the key was not found, so braces inside an unknown key are treated like
    // those of a text.
    return translations::fill_placeholders(text, values);
}

std::vector<std::pair<QString, QString>> get_available_languages()
{
    // Each language is named in its own script, whatever language is active, so users can
    // recognise theirs. The codes must match the keys inserted in build(): one listed here without
    // a table would show the wizard in English, and a table without an entry here would not be
    // offered by this list.
    return {{QStringLiteral("en"), QString::fromUtf8("🇬🇧 English")},
            {QStringLiteral("zh"), QString::fromUtf8("🇨🇳 中文")}};
}

}  // namespace setup_wizard_i18n
