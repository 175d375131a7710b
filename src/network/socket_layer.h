#pragma once
// Small blocking TCP layer over POSIX sockets. Every blocking call takes a
// time-out and waits with poll(), so no call can hang a thread for ever.
// One thread may read while another writes on the same socket; shutdown()
// from any thread wakes a reader that is waiting.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace socket_layer {

enum class Status {
    Ok,
    Timeout,        // nothing happened within the time-out
    Closed,         // the peer closed the connection (orderly end of stream)
    Refused,        // nobody listens on the address and port
    HostNotFound,   // the name could not be resolved
    Error,          // any other failure; see the error text
};

struct Result {
    Status status = Status::Ok;
    QString error;   // system error text when status is not Ok
    bool ok() const { return status == Status::Ok; }
};

// Negative time-out: wait without limit.
constexpr int kNoTimeout = -1;

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Opens a connection to host:port (a name or a numeric address), trying
    // each resolved address until one answers within the time-out.
    Result connect_to(const QString& host, std::uint16_t port, int timeout_ms);

    bool is_open() const { return fd_.load() >= 0; }

    // Reads up to max_bytes; Closed at end of stream, Timeout when nothing
    // arrived in time. *received holds the count read.
    Result read_some(char* buffer, std::size_t max_bytes, std::size_t* received, int timeout_ms);
    // Reads exactly `size` bytes in reads of at most `chunk` bytes; *received
    // tells how many arrived before a failure. The time-out applies to each
    // wait for more bytes.
    Result read_exact(char* buffer, std::size_t size, int timeout_ms, std::size_t* received = nullptr,
                      std::size_t chunk = 4096);
    // Writes every byte before returning (or fails).
    Result write_all(const char* data, std::size_t size, int timeout_ms);
    Result write_all(const QByteArray& data, int timeout_ms) { return write_all(data.constData(), data.size(), timeout_ms); }

    // Ends both directions; a thread blocked in a read wakes up with Closed.
    // Safe to call from any thread, any number of times.
    void shutdown();
    // Makes every wait of this socket, a pending connect included, give up
    // within about 100 ms (Closed); then shuts the socket down. Any thread.
    void abort();
    // Releases the descriptor. Call only once no other thread uses the socket.
    void close();

    // "address:port" of the peer, empty when unknown.
    QString peer_address() const;

private:
    friend class TcpListener;
    explicit TcpSocket(int fd) : fd_(fd) {}
    std::atomic<int> fd_{-1};
    std::atomic<bool> aborted_{false};
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds an IPv4 address ("0.0.0.0" for every interface); port 0 picks a
    // free one (see local_port()).
    Result listen(const QString& host, std::uint16_t port, int backlog = 10, bool reuse_address = true);
    // Waits for one connection; *socket is set on Ok.
    Result accept(std::unique_ptr<TcpSocket>* socket, int timeout_ms);
    std::uint16_t local_port() const;
    bool is_open() const { return fd_.load() >= 0; }
    // Wakes a waiting accept (it returns Closed) and stops listening.
    void shutdown();
    void close();

private:
    std::atomic<int> fd_{-1};
};

// Tries a bare TCP connection to port on every given IPv4 address at once
// and returns, in the order they answered, the addresses that accepted within
// the time-out. Nothing is sent.
std::vector<QString> probe_hosts(const std::vector<QString>& ipv4_addresses, std::uint16_t port, int timeout_ms);

// The IPv4 address the system would use to reach `remote_ipv4` (a connected
// UDP socket sends nothing). Empty when there is no route.
QString outgoing_ipv4_address(const QString& remote_ipv4, std::uint16_t port);

}  // namespace socket_layer
