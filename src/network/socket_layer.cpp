/*
 * Runs TCP over non-blocking descriptors while looking blocking to the caller: each operation
 * tries its system call first and, when that would block, sleeps in wait_for() until poll()
 * reports the descriptor ready or the deadline passes, then tries again. Outcomes travel as a
 * Result, with errno values mapped to a Status by from_errno(). The state threads share is the
 * atomic descriptor, -1 when there is none, and for a TcpSocket the abort flag. shutdown() wakes
 * waiters but keeps the descriptor, and close() gives it up, so a stop from another thread goes
 * shutdown first, close once the waiters are out.
 */
#include "network/socket_layer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socket_layer {

namespace {

using Clock = std::chrono::steady_clock;

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

Result fail(Status status, const QString& error = QString()) { return Result{status, error}; }

// EPIPE and ECONNRESET both become Closed, so a caller sees a vanished peer the same way whether a
// read or a write found it.
Result from_errno(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return fail(Status::Refused, errno_text(err));
    case ETIMEDOUT:
        return fail(Status::Timeout, errno_text(err));
    case ECONNRESET:
    case EPIPE:
        return fail(Status::Closed, errno_text(err));
    default:
        return fail(Status::Error, errno_text(err));
    }
}

// The retry loops below depend on this flag: without it recv() and send() would block in the
// kernel instead of returning EAGAIN, and no time-out or abort would apply.
bool set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Milliseconds left before the deadline (kNoTimeout when there is none).
int remaining_ms(int timeout_ms, Clock::time_point start)
{
    if (timeout_ms < 0) return kNoTimeout;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // With a time-out of 500 ms, 180 ms spent leaves 320, and 600 ms spent gives 0. The result
    // must not drop below zero, because a negative value means no limit.
    return spent >= timeout_ms ? 0 : static_cast<int>(timeout_ms - spent);
}

// Longest single poll() while an abort flag is watched, and so roughly the longest delay before
// the flag is noticed.
constexpr int kAbortCheckMs = 100;

// Waits for `events` on fd; Ok when ready, Timeout, or Error. With an abort
// flag the wait goes in short slices so that the flag is seen soon.
Result wait_for(int fd, short events, int timeout_ms, short* revents = nullptr,
                const std::atomic<bool>* aborted = nullptr)
{
    const auto start = Clock::now();
    for (;;) {
        // Tested before each poll(), so a flag that is already set ends the wait at once, even on
        // a ready socket.
        if (aborted && aborted->load()) return fail(Status::Closed, QStringLiteral("aborted"));
        pollfd p{fd, events, 0};
        int slice = remaining_ms(timeout_ms, start);
        // A time-out of 250 ms is polled as about 100, 100 and 50 ms. Without a limit the slice
        // would be negative and poll() would sleep through the flag, so that case is cut to 100 ms
        // as well.
        if (aborted && (slice < 0 || slice > kAbortCheckMs)) slice = kAbortCheckMs;
        const int n = ::poll(&p, 1, slice);
        if (n > 0) {
            if (revents) *revents = p.revents;
            // POLLNVAL means the descriptor is not open. POLLERR and POLLHUP count as ready
            // instead, since the caller's next system call then reports the actual cause.
            if (p.revents & POLLNVAL) return fail(Status::Closed, QStringLiteral("socket closed"));
            return {};
        }
        if (n == 0) {
            // Zero from poll() may only mean the end of a slice, so the whole deadline decides.
            // With kNoTimeout the remainder is -1, never 0, and the loop goes on.
            if (remaining_ms(timeout_ms, start) == 0) return fail(Status::Timeout, QStringLiteral("timed out"));
            continue;
        }
        // A signal only restarts the loop; the time left is worked out again from the same start,
        // so interruptions don't lengthen the wait.
        if (errno != EINTR) return from_errno(errno);
    }
}

// Non-blocking connect on an already made socket; Ok once established.
Result finish_connect(int fd, const sockaddr* addr, socklen_t len, int timeout_ms, const std::atomic<bool>* aborted)
{
    if (::connect(fd, addr, len) == 0) return {};
    // On a non-blocking socket EINPROGRESS is the normal answer: the handshake goes on in the
    // kernel, which marks the socket writable when it ends, in success or failure.
    if (errno != EINPROGRESS && errno != EINTR) return from_errno(errno);
    const Result waited = wait_for(fd, POLLOUT, timeout_ms, nullptr, aborted);
    if (!waited.ok()) return waited;
    int err = 0;
    socklen_t err_len = sizeof err;
    // Being writable doesn't prove the connection was made. SO_ERROR holds the outcome, for
    // example ECONNREFUSED, which becomes Refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return from_errno(errno);
    if (err != 0) return from_errno(err);
    return {};
}

}  // namespace

// ---------------------------------------------------------------- TcpSocket

TcpSocket::~TcpSocket() { close(); }

Result TcpSocket::connect_to(const QString& host, std::uint16_t port, int timeout_ms)
{
    close();
    // The clock starts before the name is resolved and is shared by all addresses: with 3000 ms,
    // if resolving takes 200 and the first address 800, the second has 2000 left.
    const auto start = Clock::now();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host_bytes = host.toUtf8();
    const QByteArray port_text = QByteArray::number(port);
    const int rc = ::getaddrinfo(host_bytes.constData(), port_text.constData(), &hints, &found);
    if (rc != 0) {
        const Status s = (rc == EAI_NONAME || rc == EAI_AGAIN
#ifdef EAI_NODATA
                          || rc == EAI_NODATA
#endif
                          )
                             ? Status::HostNotFound
                             : Status::Error;
        return fail(s, QString::fromLocal8Bit(::gai_strerror(rc)));
    }
    // Returned as it is only if the loop has no address to try; otherwise it holds the result of
    // the latest attempt.
    Result last = fail(Status::Error, QStringLiteral("no address"));
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = from_errno(errno);
            continue;
        }
        if (!set_nonblocking(fd)) {
            last = from_errno(errno);
            ::close(fd);
            continue;
        }
        last = finish_connect(fd, ai->ai_addr, ai->ai_addrlen, remaining_ms(timeout_ms, start), &aborted_);
        if (last.ok()) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The descriptor must be stored before the flag is tested. abort() sets the flag and
            // then reads the descriptor, so whichever thread comes second sees the other's write
            // and the socket is shut down in either order.
            fd_.store(fd);
            // An abort that came while connecting must still end the socket.
            if (aborted_.load()) ::shutdown(fd, SHUT_RDWR);
            break;
        }
        ::close(fd);
        // A Timeout can also come from the kernel's ETIMEDOUT while time is left, and then the
        // next address still gets its turn. Only an abort or a spent deadline ends the search
        // early.
        if (aborted_.load() || (last.status == Status::Timeout && remaining_ms(timeout_ms, start) == 0)) break;
    }
    ::freeaddrinfo(found);
    return last;
}

// max_bytes must be above zero: recv() returns 0 for an empty buffer, which would be taken for the
// end of the stream. Data already in the kernel is returned without any wait, even with a time-out
// of 0.
Result TcpSocket::read_some(char* buffer, std::size_t max_bytes, std::size_t* received, int timeout_ms)
{
    *received = 0;
    const int fd = fd_.load();
    if (fd < 0) return fail(Status::Closed, QStringLiteral("socket closed"));
    const auto start = Clock::now();
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, max_bytes, 0);
        if (n > 0) {
            *received = static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0) return fail(Status::Closed, QStringLiteral("connection closed"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return from_errno(errno);
        // Being ready is only a hint, so the loop goes back to recv(), and the deadline stays the
        // one set at entry.
        const Result waited = wait_for(fd, POLLIN, remaining_ms(timeout_ms, start), nullptr, &aborted_);
        if (!waited.ok()) return waited;
    }
}

// With size 10000 and chunk 4096 the reads ask for at most 4096, 4096 and 1808 bytes when each is
// filled; short reads just add turns. A size of 0 returns Ok without touching the socket.
Result TcpSocket::read_exact(char* buffer, std::size_t size, int timeout_ms, std::size_t* received, std::size_t chunk)
{
    std::size_t got = 0;
    Result r;
    while (got < size) {
        std::size_t n = 0;
        r = read_some(buffer + got, std::min(chunk, size - got), &n, timeout_ms);
        // Added before the result is tested, so the count stays right when the loop breaks.
        got += n;
        if (!r.ok()) break;
    }
    if (received) *received = got;
    return r;
}

// Unlike read_exact(), one deadline covers the whole buffer. After a failure part of the data may
// have gone out and the count isn't reported, so the caller can't resume the stream at a known
// point.
Result TcpSocket::write_all(const char* data, std::size_t size, int timeout_ms)
{
    const int fd = fd_.load();
    if (fd < 0) return fail(Status::Closed, QStringLiteral("socket closed"));
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, and so Closed; otherwise
        // SIGPIPE would end the process by default.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return from_errno(errno);
        const Result waited = wait_for(fd, POLLOUT, remaining_ms(timeout_ms, start), nullptr, &aborted_);
        if (!waited.ok()) return waited;
    }
    return {};
}

void TcpSocket::shutdown()
{
    // The descriptor stays open here, so its number can't be given to another file while a thread
    // is still using it in recv() or poll().
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpSocket::abort()
{
    // The flag goes up before the shutdown. With a connect still pending there is no stored
    // descriptor to shut down, and the flag alone ends that wait.
    aborted_.store(true);
    shutdown();
}

void TcpSocket::close()
{
    // The exchange hands the descriptor to one caller only, so a repeated close(), such as the
    // destructor's, finds -1 and does nothing.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

QString TcpSocket::peer_address() const
{
    const int fd = fd_.load();
    if (fd < 0) return {};
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    // The numeric flags keep this from making a name lookup, which could block.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(host), QString::fromLatin1(serv));
}

// -------------------------------------------------------------- TcpListener

TcpListener::~TcpListener() { close(); }

// Takes a numeric IPv4 address only; a name such as "localhost" gives HostNotFound. An earlier
// listener is closed first, even if the new one then fails.
Result TcpListener::listen(const QString& host, std::uint16_t port, int backlog, bool reuse_address)
{
    close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr) != 1)
        return fail(Status::HostNotFound, QStringLiteral("invalid IPv4 address: %1").arg(host));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return from_errno(errno);
    if (reuse_address) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        !set_nonblocking(fd)) {
        // The error text is taken before ::close(), which may overwrite errno.
        const Result r = fail(Status::Error, errno_text(errno));
        ::close(fd);
        return r;
    }
    fd_.store(fd);
    return {};
}

Result TcpListener::accept(std::unique_ptr<TcpSocket>* socket, int timeout_ms)
{
    const auto start = Clock::now();
    for (;;) {
        const int fd = fd_.load();
        if (fd < 0) return fail(Status::Closed, QStringLiteral("listener closed"));
        // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so it is
        // requested here for TcpSocket's wait loops.
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            socket->reset(new TcpSocket(client));
            return {};
        }
        // ECONNABORTED means that one client left before it was accepted; the listener itself is
        // still good.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // After shutdown() Linux reports EINVAL: the listener was stopped.
            if (errno == EINVAL) return fail(Status::Closed, QStringLiteral("listener closed"));
            return from_errno(errno);
        }
        short revents = 0;
        // No abort flag is passed, so this wait isn't sliced: shutdown() ends it by making poll()
        // return, after which accept4() reports EINVAL.
        const Result waited = wait_for(fd, POLLIN, remaining_ms(timeout_ms, start), &revents);
        if (!waited.ok()) return waited;
    }
}

std::uint16_t TcpListener::local_port() const
{
    const int fd = fd_.load();
    if (fd < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void TcpListener::shutdown()
{
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpListener::close()
{
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

// ------------------------------------------------------------------ helpers

std::vector<QString> probe_hosts(const std::vector<QString>& ipv4_addresses, std::uint16_t port, int timeout_ms)
{
    struct Probe {
        QString host;
        int fd;
    };
    std::vector<Probe> pending;
    std::vector<QString> answered;
    auto settle = [&](int fd) {
        int err = 0;
        socklen_t len = sizeof err;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    };
    // Every connect is started before any wait, so the hosts share one time-out instead of adding
    // theirs up. Text that is not an IPv4 address is skipped.
    for (const QString& host : ipv4_addresses) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr) != 1) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            answered.push_back(host);
            ::close(fd);
        } else if (errno == EINPROGRESS) {
            pending.push_back({host, fd});
        } else {
            ::close(fd);
        }
    }
    const auto start = Clock::now();
    while (!pending.empty()) {
        const int left = remaining_ms(timeout_ms, start);
        if (left == 0) break;
        std::vector<pollfd> fds;
        fds.reserve(pending.size());
        // Built in the order of `pending`, so index i below names the same host in both lists.
        for (const Probe& p : pending) fds.push_back({p.fd, POLLOUT, 0});
        const int n = ::poll(fds.data(), fds.size(), left);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        std::vector<Probe> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (fds[i].revents == 0) {
                still.push_back(pending[i]);
                continue;
            }
            // A refused connect also wakes poll(), so SO_ERROR separates the hosts that accepted.
            // The descriptor is closed either way and leaves the list.
            if (settle(pending[i].fd)) answered.push_back(pending[i].host);
            ::close(pending[i].fd);
        }
        pending.swap(still);
    }
    // Hosts that gave no answer in time still own a descriptor.
    for (const Probe& p : pending) ::close(p.fd);
    return answered;
}

QString outgoing_ipv4_address(const QString& remote_ipv4, std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, remote_ipv4.toLatin1().constData(), &addr.sin_addr) != 1) return {};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    QString result;
    // Connecting a UDP socket only makes the system choose a route and a local address, which
    // getsockname() then reads back.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN];
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) && local.sin_addr.s_addr != htonl(INADDR_ANY))
            result = QString::fromLatin1(text);
    }
    ::close(fd);
    return result;
}

}  // namespace socket_layer
