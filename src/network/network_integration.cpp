#include "network/network_integration.h"

#include "utils/logger_config.h"

#include <iostream>

namespace network_integration {

bool lan_package_available() { return false; }

QObject* integrate_network_system(QWidget*) { return nullptr; }

}  // namespace network_integration

void NetworkServer::start()
{
    const QString error = QStringLiteral("LAN server not available in this build (%1:%2)").arg(host_).arg(port_);
    std::cout << "❌ Erreur démarrage serveur: " << error.toStdString() << std::endl;
    logger_config::get_logger("network.network_server")->error(error.toStdString());
}
