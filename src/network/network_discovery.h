#pragma once
// Finds LAN servers by trying a bare TCP connection to the server port of
// every host of the machine's own /24 network, and names the machine's own
// IPv4 address for the rest of the system.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct DiscoveredServer {
    QString host;
    std::uint16_t port = 8888;
    QString status = QStringLiteral("available");
};

class NetworkDiscovery {
public:
    static constexpr std::uint16_t PORT = 8888;
    static constexpr int PROBE_TIMEOUT_MS = 1000;

    // Servers of the local /24, in the order they answered; empty at once
    // when the machine has no address.
    static std::vector<DiscoveredServer> discover_servers(double timeout = 5);

    // The machine's IPv4 address as chosen for outgoing traffic, or nothing
    // (no network, no route). No packet is sent.
    static std::optional<QString> _get_local_ip();

    // discover_servers on a given address and port; hosts 1 to 254 of the
    // address's /24 are probed. Nothing when the address is not dotted IPv4.
    static std::vector<DiscoveredServer> discover_servers_around(const QString& local_ip, std::uint16_t port,
                                                                 double timeout);
};
