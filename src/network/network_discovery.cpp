#include "network/network_discovery.h"

#include "network/socket_layer.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
// Any routable address will do: connecting a UDP socket only picks the
// outgoing interface and sends nothing.
const QString kRouteProbeAddress = QStringLiteral("8.8.8.8");
}  // namespace

std::optional<QString> NetworkDiscovery::_get_local_ip()
{
    const QString address = socket_layer::outgoing_ipv4_address(kRouteProbeAddress, 80);
    if (address.isEmpty()) return std::nullopt;
    return address;
}

std::vector<DiscoveredServer> NetworkDiscovery::discover_servers(double timeout)
{
    const std::optional<QString> local = _get_local_ip();
    if (!local) return {};
    return discover_servers_around(*local, PORT, timeout);
}

std::vector<DiscoveredServer> NetworkDiscovery::discover_servers_around(const QString& local_ip, std::uint16_t port,
                                                                        double timeout)
{
    QHostAddress parsed;
    if (!parsed.setAddress(local_ip) || parsed.protocol() != QAbstractSocket::IPv4Protocol) return {};
    const QString base = local_ip.section(QLatin1Char('.'), 0, 2);
    std::vector<QString> hosts;
    hosts.reserve(254);
    for (int n = 1; n <= 254; ++n) hosts.push_back(QStringLiteral("%1.%2").arg(base).arg(n));
    // Every probe runs at the same time, so the caller's wait caps the one
    // probe time-out rather than adding up per host.
    const int wait_ms = timeout <= 0 ? 0 : static_cast<int>(std::lround(timeout * 1000.0));
    const int limit = std::min(PROBE_TIMEOUT_MS, wait_ms);
    std::vector<DiscoveredServer> found;
    for (const QString& host : socket_layer::probe_hosts(hosts, port, limit)) {
        DiscoveredServer server;
        server.host = host;
        server.port = port;
        found.push_back(server);
    }
    return found;
}
