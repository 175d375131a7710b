#pragma once
// Entry points of the LAN sharing that the shell calls. The LAN adapter and
// server are not part of this build yet: start-up and the main window run
// on without them, as they do when the LAN package is missing.

#include <QObject>
#include <QString>

class QWidget;

namespace network_integration {

// Whether this build carries the LAN adapter.
bool lan_package_available();

// The LAN adapter installed on the window, or nullptr.
QObject* integrate_network_system(QWidget* window);

}  // namespace network_integration

// The LAN server of a server installation.
#include "network/network_server.h"
