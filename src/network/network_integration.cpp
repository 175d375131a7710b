/*
 * Reports the LAN adapter as absent and gives callers a null pointer for it.
 */
#include "network/network_integration.h"

#include "utils/logger_config.h"

#include <iostream>

namespace network_integration {

bool lan_package_available() { return false; }

QObject* integrate_network_system(QWidget*) { return nullptr; }

}  // namespace network_integration
