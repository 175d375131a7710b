/*
 * Creates the window's network adapter, prints its status changes and errors to standard output,
 * and passes the window's network requests on to it. No pointer is kept here: each operation looks
 * the adapter up again among the window's direct children, so it works on the one the window holds
 * at that moment. Without an adapter the operations do nothing, or return false or a record that
 * says not connected.
 */
#include "ui/network/network_integration.h"

#include "ui/network/network_adapter.h"
#include "utils/json_file.h"
#include <QWidget>

#include "utils/logger_config.h"

#include <iostream>

namespace network_integration {

namespace {
const logger_config::ModuleLogger integration_log("network.network_integration");
}  // namespace

bool lan_package_available() { return true; }

NetworkCalculatorAdapter* integrate_network_system(QWidget* window)
{
    try {
        auto* adapter = new NetworkCalculatorAdapter(window);
        // With the window as context object, Qt drops these connections when the window is
        // destroyed, so the notices end with it.
        QObject::connect(adapter, &NetworkCalculatorAdapter::network_status_changed, window,
                         [](bool connected, const QString& message) { show_network_notification(connected, message); });
        QObject::connect(adapter, &NetworkCalculatorAdapter::sync_error, window,
                         [](const QString& message) { show_network_error(message); });
        integration_log()->info(QString::fromUtf8("Système réseau intégré avec succès").toStdString());
        return adapter;
    } catch (const std::exception& e) {
        integration_log()->error(
            (QString::fromUtf8("Erreur intégration système réseau: ") + QString::fromUtf8(e.what())).toStdString());
        return nullptr;
    }
}

NetworkCalculatorAdapter* adapter_of(const QWidget* window)
{
    // No name is given, so the adapter's object name does not matter, and an adapter nested deeper
    // in the widget tree is not taken.
    return window ? window->findChild<NetworkCalculatorAdapter*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void show_network_notification(bool connected, const QString& message)
{
    std::cout << (QString::fromUtf8(connected ? "🟢 Réseau: " : "🔴 Réseau: ") + message).toStdString() << std::endl;
}

void show_network_error(const QString& message)
{
    std::cout << (QString::fromUtf8("❌ Erreur réseau: ") + message).toStdString() << std::endl;
}

bool save_to_network(const QWidget* window, const QString& table, const json_file::Json& data)
{
    NetworkCalculatorAdapter* adapter = adapter_of(window);
    // False covers two cases: no adapter, and an adapter that answers false.
    return adapter && adapter->save_to_network(table, data);
}

void sync_network_data(const QWidget* window)
{
    if (NetworkCalculatorAdapter* adapter = adapter_of(window)) adapter->auto_sync_data();
}

QVariantMap get_network_status(const QWidget* window)
{
    if (NetworkCalculatorAdapter* adapter = adapter_of(window)) return adapter->get_network_status();
    return {{QStringLiteral("connected"), false}};
}

}  // namespace network_integration
