/*
 * Reads the role of this installation from its JSON file, shows it in a box, and undoes it by
 * deleting the role and network files after a confirmation. Each call reads the file afresh, so a
 * deleted file shows up at once as not configured. show_network_info gathers the mode, the stored
 * fields and, for a server, the local address, then leaves the wording to network_info_text, which
 * works from its arguments.
 */
#include "ui/network/network_reconfigure.h"

#include "network/network_discovery.h"
#include "ui/dialog_seam.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>

namespace network_reconfigure {

namespace {

// A value of the installation file as text; `fallback` when absent or null.
QString field(const json_file::Json& config, const char* key, const QString& fallback)
{
    if (!config.contains(key) || config[key].is_null()) return fallback;
    const auto& value = config[key];
    // A string is taken as it stands and a number as its JSON text, so a port stored as 8888 or as
    // "8888" reads the same.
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
    // The title's width in the application font plus 160 pixels becomes the minimum width of the
    // message label, which in turn widens the box: a title of 200 pixels gives a label of at least
    // 360.
    const int title_width = QFontMetrics(QApplication::font()).horizontalAdvance(title);
    request.style_sheet =
        QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(title_width + kTitleBarRoom);
    dialog_seam::show_message(request);
}

}  // namespace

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
        // A missing file counts as done, so the call can be repeated after a removal has failed.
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
    // Just the exact mode "server" gets the server text; any other value is described as a client.
    if (mode == QLatin1String("server")) {
        const QString ip = !local_ip.isEmpty() ? local_ip : text("ip_not_available");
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
    // Read a second time because get_current_network_mode gives back the mode alone. The file may
    // have changed in between, and here a failure is reported with its reason.
    const auto config = json_file::read_json(paths::INSTALLATION_CONFIG(), &error);
    if (!config || !config->is_object()) {
        if (error.isEmpty()) error = QStringLiteral("not a JSON object");
        dialog_seam::warning(parent, get_reconfig_text("error_title", lang),
                             get_reconfig_text("error_read", lang, {{"error", error}}));
        return;
    }
    // Absent and null entries are left out of the map, so that network_info_text puts in its own
    // defaults, such as 8888 for the port and N/A for the host.
    QMap<QString, QString> fields;
    for (const char* key : {"server_host", "server_port", "configured_at"})
        if (config->contains(key) && !(*config)[key].is_null()) fields.insert(key, field(*config, key, QString()));
    QString local_ip;
    // The address is looked up for a server alone, since the client text shows the stored host
    // instead.
    if (mode == QLatin1String("server")) local_ip = NetworkDiscovery::_get_local_ip().value_or(QString());
    show_info_box(parent, get_reconfig_text("info_title", lang), network_info_text(mode, fields, local_ip, lang));
}

}  // namespace network_reconfigure
