#include "ui/network/network_reconfigure.h"

#include "network/network_discovery.h"
#include "ui/dialog_seam.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHash>

namespace network_reconfigure {

namespace {

using Table = QHash<QString, QString>;

const Table& english()
{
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
    };
    return table;
}

const Table& chinese()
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
    };
    return table;
}

// A value of the installation file as text; `fallback` when absent or null.
QString field(const json_file::Json& config, const char* key, const QString& fallback)
{
    if (!config.contains(key) || config[key].is_null()) return fallback;
    const auto& value = config[key];
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(json_file::dump(value, -1));
}

// The box's title sits in the window manager's title bar beside the window's
// icon and buttons: a box only as wide as its few short lines cuts it off.
void show_info_box(QWidget* parent, const QString& title, const QString& text)
{
    constexpr int kTitleBarRoom = 160;
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Information;
    request.parent = parent;
    request.title = title;
    request.text = text;
    const int title_width = QFontMetrics(QApplication::font()).horizontalAdvance(title);
    request.style_sheet =
        QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(title_width + kTitleBarRoom);
    dialog_seam::show_message(request);
}

}  // namespace

QString get_reconfig_text(const QString& key, const QString& language, const QMap<QString, QString>& values)
{
    const Table& table = language == QLatin1String("zh") ? chinese() : english();
    QString text = table.value(key, key);
    for (auto it = values.begin(); it != values.end(); ++it) text.replace("{" + it.key() + "}", it.value());
    return text;
}

QString get_current_language()
{
    const QString lang = translations::load_language();
    return lang.isEmpty() ? QStringLiteral("en") : lang;
}

bool reconfigure_network(QWidget* parent)
{
    const QString lang = get_current_language();
    const auto answer = dialog_seam::question(parent, get_reconfig_text("reconfig_title", lang),
                                              get_reconfig_text("reconfig_warning", lang),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;

    for (const QString& path : {paths::INSTALLATION_CONFIG(), paths::NETWORK_CONFIG()}) {
        QFile file(path);
        if (!file.exists()) continue;
        if (!file.remove()) {
            dialog_seam::critical(parent, get_reconfig_text("error_title", lang),
                                  get_reconfig_text("error_delete", lang, {{"error", path + ": " + file.errorString()}}));
            return false;
        }
    }
    dialog_seam::information(parent, get_reconfig_text("restart_title", lang),
                             get_reconfig_text("restart_message", lang));
    return true;
}

QString get_current_network_mode()
{
    const auto config = json_file::read_json(paths::INSTALLATION_CONFIG());
    if (!config || !config->is_object() || !config->contains("mode") || (*config)["mode"].is_null())
        return QStringLiteral("not_configured");
    return field(*config, "mode", QString());
}

QString network_info_text(const QString& mode, const QMap<QString, QString>& fields, const QString& local_ip,
                          const QString& language)
{
    auto text = [&](const char* key) { return get_reconfig_text(key, language); };
    const QString port = fields.value("server_port", "8888");
    const QString configured_at = fields.value("configured_at", "N/A");
    if (mode == QLatin1String("server")) {
        const QString ip = !local_ip.isEmpty() ? local_ip
                           : language == QLatin1String("zh") ? QString::fromUtf8("Non disponible")
                                                             : QStringLiteral("Not available");
        return text("mode_server") + "\n\n" + text("port") + " " + port + "\n" + text("ip_address") + " " + ip +
               "\n" + text("hostname") + " " + configured_at + "\n\n" + text("clients_connect") + "\n" + ip + ":" +
               port;
    }
    return text("mode_client") + "\n\n" + text("server") + " " + fields.value("server_host", "N/A") + ":" + port +
           "\n" + text("hostname") + " " + configured_at + "\n";
}

void show_network_info(QWidget* parent)
{
    const QString lang = get_current_language();
    const QString mode = get_current_network_mode();
    if (mode == QLatin1String("not_configured")) {
        show_info_box(parent, get_reconfig_text("info_title", lang), get_reconfig_text("not_configured", lang));
        return;
    }
    QString error;
    const auto config = json_file::read_json(paths::INSTALLATION_CONFIG(), &error);
    if (!config || !config->is_object()) {
        if (error.isEmpty()) error = QStringLiteral("not a JSON object");
        dialog_seam::warning(parent, get_reconfig_text("error_title", lang),
                             get_reconfig_text("error_read", lang, {{"error", error}}));
        return;
    }
    QMap<QString, QString> fields;
    for (const char* key : {"server_host", "server_port", "configured_at"})
        if (config->contains(key) && !(*config)[key].is_null()) fields.insert(key, field(*config, key, QString()));
    QString local_ip;
    if (mode == QLatin1String("server")) local_ip = NetworkDiscovery::_get_local_ip().value_or(QString());
    show_info_box(parent, get_reconfig_text("info_title", lang), network_info_text(mode, fields, local_ip, lang));
}

}  // namespace network_reconfigure
