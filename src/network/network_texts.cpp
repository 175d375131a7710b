/*
 * Turns text keys, and the French messages of the LAN client and of the server's replies, into
 * English or Chinese. Two pairs of tables, each table built on first use, hold the texts: one pair
 * for the LAN dialog and the messages, one for the role boxes. Both getters go through look_up(),
 * which picks the table by language and has the placeholders filled. network_message_text() starts
 * from the other end: it recognises a French sentence, cuts out its variable part and asks
 * get_network_text() for the matching key.
 */
#include "network/network_texts.h"

#include "utils/translations.h"

#include <QHash>
#include <QRegularExpression>

namespace {

using Table = QHash<QString, QString>;

// A key added here needs a twin in chinese_texts(): look_up() does not fall back from one language
// to the other, so a key missing there would show as its bare name, "btn_ping" for example, in
// place of the label. Names in braces are placeholders and must be spelled like the keys of the
// values map that callers pass.
const Table& english_texts()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together, and it lives until the process exits. That is what makes returning a reference
    // valid, and it keeps the QString objects from being created before main() runs.
    static const Table table{
        {"title", "Network Configuration - Mirelune"},
        {"tab_connection", "Connection"},
        {"tab_discovery", "Discovery"},
        {"tab_sync", "Synchronization"},
        {"tab_status", "Status"},
        {"btn_test", "Test Connection"},
        {"btn_connect", "Connect"},
        {"btn_disconnect", "Disconnect"},
        {"btn_save", "Save"},
        {"btn_close", "Close"},
        {"server_config", "Server Configuration"},
        {"ip_address", "IP Address:"},
        {"port", "Port:"},
        {"network_token", "Network Token:"},
        {"token_placeholder", "Enter the server authentication token"},
        {"token_info", QString::fromUtf8("🔐 Required for secure connection")},
        {"client_config", "Client Configuration"},
        {"client_name", "Client Name:"},
        {"auto_connect", "Auto-connect on startup"},
        {"connection_status", "Connection Status"},
        {"not_connected", "Not connected"},
        {"ip_placeholder", "192.168.1.100 or localhost"},
        {"name_placeholder", "My Computer"},
        {"server_discovery", "Server Discovery"},
        {"btn_discover", "Discover Servers"},
        {"auto_discover", "Auto discovery"},
        {"network_info", "Network Information"},
        {"local_ip", "Local IP:"},
        {"local_network", "Local Network:"},
        {"detecting", "Detecting..."},
        {"sync_config", "Synchronization Configuration"},
        {"auto_sync", "Auto synchronization"},
        {"interval_seconds", "Interval (seconds):"},
        {"manual_sync", "Manual Synchronization"},
        {"btn_sync_now", "Synchronize Now"},
        {"btn_last_sync", "Last Synchronization"},
        {"sync_log", "Synchronization Log"},
        {"server_info", "Server Information"},
        {"server", "Server:"},
        {"version", "Version:"},
        {"database", "Database:"},
        {"statistics", "Statistics"},
        {"clients_connected", "Connected clients:"},
        {"last_activity", "Last activity:"},
        {"actions", "Actions"},
        {"btn_refresh", "Refresh"},
        {"btn_ping", "Ping Server"},
        // Boxes, states and log lines the dialog builds itself.
        {"state_connected", "Connected"},
        {"state_reconnecting", QString::fromUtf8("Reconnecting…")},
        {"box_configuration", "Configuration"},
        {"config_saved", "Configuration saved successfully!"},
        {"box_test", "Test Connection"},
        {"test_reachable", QString::fromUtf8("✅ Server reachable at {address}")},
        {"test_unreachable", QString::fromUtf8("❌ Unable to connect to {address}")},
        {"test_error", QString::fromUtf8("❌ Error: {error}")},
        {"box_connection", "Connection"},
        {"already_connected", "Already connected to the server!"},
        {"token_missing", QString::fromUtf8("⚠️ Network token missing!\n\nEnter the authentication token given by the "
                                            "server's administrator.")},
        {"connect_failed", QString::fromUtf8("❌ Connection failed!\n\nCheck:\n• The server address ({address})\n"
                                             "• The authentication token\n• That the server is running")},
        {"box_sync", "Synchronization"},
        {"not_connected_to_server", "Not connected to the server!"},
        {"sync_received", "Synchronization: {count} records received"},
        {"log_error", "Error: {message}"},
        {"box_network_error", "Network Error"},
        {"searching", "Searching..."},
        {"box_last_sync", "Last Synchronization"},
        {"last_sync_at", "Last sync: {time}"},
        {"no_sync_yet", "No synchronization done yet"},
        {"box_ping", "Ping"},
        {"ping_sent", "Ping sent to the server"},
        {"server_available", "available"},
        // What the LAN client and the server's replies say.
        {"msg_connected_to", "Connected to {detail}"},
        {"msg_disconnected", "Disconnected"},
        {"msg_closed_by_server", "Connection closed by the server"},
        {"msg_connection_error", "Connection error: {detail}"},
        {"msg_receive_error", "Receive error: {detail}"},
        {"msg_send_error", "Send error: {detail}"},
        {"msg_not_authenticated", "Access denied: client not authenticated"},
        {"msg_unknown_table", "Unknown table: {detail}"},
        {"msg_unknown_error", "Unknown error"},
        {"msg_reply_too_large", "Reply too large: the table {table} exceeds the largest message ({size} MB)"},
        {"msg_reconnecting_in", "Reconnecting in {seconds} s"},
        {"msg_reconnect_stopped", "Reconnection stopped: {detail}"},
        {"msg_auth_failed", "Authentication failed: invalid or missing network token"},
    };
    return table;
}

// Holds the same keys and the same placeholder names as english_texts(); only the wording and the
// place of a placeholder differ. In "msg_reconnecting_in" the seconds open the Chinese sentence
// but stand near the end of the English one, which works because values are passed by name and not
// by position.
const Table& chinese_texts()
{
    static const Table table{
        {"title", QString::fromUtf8("网络配置 - Mirelune")},
        {"tab_connection", QString::fromUtf8("连接")},
        {"tab_discovery", QString::fromUtf8("发现")},
        {"tab_sync", QString::fromUtf8("同步")},
        {"tab_status", QString::fromUtf8("状态")},
        {"btn_test", QString::fromUtf8("测试连接")},
        {"btn_connect", QString::fromUtf8("连接")},
        {"btn_disconnect", QString::fromUtf8("断开连接")},
        {"btn_save", QString::fromUtf8("保存")},
        {"btn_close", QString::fromUtf8("关闭")},
        {"server_config", QString::fromUtf8("服务器配置")},
        {"ip_address", QString::fromUtf8("IP地址:")},
        {"port", QString::fromUtf8("端口:")},
        {"network_token", QString::fromUtf8("网络令牌:")},
        {"token_placeholder", QString::fromUtf8("输入服务器认证令牌")},
        {"token_info", QString::fromUtf8("🔐 安全连接必需")},
        {"client_config", QString::fromUtf8("客户端配置")},
        {"client_name", QString::fromUtf8("客户端名称:")},
        {"auto_connect", QString::fromUtf8("启动时自动连接")},
        {"connection_status", QString::fromUtf8("连接状态")},
        {"not_connected", QString::fromUtf8("未连接")},
        {"ip_placeholder", QString::fromUtf8("192.168.1.100 或 localhost")},
        {"name_placeholder", QString::fromUtf8("我的电脑")},
        {"server_discovery", QString::fromUtf8("服务器发现")},
        {"btn_discover", QString::fromUtf8("发现服务器")},
        {"auto_discover", QString::fromUtf8("自动发现")},
        {"network_info", QString::fromUtf8("网络信息")},
        {"local_ip", QString::fromUtf8("本地IP:")},
        {"local_network", QString::fromUtf8("本地网络:")},
        {"detecting", QString::fromUtf8("检测中...")},
        {"sync_config", QString::fromUtf8("同步配置")},
        {"auto_sync", QString::fromUtf8("自动同步")},
        {"interval_seconds", QString::fromUtf8("间隔（秒）:")},
        {"manual_sync", QString::fromUtf8("手动同步")},
        {"btn_sync_now", QString::fromUtf8("立即同步")},
        {"btn_last_sync", QString::fromUtf8("上次同步")},
        {"sync_log", QString::fromUtf8("同步日志")},
        {"server_info", QString::fromUtf8("服务器信息")},
        {"server", QString::fromUtf8("服务器:")},
        {"version", QString::fromUtf8("版本:")},
        {"database", QString::fromUtf8("数据库:")},
        {"statistics", QString::fromUtf8("统计")},
        {"clients_connected", QString::fromUtf8("已连接客户端:")},
        {"last_activity", QString::fromUtf8("最后活动:")},
        {"actions", QString::fromUtf8("操作")},
        {"btn_refresh", QString::fromUtf8("刷新")},
        {"btn_ping", QString::fromUtf8("检测服务器连通")},
        {"state_connected", QString::fromUtf8("已连接")},
        {"state_reconnecting", QString::fromUtf8("正在重新连接…")},
        {"box_configuration", QString::fromUtf8("配置")},
        {"config_saved", QString::fromUtf8("配置保存成功！")},
        {"box_test", QString::fromUtf8("测试连接")},
        {"test_reachable", QString::fromUtf8("✅ 服务器可访问：{address}")},
        {"test_unreachable", QString::fromUtf8("❌ 无法连接到 {address}")},
        {"test_error", QString::fromUtf8("❌ 错误：{error}")},
        {"box_connection", QString::fromUtf8("连接")},
        {"already_connected", QString::fromUtf8("已连接到服务器！")},
        {"token_missing", QString::fromUtf8("⚠️ 缺少网络令牌！\n\n请输入服务器管理员提供的认证令牌。")},
        {"connect_failed", QString::fromUtf8("❌ 连接失败！\n\n请检查：\n• 服务器地址（{address}）\n• 认证令牌\n"
                                             "• 服务器是否已启动")},
        {"box_sync", QString::fromUtf8("同步")},
        {"not_connected_to_server", QString::fromUtf8("未连接到服务器！")},
        {"sync_received", QString::fromUtf8("同步：已接收 {count} 条记录")},
        {"log_error", QString::fromUtf8("错误：{message}")},
        {"box_network_error", QString::fromUtf8("网络错误")},
        {"searching", QString::fromUtf8("搜索中...")},
        {"box_last_sync", QString::fromUtf8("上次同步")},
        {"last_sync_at", QString::fromUtf8("上次同步：{time}")},
        {"no_sync_yet", QString::fromUtf8("尚未进行同步")},
        {"box_ping", "Ping"},
        {"ping_sent", QString::fromUtf8("已向服务器发送 Ping")},
        {"server_available", QString::fromUtf8("可用")},
        {"msg_connected_to", QString::fromUtf8("已连接到 {detail}")},
        {"msg_disconnected", QString::fromUtf8("已断开连接")},
        {"msg_closed_by_server", QString::fromUtf8("连接已被服务器关闭")},
        {"msg_connection_error", QString::fromUtf8("连接错误：{detail}")},
        {"msg_receive_error", QString::fromUtf8("接收错误：{detail}")},
        {"msg_send_error", QString::fromUtf8("发送错误：{detail}")},
        {"msg_not_authenticated", QString::fromUtf8("拒绝访问：客户端未认证")},
        {"msg_unknown_table", QString::fromUtf8("未知表：{detail}")},
        {"msg_unknown_error", QString::fromUtf8("未知错误")},
        {"msg_reply_too_large", QString::fromUtf8("回复过大：表 {table} 超过了最大消息大小（{size} MB）")},
        {"msg_reconnecting_in", QString::fromUtf8("{seconds} 秒后重新连接")},
        {"msg_reconnect_stopped", QString::fromUtf8("已停止重新连接：{detail}")},
        {"msg_auth_failed", QString::fromUtf8("认证失败：网络令牌无效或缺失")},
    };
    return table;
}

// The role boxes' own table (reconfiguration and role information).
const Table& reconfig_english()
{
    // Some keys, such as "port", "server" and "ip_address", occur in the dialog's tables too, yet
    // the texts are not shared: the Chinese "port" ends in an ASCII colon there and in a
    // full-width one here. The two getters are therefore not interchangeable, and a change to one
    // table leaves the other as it was.
    static const Table table{
        {"reconfig_title", "Reconfigure Network"},
        {"reconfig_warning",
         QString::fromUtf8("⚠️ This action will reconfigure the network mode (server/client).\n\n"
                           "The application will restart after configuration.\n\nDo you want to continue?")},
        {"restart_title", "Restart Required"},
        {"restart_message", QString::fromUtf8("✅ Configuration deleted.\n\nThe application will now close.\n"
                                              "Restart it to reconfigure the network mode.")},
        {"error_title", "Error"},
        {"error_delete", "Unable to delete configuration:\n{error}"},
        {"info_title", "Network Configuration"},
        {"not_configured",
         QString::fromUtf8("❌ No network configuration found.\n\nThe application is not configured for networking.")},
        {"mode_server", QString::fromUtf8("🖥️  Mode: SERVER")},
        {"mode_client", QString::fromUtf8("💻  Mode: CLIENT")},
        {"port", "Port:"},
        {"ip_address", "IP Address:"},
        {"hostname", "Hostname:"},
        {"clients_connect", "Clients should connect to:"},
        {"server", "Server:"},
        {"error_read", "Unable to read configuration:\n{error}"},
        {"closing_title", "Restart"},
        {"closing_message", "The application will now close.\nStart it again to apply the new configuration."},
        {"ip_not_available", "Not available"},
    };
    return table;
}

// Must keep the key set of reconfig_english(), and the "{error}" placeholder in the two texts that
// carry it. The line breaks inside the strings are part of how the boxes are laid out.
const Table& reconfig_chinese()
{
    static const Table table{
        {"reconfig_title", QString::fromUtf8("重新配置网络")},
        {"reconfig_warning", QString::fromUtf8("⚠️ 此操作将重新配置网络模式（服务器/客户端）。\n\n"
                                               "配置后应用程序将重新启动。\n\n您要继续吗？")},
        {"restart_title", QString::fromUtf8("需要重启")},
        {"restart_message",
         QString::fromUtf8("✅ 配置已删除。\n\n应用程序现在将关闭。\n重新启动以重新配置网络模式。")},
        {"error_title", QString::fromUtf8("错误")},
        {"error_delete", QString::fromUtf8("无法删除配置：\n{error}")},
        {"info_title", QString::fromUtf8("网络配置")},
        {"not_configured", QString::fromUtf8("❌ 未找到网络配置。\n\n应用程序未配置网络。")},
        {"mode_server", QString::fromUtf8("🖥️  模式：服务器")},
        {"mode_client", QString::fromUtf8("💻  模式：客户端")},
        {"port", QString::fromUtf8("端口：")},
        {"ip_address", QString::fromUtf8("IP地址：")},
        {"hostname", QString::fromUtf8("主机名：")},
        {"clients_connect", QString::fromUtf8("客户端应连接到：")},
        {"server", QString::fromUtf8("服务器：")},
        {"error_read", QString::fromUtf8("无法读取配置：\n{error}")},
        {"closing_title", QString::fromUtf8("重新启动")},
        {"closing_message", QString::fromUtf8("应用程序现在将关闭。\n请重新启动以应用新配置。")},
        // The Chinese box has always given this one in French.
        {"ip_not_available", QString::fromUtf8("Non disponible")},
    };
    return table;
}

// The key's text in the language's table ("en" for any other language),
// the key itself when missing.
QString look_up(const Table& english, const Table& chinese, const QString& key, const QString& language,
                const QMap<QString, QString>& values)
{
    // The comparison is exact: only "zh" selects Chinese, while "zh_CN" or "ZH" gets the English
    // table.
    const Table& table = language == QLatin1String("zh") ? chinese : english;
    // The key doubles as the default of value(), so a mistyped key raises no error and simply
    // appears on screen. The values are applied after the lookup, so known and unknown keys take
    // the same path.
    return translations::fill_placeholders(table.value(key, key), values);
}

// Returns the union of both key sets, so a key left out of either language is still listed.
// Nothing appears twice: a hash holds each key once, and contains() filters out what English
// already gave. For example, English {a, b} and Chinese {b, c} give a, b, c.
QStringList keys_of(const Table& english, const Table& chinese)
{
    QStringList keys = english.keys();
    for (auto it = chinese.cbegin(); it != chinese.cend(); ++it)
        if (!english.contains(it.key())) keys << it.key();
    // QHash yields its keys in no defined order, which can change from one run to the next;
    // sorting gives callers a stable list.
    keys.sort();
    return keys;
}

}  // namespace

// Searches the dialog's pair of tables only. A key that just the role boxes know, such as
// "mode_server", comes back as the key itself.
QString get_network_text(const QString& key, const QString& language, const QMap<QString, QString>& values)
{
    return look_up(english_texts(), chinese_texts(), key, language, values);
}

QStringList network_text_keys() { return keys_of(english_texts(), chinese_texts()); }

namespace network_reconfigure {

// The same lookup over the role boxes' pair: "closing_title" resolves here, whereas
// get_network_text() would return it unchanged.
QString get_reconfig_text(const QString& key, const QString& language, const QMap<QString, QString>& values)
{
    return look_up(reconfig_english(), reconfig_chinese(), key, language, values);
}

QStringList reconfig_text_keys() { return keys_of(reconfig_english(), reconfig_chinese()); }

}  // namespace network_reconfigure

// Matching relies on the exact, case-sensitive French wording, so these strings must stay in step
// with the code that produces the messages: a word changed there lets the message through
// untranslated. Whatever fits no form is returned as it came, an empty message included. Any
// language but "zh" yields English, even "fr". The accepted forms do not overlap, so the order of
// the tests does not decide the result.
QString network_message_text(const QString& message, const QString& language)
{
    // The client's and the protocol's fixed texts; a trailing detail (an
    // address, a system error, a table name) is kept as it is.
    struct Known {
        const char* french;
        // Must be a key of the dialog's tables, and its text needs a "{detail}" placeholder when
        // has_detail is true, or the detail would be lost.
        const char* key;
        // True means `french` is a prefix, trailing space included, and the rest of the message is
        // the detail. False means the whole message must equal `french`.
        bool has_detail;
    };
    // The reason a reconnection stopped is itself one of these texts.
    const QString stopped = QString::fromUtf8("Reconnexion arrêtée: ");
    // The part after the prefix is translated by a recursive call and then placed in the outer
    // text. "Reconnexion arrêtée: Authentification échouée: token réseau invalide ou manquant"
    // thus becomes "Reconnection stopped: Authentication failed: invalid or missing network
    // token". Each call removes a non-empty prefix, so the recursion ends; a reason that matches
    // nothing is kept in its own words.
    if (message.startsWith(stopped))
        return get_network_text("msg_reconnect_stopped", language,
                                {{"detail", network_message_text(message.mid(stopped.size()), language)}});
    // No prefix here is the beginning of another row's text, so at most one row fits a message. A
    // new row has to keep to that, or its position in the list would start to matter.
    static const Known known[] = {
        {"Connecté à ", "msg_connected_to", true},
        {"Déconnecté", "msg_disconnected", false},
        {"Connexion fermée par le serveur", "msg_closed_by_server", false},
        {"Erreur connexion: ", "msg_connection_error", true},
        {"Erreur réception: ", "msg_receive_error", true},
        {"Erreur envoi: ", "msg_send_error", true},
        {"Accès refusé: client non authentifié", "msg_not_authenticated", false},
        {"Table inconnue: ", "msg_unknown_table", true},
        {"Erreur inconnue", "msg_unknown_error", false},
        {"Authentification échouée: token réseau invalide ou manquant", "msg_auth_failed", false},
    };
    for (const Known& k : known) {
        // Decoded before it is measured, because mid() counts UTF-16 units and not bytes:
        // "Connecté à " is 11 units but 13 bytes in UTF-8, and cutting at 13 would swallow the
        // first two characters of the address.
        const QString french = QString::fromUtf8(k.french);
        if (k.has_detail && message.startsWith(french))
            return get_network_text(k.key, language, {{"detail", message.mid(french.size())}});
        // Equality and not a prefix test: "Déconnecté" is translated, while "Déconnecté du
        // serveur" would fall through and be returned as it is.
        if (!k.has_detail && message == french) return get_network_text(k.key, language);
    }
    // This message has two variable parts, one of them in mid-sentence, so the prefix table cannot
    // express it. The anchors demand the whole sentence, and the doubled backslashes make the
    // parentheses around the size literal. The greedy (.*) backtracks to the last place where the
    // fixed ending fits, so a table name with spaces is still captured whole. Being static, the
    // pattern is not rebuilt on each call.
    static const QRegularExpression too_large(QString::fromUtf8(
        "^Réponse trop volumineuse: la table (.*) dépasse la taille maximale d'un message \\((\\d+) Mo\\)$"));
    const QRegularExpressionMatch m = too_large.match(message);
    // For a table "historique" and "(64 Mo)", captured(1) is "historique" and captured(2) is "64";
    // the unit is left out because each translated text writes its own "MB".
    if (m.hasMatch())
        return get_network_text("msg_reply_too_large", language, {{"table", m.captured(1)}, {"size", m.captured(2)}});
    // A prefix row would take "5 s" as the detail and carry the French unit along. Capturing the
    // digits alone turns "Reconnexion dans 5 s" into "Reconnecting in 5 s", and lets the Chinese
    // text put the number first with its own word for seconds.
    static const QRegularExpression reconnecting(QStringLiteral("^Reconnexion dans (\\d+) s$"));
    const QRegularExpressionMatch r = reconnecting.match(message);
    if (r.hasMatch()) return get_network_text("msg_reconnecting_in", language, {{"seconds", r.captured(1)}});
    return message;
}
