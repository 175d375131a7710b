/*
 * Runs a scripted HTTP/1.1 server on loopback sockets, plain or over TLS, and records what clients
 * send. One acceptor thread takes connections, picks a reply for each and hands both to a worker
 * thread, which parses requests through Stream and writes the scripted answer or misbehaves as
 * told. Queue, default reply and recorded requests are shared under one mutex, while the stop flag
 * is an atomic that each wait polls in short slices. Destruction relies on this: it sets the flag,
 * then joins the acceptor and the workers before releasing the socket and TLS context they use.
 */
#include "test_http_server.h"

#include <QDir>
#include <QTemporaryFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Self-signed P-256 certificate for localhost / 127.0.0.1, valid one day.
void make_certificate(SSL_CTX* ctx, const QString& pem_path)
{
    // The test makes its own key and certificate, so the name is signed by nobody but itself and a
    // client refuses it unless given the PEM file.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make test key");
    // X.509 versions count from zero, so 2 means v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past keeps the certificate valid when clocks differ slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // This points into the certificate itself, so the entry added next changes the subject in
    // place. Using the same name as issuer makes it self-signed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                     {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        // The certificate stores a copy of the extension, so the original is freed here.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every field is set, since the signature covers them all.
    X509_sign(cert, key, EVP_sha256());
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("cannot load test certificate");
    FILE* f = std::fopen(QFile::encodeName(pem_path).constData(), "w");
    if (!f) throw std::runtime_error("cannot write test certificate");
    PEM_write_X509(f, cert);
    std::fclose(f);
    // The context holds its own references to certificate and key, so these local ones can go.
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Plain or TLS byte stream over one accepted socket.
struct Stream {
    int fd;
    const std::atomic<bool>* stop;
    SSL* ssl = nullptr;
    // Waits for data in short slices so that a stopping server never waits
    // on an idle peer; gives up after 5 s.
    int read(char* buf, int n)
    {
        // Bytes that OpenSSL has already decrypted are invisible to poll on the socket, so pending
        // TLS data skips the wait. Otherwise up to 250 slices of 20 ms pass before -1 is returned.
        for (int waited = 0; !(ssl && SSL_pending(ssl) > 0); waited += 20) {
            if (*stop || waited >= 5000) return -1;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) break;
        }
        return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0));
    }
    bool write(const QByteArray& data)
    {
        int done = 0;
        // A single send may take only part of the data, so the loop continues from the first
        // unsent byte.
        while (done < data.size()) {
            const int n = ssl ? SSL_write(ssl, data.constData() + done, data.size() - done)
                              : static_cast<int>(::send(fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }
};

// Reads one request: bytes are gathered up to the blank line, the head is split into request line
// and headers, then the body is filled up to Content-Length. Returns false if the peer closes,
// errors or stays idle before the request is complete.
bool read_request(Stream& s, RecordedRequest& req)
{
    QByteArray data;
    char buf[4096];
    int header_end = -1;
    while ((header_end = data.indexOf("\r\n\r\n")) < 0) {
        const int n = s.read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, n);
    }
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // value() gives an empty string for a missing part, so a short request line cannot index out
    // of range.
    const QList<QByteArray> lines = data.left(header_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (line.left(colon).trimmed().toLower() == "content-length") length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The last read may have gone past the headers, so the body starts with whatever followed the
    // four bytes of the blank line.
    req.body = data.mid(header_end + 4);
    while (req.body.size() < length) {
        const int n = s.read(buf, sizeof buf);
        if (n <= 0) return false;
        req.body.append(buf, n);
    }
    return true;
}

}  // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // Names are stored as sent, hence the case-insensitive comparison. The first match wins, and
    // an absent header gives an empty value.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return QByteArray();
}

TestHttpServer::TestHttpServer(Mode mode) : mode_(mode)
{
    // send() suppresses the signal itself, but SSL_write has no such flag, and a client hanging up
    // mid-reply would otherwise end the test process. The setting is process-wide.
    std::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    if (mode_ == Mode::Tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // Process id and port together keep parallel test servers from sharing a file, so this
        // must follow the bind.
        cert_file_ = QDir::temp().filePath(QStringLiteral("vyrn-test-cert-%1-%2.pem").arg(::getpid()).arg(port_));
        make_certificate(ctx, cert_file_);
        ssl_ctx_ = ctx;
    }
    // Started last because the thread uses the listening socket and TLS context at once. Clients
    // connecting earlier wait in the listen backlog.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer()
{
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    // Only the acceptor adds workers, so once it is joined the list can be walked without a lock.
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    ::close(listen_fd_);
    if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
    if (!cert_file_.isEmpty()) QFile::remove(cert_file_);
}

void TestHttpServer::queue(const ScriptedReply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(reply);
}

void TestHttpServer::set_default_reply(const ScriptedReply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_reply_ = reply;
}

QString TestHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(mode_ == Mode::Tls ? "https" : "http").arg(port_).arg(path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    // Returns a copy under the lock, so a test can examine it while workers keep recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool TestHttpServer::sleep_unless_stopped(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stop_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
}

ScriptedReply TestHttpServer::next_reply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The default reply is not used up, so it serves any number of requests once the queue is
    // empty.
    if (queue_.empty()) return default_reply_;
    ScriptedReply reply = queue_.front();
    queue_.pop_front();
    return reply;
}

void TestHttpServer::accept_loop()
{
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short timeout lets the loop notice the stop flag even when nobody connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        // The reply is taken at accept time, in connection order, so a test must queue it before
        // the client connects. A connection that never sends a request still uses one up.
        const ScriptedReply reply = next_reply();
        workers_.emplace_back([this, fd, reply] { serve(fd, reply); });
    }
}

void TestHttpServer::serve(int fd, ScriptedReply reply)
{
    Stream s{fd, &stop_};
    auto finish = [&] {
        if (s.ssl) {
            SSL_shutdown(s.ssl);
            SSL_free(s.ssl);
        }
        ::close(fd);
    };
    // Silent until the peer leaves or the server stops.
    auto stall = [&] {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char c;
                // Peeking tells a closed peer (0) from one that sent data, without consuming it.
                // Unread bytes make poll return at once, so the sleep below prevents a busy loop.
                if (::recv(fd, &c, 1, MSG_PEEK) <= 0) break;
                if (p.revents & (POLLHUP | POLLERR)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    // Checked before the handshake, so a TLS client hangs while connecting.
    if (reply.stall) {
        stall();
        return finish();
    }
    if (mode_ == Mode::Tls) {
        s.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
        SSL_set_fd(s.ssl, fd);
        if (SSL_accept(s.ssl) != 1) {
            ERR_clear_error();
            return finish();
        }
    }
    for (bool first = true;; first = false) {
        RecordedRequest req;
        if (!read_request(s, req)) return finish();
        // The first request uses the reply chosen at accept; later ones on a kept-open connection
        // draw their own.
        if (!first) reply = next_reply();
        {
            // Recorded before any hang-up or delay, so requests() also shows requests that got no
            // answer.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        if (reply.close_without_reply) return finish();
        if (reply.delay_ms > 0 && !sleep_unless_stopped(reply.delay_ms)) return finish();

        // Without a length the client finds the end of the body only by the close, so such a reply
        // cannot keep the connection open.
        const bool keep = keep_alive_ && !reply.no_content_length && reply.stall_after_bytes < 0;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
        if (!reply.no_content_length) head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (!keep) head += "Connection: close\r\n";
        for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        // Content-Length still states the full size: with a 10-byte body and a limit of 4, the
        // client waits for 6 bytes that do not come. A limit of 0 sends just the headers.
        if (reply.stall_after_bytes >= 0) {
            s.write(head + reply.body.left(reply.stall_after_bytes));
            stall();
            return finish();
        }
        // A HEAD answer carries the length of the body but not the body itself.
        if (!s.write(req.method == "HEAD" ? head : head + reply.body) || !keep) return finish();
    }
}

int unused_port()
{
    // The socket is bound to get a free port from the kernel but never listens, and after the
    // close a connection to that port is refused unless something else has bound it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace test_support
