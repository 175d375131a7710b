#pragma once
// Entry points of the LAN sharing that the shell calls: the adapter built
// for the main window and the window's network operations. The window finds
// its adapter among its direct children.

#include "utils/json_fwd.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class QWidget;
class NetworkCalculatorAdapter;

namespace network_integration {

// Whether this build carries the LAN adapter.
bool lan_package_available();

// Builds the window's adapter and connects its status and errors to the
// window's printed notices; nullptr (logged) when it cannot be built.
NetworkCalculatorAdapter* integrate_network_system(QWidget* window);

// The window's network operations.
NetworkCalculatorAdapter* adapter_of(const QWidget* window);
void show_network_notification(bool connected, const QString& message);
void show_network_error(const QString& message);
bool save_to_network(const QWidget* window, const QString& table, const json_file::Json& data);
void sync_network_data(const QWidget* window);
// The adapter's status record; only "connected" false without an adapter.
QVariantMap get_network_status(const QWidget* window);

}  // namespace network_integration

// The LAN server of a server installation.
#include "network/network_server.h"
