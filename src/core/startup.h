#pragma once
// Start-up decisions that need no window: which installation role the
// process takes, the configuration forced through the environment, the
// forced client's network file and the splash size.

#include "utils/json_file.h"

#include <QSize>
#include <QString>
#include <optional>

namespace startup {

// Parsed installation file, or nothing when missing, unreadable or not an object.
std::optional<json_file::Json> load_installation_config();

// The in-memory configuration of a mode forced through CALCULATOR_MODE.
json_file::Json temporary_config(const QString& forced_mode, const QString& forced_server_ip);

// A LAN client's network file as first written, keys in file order; the
// token key is left out when there is none.
json_file::Json client_network_config(const QString& server_host, const QString& client_name,
                                      const std::optional<QString>& network_token);
// The network file written for a forced client (no token).
json_file::Json forced_client_network_config(const QString& server_ip, qint64 pid);

struct Resolution {
    std::optional<json_file::Json> config;  // nothing: the setup wizard must run
    bool from_environment = false;
};

// Applies the environment override (mode unset or empty: none). A forced
// "client" writes the network file. An installation file always wins.
Resolution resolve_configuration(const QString& forced_mode, const QString& forced_server_ip);

// Whether the installation file asks for the LAN server, and where it listens.
struct ServerAddress {
    QString host = QStringLiteral("0.0.0.0");
    int port = 8888;
};
std::optional<ServerAddress> server_from_installation_file();

// 40 % by 30 % of the screen, truncated.
QSize splash_box(const QSize& screen);

QString mode_of(const json_file::Json& config);

}  // namespace startup
