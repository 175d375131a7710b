/*
 * Works out the configuration the process starts with, from the installation file or else from a
 * mode forced by the caller. resolve_configuration reads the file first and builds a temporary
 * configuration only when there is none, writing the network file as well for a forced client. The
 * other functions are small builders and readers of the same JSON keys, and no state is held
 * between calls.
 */
#include "core/startup.h"

#include "utils/paths.h"

#include <iostream>
#include <unistd.h>

namespace startup {

using Json = json_file::Json;

std::optional<Json> load_installation_config()
{
    auto j = json_file::read_json(paths::INSTALLATION_CONFIG());
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

Json temporary_config(const QString& forced_mode, const QString& forced_server_ip)
{
    Json c;
    c["mode"] = forced_mode.toStdString();
    // A forced server listens on every interface; any other mode takes the given address
    // unchanged.
    c["server_host"] = forced_mode == "server" ? std::string("0.0.0.0") : forced_server_ip.toStdString();
    c["server_port"] = 8888;
    c["configured_at"] = "env-override";
    c["_temporary"] = true;
    return c;
}

Json client_network_config(const QString& server_host, const QString& client_name,
                           const std::optional<QString>& network_token)
{
    Json c;
    c["server_host"] = server_host.toStdString();
    c["server_port"] = 8888;
    c["client_name"] = client_name.toStdString();
    if (network_token) c["network_token"] = network_token->toStdString();
    c["auto_connect"] = true;
    c["auto_sync"] = true;
    c["sync_interval"] = 60;
    c["discovery_enabled"] = false;
    c["log_level"] = "INFO";
    c["max_retry_attempts"] = 3;
    c["connection_timeout"] = 10;
    c["sync_timeout"] = 30;
    return c;
}

Json forced_client_network_config(const QString& server_ip, qint64 pid)
{
    // The process id tells apart forced clients on one machine: pid 4242 gives "TEST-CLIENT-4242".
    return client_network_config(server_ip, QStringLiteral("TEST-CLIENT-%1").arg(pid), std::nullopt);
}

Resolution resolve_configuration(const QString& forced_mode, const QString& forced_server_ip)
{
    Resolution r;
    r.config = load_installation_config();
    // With neither a file nor a forced mode, config is returned empty and from_environment stays
    // false.
    if (r.config || forced_mode.isEmpty()) return r;

    std::cout << "🔧 Mode forcé via variable d'environnement: " << forced_mode.toUpper().toStdString() << std::endl;
    r.config = temporary_config(forced_mode, forced_server_ip);
    r.from_environment = true;
    if (forced_mode == "client") {
        // The folder has to exist before the network file can be written into it. A failed write
        // is only printed; the temporary configuration is still returned.
        paths::make_owner_only_dir(paths::CONFIG_DIR());
        QString error;
        // The network file may later carry the LAN token: private from its creation on.
        if (!json_file::write_json(paths::NETWORK_CONFIG(), forced_client_network_config(forced_server_ip, static_cast<qint64>(::getpid())),
                                   {2, true, 0600}, &error))
            std::cerr << "Erreur écriture configuration réseau: " << error.toStdString() << std::endl;
    }
    return r;
}

std::optional<ServerAddress> server_from_installation_file()
{
    const auto c = load_installation_config();
    // mode_of gives an empty string for a missing or non-text mode, so such a file counts as not
    // being a server.
    if (!c || mode_of(*c) != "server") return std::nullopt;
    ServerAddress a;
    if (c->contains("server_host") && (*c)["server_host"].is_string())
        a.host = QString::fromStdString((*c)["server_host"].get<std::string>());
    // A wrong type keeps the default: the text "9000" leaves the port at 8888, the number 9000
    // replaces it.
    if (c->contains("server_port") && (*c)["server_port"].is_number_integer()) a.port = (*c)["server_port"].get<int>();
    return a;
}

QSize splash_box(const QSize& screen)
{
    // A 1366 by 768 screen gives 546.4 by 230.4, cut to 546 by 230.
    return QSize(static_cast<int>(screen.width() * 0.4), static_cast<int>(screen.height() * 0.3));
}

QString mode_of(const Json& config)
{
    if (config.is_object() && config.contains("mode") && config["mode"].is_string())
        return QString::fromStdString(config["mode"].get<std::string>());
    return QString();
}

}  // namespace startup
